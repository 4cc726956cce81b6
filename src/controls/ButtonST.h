#pragma once
// A push button that shows a picture instead of a caption. A picture has its
// own transparency, or else its white pixels are transparent, so the dialog's background shows around it; the
// picture moves by one pixel right and down while the button is pressed. With
// the keyboard focus it shows the style's focus frame.

#include <QAbstractButton>
#include <QCursor>
#include <QImage>
#include <QPoint>

#include <functional>

namespace tavro {

class CButtonST : public QAbstractButton {
    Q_OBJECT

public:
    explicit CButtonST(QWidget* parent = nullptr);

    // Replaces the picture and repaints. 0 on success (a null image only
    // clears the picture), 1 when the picture could not be converted; the
    // button is then left without a picture.
    int SetFaceBitmap(const QImage& bitmap);
    // Draws the picture for the screen the button is on and for its palette,
    // and again whenever it moves to a screen of another device pixel ratio
    // (so it stays sharp) or its palette changes (so it stays readable).
    using FacePainter = std::function<QImage(qreal devicePixelRatio, const QPalette& palette)>;
    int SetFacePicture(FacePainter painter);
    // Draw over the parent's background instead of the button colour.
    void SetTransparent();
    void SetFrame(bool frame);
    void SetHoverCursor(const QCursor& cursor);

    const QImage& FaceImage() const { return m_face; }
    // The picture's size in the button's (device-independent) pixels.
    QSize FaceSize() const;
    // Top-left corner of the picture, centred in the button.
    QPoint ImagePosition(bool pressed) const;

    static constexpr QRgb kTransparentColor = 0xFFFFFF;
    QPoint m_ptPressedOffset{1, 1};

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void SetHover(bool hover);
    void DrawFocusFrame(QPainter& painter);

    QImage m_face;  // the picture with its transparent colour cleared to alpha 0
    FacePainter m_facePainter;
    qreal m_faceRatio = 0;  // the device pixel ratio m_face was drawn for
    bool m_bTransparent = false;
    bool m_bDrawFrame = true;
    bool m_bHover = false;
};

} // namespace tavro
