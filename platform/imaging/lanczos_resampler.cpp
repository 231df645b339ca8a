#include "platform/imaging/lanczos_resampler.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace lumivane::platform::imaging {

namespace {

constexpr double lobes = 3;
constexpr int32_t one = 1 << LanczosAxis::fractionBits;
// Filtered rows are clamped to 0 … 255 and keep 7 fraction bits, which fills 16 bits.
constexpr int rowFractionBits = 7;
constexpr int rowShift = LanczosAxis::fractionBits - rowFractionBits;
constexpr int32_t rowMaximum = 255 << rowFractionBits;
// The vertical pass multiplies rows by the weights (14 fraction bits, so weights above 1 near an
// edge fit too) and keeps the high 16 bits of each product: 7 + 14 - 16 = 5 fraction bits.
constexpr int sumFractionBits = rowFractionBits + LanczosAxis::fractionBits - 16;
// Alpha leaves the horizontal pass fully opaque, which the vertical pass keeps exactly as long as
// the truncation it makes up for stays below half a unit: up to 32 taps.
constexpr int16_t opaque = rowMaximum;
constexpr int exactOpaqueTaps = 32;

using Int32x8 = int32_t __attribute__((vector_size(32)));
using Int32x4 = int32_t __attribute__((vector_size(16)));
using Int16x4 = int16_t __attribute__((vector_size(8)));

double sinc(double x) {
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x) { return std::abs(x) < lobes ? sinc(x) * sinc(x / lobes) : 0; }

// One source row filtered horizontally into `count` pixels of 16-bit channels, alpha opaque. The
// row is first widened to one int32 per channel, so that each pair of taps is one multiply-add of
// eight lanes.
template <int Pairs>
inline void filterRowBody(const uint8_t* __restrict source, int sourceCount, int32_t* __restrict wide,
                          int16_t* __restrict out, int count, const int32_t* __restrict first,
                          const int32_t* __restrict weights, int pairs) {
    const int n = Pairs > 0 ? Pairs : pairs;
    for (int x = 0; x < sourceCount * 4; ++x) wide[x] = source[x];
    for (int i = 0; i < count; ++i) {
        const int32_t* p = wide + 4 * static_cast<ptrdiff_t>(first[i]);
        const int32_t* w = weights + static_cast<ptrdiff_t>(i) * 8 * n;
        Int32x8 sum = {};
        for (int j = 0; j < n; ++j) {
            Int32x8 pixels;
            Int32x8 taps;
            std::memcpy(&pixels, p + 8 * j, sizeof pixels);
            std::memcpy(&taps, w + 8 * j, sizeof taps);
            sum += pixels * taps;
        }
        const Int32x4 low = {sum[0], sum[1], sum[2], sum[3]};
        const Int32x4 high = {sum[4], sum[5], sum[6], sum[7]};
        Int32x4 value = (low + high + (1 << (rowShift - 1))) >> rowShift;
        value = value < 0 ? 0 : value;
        value = value > rowMaximum ? rowMaximum : value;
        Int16x4 result = __builtin_convertvector(value, Int16x4);
        result[3] = opaque;
        std::memcpy(out + 4 * static_cast<ptrdiff_t>(i), &result, sizeof result);
    }
}

__attribute__((target_clones("avx2", "default"))) void filterRow(const uint8_t* source, int sourceCount,
                                                                  int32_t* wide, int16_t* out, int count,
                                                                  const int32_t* first, const int32_t* weights,
                                                                  int pairs) {
    switch (pairs) {
        case 3:
            filterRowBody<3>(source, sourceCount, wide, out, count, first, weights, pairs);
            break;
        case 4:
            filterRowBody<4>(source, sourceCount, wide, out, count, first, weights, pairs);
            break;
        default:
            filterRowBody<0>(source, sourceCount, wide, out, count, first, weights, pairs);
            break;
    }
}

// The same filtering with 16-bit multiply-adds, where the processor has AVX2. The row is first
// laid out as pairs of neighbouring pixels, channel by channel: chunk k of `even` holds pixels 2k
// and 2k + 1, chunk k of `odd` pixels 2k + 1 and 2k + 2, a pixel past the row reading as zero. Each
// tap pair of an output pixel is then one chunk of one of them, multiplied by the pair's weights
// and summed per channel in one instruction; the sums are those of `filterRow`, bit for bit.
constexpr int pairChunk = 8;  // 16-bit numbers per chunk: two pixels of four channels

__attribute__((target("avx2"))) void layOutPairs(const uint8_t* source, int sourceCount, int16_t* even,
                                                  int16_t* odd) {
    const __m128i sideBySide = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const auto four = [](const uint8_t* pixels) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    };
    int g = 0;
    for (; 4 * g + 4 < sourceCount; ++g) {
        const __m128i evenPairs = _mm_shuffle_epi8(four(source + 16 * static_cast<ptrdiff_t>(g)), sideBySide);
        const __m128i oddPairs = _mm_shuffle_epi8(four(source + 16 * static_cast<ptrdiff_t>(g) + 4), sideBySide);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + 2 * pairChunk * static_cast<ptrdiff_t>(g)),
                            _mm256_cvtepu8_epi16(evenPairs));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + 2 * pairChunk * static_cast<ptrdiff_t>(g)),
                            _mm256_cvtepu8_epi16(oddPairs));
    }
    const auto channel = [&](int pixel, int c) -> int16_t { return pixel < sourceCount ? source[4 * pixel + c] : 0; };
    for (int k = 2 * g; k <= sourceCount / 2; ++k) {
        for (int c = 0; c < 4; ++c) {
            even[pairChunk * k + 2 * c] = channel(2 * k, c);
            even[pairChunk * k + 2 * c + 1] = channel(2 * k + 1, c);
            odd[pairChunk * k + 2 * c] = channel(2 * k + 1, c);
            odd[pairChunk * k + 2 * c + 1] = channel(2 * k + 2, c);
        }
    }
}

