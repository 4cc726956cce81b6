/*
 * Lets the user change a number in a line edit by dragging the mouse up or down. With numeric
 * text, a left press on the unfocused edit only focuses and selects; a press on the focused one
 * records the anchor and hides the pointer. Moves then turn the distance from the anchor into
 * steps, rewrite the text through SlideText and put the pointer back. Releasing the button or
 * losing the focus ends the slide through EndSlide, which shows the pointer again.
 */
#include "controls/SlideEdit.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <limits>

namespace tavro {

const QColor CSlideEdit::kFrameColor{123, 158, 189};

CSlideEdit::CSlideEdit(QWidget* parent) : QLineEdit(parent)
{
    // The style's own frame is off because paintEvent draws one over the edge.
    setFrame(false);
    setTextMargins(2, 1, 2, 1);
    // A click must not focus the edit before the press handler has seen it:
    // the first click into an unfocused number selects it instead of placing the caret.
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
}

// Looks at the characters only, not at their order: "1-2" passes, and so does an empty text.
bool CSlideEdit::IsNumeric(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
    });
}

namespace {

int DigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

int32_t CSlideEdit::SlideValue(const QString& text, bool hex)
{
    // A 32-bit strtoul: optional sign, digits up to the first other character,
    // saturating at 2^32 - 1, a minus sign negating modulo 2^32.
    const int base = hex ? 16 : 10;
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        // DigitValue knows the hex letters whatever the base, so the second test ends a decimal
        // number at "A".
        if (digit < 0 || digit >= base)
            break;
        // Capping after each digit keeps the product far below the 64-bit limit, however long the
        // text is.
        value = std::min<uint64_t>(value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit),
                                   0xFFFFFFFFu);
    }
    uint32_t result = static_cast<uint32_t>(value);
    if (negative)
        result = 0u - result;
    return static_cast<int32_t>(result);
}

QString CSlideEdit::SlideText(const QString& text, int steps, bool hex)
{
    // The sum is made in 64 bits, so a step past the 32-bit maximum is clamped instead of
    // overflowing; "10" with -12 steps gives "0".
    const int64_t next = std::clamp<int64_t>(int64_t{SlideValue(text, hex)} + steps, 0,
                                             std::numeric_limits<int32_t>::max());
    return hex ? QString::number(next, 16).toUpper() : QString::number(next);
}

void CSlideEdit::SelectAll()
{
    selectAll();
}

void CSlideEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !IsNumeric(text())) {
        if (!hasFocus())
            setFocus(Qt::MouseFocusReason);
        QLineEdit::mousePressEvent(event);
        return;
    }
    if (!hasFocus()) {
        // The click only focuses and selects; it does not move the caret.
        setFocus(Qt::MouseFocusReason);
        SelectAll();
        event->accept();
        return;
    }
    if (m_bSlideEnabled && !isReadOnly()) {
        m_bSliding = true;
        setCursor(Qt::BlankCursor);
        m_ptAnchor = event->position().toPoint();
    }
    QLineEdit::mousePressEvent(event);
}

void CSlideEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bSlideEnabled && m_bSliding && (event->buttons() & Qt::LeftButton)) {
        if (!IsNumeric(text())) {
            QLineEdit::mouseMoveEvent(event);
            return;
        }
        // Screen y grows downwards, so dragging up counts as positive. The division rounds toward
        // zero: a move shorter than one step changes nothing and leaves the pointer where it is,
        // so small moves add up.
        const int steps = (m_ptAnchor.y() - event->position().toPoint().y()) / kPixelsPerStep;
        if (steps == 0)
            return;
        setText(SlideText(text(), steps, m_bHex));
        SelectAll();
        // The text already holds these steps; without the return to the anchor the next move would
        // count them again.
        QCursor::setPos(mapToGlobal(m_ptAnchor));
        return;
    }
    if (!m_bTracking) {
        m_bTracking = true;
        update();
    }
    QLineEdit::mouseMoveEvent(event);
}

void CSlideEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_bSlideEnabled && m_bSliding) {
        EndSlide();
        QCursor::setPos(mapToGlobal(m_ptAnchor));
    }
    QLineEdit::mouseReleaseEvent(event);
}

void CSlideEdit::EndSlide()
{
    m_bSliding = false;
    setCursor(Qt::IBeamCursor);
}

void CSlideEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    SelectAll();
}

void CSlideEdit::focusOutEvent(QFocusEvent* event)
{
    // A slide cut short (another window took over) must not leave the pointer hidden.
    if (m_bSliding)
        EndSlide();
    QLineEdit::focusOutEvent(event);
}

void CSlideEdit::leaveEvent(QEvent* event)
{
    m_bTracking = false;
    update();
    QLineEdit::leaveEvent(event);
}

void CSlideEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    if (m_bDropHighlight) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke
        // inside the edit.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        return;
    }
    painter.setPen(kFrameColor);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CSlideEdit::SetDropHighlight(bool highlight)
{
    if (m_bDropHighlight == highlight)
        return;
    m_bDropHighlight = highlight;
    update();
}

} // namespace tavro
