#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "app/controls/control_state.h"
#include "app/framepath/picture_settings.h"

namespace lumivane::shell {
namespace {

// A German desktop: Qt sets the process's number format from the environment, and the window's
// texts must not follow it.
TEST(LocaleTest, NumberTextsKeepTheirDecimalPointUnderAGermanNumberFormat) {
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    EXPECT_EQ(controls::componentText(156, "exposure-time"), "15.6 ms");
    EXPECT_EQ(controls::componentText(-3600, "pan-tilt"), "-1.0°");
    EXPECT_EQ(framepath::zoomLabel(150), "1.50×");
    EXPECT_EQ(framepath::zoomLabel(250), "2.50×");
    std::setlocale(LC_NUMERIC, previous.c_str());
}

}  // namespace
}  // namespace lumivane::shell
