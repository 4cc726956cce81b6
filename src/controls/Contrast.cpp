/*
 * Weighs two colours by their relative luminance, and uses that ratio to decide when a preferred
 * colour must give way to an alternative.
 */
#include "controls/Contrast.h"

#include <algorithm>
#include <cmath>

namespace tavro {

namespace {

double Linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    // Dividing the lighter by the darker makes the order of the arguments irrelevant. The 0.05
    // keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Readable(const QColor& preferred, const QColor& background, std::initializer_list<QColor> alternatives,
                double minimum)
{
    if (ContrastRatio(preferred, background) >= minimum)
        return preferred;
    QColor best = preferred;
    for (const QColor& candidate : alternatives) {
        if (ContrastRatio(candidate, background) >= minimum)
            return candidate;
        // Strictly greater, so on a tie the earlier colour stays.
        if (ContrastRatio(candidate, background) > ContrastRatio(best, background))
            best = candidate;
    }
    return best;
}

} // namespace tavro