template <int Pairs>
__attribute__((target("avx2"))) inline void filterPairsBody(const int16_t* even, const int16_t* odd, int16_t* out,
                                                            int count, const int32_t* first, const int16_t* weights,
                                                            int pairs) {
    const int n = Pairs > 0 ? Pairs : pairs;
    const __m128i half = _mm_set1_epi32(1 << (rowShift - 1));
    const __m128i zero = _mm_setzero_si128();
    const __m128i maximum = _mm_set1_epi32(rowMaximum);
    for (int i = 0; i < count; ++i) {
        const int start = first[i];
        const int16_t* p = ((start & 1) != 0 ? odd : even) + pairChunk * static_cast<ptrdiff_t>(start >> 1);
        const int16_t* w = weights + pairChunk * static_cast<ptrdiff_t>(i) * n;
        __m256i sums = _mm256_setzero_si256();
        int j = 0;
        for (; j + 2 <= n; j += 2) {
            sums = _mm256_add_epi32(
                sums, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pairChunk * j)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + pairChunk * j))));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        if (j < n) {
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pairChunk * j)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + pairChunk * j))));
        }
        sum = _mm_srai_epi32(_mm_add_epi32(sum, half), rowShift);
        sum = _mm_min_epi32(_mm_max_epi32(sum, zero), maximum);
        int16_t result[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(result), _mm_packs_epi32(sum, sum));
        result[3] = opaque;
        std::memcpy(out + 4 * static_cast<ptrdiff_t>(i), result, 4 * sizeof(int16_t));
    }
}

