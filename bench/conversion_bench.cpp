// The cost of turning one camera frame into a canvas frame, on every path of the capture engine,
// next to the floor (a plain copy of one canvas) and to the bare libyuv calls doing the same work.
// The summary after the runs gives each case's time, its ratio to the floor and to its reference,
// and whether it meets its target.

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/framepath/camera_capture.h"
#include "app/framepath/canvas.h"
#include "platform/imaging/image_context.h"
#include "platform/imaging/pixel_conversion.h"
#include "platform/base/number_text.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/sim/test_card.h"

namespace {

using namespace lumivane;
using platform::FourCC;
using platform::PixelBuffer;

// Serves both as the name the case is registered under and as the key `Finalize` finds the floor
// by. When a filter leaves this case out, the floor ratios print as "-" and their limits are not
// judged.
constexpr const char* floorName = "floor/canvasCopy";

std::shared_ptr<PixelBuffer> picture(int width, int height, FourCC format) {
    return PixelBuffer::create({.width = width, .height = height, .pixelFormat = format});
}

// A camera frame as the camera delivers it: the test card in its native format.
std::shared_ptr<PixelBuffer> cameraFrame(int width, int height, FourCC format) {
    // The card is drawn in 'BGRA' for each format and converted afterwards, so cases of one size
    // start from the same picture.
    auto card = picture(width, height, platform::pixel_format::bgra);
    sim::TestCard::draw(*card, {}, 1.5);
    if (format == platform::pixel_format::bgra) return card;
    auto native = picture(width, height, format);
    platform::imaging::convertPixels(*card, *native);
    return native;
}

const char* formatName(FourCC format) {
    return format == platform::pixel_format::yuyv ? "yuyv" : format == platform::pixel_format::nv12 ? "nv12" : "bgra";
}

// Copies between `buffers` pairs in turn. One pair is copied over and over and can profit from the
// caches; with 8 pairs of 1920 × 1080 canvases, about 133 MB are touched before a pair comes round
// again.
void copyCanvas(benchmark::State& state, int buffers) {
    std::vector<std::shared_ptr<PixelBuffer>> from;
    std::vector<std::shared_ptr<PixelBuffer>> to;
    for (int i = 0; i < buffers; ++i) {
        from.push_back(cameraFrame(framepath::canvas::width, framepath::canvas::height, platform::pixel_format::bgra));
        to.push_back(picture(framepath::canvas::width, framepath::canvas::height, platform::pixel_format::bgra));
    }
    // Counts whole rows with their padding, which is right only while source and target have the
    // same row length; both are created with the same size and format.
    const size_t bytes = from[0]->bytesPerRow() * static_cast<size_t>(framepath::canvas::height);
    size_t next = 0;
    for (auto _ : state) {
        platform::PixelBufferLock a(*from[next]);
        platform::PixelBufferLock b(*to[next]);
        std::memcpy(to[next]->baseAddress(), from[next]->baseAddress(), bytes);
        // Makes the compiler assume the written memory is read, so that it cannot drop the copy.
        benchmark::ClobberMemory();
        next = (next + 1) % from.size();
    }
}

// The engine as the app runs it: the platform converts the camera's frame to 'BGRA' (as the
// capture output does), then the engine paces, converts into a pooled canvas and stamps it.
class EngineHarness {
public:
    EngineHarness(int width, int height, FourCC format, int zoom)
        : scheduler_(sim::Scheduler::create()),
          system_(sim::SimCaptureSystem::create(scheduler_, scheduler_->hostClock())),
          engine_(framepath::CameraCapture::create(
              {system_, scheduler_, scheduler_->makeSerialQueue("main"), scheduler_->hostClock()})),
          native_(cameraFrame(width, height, format)),
          delivered_(picture(width, height, platform::pixel_format::bgra)) {
        // The pan is 0, as in `bareFrame`, so both cut the same centred part.
        engine_->setPicture({.zoom = zoom, .panX = 0, .panY = 0, .maxZoom = 800});
        engine_->setOnFrame([this](const auto& frame) { frames_ += frame ? 1 : 0; });
    }

