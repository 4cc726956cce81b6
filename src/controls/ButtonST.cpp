#include "controls/ButtonST.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tavro {

CButtonST::CButtonST(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

int CButtonST::SetFacePicture(FacePainter painter)
{
    m_facePainter = std::move(painter);
    m_faceRatio = devicePixelRatioF();
    return SetFaceBitmap(m_facePainter ? m_facePainter(m_faceRatio, palette()) : QImage());
}

int CButtonST::SetFaceBitmap(const QImage& bitmap)
{
    m_face = QImage();
    int result = 0;
    if (!bitmap.isNull() && bitmap.hasAlphaChannel()) {
        // A picture with its own transparency needs no transparent colour.
        m_face = bitmap;
    } else if (!bitmap.isNull()) {
        // The mask: every pixel of the transparent colour lets the background through.
        QImage face = bitmap.convertToFormat(QImage::Format_ARGB32);
        if (face.isNull()) {
            result = 1;  // no memory for the converted picture
        } else {
            for (int y = 0; y < face.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(face.scanLine(y));
                for (int x = 0; x < face.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == kTransparentColor)
                        line[x] = 0;
            }
            face.setDevicePixelRatio(bitmap.devicePixelRatio());
            m_face = std::move(face);
        }
    }
    update();
    return result;
}

void CButtonST::SetTransparent()
{
    m_bTransparent = true;
    update();
}

void CButtonST::SetFrame(bool frame)
{
    m_bDrawFrame = frame;
    update();
}

void CButtonST::SetHoverCursor(const QCursor& cursor)
{
    // Qt shows a widget's cursor exactly while the pointer is over it.
    setCursor(cursor);
}

QSize CButtonST::FaceSize() const
{
    return m_face.deviceIndependentSize().toSize();
}

QPoint CButtonST::ImagePosition(bool pressed) const
{
    const QSize face = FaceSize();
    QPoint origin((width() - face.width()) / 2, (height() - face.height()) / 2);
    if (pressed)
        origin += m_ptPressedOffset;
    return origin;
}

QSize CButtonST::sizeHint() const
{
    return m_face.isNull() ? QSize(16, 16) : FaceSize();
}

void CButtonST::paintEvent(QPaintEvent*)
{
    // Moved to a screen of another ratio: the picture is drawn anew for it.
    if (m_facePainter && !qFuzzyCompare(m_faceRatio, devicePixelRatioF())) {
        m_faceRatio = devicePixelRatioF();
        SetFaceBitmap(m_facePainter(m_faceRatio, palette()));
    }
    QPainter painter(this);
    const bool pressed = isDown();
    if (!m_bTransparent)
        painter.fillRect(rect(), palette().button());

    if (m_bDrawFrame && (pressed || m_bHover)) {
        const QColor light = palette().light().color();
        const QColor dark = palette().dark().color();
        const QColor topLeft = pressed ? dark : light;
        const QColor bottomRight = pressed ? light : dark;
        const QRect r = rect().adjusted(0, 0, -1, -1);
        painter.setPen(topLeft);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    }

    if (hasFocus())
        DrawFocusFrame(painter);

    if (m_face.isNull())
        return;
    const QPoint at = ImagePosition(pressed);
    if (isEnabled()) {
        painter.drawImage(at, m_face);
    } else {
        QStyleOption option;
        option.initFrom(this);
        const QPixmap greyed =
            style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(m_face), &option);
        painter.drawPixmap(at, greyed);
    }
}

void CButtonST::DrawFocusFrame(QPainter& painter)
{
    // The style decides how focus looks (and whether it shows only after the
    // keyboard was used), as on the platform's own buttons.
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(1, 1, -1, -1);
    option.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void CButtonST::changeEvent(QEvent* event)
{
    // A new palette (the desktop's theme changed): the picture is drawn for it.
    if (event->type() == QEvent::PaletteChange && m_facePainter)
        SetFaceBitmap(m_facePainter(m_faceRatio, palette()));
    QAbstractButton::changeEvent(event);
}

void CButtonST::SetHover(bool hover)
{
    if (m_bHover == hover)
        return;
    m_bHover = hover;
    update();
}

void CButtonST::enterEvent(QEnterEvent* event)
{
    SetHover(true);
    QAbstractButton::enterEvent(event);
}

void CButtonST::leaveEvent(QEvent* event)
{
    SetHover(false);
    QAbstractButton::leaveEvent(event);
}

void CButtonST::focusOutEvent(QFocusEvent* event)
{
    SetHover(false);
    QAbstractButton::focusOutEvent(event);
}

} // namespace tavro
