#include <gtest/gtest.h>

#include "platform/platform.h"

// The start-up check hands the system a record whose size field says 148.
TEST(PlatformTypes, VersionRecordHasTheSizeTheSystemExpects) {
  EXPECT_EQ(sizeof(win::OSVERSIONINFOA), 148u);
}
