// The custom-drawn controls and the pictures they show, in the offscreen platform.

#include "app/DialogTemplate.h"
#include "controls/ButtonST.h"
#include "controls/MyGroupbox.h"
#include "controls/SlideEdit.h"
#include "res/Resources.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using tavro::CButtonST;
using tavro::CMyGroupbox;
using tavro::CSlideEdit;

Q_DECLARE_METATYPE(QRect)

class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void groupboxFrame_data();
    void groupboxFrame();
    void groupboxCaption_data();
    void groupboxCaption();
    void groupboxPaintsOnlyFrameAndCaption();

    void slideSteps_data();
    void slideSteps();
    void slideReturnsPointerToAnchor();
    void readOnlySlideEditKeepsItsText();
    void slideEditDropHighlight();
    void slideOnTextThatIsNoNumberIsOrdinaryEditing();
    void firstClickSelectsAllWithoutMovingCaret();
    void slideValue_data();
    void slideValue();

    void buttonImageOffset_data();
    void buttonImageOffset();
    void buttonWhiteShowsParentBackground();
    void buttonReplacedPictureShowsAtOnce();
    void buttonDoubleClickPressesTwice();
    void buttonDisabledGreysPicture();
    void buttonShowsKeyboardFocus();
    void buttonPictureFollowsDevicePixelRatio();

    void resourcesHaveTheirSizes_data();
    void resourcesHaveTheirSizes();

    void dialogUnits_data();
    void dialogUnits();
};

// --- group box -------------------------------------------------------------

void ControlsTest::groupboxFrame_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("caption");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("pen");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("bottom");

    // The expected edges fit this arithmetic: top is half the caption height rounded down, 15 / 2
    // = 7; right is the width less the pen, 400 - 2 = 398; bottom is 7 + (100 - 15) - 2 = 90.
    QTest::newRow("400x100, radius 10, pen 2, caption 15 high") << QSize(400, 100) << QSize(120, 15) << 10 << 2 << 7
                                                                 << 398 << 90;
    // Same client, caption and pen as the row above: a larger radius must leave the three edges
    // where they were and move just the corners.
    QTest::newRow("defaults of the class: radius 20") << QSize(400, 100) << QSize(120, 15) << 20 << 2 << 7 << 398
                                                      << 90;
    // The same arithmetic with nothing to round: top 16 / 2 = 8, right 300 - 1 = 299, bottom 8 +
    // (80 - 16) - 1 = 71.
    QTest::newRow("pen 1, even caption height") << QSize(300, 80) << QSize(50, 16) << 10 << 1 << 8 << 299 << 71;
}

void ControlsTest::groupboxFrame()
{
    QFETCH(QSize, client);
    QFETCH(QSize, caption);
    QFETCH(int, radius);
    QFETCH(int, pen);
    QFETCH(int, top);
    QFETCH(int, right);
    QFETCH(int, bottom);

    CMyGroupbox box;
    box.m_nRadius = radius;
    box.m_nPenWidth = pen;
    // ComputeFrame works from the two sizes and the fields set above, so the box needs neither a
    // parent nor to be shown.
    const tavro::GroupboxFrame f = box.ComputeFrame(client, caption);
    QCOMPARE(f.top, top);
    QCOMPARE(f.right, right);
    QCOMPARE(f.bottom, bottom);

    // The nine strokes join into one closed outline: each starts where the last ended.
    QCOMPARE(f.strokes.size(), size_t{9});
    // Strokes 0 and 1 are the two halves of the top edge, which groupboxCaption checks. From
    // stroke 2 on, corners and straight edges alternate, starting at the top right. In the first
    // row the arc's box is (378, 7, 20, 20) and the right edge runs from (398, 17) to (398, 80).
    const int r = radius;
    QCOMPARE(f.strokes[2].box, QRect(right - 2 * r, top, 2 * r, 2 * r));
    QCOMPARE(f.strokes[3].from, QPoint(right, top + r));
    QCOMPARE(f.strokes[3].to, QPoint(right, bottom - r));
    QCOMPARE(f.strokes[4].box, QRect(right - 2 * r, bottom - 2 * r, 2 * r, 2 * r));
    QCOMPARE(f.strokes[5].from, QPoint(right - r, bottom));
    QCOMPARE(f.strokes[5].to, QPoint(r, bottom));
    QCOMPARE(f.strokes[6].box, QRect(0, bottom - 2 * r, 2 * r, 2 * r));
    QCOMPARE(f.strokes[7].from, QPoint(0, top + r));
    QCOMPARE(f.strokes[8].box, QRect(0, top, 2 * r, 2 * r));
    // The arcs are strokes 2, 4, 6 and 8, hence the index 2 + 2 * i. Their angles fit a clockwise
    // count from three o'clock: the top right corner turns from 270 to 360, the bottom right one
    // from 0 to 90.
    const std::vector<std::pair<int, int>> angles{{270, 90}, {0, 90}, {90, 90}, {180, 90}};
    for (size_t i = 0; i < angles.size(); ++i) {
        const auto& arc = f.strokes[2 + 2 * i];
        QVERIFY(arc.arc);
        QCOMPARE(arc.startDegrees, angles[i].first);
        QCOMPARE(arc.sweepDegrees, angles[i].second);
    }
}

