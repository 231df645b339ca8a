/*
 * Draws the card by mapping between picture pixels and scene coordinates. `draw` builds three
 * finished rows (through the card, beside it, and along a grid line), copies one of them into each
 * picture row, then paints the markers and the moving square on top. `View` maps pixels to the
 * scene for bars and grid, and the scene to pixels for squares, so zoom, pan and tilt act on
 * everything alike. Colours are adjusted and packed before pixels are copied, which keeps colour
 * arithmetic out of the copying.
 */
#include "platform/sim/test_card.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace lumivane::sim {

namespace {

// The card in scene units: its height is 1, its centre is (0, 0), y grows downward.
constexpr double cardHalfWidth = 8.0 / 9;
constexpr double cardHalfHeight = 0.5;
constexpr double cellSize = 1.0 / 9;
// Half of 1/270 of the height, so a full line is 4 pixels thick at 1080 rows.
constexpr double gridHalfThickness = 1.0 / 540;
constexpr double markerRim = TestCard::markerSize / 6;
constexpr double ballSize = 0.06;
constexpr double ballY = 0.38;
constexpr double ballPeriodSeconds = 4;

constexpr Bgra gridColour{24, 24, 24, 255};
constexpr Bgra rimColour{0, 0, 0, 255};
constexpr Bgra ballColour{240, 240, 240, 255};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The colour as the camera delivers it after its own picture settings.
Bgra adjusted(Bgra colour, const PictureAdjustments& a) {
    // Channels are fractions that may leave 0 … 1 between steps. They are clamped only at the end,
    // so a value pushed too high by gain can still be brought back by brightness.
    double r = colour.r / 255.0;
    double g = colour.g / 255.0;
    double b = colour.b / 255.0;
    // White balance: correcting for a lower colour temperature than the scene's cools the picture.
    const double balance = std::log2(std::max(a.whiteBalanceKelvin, 1000.0) / 6500.0);
    // At 6500 K the balance is 0 and both factors are 1. At 3250 K it is −1, so red is scaled by
    // about 0.71 and blue by about 1.41.
    r *= std::exp2(0.5 * balance) * a.gain;
    g *= a.gain;
    b *= std::exp2(-0.5 * balance) * a.gain;
    // Brightness comes before contrast and is scaled by it: 0.5 with brightness 0.2 and contrast 2
    // becomes (0.5 + 0.1 − 0.5) × 2 + 0.5 = 0.7.
    r = (r + 0.5 * a.brightness - 0.5) * a.contrast + 0.5;
    g = (g + 0.5 * a.brightness - 0.5) * a.contrast + 0.5;
    b = (b + 0.5 * a.brightness - 0.5) * a.contrast + 0.5;
    // The weights add up to 1, so a grey has zero colour differences, and saturation and hue leave
    // it unchanged.
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double angle = a.hue * std::numbers::pi / 180;
    const double cb = (b - y) * a.saturation;
    const double cr = (r - y) * a.saturation;
    const double cbTurned = cb * std::cos(angle) - cr * std::sin(angle);
    const double crTurned = cb * std::sin(angle) + cr * std::cos(angle);
    r = y + crTurned;
    b = y + cbTurned;
    // Solves the luma sum for green, so that turning or scaling the colour differences keeps `y`
    // until the clamp.
    g = (y - 0.299 * r - 0.114 * b) / 0.587;
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255)); };
    return {byte(b), byte(g), byte(r), 255};
}

uint32_t packed(Bgra c) {
    uint32_t value;
    // Copying bytes keeps B, G, R, A order in memory on any byte order, which shifting them into
    // an integer would not.
    const uint8_t bytes[4] = {c.b, c.g, c.r, c.a};
    std::memcpy(&value, bytes, 4);
    return value;
}

// Measures the distance to the nearest multiple of the cell size. It has no limits, so the grid
// continues beyond the card. For 0.112 the distance is about 0.0009, within a half thickness of
// 1/540.
bool onGridLine(double scene, double halfThickness) {
    const double cells = scene / cellSize;
    return std::abs(cells - std::round(cells)) * cellSize < halfThickness;
}

