/*
 * Holds the two dialog layouts as constant tables and converts their dialog units to pixels.
 * ApplyDialogTemplate sets the font, measures it into base units, sizes the dialog with them and
 * returns them, so that callers place the controls at the same scale. Both conversions share one
 * rounding helper, dividing by 4 across and by 8 down.
 */
#include "app/DialogTemplate.h"

#include <QFontMetrics>
#include <QWidget>

#include <array>
#include <cmath>

namespace tavro {

namespace {

// The order matters to code that creates widgets by walking the table, since Qt stacks later
// siblings on top. The group boxes therefore precede what they surround, and the progress bar (138
// to 150 down) precedes the Update button that overlaps it (136 to 157).
constexpr std::array kMainControls{
    ControlTemplate{IDC_GROUP_STEP1, ControlKind::GroupBox, "Step1: Open the update file", {7, 7, 277, 72}},
    ControlTemplate{IDC_GROUP_STEP2, ControlKind::GroupBox, "Step2: Update software", {7, 84, 277, 53}},
    ControlTemplate{IDC_PROGRESS, ControlKind::Progress, "Progress1", {7, 138, 277, 12}},
    ControlTemplate{IDC_BTN_UPDATE, ControlKind::PictureButton, nullptr, {117, 136, 56, 21}},
    ControlTemplate{IDC_EDIT_PACKAGE_PATH, ControlKind::SlideEdit, nullptr, {16, 28, 234, 12}},
    ControlTemplate{IDC_BTN_BROWSE, ControlKind::PictureButton, nullptr, {254, 27, 16, 13}},
    ControlTemplate{IDC_STC_PRODUCT_MODEL, ControlKind::Label, "Product Model:", {16, 54, 49, 8}},
    ControlTemplate{IDC_EDIT_PRODUCT_MODEL, ControlKind::Edit, nullptr, {67, 52, 54, 12}},
    ControlTemplate{IDC_STC_SOFTWARE_VERSION, ControlKind::Label, "Software Version:", {137, 54, 56, 8}},
    ControlTemplate{IDC_EDIT_SOFTWARE_VERSION, ControlKind::Edit, nullptr, {196, 52, 54, 12}},
    // Taller than the two lines the template text needs: the guidance that
    // names the keys takes three, and the group box has room for four.
    ControlTemplate{IDC_STC_GUIDANCE, ControlKind::Label,
                    "Please hold PATTERN,KIT and TEMPO keys down and power on the machine.\n"
                    "Then press the Update button.  ",
                    {17, 101, 256, 30}},
};

constexpr std::array kAboutControls{
    ControlTemplate{IDC_ABOUT_ICON, ControlKind::Icon, nullptr, {11, 17, 20, 20}},
    ControlTemplate{IDC_ABOUT_VERSION, ControlKind::Label, "Version 1.0.0", {40, 10, 119, 8}},
    ControlTemplate{IDC_ABOUT_NOTE, ControlKind::Label, "Tavro firmware updater", {40, 25, 119, 8}},
    ControlTemplate{IDC_ABOUT_OK, ControlKind::PushButton, "OK", {178, 7, 50, 14}},
};

// Rounds a * b / c to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c)
{
    // The product is formed as a double, so it cannot overflow an int: 277 * 7 / 4 is 484.75 and
    // gives 485.
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

} // namespace

const DialogTemplate& MainDialogTemplate()
{
    // The span refers to a constant array with static storage, so the returned reference and its
    // controls stay valid for the whole run.
    static const DialogTemplate t{"Tavro Firmware Update V2.1", {291, 164}, kMainControls};
    return t;
}

const DialogTemplate& AboutDialogTemplate()
{
    static const DialogTemplate t{"", {235, 55}, kAboutControls};
    return t;
}

QFont DialogFont()
{
    return QFont(QStringLiteral("Arial"), 9);
}

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the width of 52 letters by 26 gives twice the average, and adding 1 before halving
    // rounds it: 390 pixels give 15, then 16 / 2 = 8 for an average of 7.5.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base)
{
    // Position and size are rounded separately, so a right edge can be a pixel off its own rounded
    // value: with cx 7, x 178 and width 50 become 312 and 88, ending at 400, while 228 units alone
    // give 399.
    return QRect(MulDiv(units.x(), base.cx, 4), MulDiv(units.y(), base.cy, 8), MulDiv(units.width(), base.cx, 4),
                 MulDiv(units.height(), base.cy, 8));
}

QSize DialogUnitsToPixels(const QSize& units, DialogBaseUnits base)
{
    return QSize(MulDiv(units.width(), base.cx, 4), MulDiv(units.height(), base.cy, 8));
}

DialogBaseUnits ApplyDialogTemplate(QWidget& dialog, const DialogTemplate& t)
{
    dialog.setFont(DialogFont());
    const DialogBaseUnits base = BaseUnitsOf(dialog.font());
    dialog.setFixedSize(DialogUnitsToPixels(t.units, base));
    dialog.setWindowTitle(QString::fromUtf8(t.caption));
    return base;
}

} // namespace tavro
