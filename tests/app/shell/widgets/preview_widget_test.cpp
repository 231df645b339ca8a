/*
 * Paints a PreviewWidget off screen and checks single pixels of the result. Frames enter through
 * the widget's display surface, which a capture thread may call, and are drawn when the widget
 * next paints on the main thread. The surface holds one waiting frame, counts those replaced
 * before being painted, and is shared, so it can outlive the widget.
 */
#include "app/shell/widgets/preview_widget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <thread>

#include "platform/media/format_description.h"
#include "platform/base/four_cc.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/sample_buffer.h"

namespace lumivane::shell {
namespace {

// A canvas-shaped frame whose left half is red and right half blue.
std::shared_ptr<platform::SampleBuffer> halves(int width = 320, int height = 180) {
    // Rows are addressed through bytesPerRow because a buffer may pad them. Bytes run blue, green,
    // red, alpha, so 0, 0, 255, 255 is opaque red and 255, 0, 0, 255 opaque blue.
    auto buffer = platform::PixelBuffer::create({width, height, platform::pixel_format::bgra});
    platform::PixelBufferLock locked(*buffer);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            const uint8_t pixel[4] = {uint8_t(left ? 0 : 255), 0, uint8_t(left ? 255 : 0), 255};
            std::copy(pixel, pixel + 4, row + x * 4);
        }
    }
    return platform::SampleBuffer::createReadyWithImageBuffer(
        buffer, platform::FormatDescription::createForImageBuffer(*buffer), {});
}

QImage render(PreviewWidget& widget) {
    // Lets updates posted by the surface arrive first; grab then paints the widget into a pixmap
    // without needing a window on the screen.
    QCoreApplication::processEvents();
    return widget.grab().toImage();
}

TEST(PreviewWidgetTest, DrawsTheNewestFrameAspectFittedOnBlack) {
    PreviewWidget widget;
    widget.resize(400, 100);
    EXPECT_EQ(render(widget).pixelColor(200, 50), QColor(Qt::black));

    // Fitted to a height of 100, the 320x180 frame is about 178 wide and covers x from 111 to 289.
    // Hence 150 lies in its red half, 250 in its blue half and 20 in the black margin.
    widget.surface()->enqueue(halves());
    const QImage image = render(widget);
    EXPECT_EQ(image.pixelColor(150, 50), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(250, 50), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(20, 50), QColor(Qt::black));  // beside the 178-wide fitted picture
    EXPECT_EQ(widget.surface()->status(), platform::DisplaySurface::Status::rendering);
}

TEST(PreviewWidgetTest, MirrorsWhenTheTransformSaysSo) {
    PreviewWidget widget;
    widget.resize(320, 180);
    widget.surface()->enqueue(halves());
    widget.surface()->setTransform(platform::SurfaceTransform::mirror());
    const QImage image = render(widget);
    EXPECT_EQ(image.pixelColor(80, 90), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(240, 90), QColor(Qt::red));
}

TEST(PreviewWidgetTest, RemovingTheImageLeavesBlackAndAFlushKeepsIt) {
    PreviewWidget widget;
    widget.resize(320, 180);
    widget.surface()->enqueue(halves());
    // The frame has not been painted yet at this point, and a plain flush must still leave it to
    // be drawn.
    widget.surface()->flush();
    EXPECT_EQ(render(widget).pixelColor(80, 90), QColor(Qt::red));
    widget.surface()->flushAndRemoveImage();
    EXPECT_EQ(render(widget).pixelColor(80, 90), QColor(Qt::black));
}

TEST(PreviewWidgetTest, TheCaptureQueueNeverWaitsAndOnlyTheNewestFrameIsKept) {
    PreviewWidget widget;
    widget.resize(320, 180);
    auto surface = widget.surface();
    std::thread capture([&] {
        for (int i = 0; i < 50; ++i) surface->enqueue(halves(64, 36));
    });
    // The main thread blocks here without running its event loop, so nothing can be painted while
    // the 50 frames arrive. Each frame after the first replaces an unpainted one, which makes 49
    // skipped.
    capture.join();
    EXPECT_EQ(surface->skipped(), 49u);  // nothing painted in between: one frame waits, not fifty
    // Painting uses up the waiting frame, so the next one replaces nothing and the count stays at
    // 49.
    render(widget);
    surface->enqueue(halves(64, 36));
    EXPECT_EQ(surface->skipped(), 49u);
}

TEST(PreviewWidgetTest, TheMessageIsDrawnOverThePicture) {
    PreviewWidget widget;
    widget.resize(320, 180);
    const QImage plain = render(widget);
    widget.setMessage(QStringLiteral("Waiting for the camera…"));
    EXPECT_NE(render(widget), plain);
    EXPECT_EQ(widget.message(), "Waiting for the camera…");
}

TEST(PreviewWidgetTest, ASurfaceThatOutlivesItsWidgetStillTakesFrames) {
    std::shared_ptr<WidgetDisplaySurface> surface;
    {
        PreviewWidget widget;
        surface = widget.surface();
    }
    // The widget is gone, so taking a frame must not reach back to it. Processing events also runs
    // whatever the call may have posted.
    surface->enqueue(halves(64, 36));
    QCoreApplication::processEvents();
    EXPECT_NE(surface->current(), nullptr);
}

}  // namespace
}  // namespace lumivane::shell
