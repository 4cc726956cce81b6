#include "res/Resources.h"

#include "controls/Contrast.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tavro {

namespace {

// A clear picture of `width` x `height` device-independent pixels with
// `ratio` device pixels to each: a painter on it draws in device-independent
// units, so vector drawing comes out sharp at any ratio. Smoothed edges blend
// into whatever the button stands on, light or dark.
QImage ClearCanvas(int width, int height, qreal ratio)
{
    QImage image(qRound(width * ratio), qRound(height * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

// A downward arrow in a box of `size`: a shaft and a wide head.
QPainterPath DownArrow(QRectF box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    QPainterPath path;
    path.moveTo(box.left() + w * 0.32, box.top());
    path.lineTo(box.left() + w * 0.68, box.top());
    path.lineTo(box.left() + w * 0.68, box.top() + h * 0.48);
    path.lineTo(box.left() + w * 1.00, box.top() + h * 0.48);
    path.lineTo(box.left() + w * 0.50, box.bottom());
    path.lineTo(box.left() + w * 0.00, box.top() + h * 0.48);
    path.lineTo(box.left() + w * 0.32, box.top() + h * 0.48);
    path.closeSubpath();
    return path;
}

QImage DrawUpdatePicture(bool active, qreal ratio, const QPalette& palette)
{
    QImage image = ClearCanvas(84, 29, ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor fill = active ? QColor(30, 110, 220) : QColor(160, 160, 160);
    const QColor edge = active ? QColor(10, 60, 150) : QColor(110, 110, 110);
    p.setPen(QPen(edge, 1.0));
    p.setBrush(fill);
    p.drawPath(DownArrow(QRectF(4.5, 3.5, 18, 20)));
    // The bar the arrow points at: where the firmware lands.
    p.fillRect(QRectF(5, 24, 17, 2.5), edge);

    QFont font("Arial");
    font.setPixelSize(15);
    font.setBold(true);
    p.setFont(font);
    // Near-black where that reads well on the window, else the palette's text colour.
    p.setPen(Readable(QColor(40, 40, 40), palette.color(QPalette::Window), {palette.color(QPalette::WindowText)}));
    p.drawText(QRect(26, 0, 58, 29), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Update"));
    return image;
}

QImage DrawBrowseFolder(qreal ratio)
{
    QImage image = ClearCanvas(16, 16, ratio);
    QPainter p(&image);
    // Drawn pixel by pixel at one device pixel per unit: at 16 x 16 smoothing
    // only blurs it. With more device pixels the edges are smoothed.
    p.setRenderHint(QPainter::Antialiasing, ratio > 1);
    const QColor outline(150, 110, 20);
    const QColor back(230, 180, 60);
    const QColor front(250, 210, 90);
    p.setPen(outline);
    p.setBrush(back);
    p.drawRect(1, 5, 12, 9);       // back of the folder
    p.drawRect(1, 3, 5, 2);        // its tab
    p.setBrush(front);
    QPolygon flap({QPoint(1, 14), QPoint(3, 8), QPoint(15, 8), QPoint(13, 14)});
    p.drawPolygon(flap);

    // The green arrow, out of the folder and up to the right.
    const QColor green(20, 150, 40);
    const QColor darkGreen(10, 90, 20);
    p.setPen(darkGreen);
    p.setBrush(green);
    QPolygon arrow({QPoint(8, 6), QPoint(11, 3), QPoint(10, 2), QPoint(15, 1), QPoint(14, 6), QPoint(13, 5),
                    QPoint(10, 8)});
    p.drawPolygon(arrow);
    return image;
}

QImage DrawHandCursor()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // A pointing hand: the index finger up, three folded fingers, the thumb
    // to the left, the palm below; the tip of the index finger is the hot spot.
    QPainterPath hand;
    hand.addRoundedRect(QRectF(8.5, 1.5, 5, 16), 2.5, 2.5);    // index finger
    hand.addRoundedRect(QRectF(13.5, 9.5, 4.5, 9), 2.2, 2.2);  // middle
    hand.addRoundedRect(QRectF(18, 10.5, 4.5, 8), 2.2, 2.2);   // ring
    hand.addRoundedRect(QRectF(22.5, 12, 4, 7), 2, 2);         // little
    hand.addRoundedRect(QRectF(8.5, 14, 18, 13), 4, 4);        // palm
    QPainterPath thumb;
    thumb.moveTo(9.5, 20);
    thumb.lineTo(5, 15.5);
    thumb.cubicTo(3, 14, 1.5, 16.5, 3, 18.5);
    thumb.lineTo(9.5, 26);
    thumb.closeSubpath();
    hand = hand.united(thumb).simplified();

    p.setPen(QPen(Qt::black, 1.0));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setPen(QPen(QColor(90, 90, 90), 0.8));
    p.drawLine(QPointF(13.5, 14), QPointF(13.5, 18));
    p.drawLine(QPointF(18, 14), QPointF(18, 18.5));
    p.drawLine(QPointF(22.5, 14.5), QPointF(22.5, 19));
    return image;
}

} // namespace

const std::vector<int>& AppIconSizes()
{
    static const std::vector<int> sizes{16, 32, 48, 256};
    return sizes;
}

QImage DrawAppIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    // A blue tile with a white instrument panel (three keys) and a down arrow
    // bringing the new firmware into it.
    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, QColor(40, 120, 230));
    tile.setColorAt(1, QColor(15, 60, 150));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);

    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(36, 150, 184, 70), 16, 16);
    p.setBrush(QColor(15, 60, 150));
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(62 + i * 50, 172, 32, 26), 6, 6);

    p.setBrush(QColor(120, 220, 120));
    p.drawPath(DownArrow(QRectF(76, 28, 104, 112)));
    return image;
}

QImage LoadBitmapResource(int id, qreal devicePixelRatio, const QPalette& palette)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    switch (id) {
    case IDB_UPDATE:
        return DrawUpdatePicture(true, ratio, palette);
    case IDB_UPDATE_GREY:
        return DrawUpdatePicture(false, ratio, palette);
    case IDB_BROWSE:
        return DrawBrowseFolder(ratio);
    default:
        return {};
    }
}

QCursor LoadCursorResource(int id)
{
    if (id != IDC_CURSOR_HAND)
        return {};
    return QCursor(QPixmap::fromImage(DrawHandCursor()), 10, 2);
}

QIcon LoadIconResource(int id)
{
    QIcon icon;
    if (id != IDR_MAINFRAME)
        return icon;
    for (int size : AppIconSizes())
        icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
    return icon;
}

} // namespace tavro
