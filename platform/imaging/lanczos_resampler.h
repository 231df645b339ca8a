#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumivane::platform::imaging {

// A run of whole pixels along one axis, counted from the left or the top.
struct PixelSpan {
    int begin = 0;
    int end = 0;  // one past the last

    int size() const { return end - begin; }
    friend bool operator==(const PixelSpan&, const PixelSpan&) = default;
};

// The taps of a Lanczos-3 filter along one axis. Output sample i (i = 0, 1, …) sits at source
// coordinate `origin + (i + 0.5) / scale` (a pixel's centre is its index + 0.5); it reads `taps`
// source samples from `first[i]` on, weighted in 1.14 fixed point so that the weights of every
// sample sum to exactly 1. Taps are taken only from `source`, the weights of those left out going
// to the others; when shrinking, the kernel is widened by 1 / scale so that it also smooths.
struct LanczosAxis {
    static constexpr int fractionBits = 14;

    int count = 0;
    double scale = 0;
    double origin = 0;
    PixelSpan source;
    int taps = 0;
    std::vector<int32_t> first;
    std::vector<int16_t> weights;  // `taps` per output sample

    static LanczosAxis make(int count, double scale, double origin, PixelSpan source);
    bool matches(int count, double scale, double origin, PixelSpan source) const {
        return count == this->count && scale == this->scale && origin == this->origin && source == this->source;
    }
};

// A separable Lanczos-3 resampler for 'BGRA' pictures. Each needed source row is filtered
// horizontally once into a small ring of rows (16-bit, 7 fraction bits), and every
// output row combines `taps` of those. Both passes are plain loops over fixed-size vectors that the
// compiler turns into SIMD code (an AVX2 version is chosen at run time where the processor has it);
// with AVX2, the filtering across takes its tap pairs as 16-bit multiply-adds instead, to the same
// sums.
// The filter tables are kept while the geometry stays the same, so a steady stream of frames pays
// for them once. Colour channels are filtered; the output is opaque (alpha 255). One caller at a
// time.
class LanczosResampler {
public:
    struct Plane {
        const uint8_t* pixels;  // top-left pixel of the whole picture
        size_t bytesPerRow;
    };

    // Writes output columns `columns` and rows `rows` of `destination`: output pixel (X, Y) shows
    // the source around ((X + 0.5 - shiftX) / scale, (Y + 0.5 - shiftY) / scale), sampled only
    // from the source columns `sourceColumns` and rows `sourceRows`. Every output pixel's centre
    // must map inside those spans.
    void resample(Plane source, PixelSpan sourceColumns, PixelSpan sourceRows, uint8_t* destination,
                  size_t destinationBytesPerRow, PixelSpan columns, PixelSpan rows, double scale, double shiftX,
                  double shiftY);

private:
    LanczosAxis horizontal_;
    LanczosAxis vertical_;
    int tapPairs_ = 0;                      // horizontal taps rounded up to pairs
    std::vector<int32_t> firstInSpan_;      // horizontal first taps, counted from the span's start
    std::vector<int32_t> pairWeights_;      // per output pixel and tap pair: 4 × weight, 4 × next weight
    std::vector<int16_t> pairWeights16_;    // the same as 16-bit pairs: weight, next weight, per channel
    std::vector<int32_t> wideRow_;          // the source row being filtered, one int32 per channel
    std::vector<int16_t> evenPairs_;        // or, with AVX2, as pairs of neighbouring pixels from an even
    std::vector<int16_t> oddPairs_;         // and from an odd column
    std::vector<int16_t> ring_;             // `vertical_.taps` filtered rows
    std::vector<int> ringRows_;             // the source row each ring slot holds, -1 for none
    // The current output row's filtered rows and weights, padded with a zero row to whole chunks
    // of eight taps, and the running sums of wide filters.
    std::vector<const int16_t*> window_;
    std::vector<int16_t> rowWeights_;
    std::vector<int16_t> zeroRow_;
    std::vector<int16_t> sums_;
};

}  // namespace lumivane::platform::imaging