void ControlsTest::groupboxCaption_data()
{
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("captionWidth");
    QTest::addColumn<QRect>("rect");

    // Client 400 x 100, radius 10, caption 15 high.
    QTest::newRow("left") << 0 << 100 << QRect(10, 0, 100, 15);
    // Centred in the client width: (400 - 100) / 2 = 150.
    QTest::newRow("centre") << 1 << 100 << QRect(150, 0, 100, 15);
    // The caption ends one radius before the client's right side: 400 - 10 - 100 = 290.
    QTest::newRow("right") << 2 << 100 << QRect(290, 0, 100, 15);
    // The widest caption leaves a radius free on both sides, 400 - 2 * 10 = 380, so it cannot run
    // into the corner arcs.
    QTest::newRow("wider than the frame is cut to W - 2r") << 0 << 1000 << QRect(10, 0, 380, 15);
    QTest::newRow("empty caption") << 0 << 0 << QRect(10, 0, 0, 15);
}

void ControlsTest::groupboxCaption()
{
    QFETCH(int, align);
    QFETCH(int, captionWidth);
    QFETCH(QRect, rect);

    CMyGroupbox box;
    box.m_nRadius = 10;
    box.m_nAlign = align;
    const tavro::GroupboxFrame f = box.ComputeFrame(QSize(400, 100), QSize(captionWidth, 15));
    QCOMPARE(f.caption, rect);
    // The top edge stops at the caption and starts again after it.
    QCOMPARE(f.strokes[0].from, QPoint(10, 7));
    QCOMPARE(f.strokes[0].to, QPoint(rect.left(), 7));
    // left() + width() is the first column after the caption. QRect::right() would be one less,
    // and the empty caption would then not give a closed top edge.
    QCOMPARE(f.strokes[1].from, QPoint(rect.left() + rect.width(), 7));
    // 398 is the client width less a pen of 2. The pen width is not set in this test, so this line
    // also relies on the class's default.
    QCOMPARE(f.strokes[1].to, QPoint(398 - 10, 7));
    if (captionWidth == 0)
        QCOMPARE(f.strokes[0].to, f.strokes[1].from);  // one continuous top edge
}

void ControlsTest::groupboxPaintsOnlyFrameAndCaption()
{
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    parent.setPalette(palette);
    parent.resize(420, 120);
    CMyGroupbox box(&parent);
    box.m_nRadius = 10;
    // The box is smaller than its parent and filled with no colour by the test, so red inside the
    // frame can only be the parent's background.
    box.setGeometry(0, 0, 400, 100);
    // Without a caption the top edge has no gap, which lets the test sample it in the middle, at x
    // = 200.
    box.SetWindowText(QString());
    // The parent is grabbed, not the box, so that the picture holds the box as it lies over the
    // parent's colour.
    const QImage image = parent.grab().toImage();

    // The top edge runs at half the caption's height, and the test expects that height from the
    // font even though the text is empty.
    const int top = box.fontMetrics().height() / 2;
    // The frame's colour on the right edge, the parent's red inside.
    QCOMPARE(image.pixelColor(398, 50), box.m_crFrame);
    QCOMPARE(image.pixelColor(200, top), box.m_crFrame);
    QCOMPARE(image.pixelColor(200, 50), QColor(255, 0, 0));
}

// --- slide edit ------------------------------------------------------------

