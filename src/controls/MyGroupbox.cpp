#include "controls/MyGroupbox.h"

#include "controls/Contrast.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace tavro {

CMyGroupbox::CMyGroupbox(QWidget* parent) : QWidget(parent)
{
    // The frame is decoration: clicks, context menus and drops belong to the dialog.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CMyGroupbox::SetWindowText(const QString& text)
{
    m_strCaption = text;
    update();
}

GroupboxFrame CMyGroupbox::ComputeFrame(QSize size, QSize extent) const
{
    const int w = size.width();
    const int h = size.height();
    const int r = m_nRadius;
    const int p = m_nPenWidth;
    const int cy = extent.height();
    const int tw = std::min(extent.width(), w - 2 * r);

    int x = r;
    if (m_nAlign == 1)
        x = (w - 2 * r - tw) / 2 + r;
    else if (m_nAlign == 2)
        x = w - r - tw;

    GroupboxFrame f;
    f.caption = QRect(x, 0, tw, cy);
    f.top = cy / 2;
    f.right = w - p;
    f.bottom = f.top + h - p - cy;

    const int y0 = f.top;
    const int x1 = f.right;
    const int y1 = f.bottom;
    auto line = [&](QPoint a, QPoint b) { f.strokes.push_back({false, a, b, {}, 0, 0}); };
    auto arc = [&](QRect box, int start) { f.strokes.push_back({true, {}, {}, box, start, 90}); };
    line({r, y0}, {x, y0});
    line({x + tw, y0}, {x1 - r, y0});
    arc(QRect(x1 - 2 * r, y0, 2 * r, 2 * r), 270);
    line({x1, y0 + r}, {x1, y1 - r});
    arc(QRect(x1 - 2 * r, y1 - 2 * r, 2 * r, 2 * r), 0);
    line({x1 - r, y1}, {r, y1});
    arc(QRect(0, y1 - 2 * r, 2 * r, 2 * r), 90);
    line({0, y0 + r}, {0, y1 - r});
    arc(QRect(0, y0, 2 * r, 2 * r), 180);
    return f;
}

GroupboxColours CMyGroupbox::ColoursOn(const QPalette& palette) const
{
    // The frame paints over the window's own colour. The caption keeps its
    // colours where they read well there; on a dark or high-contrast palette
    // it takes the palette's link colour, or failing that its text colour,
    // and a shadow that sets it off from the window.
    const QColor window = palette.color(QPalette::Window);
    GroupboxColours colours;
    colours.text = Readable(m_crText, window, {palette.color(QPalette::Link), palette.color(QPalette::WindowText)});
    colours.shadow = m_crShadow;
    if (colours.text != m_crText) {
        // Behind pale letters a shade darker than the window, behind dark ones a shade lighter.
        const bool paleText = ContrastRatio(colours.text, Qt::black) > ContrastRatio(window, Qt::black);
        colours.shadow = paleText ? window.darker(170) : window.lighter(115);
    }
    colours.frame = Readable(m_crFrame, window, {palette.color(QPalette::Mid), palette.color(QPalette::WindowText)},
                             kFrameContrast);
    return colours;
}

void CMyGroupbox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const QSize extent(metrics.horizontalAdvance(m_strCaption), metrics.height());
    const GroupboxFrame frame = ComputeFrame(size(), extent);
    const GroupboxColours colours = ColoursOn(palette());

    // The caption is clipped to its rectangle, like a single-line DrawText.
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    painter.save();
    painter.setClipRect(frame.caption.translated(2, 2));
    painter.setPen(colours.shadow);
    painter.drawText(frame.caption.translated(2, 2), flags, m_strCaption);
    painter.setClipRect(frame.caption);
    painter.setPen(colours.text);
    painter.drawText(frame.caption, flags, m_strCaption);
    painter.restore();

    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colours.frame);
    pen.setWidthF(m_nPenWidth);
    painter.setPen(pen);
    for (const auto& s : frame.strokes) {
        if (s.arc) {
            // Qt counts angles anticlockwise in sixteenths of a degree.
            painter.drawArc(s.box, -s.startDegrees * 16, -s.sweepDegrees * 16);
        } else {
            painter.drawLine(s.from, s.to);
        }
    }
}

} // namespace tavro