__attribute__((target("avx2"))) void filterPairs(const int16_t* even, const int16_t* odd, int16_t* out, int count,
                                                  const int32_t* first, const int16_t* weights, int pairs) {
    switch (pairs) {
        case 3:
            filterPairsBody<3>(even, odd, out, count, first, weights, pairs);
            break;
        case 4:
            filterPairsBody<4>(even, odd, out, count, first, weights, pairs);
            break;
        case 5:
            filterPairsBody<5>(even, odd, out, count, first, weights, pairs);
            break;
        default:
            filterPairsBody<0>(even, odd, out, count, first, weights, pairs);
            break;
    }
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

inline int16_t productHigh(int16_t row, int16_t weight) {
    return static_cast<int16_t>((static_cast<int32_t>(row) * weight) >> 16);
}

inline uint8_t toByte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// One output row from `Taps` filtered rows: every channel is a weighted sum down the column. The
// high halves of the products are truncated; `bias` adds back half a unit per tap on top of the
// rounding, so that a flat area keeps its exact value.
template <int Taps>
inline void combineRowsBody(const int16_t* const* rows, const int16_t* weights, uint8_t* __restrict out, int channels,
                            int16_t bias) {
    int16_t w[Taps];
    const int16_t* __restrict r[Taps];
    for (int t = 0; t < Taps; ++t) {
        w[t] = weights[t];
        r[t] = rows[t];
    }
    for (int x = 0; x < channels; ++x) {
        int16_t sum = bias;
        for (int t = 0; t < Taps; ++t) sum = static_cast<int16_t>(sum + productHigh(r[t][x], w[t]));
        out[x] = toByte(sum >> sumFractionBits);
    }
}

// Eight more taps added to the running sums (the first chunk starts them, the last one writes the
// output row), for filters wider than the common six taps.
template <bool First, bool Last>
inline void combineChunk(const int16_t* const* rows, const int16_t* weights, int16_t* __restrict sums,
                         uint8_t* __restrict out, int channels, int16_t bias) {
    constexpr int chunk = 8;
    int16_t w[chunk];
    const int16_t* __restrict r[chunk];
    for (int t = 0; t < chunk; ++t) {
        w[t] = weights[t];
        r[t] = rows[t];
    }
    for (int x = 0; x < channels; ++x) {
        int16_t sum = First ? bias : sums[x];
        for (int t = 0; t < chunk; ++t) sum = static_cast<int16_t>(sum + productHigh(r[t][x], w[t]));
        if constexpr (Last) {
            out[x] = toByte(sum >> sumFractionBits);
        } else {
            sums[x] = sum;
        }
    }
}

// `rows` and `weights` hold `taps` entries, padded with zero rows and weights to a multiple of 8.
__attribute__((target_clones("avx2", "default"))) void combineRows(const int16_t* const* rows, const int16_t* weights,
                                                                    uint8_t* out, int channels, int taps,
                                                                    int16_t* sums) {
    const auto bias = static_cast<int16_t>((1 << (sumFractionBits - 1)) + taps / 2);
    if (taps == 5) return combineRowsBody<5>(rows, weights, out, channels, bias);
    if (taps == 6) return combineRowsBody<6>(rows, weights, out, channels, bias);
    const int chunks = (taps + 7) / 8;
    for (int c = 0; c < chunks; ++c) {
        const bool first = c == 0;
        const bool last = c == chunks - 1;
        const int16_t* const* r = rows + 8 * c;
        const int16_t* w = weights + 8 * c;
        if (first && last) {
            combineChunk<true, true>(r, w, sums, out, channels, bias);
        } else if (first) {
            combineChunk<true, false>(r, w, sums, out, channels, bias);
        } else if (last) {
            combineChunk<false, true>(r, w, sums, out, channels, bias);
        } else {
            combineChunk<false, false>(r, w, sums, out, channels, bias);
        }
    }
}

// Alpha after a vertical pass of more taps than keep it exact.
void makeOpaque(uint8_t* row, int count) {
    for (int i = 0; i < count; ++i) row[4 * i + 3] = 255;
}

}  // namespace