namespace {

// A shown, focused slide edit in an active window.
struct SlideBench {
    QWidget window;
    // Takes the focus in the constructor, so that the slide edit starts without it and a first
    // click can be told from a click into a focused edit. Both edits are children of window, which
    // deletes them; window must therefore stay the first member.
    QLineEdit* other = new QLineEdit(&window);
    CSlideEdit* edit = new CSlideEdit(&window);

    explicit SlideBench(const QString& text)
    {
        window.resize(200, 60);
        edit->setGeometry(10, 10, 150, 22);
        edit->setText(text);
        window.show();
        // hasFocus() is true only in the active window, so the window has to be active before a
        // test looks at the focus.
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("window did not become active");
        other->setGeometry(10, 36, 50, 20);
        other->setFocus();
    }
    // Gives the edit the focus without a click, so that the next Press falls on an edit that
    // already has it.
    void Focus() { edit->setFocus(Qt::OtherFocusReason); }

    void Send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        // The buttons are those still down after the event, as Qt reports them: left for a press
        // or a drag, none for the release.
        QMouseEvent event(type, at, edit->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        // sendEvent returns after the edit has handled the event, so a test can check the text on
        // the next line.
        QApplication::sendEvent(edit, &event);
    }
    void Press(QPoint at) { Send(QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void Move(QPoint at) { Send(QEvent::MouseMove, at, Qt::LeftButton); }
    void Release(QPoint at) { Send(QEvent::MouseButtonRelease, at, Qt::NoButton); }
};

} // namespace

void ControlsTest::slideSteps_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QList<int>>("moves");  // y of each move, the press is at y = 10
    QTest::addColumn<QStringList>("texts"); // text after each move

