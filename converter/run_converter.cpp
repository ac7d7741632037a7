#include "converter/run_converter.h"

std::int32_t RunConverter(System&) { return StatusOk; }
