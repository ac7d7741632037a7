#include "converter/banner.h"

void ShowBanner(System&, int) {}