    // A step is 8 pixels, and part of a step is dropped. From the press at y = 10, a move to -10
    // is 20 up: 20 / 8 gives 2 steps, 12 becomes 14. The move to 26 is 16 down from the anchor,
    // not 36 from the last position: 2 steps back, 14 becomes 12.
    QTest::newRow("20 up then 16 down from the anchor") << "12" << QList<int>{-10, 26} << QStringList{"14", "12"};
    // 7 up and then 7 down. Counted from the last position the second move would be 14 pixels, a
    // full step.
    QTest::newRow("7 pixels are no step") << "12" << QList<int>{3, 17} << QStringList{"12", "12"};
    // 20 pixels down are 2 steps, which would give -2; the value is held at 0.
    QTest::newRow("0 never goes negative") << "0" << QList<int>{30} << QStringList{"0"};
    // 1.5 is read as 1, as slideValue shows, and one step up makes 2.
    QTest::newRow("fraction is lost") << "1.5" << QList<int>{2} << QStringList{"2"};
    // One step up from -5 would be -4, and the lower limit of 0 applies to the result of an upward
    // step too.
    QTest::newRow("negative start slides to 0") << "-5" << QList<int>{2} << QStringList{"0"};
    // An empty text counts as 0, so the first step up gives 1.
    QTest::newRow("empty edit becomes 1") << "" << QList<int>{2} << QStringList{"1"};
    // One step up from the largest int must not wrap round to a negative number.
    QTest::newRow("largest value stays") << "2147483647" << QList<int>{2} << QStringList{"2147483647"};
}

void ControlsTest::slideSteps()
{
    QFETCH(QString, start);
    QFETCH(QList<int>, moves);
    QFETCH(QStringList, texts);

    SlideBench bench(start);
    // A press starts a slide only in an edit that already has the focus; without this line the
    // press would merely select the text.
    bench.Focus();
    QVERIFY(bench.edit->hasFocus());
    // The moves in the data are counted from y = 10, so changing this y means recalculating the
    // rows.
    const QPoint anchor(40, 10);
    bench.Press(anchor);
    QVERIFY(bench.edit->m_bSliding);
    // The pointer is hidden while sliding and must come back as the text cursor on release,
    // checked below.
    QCOMPARE(bench.edit->cursor().shape(), Qt::BlankCursor);
    for (qsizetype i = 0; i < moves.size(); ++i) {
        bench.Move(QPoint(anchor.x(), moves[i]));
        // Checked after every move, since each one changes the text the move before it left.
        QCOMPARE(bench.edit->text(), texts[i]);
    }
    bench.Release(anchor);
    QVERIFY(!bench.edit->m_bSliding);
    QCOMPARE(bench.edit->cursor().shape(), Qt::IBeamCursor);
}

void ControlsTest::slideReturnsPointerToAnchor()
{
    SlideBench bench("12");
    bench.Focus();
    const QPoint anchor(40, 10);
    bench.Press(anchor);
    // The event sent next does not move the real pointer. It is put away from the anchor here, so
    // that finding it there afterwards shows that the edit brought it back.
    QCursor::setPos(bench.edit->mapToGlobal(QPoint(40, -10)));
    bench.Move(QPoint(40, -10));
    QCOMPARE(bench.edit->text(), QString("14"));
    // Once a step is taken the pointer is back at the press position, which is why distances in
    // slideSteps are counted from the anchor.
    QCOMPARE(QCursor::pos(), bench.edit->mapToGlobal(anchor));
    QCOMPARE(bench.edit->selectedText(), QString("14"));
}

void ControlsTest::slideEditDropHighlight()
{
    CSlideEdit edit;
    edit.resize(200, 20);
    // The edit is grabbed without being shown or focused, so no blinking caret can make two
    // pictures differ.
    const QImage plain = edit.grab().toImage();
    edit.SetDropHighlight(true);
    QVERIFY(edit.IsDropHighlighted());
    const QImage lit = edit.grab().toImage();
    QVERIFY(lit != plain);
    // One pixel in from the left side at mid-height, where the highlight colour must show and no
    // text is expected.
    QCOMPARE(lit.pixelColor(1, 10), edit.palette().color(QPalette::Highlight));
    edit.SetDropHighlight(false);
    // Switching the highlight off must leave no trace: the whole picture equals the first one
    // again.
    QCOMPARE(edit.grab().toImage(), plain);
}

void ControlsTest::readOnlySlideEditKeepsItsText()
{
    // The path field is read-only: a drag over it must never change what Update uses.
    for (const QString& start : {QString(), QString("12")}) {
        SlideBench bench(start);
        bench.edit->setReadOnly(true);
        bench.Focus();
        bench.Press(QPoint(40, 10));
        QVERIFY(!bench.edit->m_bSliding);
        bench.Move(QPoint(40, -30));
        bench.Release(QPoint(40, -30));
        QCOMPARE(bench.edit->text(), start);
    }
}

void ControlsTest::slideOnTextThatIsNoNumberIsOrdinaryEditing()
{
    SlideBench bench("C:\\a.DAT");
    bench.Press(QPoint(5, 10));  // an unfocused click places the caret as usual
    QVERIFY(bench.edit->hasFocus());
    QVERIFY(!bench.edit->hasSelectedText());
    QVERIFY(!bench.edit->m_bSliding);
    // 40 pixels up would be five steps for a number; this text has to stay as it is.
    bench.Move(QPoint(5, -30));
    bench.Release(QPoint(5, -30));
    QCOMPARE(bench.edit->text(), QString("C:\\a.DAT"));
}

void ControlsTest::firstClickSelectsAllWithoutMovingCaret()
{
    SlideBench bench("1234");
    bench.edit->setCursorPosition(1);
    // The other edit holds the focus, so this click is the one that brings it here. It selects the
    // number and starts no slide; for that the edit must be pressed again, as slideSteps does
    // after Focus().
    bench.Press(QPoint(5, 10));
    QVERIFY(bench.edit->hasFocus());
    QCOMPARE(bench.edit->selectedText(), QString("1234"));
    QVERIFY(!bench.edit->m_bSliding);
}

void ControlsTest::slideValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("numeric");

    QTest::newRow("decimal") << "42" << false << 42 << true;
    QTest::newRow("minus") << "-5" << false << -5 << true;
    // Reading stops at the first character that does not belong to the number, yet a text with a
    // decimal point still passes as numeric.
    QTest::newRow("fraction stops") << "1.5" << false << 1 << true;
    // An empty text and a lone minus read as 0 and count as numeric, so a field that is being
    // filled in can still slide.
    QTest::newRow("empty") << "" << false << 0 << true;
    QTest::newRow("lone minus") << "-" << false << 0 << true;
    // The value is held at 4294967295, whose 32 bits read as an int are -1.
    QTest::newRow("saturates at 2^32-1") << "99999999999" << false << -1 << true;
    // With hex set the digits count in base 16: 1 * 16 + 9 = 25.
    QTest::newRow("hex digits") << "19" << true << 25 << true;
    QTest::newRow("a path") << "C:\\a.DAT" << false << 0 << false;
    // The two functions answer separately: SlideValue takes the 1 before the blank, while
    // IsNumeric looks at the whole text and refuses it.
    QTest::newRow("blank") << "1 2" << false << 1 << false;
}

