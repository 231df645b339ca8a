// What the window's preview costs per canvas frame: handing the frame over on the capture queue
// (which must never wait for the GUI) and painting it aspect-fitted into the preview box, on Qt's
// offscreen platform.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "app/shell/widgets/preview_widget.h"
#include "platform/media/format_description.h"
#include "platform/base/four_cc.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/sample_buffer.h"

namespace {

using namespace lumivane;

std::shared_ptr<platform::SampleBuffer> canvasFrame() {
    auto buffer = platform::PixelBuffer::create({1920, 1080, platform::pixel_format::bgra});
    const uint8_t grey[4] = {0x80, 0x90, 0xA0, 0xFF};
    platform::fillRows(*buffer, grey);
    return platform::SampleBuffer::createReadyWithImageBuffer(
        buffer, platform::FormatDescription::createForImageBuffer(*buffer), {});
}

// The capture queue's side: keep the newest frame, ask once for a repaint.
void enqueue(benchmark::State& state) {
    shell::PreviewWidget widget;
    const auto frame = canvasFrame();
    for (auto _ : state) widget.surface()->enqueue(frame);
}

// The GUI thread's side: one paint of the preview box (548 × 190) with the newest frame.
void paint(benchmark::State& state) {
    shell::PreviewWidget widget;
    widget.resize(548, 190);
    widget.surface()->setTransform(state.range(0) ? platform::SurfaceTransform::mirror()
                                                  : platform::SurfaceTransform::identity());
    QImage target(widget.size(), QImage::Format_RGB32);
    const auto frame = canvasFrame();
    for (auto _ : state) {
        widget.surface()->enqueue(frame);
        widget.render(&target);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("preview/enqueue", enqueue)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("preview/paint", paint)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("preview/paintMirrored", paint)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