LanczosAxis LanczosAxis::make(int count, double scale, double origin, PixelSpan source) {
    LanczosAxis axis;
    axis.count = count;
    axis.scale = scale;
    axis.origin = origin;
    axis.source = source;
    if (count <= 0 || source.size() <= 0) return axis;

    // Shrinking widens the kernel so that it also averages; enlarging keeps three lobes.
    const double stretch = std::min(scale, 1.0);
    const double support = lobes / stretch;
    struct Range {
        int low;
        int high;
    };
    std::vector<Range> ranges(static_cast<size_t>(count));
    int taps = 1;
    for (int i = 0; i < count; ++i) {
        const double u = origin + (i + 0.5) / scale;
        const int low = std::max(source.begin, static_cast<int>(std::floor(u - support - 0.5)) + 1);
        const int high = std::min(source.end - 1, static_cast<int>(std::ceil(u + support - 0.5)) - 1);
        ranges[static_cast<size_t>(i)] = {low, std::max(low, high)};
        taps = std::max(taps, ranges[static_cast<size_t>(i)].high - low + 1);
    }
    taps = std::min(taps, source.size());
    axis.taps = taps;
    axis.first.resize(static_cast<size_t>(count));
    axis.weights.assign(static_cast<size_t>(count) * static_cast<size_t>(taps), 0);

    std::vector<double> raw(static_cast<size_t>(taps));
    for (int i = 0; i < count; ++i) {
        const double u = origin + (i + 0.5) / scale;
        const Range range = ranges[static_cast<size_t>(i)];
        // The window of `taps` samples holding the range, kept inside the source.
        const int first = std::clamp(range.low, source.begin, source.end - taps);
        axis.first[static_cast<size_t>(i)] = first;
        double total = 0;
        for (int t = 0; t < taps; ++t) {
            const int j = first + t;
            const double w = (j < range.low || j > range.high) ? 0 : lanczos((j + 0.5 - u) * stretch);
            raw[static_cast<size_t>(t)] = w;
            total += w;
        }
        int16_t* out = axis.weights.data() + static_cast<size_t>(i) * static_cast<size_t>(taps);
        if (total == 0) {
            // Far outside every lobe: take the nearest sample.
            const int nearest = std::clamp(static_cast<int>(std::floor(u)), first, first + taps - 1);
            out[nearest - first] = static_cast<int16_t>(one);
            continue;
        }
        int32_t sum = 0;
        int largest = 0;
        for (int t = 0; t < taps; ++t) {
            out[t] = static_cast<int16_t>(std::lround(raw[static_cast<size_t>(t)] / total * one));
            sum += out[t];
            if (out[t] > out[largest]) largest = t;
        }
        out[largest] = static_cast<int16_t>(out[largest] + (one - sum));
    }
    return axis;
}