    // Feeds one sample through the engine. The clock moves 40 ms each time, longer than the
    // sample's duration of 1/30 s (33.3 ms), so each sample is stamped later than the one before.
    void frame() {
        scheduler_->advance(std::chrono::milliseconds(40));
        if (native_->pixelFormat() != platform::pixel_format::bgra) {
            // Part of the measured time, as it is in the `bareFrame` reference. The same target
            // buffer is written again for each frame.
            platform::imaging::convertPixels(*native_, *delivered_);
        } else {
            // A 'BGRA' camera needs no conversion, so its own buffer is handed on and the case
            // holds only the engine's work.
            delivered_ = native_;
        }
        auto sample = platform::SampleBuffer::createReadyWithImageBuffer(
            delivered_, platform::FormatDescription::createForImageBuffer(*delivered_),
            {platform::MediaTime::make(1, 30), scheduler_->hostClock()->now(), platform::MediaTime::invalidTime()});
        engine_->captureOutput(sample, nullptr);
    }
    uint64_t frames() const { return frames_; }
    framepath::CameraCapture::ConversionState state() const { return engine_->conversionState(); }

private:
    // Members are built in this order: the system and the engine are made from the scheduler, so
    // it has to stay first.
    std::shared_ptr<sim::Scheduler> scheduler_;
    std::shared_ptr<sim::SimCaptureSystem> system_;
    std::shared_ptr<framepath::CameraCapture> engine_;
    std::shared_ptr<PixelBuffer> native_;
    std::shared_ptr<PixelBuffer> delivered_;
    uint64_t frames_ = 0;
};

void engineFrame(benchmark::State& state, int width, int height, FourCC format, int zoom, bool imagePath) {
    EngineHarness harness(width, height, format, zoom);
    // One frame before the timing keeps the cost of the engine's first frame out of the result,
    // and lets the check below see which path was taken.
    harness.frame();
    if (harness.state().ciContext != imagePath) {
        // A case that measured the wrong path would give a believable but false figure. The error
        // also keeps it out of the summary, because `ReportRuns` passes over failed runs.
        state.SkipWithError("the frame took another path than the case is about");
        return;
    }
    for (auto _ : state) harness.frame();
    // Includes the untimed first frame, so it is one more than the iterations when each sample
    // gave a frame.
    state.counters["frames"] = static_cast<double>(harness.frames());
}

// The bare library calls for the same work: the platform's conversion to 'BGRA', then one scale of
// the part shown into its place on the canvas, and the bars.
void bareFrame(benchmark::State& state, int width, int height, FourCC format, int zoom) {
    auto native = cameraFrame(width, height, format);
    auto bgra = picture(width, height, platform::pixel_format::bgra);
    auto canvas = picture(framepath::canvas::width, framepath::canvas::height, platform::pixel_format::bgra);
    // Locked once for the whole run, so the reference does not pay for locking in each iteration.
    platform::PixelBufferLock l1(*native);
    platform::PixelBufferLock l2(*bgra);
    platform::PixelBufferLock l3(*canvas);
    const int canvasStride = static_cast<int>(canvas->bytesPerRow());
    const int bgraStride = static_cast<int>(bgra->bytesPerRow());
    const framepath::PictureWindow window = framepath::PictureSettings{zoom, 0, 0, 800}.window(width, height);
    // Zoom 100 fits the whole picture; above, the window is cut out and fills the canvas.
    const bool fit = zoom == 100;
    // Adding 0.5 before the cast rounds to the nearest pixel. With no pan the part lies in the
    // middle: a window of 640 × 360 in a picture of 1280 × 720 starts at (320, 180).
    const int partWidth = fit ? width : static_cast<int>(window.width + 0.5);
    const int partHeight = fit ? height : static_cast<int>(window.height + 0.5);
    const int partX = (width - partWidth) / 2;
    const int partY = (height - partHeight) / 2;
    // The smaller ratio makes the whole part fit. For 1280 × 720 both are 1.5 and the canvas is
    // filled; 640 × 480 gives 3 and 2.25, so it becomes 1440 × 1080 with a bar of 240 on each
    // side.
    const double scale = std::min(1920.0 / partWidth, 1080.0 / partHeight);
    const int outWidth = fit ? static_cast<int>(partWidth * scale + 0.5) : framepath::canvas::width;
    const int outHeight = fit ? static_cast<int>(partHeight * scale + 0.5) : framepath::canvas::height;
    const int outX = (framepath::canvas::width - outWidth) / 2;
    const int outY = (framepath::canvas::height - outHeight) / 2;
    for (auto _ : state) {
        const uint8_t* source = bgra->baseAddress();
        if (format == platform::pixel_format::yuyv) {
            // What libyuv calls ARGB is a little-endian word, so its bytes lie in memory as B, G,
            // R, A, the platform's 'BGRA'.
            libyuv::YUY2ToARGB(native->baseAddress(), static_cast<int>(native->bytesPerRow()), bgra->baseAddress(),
                               bgraStride, width, height);
        } else if (format == platform::pixel_format::nv12) {
            libyuv::NV12ToARGB(native->baseAddress(0), static_cast<int>(native->bytesPerRow(0)), native->baseAddress(1),
                               static_cast<int>(native->bytesPerRow(1)), bgra->baseAddress(), bgraStride, width, height);
        } else {
            // The scale below steps through the source by `bgraStride`, so this relies on the
            // native picture having the same row length as `bgra`; the two share size and format.
            source = native->baseAddress();
        }
        uint8_t* out = canvas->baseAddress();
        if (outWidth < framepath::canvas::width) {
            // Opaque black, drawn in each iteration because the bars belong to the work of making
            // a frame.
            libyuv::ARGBRect(out, canvasStride, 0, 0, outX, framepath::canvas::height, 0xFF000000);
            libyuv::ARGBRect(out, canvasStride, outX + outWidth, 0, framepath::canvas::width - outX - outWidth,
                             framepath::canvas::height, 0xFF000000);
        }
        // The start of a part is its row times the stride plus its column times 4 bytes. With rows
        // of 5120 bytes, the part at (320, 180) begins at byte 922880.
        libyuv::ARGBScale(source + static_cast<size_t>(partY) * bgraStride + static_cast<size_t>(partX) * 4, bgraStride,
                          partWidth, partHeight, out + static_cast<size_t>(outY) * canvasStride + static_cast<size_t>(outX) * 4,
                          canvasStride, outWidth, outHeight, libyuv::kFilterBox);
        benchmark::ClobberMemory();
    }
}

// The image path alone on a 'BGRA' picture: the whole picture or a small window of it.
void imagePathAlone(benchmark::State& state, int width, int height, platform::imaging::PixelRect crop, double scale) {
    auto source = cameraFrame(width, height, platform::pixel_format::bgra);
    auto canvas = picture(framepath::canvas::width, framepath::canvas::height, platform::pixel_format::bgra);
    // Created once, outside the loop, so that only rendering is timed.
    auto context = platform::imaging::ImageContext::create();
    const double centreX = crop.x + crop.width / 2.0;
    const double centreY = crop.y + crop.height / 2.0;
    // The offsets bring the scaled centre of the crop to the canvas centre (960, 540). For the
    // crop at (600, 340) of 72 × 44 the centre is (636, 362), and a scale of 30 gives offsets of
    // -18120 and -10320.
    const platform::imaging::ImageRequest request{crop, scale, static_cast<int>(960 - scale * centreX),
                                                  static_cast<int>(540 - scale * centreY)};
    for (auto _ : state) {
        context->render(*source, request, *canvas);
        benchmark::ClobberMemory();
    }
}

// Prints every case with its ratios once all have run.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
    // Limits for one case; an empty one is not checked. The time must stay below its limit, while
    // a ratio may equal its own.
    struct Target {
        std::optional<double> maxMs;
        std::optional<double> maxFloorRatio;
        std::optional<double> maxReferenceRatio;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the case; without, its one run.
        for (const Run& run : runs) {
            // Other aggregates, such as the mean and the deviation, are passed over.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            std::string name = run.run_name.str();
            // `UseRealTime` adds this suffix to the name. Without cutting it off, neither the
            // targets nor the references would be found, since both are keyed by the registered
            // name.
            if (const auto suffix = name.rfind("/real_time"); suffix != std::string::npos) name.erase(suffix);
            if (!ms_.count(name)) order_.push_back(name);
            // The adjusted time is per iteration in the run's own unit; it goes to seconds and
            // then to milliseconds, so 2500 µs becomes 0.0025 s and then 2.5. Once a median is
            // stored, a single run no longer replaces it.
            if (median || !medians_.count(name)) ms_[name] = run.GetAdjustedRealTime() * multiplier(run.time_unit) * 1e3;
            if (const auto share = run.counters.find("app_ext_core_pct"); share != run.counters.end()) {
                coreShares_[name] = share->second.value;
            }
            if (median) medians_.insert(name);
        }
    }