void ControlsTest::slideValue()
{
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(int, value);
    QFETCH(bool, numeric);
    QCOMPARE(CSlideEdit::SlideValue(text, hex), value);
    QCOMPARE(CSlideEdit::IsNumeric(text), numeric);
}

// --- bitmap button ---------------------------------------------------------

void ControlsTest::buttonImageOffset_data()
{
    QTest::addColumn<QSize>("button");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QPoint>("rest");
    QTest::addColumn<QPoint>("pressed");

    // The picture is centred, (24 - 16) / 2 = 4 and (20 - 16) / 2 = 2, and moves one pixel right
    // and down while the button is held.
    QTest::newRow("16x16 on 24x20") << QSize(24, 20) << QSize(16, 16) << QPoint(4, 2) << QPoint(5, 3);
    // Margins of 9 and 5 are halved to 4 and 2, so the spare pixel ends up on the right and at the
    // bottom.
    QTest::newRow("odd margins drop the half") << QSize(25, 21) << QSize(16, 16) << QPoint(4, 2) << QPoint(5, 3);
    // No margin across and 3 pixels down, halved to 1. When pressed, the picture moves past the
    // right side by one pixel.
    QTest::newRow("84x29 on the Update button") << QSize(84, 32) << QSize(84, 29) << QPoint(0, 1) << QPoint(1, 2);
}

void ControlsTest::buttonImageOffset()
{
    QFETCH(QSize, button);
    QFETCH(QSize, picture);
    QFETCH(QPoint, rest);
    QFETCH(QPoint, pressed);

    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    // White all round, a black picture and no frame: a black pixel in the grabbed image can then
    // come only from the picture.
    palette.setColor(QPalette::Window, Qt::white);
    parent.setPalette(palette);
    CButtonST b(&parent);
    b.resize(button);
    b.SetTransparent();
    b.SetFrame(false);
    QImage face(picture, QImage::Format_RGB32);
    face.fill(Qt::black);
    QCOMPARE(b.SetFaceBitmap(face), 0);
    QCOMPARE(b.ImagePosition(false), rest);
    QCOMPARE(b.ImagePosition(true), pressed);

    // And it is drawn there: the first black pixel, at rest and held down.
    auto firstBlack = [&]() {
        const QImage shot = b.grab().toImage();
        // Scanning row by row makes the first hit the picture's top left corner. If nothing black
        // was drawn, (-1, -1) fails the comparison.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == Qt::black)
                    return QPoint(x, y);
        return QPoint(-1, -1);
    };
    QCOMPARE(firstBlack(), rest);
    // Holds the button down without a mouse event, so the pressed look stays until the picture is
    // taken.
    b.setDown(true);
    QCOMPARE(firstBlack(), pressed);
}

void ControlsTest::buttonWhiteShowsParentBackground()
{
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(0, 128, 0));
    parent.setPalette(palette);
    parent.resize(40, 40);
    CButtonST b(&parent);
    b.setGeometry(0, 0, 24, 20);
    b.SetTransparent();
    b.SetFrame(false);
    QImage face(16, 16, QImage::Format_RGB32);
    face.fill(Qt::white);
    // The one pixel that is not white. The picture lies at (4, 2) on the 24 x 20 button, so this
    // pixel is found at (12, 10) below.
    face.setPixel(8, 8, qRgb(0, 0, 255));
    b.SetFaceBitmap(face);

    // The parent is grabbed so that its green is there to show through the white pixels.
    const QImage shot = parent.grab().toImage();
    QCOMPARE(shot.pixelColor(4, 2), QColor(0, 128, 0));  // a white pixel of the picture
    QCOMPARE(shot.pixelColor(12, 10), QColor(0, 0, 255));
    QCOMPARE(shot.pixelColor(1, 1), QColor(0, 128, 0));  // the button outside the picture
}