// Maps scene coordinates to the pixels of one picture.
struct View {
    double width;
    double height;
    double pixelsPerUnit;
    double centreX;  // scene point at the picture's centre
    double centreY;

    // The 0.5 takes the pixel's centre: in a 1920 × 1080 picture at neutral settings, column 0
    // lies at about −0.8884, just inside the card's left edge.
    double sceneX(int x) const { return centreX + (x + 0.5 - width / 2) / pixelsPerUnit; }
    double sceneY(int y) const { return centreY + (y + 0.5 - height / 2) / pixelsPerUnit; }
    // The pixels whose centres lie in [low, high) of the scene, clipped to the picture.
    std::array<int, 2> columns(double low, double high) const { return span(low, high, centreX, width); }
    std::array<int, 2> rows(double low, double high) const { return span(low, high, centreY, height); }

private:
    std::array<int, 2> span(double low, double high, double centre, double limit) const {
        auto index = [&](double scene) {
            // The inverse of `sceneX`, rounded up to the first pixel centre at or past the edge.
            // With 1920 × 1080, −1/24 gives 914.5, so 915, and 1/24 gives 1005: 90 columns.
            // Clamping before the cast keeps far-off squares within the range of int.
            return std::clamp(std::ceil((scene - centre) * pixelsPerUnit + limit / 2 - 0.5), 0.0, limit);
        };
        return {static_cast<int>(index(low)), static_cast<int>(index(high))};
    }
};

void fillSquare(uint8_t* base, size_t stride, const View& view, double cx, double cy, double half, uint32_t colour) {
    const auto cols = view.columns(cx - half, cx + half);
    const auto rows = view.rows(cy - half, cy + half);
    // A square outside the view has no columns. An empty range of rows needs no check, as the loop
    // then does not run.
    if (cols[1] <= cols[0]) return;
    const std::vector<uint32_t> line(static_cast<size_t>(cols[1] - cols[0]), colour);
    for (int y = rows[0]; y < rows[1]; ++y) {
        std::memcpy(base + stride * static_cast<size_t>(y) + static_cast<size_t>(cols[0]) * 4, line.data(),
                    line.size() * 4);
    }
}

}  // namespace

const std::array<Bgra, TestCard::barCount>& TestCard::barColours() {
    static constexpr std::array<Bgra, barCount> colours{{
        {255, 255, 255, 255},  // white
        {0, 255, 255, 255},    // yellow
        {255, 255, 0, 255},    // cyan
        {0, 255, 0, 255},      // green
        {255, 0, 255, 255},    // magenta
        {0, 0, 255, 255},      // red
        {255, 0, 0, 255},      // blue
        {0, 0, 0, 255},        // black
    }};
    return colours;
}

const std::array<TestCard::Marker, 5>& TestCard::markers() {
    static constexpr std::array<Marker, 5> all{{
        {"centre", 0.5, 0.5, {0, 128, 255, 255}},           // orange
        {"top-left", 0.2, 1.0 / 6, {255, 128, 0, 255}},       // azure
        {"top-right", 0.8, 1.0 / 6, {255, 0, 128, 255}},      // violet
        {"bottom-left", 0.2, 5.0 / 6, {128, 0, 255, 255}},    // rose
        {"bottom-right", 0.8, 5.0 / 6, {128, 255, 0, 255}},   // spring green
    }};
    return all;
}

// Both axes scale by the height, as in `draw`, so the aspect never stretches the card. The
// top-left marker lies at (256, 120) in 1280 × 720 and at (64, 80) in 640 × 480.
std::array<double, 2> TestCard::markerCentre(const Marker& marker, int width, int height) {
    const double sceneX = (marker.x - 0.5) * 2 * cardHalfWidth;
    const double sceneY = marker.y - 0.5;
    return {width / 2.0 + sceneX * height, height / 2.0 + sceneY * height};
}