    // The ratios have to wait until here: `main` registers each case before its libyuv reference,
    // so the reference time is not known when the case reports.
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto floor = ms_.find(floorName);
        std::printf("\n%-44s %9s %9s %11s  %s\n", "case", "ms", "× floor", "× reference", "target");
        for (const std::string& name : order_) {
            const double ms = ms_[name];
            const std::optional<double> floorRatio =
                floor != ms_.end() ? std::optional(ms / floor->second) : std::nullopt;
            std::optional<double> referenceRatio;
            // The reference of "fit/yuyv/1280x720" is "libyuv/fit/yuyv/1280x720". If both prefixes
            // had a match, the later one would count.
            for (const char* prefix : {"libyuv/", "whole/"}) {
                if (auto ref = ms_.find(prefix + name); ref != ms_.end()) referenceRatio = ms / ref->second;
            }
            std::string verdict;
            if (auto target = targets_.find(name); target != targets_.end()) {
                const Target& t = target->second;
                // Each limit that can be checked must hold. With a floor of 1 ms and a reference
                // of 4 ms, a case of 5 ms has the ratios 5 and 1.25: within 6 × the floor but over
                // 1.2 × the reference, so it is missed.
                bool met = true;
                std::string what;
                if (t.maxMs) {
                    met = met && ms < *t.maxMs;
                    what += "< " + number(*t.maxMs) + " ms ";
                }
                if (t.maxFloorRatio && floorRatio) {
                    met = met && *floorRatio <= *t.maxFloorRatio;
                    what += "≤ " + number(*t.maxFloorRatio) + "× floor ";
                }
                if (t.maxReferenceRatio && referenceRatio) {
                    met = met && *referenceRatio <= *t.maxReferenceRatio;
                    what += "≤ " + number(*t.maxReferenceRatio) + "× reference ";
                }
                verdict = (met ? "met: " : "MISSED: ") + what;
            }
            std::printf("%-44s %9s %9s %11s  %s\n", name.c_str(), platform::fixedText(ms, 3).c_str(),
                        ratio(floorRatio).c_str(), ratio(referenceRatio).c_str(), verdict.c_str());
        }
        for (const auto& [name, share] : coreShares_) {
            std::printf("%s: app and extension use %s %% of one core (target < 15 %%): %s\n", name.c_str(),
                        platform::fixedText(share, 1).c_str(), share < 15 ? "met" : "MISSED");
        }
    }

    // `name` must be the registered name without the "/real_time" suffix; a second call for the
    // same name replaces the first.
    void target(const std::string& name, Target target) { targets_[name] = target; }

