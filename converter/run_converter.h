/*
 * Runs the converter and names its exit statuses.
 */
#pragma once

#include <cstdint>

#include "support/system.h"

constexpr std::int32_t StatusOk = 0;
constexpr std::int32_t StatusUsage = -1;
/* Also returned when the output is the input itself. */
constexpr std::int32_t StatusDeclined = -2;
constexpr std::int32_t StatusFailed = -3;

std::int32_t RunConverter(System& system);
