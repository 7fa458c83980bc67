/*
 * Blurs an image in place with three box averages in turn, each run over all rows and then all
 * columns. Lines are written to a scratch buffer and copied back, because the running sum still
 * has to subtract source pixels that have already been passed. Each step adds one pixel and drops
 * one, so the cost per pixel does not grow with the radius.
 */
#include "Blur.h"

#include <QImage>

#include <array>
#include <cmath>
#include <vector>

namespace {
// Widths of three boxes whose repeated average approximates a Gaussian of sigma.
std::array<int, 3> boxesFor(double sigma)
{
    // For sigma 4 this is about 8.06, lowered to the odd width 7, with 9 as the upper width. Then
    // m is -48 / -32 = 1.5, rounded to 2, giving 7, 7, 9. Odd widths keep each box centred on a
    // pixel.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m = std::round((12 * sigma * sigma - 3 * lower * lower - 4 * 3 * lower - 3 * 3) / (-4 * lower - 4));
    std::array<int, 3> sizes {};
    for (int i = 0; i < 3; ++i)
        sizes[i] = i < m ? lower : upper;
    return sizes;
}

// One box pass over `count` pixels spaced `stride` apart, from src into the contiguous dst.
void boxLine(const quint32* src, int stride, quint32* dst, int count, int radius)
{
    const int width = 2 * radius + 1;
    std::array<int, 4> sum {};
    auto add = [&](quint32 p, int sign) {
        sum[0] += sign * int(p & 0xFF);
        sum[1] += sign * int((p >> 8) & 0xFF);
        sum[2] += sign * int((p >> 16) & 0xFF);
        sum[3] += sign * int(p >> 24);
    };
    // Loads all but the last pixel of the first window; the main loop adds pixel i + radius on
    // reaching i.
    for (int i = 0; i < radius && i < count; ++i)
        add(src[i * stride], 1);
    for (int i = 0; i < count; ++i) {
        const int in = i + radius;
        const int out = i - radius - 1;
        if (in < count)
            add(src[in * stride], 1);
        if (out >= 0)
            add(src[out * stride], -1);
        // Adding width / 2 rounds to nearest. Dividing by the full width even at the edges makes
        // absent pixels count as zero.
        const auto avg = [&](int k) { return quint32((sum[k] + width / 2) / width); };
        dst[i] = avg(0) | (avg(1) << 8) | (avg(2) << 16) | (avg(3) << 24);
    }
}
} // namespace

void Blur::gaussian(QImage& image, double sigma)
{
    // The negated test also turns away NaN.
    if (!(sigma > 0.3) || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    // Counted in pixels from the real row length, which may exceed the width.
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    auto* pixels = reinterpret_cast<quint32*>(image.bits());
    std::vector<quint32> scratch(static_cast<std::size_t>(std::max(w, h)));
    for (int box : boxesFor(sigma)) {
        const int radius = (box - 1) / 2;
        if (radius < 1)
            continue;
        for (int y = 0; y < h; ++y) {
            quint32* row = pixels + static_cast<qsizetype>(y) * stride;
            boxLine(row, 1, scratch.data(), w, radius);
            std::copy(scratch.begin(), scratch.begin() + w, row);
        }
        for (int x = 0; x < w; ++x) {
            boxLine(pixels + x, stride, scratch.data(), h, radius);
            for (int y = 0; y < h; ++y)
                pixels[static_cast<qsizetype>(y) * stride + x] = scratch[static_cast<std::size_t>(y)];
        }
    }
}