private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond:
                return 1e-9;
            case benchmark::kMicrosecond:
                return 1e-6;
            case benchmark::kMillisecond:
                return 1e-3;
            case benchmark::kSecond:
                return 1;
        }
        return 1;
    }
    static std::string number(double value) {
        // Whole numbers lose their decimals: 6 prints as "6" and 1.2 as "1.2".
        return platform::fixedText(value, value == static_cast<int64_t>(value) ? 0 : 1);
    }
    static std::string ratio(std::optional<double> value) { return value ? platform::fixedText(*value, 2) : "-"; }

    // Keeps the order in which cases first reported, which the maps lose by sorting on the name.
    std::vector<std::string> order_;
    std::map<std::string, double> ms_;
    std::set<std::string> medians_;
    std::map<std::string, double> coreShares_;
    std::map<std::string, Target> targets_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    const auto ms = benchmark::kMillisecond;

    benchmark::RegisterBenchmark(floorName, copyCanvas, 1)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("floor/canvasCopyFromMemory", copyCanvas, 8)->Unit(ms)->UseRealTime();

    const FourCC formats[] = {platform::pixel_format::yuyv, platform::pixel_format::nv12, platform::pixel_format::bgra};
    const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}};
    // Zoom 100 shows the whole picture and 200 cuts out a part. With two sizes and three formats
    // this makes 12 cases, each paired with a reference.
    for (const auto& [path, zoom] : {std::pair{"fit", 100}, std::pair{"crop", 200}}) {
        for (const auto& [width, height] : sizes) {
            for (FourCC format : formats) {
                const std::string name = std::string(path) + "/" + formatName(format) + "/" + std::to_string(width) +
                                         "x" + std::to_string(height);
                // The last argument says that the engine must not take the image path here; a
                // frame that does ends the case with an error.
                benchmark::RegisterBenchmark(name.c_str(), engineFrame, width, height, format, zoom, false)
                    ->Unit(ms)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(("libyuv/" + name).c_str(), bareFrame, width, height, format, zoom)
                    ->Unit(ms)
                    ->UseRealTime();
                // No limit in milliseconds, only ratios, so the verdict depends less on the speed
                // of the machine.
                reporter.target(name, {std::nullopt, 6, 1.2});
            }
        }
    }

    // The image path: through the engine for cameras whose 16:9 window does not fit inside the
    // picture, and alone for the whole 1280 × 720 picture and for a small window enlarged.
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{160, 120}, std::pair{2592, 1944}}) {
        const std::string name = "image/yuyv/" + std::to_string(width) + "x" + std::to_string(height) + "/zoom110";
        benchmark::RegisterBenchmark(name.c_str(), engineFrame, width, height, platform::pixel_format::yuyv, 110, true)
            ->Unit(ms)
            ->UseRealTime();
        // Only a time limit, as no libyuv case is registered under this name; the floor ratio is
        // still printed.
        reporter.target(name, {11.0, std::nullopt, std::nullopt});
    }
    // A scale of 1.5 turns 1280 × 720 into exactly 1920 × 1080, so both offsets come out as 0.
    benchmark::RegisterBenchmark("image/bgra/1280x720/whole", imagePathAlone, 1280, 720,
                                 platform::imaging::PixelRect{0, 0, 1280, 720}, 1.5)
        ->Unit(ms)
        ->UseRealTime();
    reporter.target("image/bgra/1280x720/whole", {6.0, std::nullopt, std::nullopt});
    // At a scale of 30 the canvas shows 1920 / 30 = 64 by 1080 / 30 = 36 source pixels. The crop
    // of 72 × 44 leaves a margin of 4 on each side of them.
    benchmark::RegisterBenchmark("image/bgra/1280x720/window64x36", imagePathAlone, 1280, 720,
                                 platform::imaging::PixelRect{600, 340, 72, 44}, 30.0)
        ->Unit(ms)
        ->UseRealTime();
    reporter.target("image/bgra/1280x720/window64x36", {11.0, std::nullopt, std::nullopt});

    // Passing the reporter puts it in place of the default console output. The targets must be set
    // by now, as `Finalize` reads them before this call returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
