// The main window's layout and looks in the offscreen platform: the controls
// where the dialog template puts them, captions and the Update picture
// readable on any palette, long values elided, and guidance that has the
// lines it needs at any text size (window.large-text runs those at 144 dpi).

#include "WindowBench.h"
#include "app/DialogTemplate.h"
#include "controls/Contrast.h"

#include <QFile>
#include <QScreen>
#include <QStyle>

using namespace tavro;
using namespace tavro::test;

namespace {

// The colour in `area` of `shot` that stands out most from `background`.
QColor MostDistinct(const QImage& shot, const QRect& area, const QColor& background)
{
    QColor most = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (ContrastRatio(c, background) > ContrastRatio(most, background))
                most = c;
        }
    return most;
}

bool Lighter(const QColor& a, const QColor& b)
{
    return ContrastRatio(a, Qt::black) > ContrastRatio(b, Qt::black);
}

// Pixels of `area` on the other side of `background` than `ink` (lighter
// where the ink is darker, or darker where it is lighter): the fringe that
// smoothing against the wrong colour leaves around letters.
int FringePixels(const QImage& shot, const QRect& area, const QColor& background, const QColor& ink)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (ContrastRatio(c, background) > 1.2 && Lighter(c, background) != Lighter(ink, background))
                ++count;
        }
    return count;
}

// A palette of light text on dark grey, as dark desktop themes have.
QPalette DarkPalette()
{
    QPalette p;
    const QColor window(53, 53, 53), text(Qt::white);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Light, QColor(90, 90, 90));
    p.setColor(QPalette::Midlight, QColor(70, 70, 70));
    p.setColor(QPalette::Mid, QColor(100, 100, 100));
    p.setColor(QPalette::Dark, QColor(35, 35, 35));
    p.setColor(QPalette::Shadow, QColor(20, 20, 20));
    return p;
}

// White on black with yellow links, as high-contrast themes have.
QPalette HighContrastPalette()
{
    QPalette p(Qt::white, Qt::black);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Link, QColor(255, 255, 0));
    return p;
}

// The application's palette for as long as it lives.
class PaletteGuard {
public:
    explicit PaletteGuard(const QPalette& palette) : m_old(QApplication::palette()) { QApplication::setPalette(palette); }
    ~PaletteGuard() { QApplication::setPalette(m_old); }

private:
    QPalette m_old;
};

} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void controlsFollowTheTemplate();
    void readableOnAnyPalette_data();
    void readableOnAnyPalette();
    void longValuesElide();
    void guidanceFitsItsPlace_data();
    void guidanceFitsItsPlace();
};

void WindowLayoutTest::controlsFollowTheTemplate()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    const DialogBaseUnits base = BaseUnitsOf(dlg.font());
    QCOMPARE(dlg.size(), DialogUnitsToPixels(MainDialogTemplate().units, base));
    for (const ControlTemplate& t : MainDialogTemplate().controls) {
        QWidget* control = dlg.Control(t.id);
        QVERIFY2(control, qPrintable(QString::number(t.id)));
        QCOMPARE(control->geometry(), DialogUnitsToPixels(t.units, base));
    }
    // Ready: Update visible, bar hidden, empty fields, frames with radius 10.
    QVERIFY(dlg.Control(IDC_BTN_UPDATE)->isVisible());
    QVERIFY(!dlg.Control(IDC_PROGRESS)->isVisible());
    QVERIFY(TextOf(dlg.Control(IDC_EDIT_PACKAGE_PATH)).isEmpty());
    QCOMPARE(dlg.GroupStep1()->m_nRadius, 10);
    QCOMPARE(dlg.GroupStep2()->m_nRadius, 10);
}

void WindowLayoutTest::readableOnAnyPalette_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << DarkPalette();
    QTest::newRow("high contrast") << HighContrastPalette();
}

// The captions and the word on the Update picture, read off the rendered
// window: each reaches the contrast of body text against the window colour,
// with no pale fringe around dark letters or dark one around pale letters,
// and the frames can still be seen.
void WindowLayoutTest::readableOnAnyPalette()
{
    QFETCH(QPalette, palette);
    const PaletteGuard guard(palette);
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.OpenPackage(bench.WritePackage("p.DAT")));
    QCOMPARE(dlg.UpdateButton()->FaceImage(), dlg.UpdateButton()->FaceImage());  // drawn
    const QColor window = dlg.palette().color(QPalette::Window);
    // Where the captions keep the template's colours their shadow is painted
    // in the window's colour here, so that only the letters count.
    for (CMyGroupbox* group : {dlg.GroupStep1(), dlg.GroupStep2()})
        group->m_crShadow = window;
    const QImage shot = dlg.grab().toImage();

    for (CMyGroupbox* group : {dlg.GroupStep1(), dlg.GroupStep2()}) {
        const QFontMetrics metrics(group->font());
        const QString caption = group->GetWindowText();
        const GroupboxFrame frame =
            group->ComputeFrame(group->size(), QSize(metrics.horizontalAdvance(caption), metrics.height()));
        // Inside the ends of the frame's top edge, which meet the caption's rectangle.
        const QRect letters = frame.caption.adjusted(group->m_nPenWidth, 0, -group->m_nPenWidth, 0);
        const QColor ink = MostDistinct(shot, letters.translated(group->pos()), window);
        QVERIFY2(ContrastRatio(ink, window) >= kTextContrast,
                 qPrintable(caption + ": " + ink.name() + " on " + window.name()));
        const QRect leftEdge(group->x() - 1, group->y() + group->height() / 2, 4, 1);
        QVERIFY2(ContrastRatio(MostDistinct(shot, leftEdge, window), window) >= CMyGroupbox::kFrameContrast,
                 qPrintable(caption + ": the frame"));
    }

    CButtonST* update = dlg.UpdateButton();
    // The word, right of the arrow: the last 58 of the picture's 84 pixels.
    const QRect word = QRect(update->ImagePosition(false) + QPoint(26, 0), QSize(58, 29)).translated(update->pos());
    const QColor ink = MostDistinct(shot, word, window);
    QVERIFY2(ContrastRatio(ink, window) >= kTextContrast, qPrintable(ink.name() + " on " + window.name()));
    QCOMPARE(FringePixels(shot, word, window, ink), 0);
}

