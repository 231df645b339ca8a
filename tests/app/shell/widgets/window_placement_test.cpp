#include "app/shell/widgets/window_placement.h"

#include <gtest/gtest.h>

namespace lumivane::shell {
namespace {

TEST(WindowPlacementTest, ANewWindowOpensCentredAndBesideTheAppsOtherWindowWhereItFits) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect mainWindow(670, 100, 580, 880);  // centred on the screen
    const struct {
        QRect area;
        QSize size;
        std::optional<QRect> beside;
        QPoint expected;
    } cases[] = {
        {screen, {580, 880}, std::nullopt, {670, 100}},
        // Centred in the wider free side, level with the screen's middle.
        {screen, {600, 480}, mainWindow, {1285, 300}},
        {screen, {600, 480}, QRect(1000, 100, 580, 880), {200, 300}},
        // No room beside it: against the screen's edge on the wider side, covering as little as it can.
        {QRect(0, 0, 1280, 1024), {600, 480}, QRect(350, 100, 580, 800), {680, 272}},
        // Another window that it would not cover changes nothing.
        {screen, {600, 480}, QRect(0, 0, 200, 200), {660, 300}},
        // Larger than the screen: from its top-left corner.
        {QRect(0, 0, 800, 600), {580, 900}, std::nullopt, {110, 0}},
        {QRect(100, 30, 800, 600), {600, 480}, std::nullopt, {200, 90}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowPlacement(c.area, c.size, c.beside), c.expected)
            << c.size.width() << "x" << c.size.height() << " in " << c.area.width() << "x" << c.area.height();
    }
}

}  // namespace
}  // namespace lumivane::shell
