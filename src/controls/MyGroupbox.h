#pragma once
// A group box drawn as a rounded, anti-aliased frame whose top edge is
// interrupted by a caption with a soft shadow. It paints nothing else, so the
// dialog's background shows through inside and around the frame.

#include <QColor>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

namespace tavro {

// Where the frame goes for a given client size and caption extent. Lines run
// from point to point; arcs are given by their bounding box, start angle and
// sweep in degrees clockwise from the positive x axis (the screen's y grows
// downwards).
struct GroupboxFrame {
    struct Stroke {
        bool arc = false;
        QPoint from;  // lines
        QPoint to;
        QRect box;    // arcs
        int startDegrees = 0;
        int sweepDegrees = 0;
    };
    QRect caption;  // text rectangle; the shadow is this moved by (2, 2)
    int top = 0;     // y of the top edge (through the middle of the caption)
    int right = 0;   // x of the right edge
    int bottom = 0;  // y of the bottom edge
    // In drawing order: top edge left of the caption, top edge right of it,
    // top-right corner, right edge, bottom-right corner, bottom edge,
    // bottom-left corner, left edge, top-left corner.
    std::vector<Stroke> strokes;
};

struct GroupboxColours {
    QColor text;
    QColor shadow;
    QColor frame;
};

class CMyGroupbox : public QWidget {
    Q_OBJECT

public:
    explicit CMyGroupbox(QWidget* parent = nullptr);

    void SetWindowText(const QString& text);
    QString GetWindowText() const { return m_strCaption; }

    // Frame geometry for a client of `size` and a caption measuring `extent`.
    GroupboxFrame ComputeFrame(QSize size, QSize extent) const;
    // The colours it paints with on `palette`: the ones below where they
    // contrast enough with the window colour, else the palette's own.
    GroupboxColours ColoursOn(const QPalette& palette) const;
    // A frame is decoration, but it should still be seen.
    static constexpr double kFrameContrast = 1.25;

    int m_nAlign = 0;  // caption position: 0 left, 1 centre, 2 right
    int m_nRadius = 20;
    int m_nPenWidth = 2;
    QColor m_crText{0, 0, 255};
    QColor m_crFrame{208, 208, 208};
    QColor m_crShadow{224, 232, 217};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_strCaption;
};

} // namespace tavro