void TestCard::draw(platform::PixelBuffer& picture, const PictureAdjustments& adjustments, double seconds) {
    if (picture.pixelFormat() != platform::pixel_format::bgra) return;
    // Must stay alive for as long as `base` is used, here until the method returns.
    platform::PixelBufferLock lock(picture);
    uint8_t* base = picture.baseAddress();
    if (base == nullptr) return;
    const int width = picture.width();
    const int height = picture.height();
    const size_t stride = picture.bytesPerRow();

    // Factors below 1 count as 1, which also keeps the scale from becoming zero or negative.
    const double zoom = std::max(adjustments.zoom, 1.0);
    // A pan of 30° moves the view's centre by 8/9, to the card's right edge. Tilt is negated
    // because y grows downward: 17° up gives −0.5, the top edge.
    const View view{static_cast<double>(width), static_cast<double>(height), height * zoom,
                    adjustments.panDegrees * (2 * cardHalfWidth) / fieldOfViewDegrees[0],
                    -adjustments.tiltDegrees / fieldOfViewDegrees[1]};
    // Small pictures use half a pixel instead, as thinner lines could slip between pixel centres:
    // at 180 rows 0.0028 replaces 0.0019.
    const double halfLine = std::max(gridHalfThickness, 0.5 / view.pixelsPerUnit);

    std::array<uint32_t, barCount> bars;
    for (int i = 0; i < barCount; ++i) bars[static_cast<size_t>(i)] = packed(adjusted(barColours()[static_cast<size_t>(i)], adjustments));
    const uint32_t backgroundPixel = packed(adjusted(background, adjustments));
    const uint32_t gridPixel = packed(adjusted(gridColour, adjustments));

    // Rows through the card and rows beside it differ only in the bars.
    std::vector<uint32_t> cardRow(static_cast<size_t>(width));
    std::vector<uint32_t> besideRow(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const double sx = view.sceneX(x);
        const bool line = onGridLine(sx + cardHalfWidth, halfLine);
        // The centre, 0, gives bar 4. Rounding down rather than towards zero makes a point just
        // left of the card −1, not bar 0.
        const int bar = static_cast<int>(std::floor((sx + cardHalfWidth) / (2 * cardHalfWidth) * barCount));
        const bool onCard = bar >= 0 && bar < barCount;
        besideRow[static_cast<size_t>(x)] = line ? gridPixel : backgroundPixel;
        cardRow[static_cast<size_t>(x)] = line ? gridPixel : onCard ? bars[static_cast<size_t>(bar)] : backgroundPixel;
    }
    const std::vector<uint32_t> gridRow(static_cast<size_t>(width), gridPixel);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const double sy = view.sceneY(y);
        const bool onCard = sy >= -cardHalfHeight && sy < cardHalfHeight;
        // The grid line is tested first because it runs across both the card and the background.
        const auto& row = onGridLine(sy + cardHalfHeight, halfLine) ? gridRow : onCard ? cardRow : besideRow;
        std::memcpy(base + stride * static_cast<size_t>(y), row.data(), rowBytes);
    }

    const uint32_t rim = packed(adjusted(rimColour, adjustments));
    for (const Marker& marker : markers()) {
        const double cx = (marker.x - 0.5) * 2 * cardHalfWidth;
        const double cy = marker.y - 0.5;
        fillSquare(base, stride, view, cx, cy, markerSize / 2, rim);
        // Painted after the larger rim square, which would otherwise cover it. At 1080 rows it
        // leaves 60 of the 90 pixels coloured, with a 15-pixel rim on each side.
        fillSquare(base, stride, view, cx, cy, markerSize / 2 - markerRim, packed(adjusted(marker.colour, adjustments)));
    }
    // The position depends on the time alone, so equal times give equal pictures. At 5 s the
    // square is a quarter of the way across; at every multiple of 4 s it starts again at the left.
    const double travelled = std::fmod(std::max(seconds, 0.0), ballPeriodSeconds) / ballPeriodSeconds;
    const double ballX = -cardHalfWidth + ballSize + travelled * 2 * (cardHalfWidth - ballSize);
    fillSquare(base, stride, view, ballX, ballY, ballSize / 2, packed(adjusted(ballColour, adjustments)));
}

}  // namespace lumivane::sim