void ControlsTest::buttonReplacedPictureShowsAtOnce()
{
    CButtonST b;
    b.resize(84, 29);
    b.SetFaceBitmap(tavro::LoadBitmapResource(tavro::IDB_UPDATE));
    const QImage active = b.grab().toImage();
    b.SetFaceBitmap(tavro::LoadBitmapResource(tavro::IDB_UPDATE_GREY));
    const QImage grey = b.grab().toImage();
    QVERIFY(active != grey);
    // A null image takes the picture away again rather than leaving the last one in place.
    b.SetFaceBitmap(QImage());
    QVERIFY(b.FaceImage().isNull());
}

void ControlsTest::buttonDoubleClickPressesTwice()
{
    QWidget window;
    CButtonST* b = new CButtonST(&window);
    b->setGeometry(0, 0, 30, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicks(b, &CButtonST::clicked);
    // What the window system sends for a fast double click.
    const QPoint at(15, 15);
    // The second press of a double click arrives as MouseButtonDblClick in place of a press. A
    // button that ignored that type would report one click.
    for (auto [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                 std::pair{QEvent::MouseButtonRelease, Qt::NoButton},
                                 std::pair{QEvent::MouseButtonDblClick, Qt::LeftButton},
                                 std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
        QMouseEvent event(type, at, b->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(b, &event);
    }
    QCOMPARE(clicks.count(), 2);
}

void ControlsTest::buttonDisabledGreysPicture()
{
    QWidget window;
    auto* b = new CButtonST(&window);
    // Gives the focus somewhere to go when the first button is disabled.
    auto* next = new CButtonST(&window);
    b->setGeometry(0, 0, 84, 29);
    next->setGeometry(0, 40, 20, 20);
    b->SetFaceBitmap(tavro::LoadBitmapResource(tavro::IDB_UPDATE));
    window.show();
    QApplication::setActiveWindow(&window);
    // The focus checks below need an active window, not just a visible one.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    b->setFocus();
    QVERIFY(b->hasFocus());
    const QImage enabled = b->grab().toImage();
    b->setEnabled(false);
    QVERIFY(!b->hasFocus());  // the focus has moved on
    QVERIFY(b->grab().toImage() != enabled);
}

// Moved to it with the keyboard, a picture button shows the style's focus
// frame; the picture alone would not tell which button Enter or Space presses.
void ControlsTest::buttonShowsKeyboardFocus()
{
    QWidget window;
    auto* first = new CButtonST(&window);
    auto* second = new CButtonST(&window);
    // Both buttons get the same picture, size and settings, so their images can be compared pixel
    // by pixel and differ only by the focus.
    for (CButtonST* b : {first, second}) {
        b->SetTransparent();
        b->SetFrame(false);
        b->SetFaceBitmap(tavro::LoadBitmapResource(tavro::IDB_BROWSE));
    }
    first->setGeometry(0, 0, 24, 20);
    second->setGeometry(30, 0, 24, 20);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    // The focus has to arrive by the Tab key: the frame is for keyboard users, and setFocus()
    // alone would not give that reason.
    QTest::keyClick(first, Qt::Key_Tab);
    QVERIFY(second->hasFocus());
    const QImage focused = second->grab().toImage();
    // The first button has just lost the focus, so it serves as the plain look for both
    // comparisons.
    const QImage unfocused = first->grab().toImage();
    QVERIFY(focused != unfocused);
    // Back without focus, back to the plain look.
    QTest::keyClick(second, Qt::Key_Backtab);
    QVERIFY(first->hasFocus());
    QCOMPARE(second->grab().toImage(), unfocused);
}

void ControlsTest::buttonPictureFollowsDevicePixelRatio()
{
    CButtonST b;
    b.resize(84, 32);
    // Records the ratio of each call, which shows both what the button asked for and how often.
    std::vector<qreal> asked;
    QCOMPARE(b.SetFacePicture([&asked](qreal ratio, const QPalette& palette) {
        asked.push_back(ratio);
        return tavro::LoadBitmapResource(tavro::IDB_UPDATE, ratio, palette);
    }), 0);
    // Exactly one call, made while the picture is being set and before anything is painted.
    QCOMPARE(asked, std::vector<qreal>{b.devicePixelRatioF()});
    QCOMPARE(b.FaceImage().devicePixelRatio(), b.devicePixelRatioF());
    b.grab();
    QCOMPARE(asked.size(), size_t{1});  // same screen: not drawn again

    // A picture with more device pixels sits where the plain one would.
    QCOMPARE(b.SetFaceBitmap(tavro::LoadBitmapResource(tavro::IDB_UPDATE, 2)), 0);
    QCOMPARE(b.FaceSize(), QSize(84, 29));
    QCOMPARE(b.ImagePosition(false), QPoint(0, 1));
    QCOMPARE(b.sizeHint(), QSize(84, 29));
}

// --- pictures --------------------------------------------------------------

void ControlsTest::resourcesHaveTheirSizes_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("ratio");
    // 1.5 is included because a fractional ratio does not give whole pixels for every size.
    for (qreal ratio : {1.0, 1.5, 2.0}) {
        const QByteArray at = " at " + QByteArray::number(ratio);
        QTest::newRow("browse folder" + at) << tavro::IDB_BROWSE << QSize(16, 16) << ratio;
        QTest::newRow("Update, active" + at) << tavro::IDB_UPDATE << QSize(84, 29) << ratio;
        QTest::newRow("Update, grey" + at) << tavro::IDB_UPDATE_GREY << QSize(84, 29) << ratio;
    }
}

void ControlsTest::resourcesHaveTheirSizes()
{
    QFETCH(int, id);
    QFETCH(QSize, size);
    QFETCH(qreal, ratio);
    const QImage image = tavro::LoadBitmapResource(id, ratio);
    // The same size on the window; as many device pixels as the screen has.
    QCOMPARE(image.deviceIndependentSize().toSize(), size);
    // Halves are rounded up: 29 * 1.5 = 43.5 gives 44 rows. On the window those are 44 / 1.5 =
    // 29.3, rounded back to 29 in the check above.
    QCOMPARE(image.size(), (QSizeF(size) * ratio).toSize());
    // Drawn on a clear background, which the window's colour shows through.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    // Drawn anew at the ratio, not the plain picture blown up.
    if (ratio > 1) {
        const QImage blownUp =
            tavro::LoadBitmapResource(id).scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // Both are brought to one format first, so that a difference in format cannot pass for a
        // difference in drawing.
        QVERIFY(image.convertToFormat(QImage::Format_RGB32) != blownUp.convertToFormat(QImage::Format_RGB32));
    }

    // The icon and the cursor depend on neither the id nor the ratio of the row; they are simply
    // checked again with each one.
    const QIcon icon = tavro::LoadIconResource(tavro::IDR_MAINFRAME);
    for (int s : {16, 32, 48, 256})
        QVERIFY(icon.availableSizes().contains(QSize(s, s)));
    const QCursor hand = tavro::LoadCursorResource(tavro::IDC_CURSOR_HAND);
    QCOMPARE(hand.pixmap().size(), QSize(32, 32));
}

// --- dialog units ----------------------------------------------------------

void ControlsTest::dialogUnits_data()
{
    QTest::addColumn<QRect>("units");
    QTest::addColumn<int>("cx");
    QTest::addColumn<int>("cy");
    QTest::addColumn<QRect>("pixels");

    // Arial 9 point at 96 dpi has base units 6 x 15 on Windows.
    QTest::newRow("path edit") << QRect(16, 28, 234, 12) << 6 << 15 << QRect(24, 53, 351, 23);
    // Rounding goes to the nearest pixel, not always up: 117 * 6 / 4 = 175.5 gives 176, while 21 *
    // 15 / 8 = 39.375 gives 39.
    QTest::newRow("Update button") << QRect(117, 136, 56, 21) << 6 << 15 << QRect(176, 255, 84, 39);
    QTest::newRow("browse button") << QRect(254, 27, 16, 13) << 6 << 15 << QRect(381, 51, 24, 24);
    // Other base units for the same rule: 7 * 19 / 8 = 16.625 gives 17, and 72 * 19 / 8 is exactly
    // 171.
    QTest::newRow("larger font") << QRect(7, 7, 277, 72) << 8 << 19 << QRect(14, 17, 554, 171);
}

void ControlsTest::dialogUnits()
{
    QFETCH(QRect, units);
    QFETCH(int, cx);
    QFETCH(int, cy);
    QFETCH(QRect, pixels);
    QCOMPARE(tavro::DialogUnitsToPixels(units, {cx, cy}), pixels);
}

QTEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
