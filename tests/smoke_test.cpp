/*
 * Checks that version() and smfkit_version give the same text.
 */
#include <gtest/gtest.h>
#include "smfkit/smfkit.h"
// EXPECT_STREQ compares characters, not pointers.
TEST(Smoke, Version) { EXPECT_STREQ(version(), smfkit_version); }
