#include "LyntKit/LyntLog.h"

#include <gtest/gtest.h>

TEST(LyntLog, RecentIsEmptyWithoutFile) {
    EXPECT_EQ(lynt::LyntLog::recent(100), "");
}