void LanczosResampler::resample(Plane source, PixelSpan sourceColumns, PixelSpan sourceRows, uint8_t* destination,
                                size_t destinationBytesPerRow, PixelSpan columns, PixelSpan rows, double scale,
                                double shiftX, double shiftY) {
    if (columns.size() <= 0 || rows.size() <= 0 || sourceColumns.size() <= 0 || sourceRows.size() <= 0) return;
    // Output column X = columns.begin + i sits at source x = (X + 0.5 - shiftX) / scale.
    const double originX = (columns.begin - shiftX) / scale;
    const double originY = (rows.begin - shiftY) / scale;
    if (!horizontal_.matches(columns.size(), scale, originX, sourceColumns)) {
        horizontal_ = LanczosAxis::make(columns.size(), scale, originX, sourceColumns);
        // Taps in pairs, each pair as eight lanes: four channels of one tap, then of the next. An
        // odd count gets a zero weight that reads the spare pixel after the row.
        tapPairs_ = (horizontal_.taps + 1) / 2;
        // The widened row starts at the span's first column.
        firstInSpan_ = horizontal_.first;
        for (auto& first : firstInSpan_) first -= sourceColumns.begin;
        const auto lanes = static_cast<size_t>(tapPairs_) * 8;
        pairWeights_.assign(static_cast<size_t>(columns.size()) * lanes, 0);
        // For the 16-bit form: per tap pair, the two weights side by side for each channel.
        pairWeights16_.assign(static_cast<size_t>(columns.size()) * lanes, 0);
        for (size_t i = 0; i < static_cast<size_t>(columns.size()); ++i) {
            for (size_t t = 0; t < static_cast<size_t>(horizontal_.taps); ++t) {
                const int32_t w = horizontal_.weights[i * static_cast<size_t>(horizontal_.taps) + t];
                std::fill_n(pairWeights_.data() + i * lanes + t * 4, 4, w);
                for (size_t c = 0; c < 4; ++c) {
                    pairWeights16_[i * lanes + t / 2 * pairChunk + 2 * c + t % 2] = static_cast<int16_t>(w);
                }
            }
        }
    }
    if (!vertical_.matches(rows.size(), scale, originY, sourceRows)) {
        vertical_ = LanczosAxis::make(rows.size(), scale, originY, sourceRows);
    }
    const int taps = vertical_.taps;
    const int count = columns.size();
    const size_t channels = static_cast<size_t>(count) * 4;
    const bool pairsInSixteenBits = hasAvx2();
    if (pairsInSixteenBits) {
        const auto chunks = static_cast<size_t>(sourceColumns.size() / 2 + 1);
        evenPairs_.resize(chunks * pairChunk);
        oddPairs_.resize(chunks * pairChunk);
    } else {
        wideRow_.assign((static_cast<size_t>(sourceColumns.size()) + 1) * 4, 0);
    }
    ring_.resize(channels * static_cast<size_t>(taps));
    ringRows_.assign(static_cast<size_t>(taps), -1);
    const auto paddedTaps = static_cast<size_t>((taps + 7) / 8 * 8);
    zeroRow_.assign(channels, 0);
    window_.assign(paddedTaps, zeroRow_.data());
    rowWeights_.assign(paddedTaps, 0);
    sums_.resize(channels);
    for (int i = 0; i < rows.size(); ++i) {
        const int firstRow = vertical_.first[static_cast<size_t>(i)];
        for (int t = 0; t < taps; ++t) {
            const int row = firstRow + t;
            const auto slot = static_cast<size_t>(row % taps);
            int16_t* filtered = ring_.data() + slot * channels;
            if (ringRows_[slot] != row) {
                const uint8_t* pixels = source.pixels + static_cast<size_t>(row) * source.bytesPerRow +
                                        static_cast<size_t>(sourceColumns.begin) * 4;
                if (pairsInSixteenBits) {
                    layOutPairs(pixels, sourceColumns.size(), evenPairs_.data(), oddPairs_.data());
                    filterPairs(evenPairs_.data(), oddPairs_.data(), filtered, count, firstInSpan_.data(),
                                pairWeights16_.data(), tapPairs_);
                } else {
                    filterRow(pixels, sourceColumns.size(), wideRow_.data(), filtered, count, firstInSpan_.data(),
                              pairWeights_.data(), tapPairs_);
                }
                ringRows_[slot] = row;
            }
            window_[static_cast<size_t>(t)] = filtered;
            rowWeights_[static_cast<size_t>(t)] =
                vertical_.weights[static_cast<size_t>(i) * static_cast<size_t>(taps) + static_cast<size_t>(t)];
        }
        uint8_t* out = destination + static_cast<size_t>(rows.begin + i) * destinationBytesPerRow +
                       static_cast<size_t>(columns.begin) * 4;
        combineRows(window_.data(), rowWeights_.data(), out, static_cast<int>(channels), taps, sums_.data());
        if (taps > exactOpaqueTaps) makeOpaque(out, count);
    }
}

}  // namespace lumivane::platform::imaging
