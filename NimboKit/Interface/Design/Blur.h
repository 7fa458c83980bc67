#pragma once

class QImage;

namespace Blur {
// Blurs a premultiplied ARGB image in place with a Gaussian of the given standard
// deviation in pixels (three box passes). Outside the image counts as transparent,
// so callers leave a margin of about three sigmas.
void gaussian(QImage& image, double sigma);
// The standard deviation that matches a shadow or blur radius as designers give it.
inline double sigmaForRadius(double radius)
{
    return radius / 2;
}
} // namespace Blur
