/*
 * Checks that fixed-point number text equals what printf writes in the "C" locale, whatever locale
 * is in force. One test compares against literal texts and a live snprintf, the other repeats a
 * few values under a decimal comma.
 */
#include "platform/base/number_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "tests/support/decimal_comma_locale.h"

namespace lumivane::platform {
namespace {

struct FixedCase {
    double value;
    int digits;
    const char* text;
};

// The texts printf writes in the "C" locale, including its rounding of binary fractions.
TEST(NumberTextTest, FixedTextMatchesTheCLocalesPrintf) {
    // 0.05 is stored slightly above its decimal value and rounds up to 0.1, while 0.25 is an exact
    // tie and goes to the even digit, 0.2. -0.04 rounds to zero but keeps its sign.
    const FixedCase cases[] = {
        {15.6, 1, "15.6"},  {-1.5, 1, "-1.5"},   {10, 1, "10.0"},     {0, 1, "0.0"},  {1.5, 2, "1.50"},
        {2.5, 2, "2.50"},   {0.05, 1, "0.1"},    {0.25, 1, "0.2"},    {-0.04, 1, "-0.0"},
        {1e20, 1, "100000000000000000000.0"},   {7, 0, "7"},
    };
    for (const auto& c : cases) {
        char reference[64];
        std::snprintf(reference, sizeof reference, "%.*f", c.digits, c.value);
        EXPECT_EQ(fixedText(c.value, c.digits), c.text) << c.value;
        EXPECT_EQ(fixedText(c.value, c.digits), reference) << c.value;
    }
    EXPECT_EQ(fixedText(std::numeric_limits<double>::quiet_NaN(), 1), "nan");
    EXPECT_EQ(fixedText(-std::numeric_limits<double>::infinity(), 1), "-inf");
    // The largest double has 309 integer digits, followed by the point and two decimals, 312
    // characters in all.
    EXPECT_EQ(fixedText(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
}

TEST(NumberTextTest, FixedTextKeepsThePointUnderADecimalCommaLocale) {
    testing::DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    char localized[16];
    // If printf still wrote a point here, the checks below would pass without proving anything.
    std::snprintf(localized, sizeof localized, "%.1f", 15.6);
    ASSERT_STREQ(localized, "15,6");  // the locale is in force
    EXPECT_EQ(fixedText(15.6, 1), "15.6");
    EXPECT_EQ(fixedText(-1.5, 1), "-1.5");
    EXPECT_EQ(fixedText(1.5, 2), "1.50");
}

}  // namespace
}  // namespace lumivane::platform
