#pragma once
// An edit that draws its own one-pixel frame, selects its whole text when it
// gets the focus and, while its text is a number, changes that number when the
// mouse is dragged vertically: one step per 8 pixels, the pointer hidden and
// brought back to where the drag started, so any range can be covered without
// leaving the control. A read-only edit never changes its text by sliding.

#include <QLineEdit>
#include <QPoint>

#include <cstdint>

namespace tavro {

class CSlideEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit CSlideEdit(QWidget* parent = nullptr);

    // Digits, '.' and '-' only; the empty text counts.
    static bool IsNumeric(const QString& text);
    // The number a slide starts from, read as a 32-bit strtoul would and
    // taken as signed: "-5" is -5, "1.5" is 1, "" is 0.
    static int32_t SlideValue(const QString& text, bool hex);
    // The text after `steps` steps from `text` (never below 0).
    static QString SlideText(const QString& text, int steps, bool hex);

    // Marks the edit as where a dragged file would go: its frame is drawn
    // twice as thick in the highlight colour.
    void SetDropHighlight(bool highlight);
    bool IsDropHighlighted() const { return m_bDropHighlight; }

    static constexpr int kPixelsPerStep = 8;
    static const QColor kFrameColor;

    QPoint m_ptAnchor;
    bool m_bTracking = false;
    bool m_bSliding = false;
    bool m_bHex = false;
    bool m_bSlideEnabled = true;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SelectAll();
    void EndSlide();

    bool m_bDropHighlight = false;
};

} // namespace tavro
