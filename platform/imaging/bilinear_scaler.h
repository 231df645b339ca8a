#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/scale_geometry.h"

namespace lumivane::platform::imaging {

// Enlarges a 'BGRA' picture with a bilinear filter whose two weights add up to exactly one in both
// directions, so a flat colour keeps its value, and writes every pixel opaque (alpha 255). Pixel
// centres map onto pixel centres; the edges repeat the outermost pixels.
//
// Each source row is filtered across once, into a ring of two rows, and every destination row is
// blended from the two it lies between (libyuv's row blend, which rounds to nearest). The tables
// of positions and weights are kept while the geometry stays the same. One caller at a time.
class BilinearScaler {
public:
    // Whether this scaler does the job: the destination is at least as large as the source both
    // ways. Any other geometry is left to another filter.
    static bool enlarges(int sourceWidth, int sourceHeight, int width, int height) {
        return sourceWidth > 0 && sourceHeight > 0 && width >= sourceWidth && height >= sourceHeight;
    }

    // Scales `sourceWidth` × `sourceHeight` pixels at `source` into `width` × `height` pixels at
    // `destination`; the geometry must enlarge. Strides are in bytes.
    void scale(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, uint8_t* destination,
               int destinationStride, int width, int height);

private:
    void prepare(const ScaleGeometry& geometry);
    // The ring slot holding the filtered source row `row`, filtering it into the slot that does not
    // hold source row `keep` when it is not there.
    int filteredRow(const uint8_t* source, int sourceStride, int row, int keep);

    ScaleGeometry geometry_;
    // Per destination column: the left source pixel, and the two weights (in 128ths) as byte pairs
    // for each of the four channels.
    std::vector<int32_t> columns_;
    std::vector<uint64_t> columnWeights_;
    // Per destination row: the upper source row and the lower row's weight in 256ths.
    std::vector<int32_t> rows_;
    std::vector<uint8_t> rowWeights_;
    std::vector<uint32_t> ring_;
    int ringRows_[2] = {-1, -1};
};

}  // namespace lumivane::platform::imaging
