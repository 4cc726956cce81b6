#pragma once
// Colours that stay readable on whatever palette the desktop gives: the
// contrast ratio of two colours by their relative luminance (1 for equal
// colours, 21 for black on white), and the first of several candidates that
// reaches a wanted ratio against a background.

#include <QColor>

#include <initializer_list>

namespace tavro {

// Body text wants 4.5:1; large text and the edges of controls 3:1.
inline constexpr double kTextContrast = 4.5;

double ContrastRatio(const QColor& a, const QColor& b);

// `preferred` when it reaches `minimum` against `background`, else the first
// alternative that does, else whichever of all of them contrasts most.
QColor Readable(const QColor& preferred, const QColor& background, std::initializer_list<QColor> alternatives,
                double minimum = kTextContrast);

} // namespace tavro
