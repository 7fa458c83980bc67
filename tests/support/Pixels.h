#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

namespace TestSupport {

// How many pixels of `area` are exactly `colour`: a line drawn in a theme colour shows up,
// antialiased edges do not count.
inline int exactPixels(const QImage& image, const QRect& area, const QColor& colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                ++n;
    return n;
}

} // namespace TestSupport