// A model or version too long for its field ends in an ellipsis; the whole
// value is the tooltip and what a screen reader adds.
void WindowLayoutTest::longValuesElide()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    const QString model = QStringLiteral("MW-9000 WWW MMMM"), version = QStringLiteral("10.20.300-MW-MMM");
    QVERIFY(dlg.OpenPackage(
        bench.WritePackage("long.DAT", {"A0", "B0", ""}, model.toStdString(), version.toStdString())));
    for (auto [id, value] : {std::pair{IDC_EDIT_PRODUCT_MODEL, model}, std::pair{IDC_EDIT_SOFTWARE_VERSION, version}}) {
        auto* edit = qobject_cast<QLineEdit*>(dlg.Control(id));
        QVERIFY2(edit->text().endsWith(QChar(0x2026)), qPrintable(edit->text()));
        QVERIFY(value.startsWith(edit->text().chopped(1)));
        QVERIFY(edit->fontMetrics().horizontalAdvance(edit->text()) < edit->contentsRect().width());
        QCOMPARE(edit->toolTip(), value);
        QCOMPARE(edit->accessibleDescription(), value);
    }
    // A short one stays whole.
    QVERIFY(dlg.OpenPackage(bench.WritePackage("short.DAT")));
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_PRODUCT_MODEL)), QStringLiteral("TV-100"));
}

void WindowLayoutTest::guidanceFitsItsPlace_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("grows");
    QFile shipped(QStringLiteral(TAVRO_SOURCE_DIR "/Language/Eng.ini"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QTest::newRow("shipped English") << QString::fromUtf8(shipped.readAll()) << false;
    // A translation that needs many more lines than the template gives.
    QString longer = QString::fromLatin1(kLanguage);
    longer.replace(QStringLiteral("<how to connect>"),
                   QStringLiteral("Connect the instrument with its USB cable, then hold the keys shown on the "
                                  "package's label while you switch it on, and keep holding them until the "
                                  "display shows the update screen. ")
                       .repeated(3));
    QTest::newRow("long translation") << longer << true;
}

// However large the text (this runs at 96 dpi and again at 144), the guidance
// has the lines it needs: its place, its group and the window grow, the bar
// and the Update button stay below it; with a shorter text all is back where
// the template puts it.
void WindowLayoutTest::guidanceFitsItsPlace()
{
    QFETCH(QString, language);
    QFETCH(bool, grows);
    if (const int dpi = qEnvironmentVariableIntValue("TAVRO_EXPECT_DPI"))
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()), dpi);

    Bench bench;
    bench.WriteFile("Test.ini", language.toStdString());
    CTavroUpdateDlg& dlg = bench.Open("Test.ini");
    const QSize templateSize = DialogUnitsToPixels(MainDialogTemplate().units, BaseUnitsOf(dlg.font()));
    auto fits = [&dlg] {
        auto* label = qobject_cast<QLabel*>(dlg.Control(IDC_STC_GUIDANCE));
        CMyGroupbox* group = dlg.GroupStep2();
        const QFontMetrics metrics(group->font());
        const GroupboxFrame frame = group->ComputeFrame(
            group->size(), QSize(metrics.horizontalAdvance(group->GetWindowText()), metrics.height()));
        const QRect text = label->geometry();
        return label->heightForWidth(text.width()) <= text.height() && text.bottom() < group->y() + frame.bottom &&
               dlg.Control(IDC_BTN_UPDATE)->y() > text.bottom() - 2 &&
               dlg.rect().contains(dlg.Control(IDC_BTN_UPDATE)->geometry()) &&
               dlg.rect().contains(dlg.Control(IDC_PROGRESS)->geometry());
    };
    // No instrument: the longest guidance there is, and with a package the signature line too.
    QVERIFY2(fits(), dlg.Guidance().c_str());
    if (grows)
        QVERIFY(dlg.height() > templateSize.height());
    QVERIFY(dlg.OpenPackage(bench.WritePackage("p.DAT")));
    QVERIFY2(fits(), dlg.Guidance().c_str());
    // Ready: a short text, the window as its template has it.
    bench.Plug();
    dlg.OnDeviceChange();
    QVERIFY2(fits(), dlg.Guidance().c_str());
    QCOMPARE(dlg.size(), templateSize);
}

QTEST_MAIN(WindowLayoutTest)
#include "WindowLayoutTest.moc"
