#include "platform/imaging/bilinear_scaler.h"

#include <immintrin.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivane::platform::imaging {

namespace {

constexpr int columnOne = 128;  // a column weight of one
constexpr int rowOne = 256;     // a row weight of one

struct Tap {
    int index = 0;
    int weight = 0;  // of the next sample, in `one`ths
};

// Where output sample i (of `count`) reads `sourceCount` samples: the centres line up, so it sits at
// (i + 0.5) × sourceCount / count − 0.5, held at the outermost samples. The next sample always
// exists, so a tap's pair of samples can be read in one go.
Tap tapAt(int i, int count, int sourceCount, int one) {
    if (sourceCount < 2) return {0, 0};
    const double position = std::clamp((i + 0.5) * sourceCount / count - 0.5, 0.0, sourceCount - 1.0);
    int index = static_cast<int>(position);
    int weight = static_cast<int>(std::lround((position - index) * one));
    if (weight == one) {
        ++index;
        weight = 0;
    }
    if (index == sourceCount - 1) {
        --index;
        weight = one;
    }
    return {index, weight};
}

// One output pixel from the source pair at `pair`, weighted (w0, w1) in 128ths.
inline uint32_t blendPixel(const uint8_t* pair, const uint8_t* next, int w0, int w1) {
    uint32_t out = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        out |= static_cast<uint32_t>((pair[c] * w0 + next[c] * w1 + columnOne / 2) >> 7) << (8 * c);
    }
    return out;
}

void filterColumnsFrom(int start, const uint8_t* source, int sourceWidth, uint32_t* out, int count,
                       const int32_t* columns, const uint64_t* weights) {
    const int nextOffset = sourceWidth > 1 ? 4 : 0;
    for (int i = start; i < count; ++i) {
        const uint8_t* pair = source + 4 * static_cast<ptrdiff_t>(columns[i]);
        const auto w = weights[i];
        out[i] = blendPixel(pair, pair + nextOffset, static_cast<int>(w & 0xFF), static_cast<int>((w >> 8) & 0xFF));
    }
}

// Four output pixels: each reads its source pair (8 bytes), the pair's bytes are laid side by side
// per channel and multiplied by the weights in one go. The weights are unsigned and the pixels made
// signed (less 128), which the bias puts back with the rounding. Sixteen 16-bit channels result.
__attribute__((target("avx2"))) inline __m256i fourPixels(const uint8_t* source, const int32_t* columns,
                                                            const uint64_t* weights) {
    const __m256i sideBySide = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                                0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i toSigned = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i bias = _mm256_set1_epi16(128 * columnOne + columnOne / 2);
    int64_t pairs[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&pairs[k], source + 4 * static_cast<ptrdiff_t>(columns[k]), 8);
    const __m256i spread =
        _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_setr_epi64x(pairs[0], pairs[1], pairs[2], pairs[3]), sideBySide),
                         toSigned);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(w, spread), bias), 7);
}

__attribute__((target("avx2"))) void filterColumnsAvx2(const uint8_t* source, int sourceWidth, uint32_t* out,
                                                        int count, const int32_t* columns, const uint64_t* weights) {
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Packing works per half: pixels 0 1 4 5 | 2 3 6 7, put back in order.
        const __m256i packed = _mm256_packus_epi16(fourPixels(source, columns + i, weights + i),
                                                   fourPixels(source, columns + i + 4, weights + i + 4));
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(ordered, opaque));
    }
    filterColumnsFrom(i, source, sourceWidth, out, count, columns, weights);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace

void BilinearScaler::prepare(const ScaleGeometry& geometry) {
    if (geometry == geometry_) return;
    geometry_ = geometry;
    columns_.resize(static_cast<size_t>(geometry.width));
    columnWeights_.resize(static_cast<size_t>(geometry.width));
    for (int i = 0; i < geometry.width; ++i) {
        const Tap tap = tapAt(i, geometry.width, geometry.sourceWidth, columnOne);
        const auto w0 = static_cast<uint64_t>(columnOne - tap.weight);
        const auto w1 = static_cast<uint64_t>(tap.weight);
        columns_[static_cast<size_t>(i)] = tap.index;
        columnWeights_[static_cast<size_t>(i)] = (w0 | w1 << 8) * 0x0001000100010001ull;
    }
    rows_.resize(static_cast<size_t>(geometry.height));
    rowWeights_.resize(static_cast<size_t>(geometry.height));
    for (int i = 0; i < geometry.height; ++i) {
        Tap tap = tapAt(i, geometry.height, geometry.sourceHeight, rowOne);
        // The row blend takes the lower row's weight as a byte: all of it is the lower row alone.
        if (tap.weight == rowOne) tap = {tap.index + 1, 0};
        rows_[static_cast<size_t>(i)] = tap.index;
        rowWeights_[static_cast<size_t>(i)] = static_cast<uint8_t>(tap.weight);
    }
    ring_.assign(2 * static_cast<size_t>(geometry.width), 0);
    ringRows_[0] = ringRows_[1] = -1;
}

int BilinearScaler::filteredRow(const uint8_t* source, int sourceStride, int row, int keep) {
    for (int slot = 0; slot < 2; ++slot) {
        if (ringRows_[slot] == row) return slot;
    }
    const int slot = ringRows_[0] == keep ? 1 : 0;
    const uint8_t* from = source + static_cast<ptrdiff_t>(row) * sourceStride;
    uint32_t* to = ring_.data() + static_cast<size_t>(slot) * static_cast<size_t>(geometry_.width);
    if (geometry_.sourceWidth > 1 && hasAvx2()) {
        filterColumnsAvx2(from, geometry_.sourceWidth, to, geometry_.width, columns_.data(), columnWeights_.data());
    } else {
        filterColumnsFrom(0, from, geometry_.sourceWidth, to, geometry_.width, columns_.data(), columnWeights_.data());
    }
    ringRows_[slot] = row;
    return slot;
}

void BilinearScaler::scale(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight,
                           uint8_t* destination, int destinationStride, int width, int height) {
    prepare({sourceWidth, sourceHeight, width, height});
    // The ring holds rows of an earlier picture.
    ringRows_[0] = ringRows_[1] = -1;
    const int lastRow = sourceHeight - 1;
    for (int y = 0; y < height; ++y) {
        const int upper = rows_[static_cast<size_t>(y)];
        const int weight = rowWeights_[static_cast<size_t>(y)];
        const int lower = std::min(upper + 1, lastRow);
        const int a = filteredRow(source, sourceStride, upper, lower);
        const int b = weight == 0 ? a : filteredRow(source, sourceStride, lower, upper);
        const auto* rowA = reinterpret_cast<const uint8_t*>(ring_.data() + static_cast<size_t>(a) * width);
        const auto* rowB = reinterpret_cast<const uint8_t*>(ring_.data() + static_cast<size_t>(b) * width);
        libyuv::ARGBInterpolate(rowA, 0, rowB, 0, destination + static_cast<ptrdiff_t>(y) * destinationStride, 0,
                                width, 1, weight);
    }
}

}  // namespace lumivane::platform::imaging
