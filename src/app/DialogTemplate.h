#pragma once
// The main dialog and the About box as dialog templates: every control with its
// id, template text, and position and size in dialog units. Dialog units scale
// with the dialog's font (a quarter of its average character width across, an
// eighth of its height down), so the window keeps its proportions on any
// screen and with any substitute for Arial.

#include <QFont>
#include <QRect>

#include <span>

class QWidget;

namespace tavro {

enum class ControlKind { GroupBox, Progress, PictureButton, Edit, SlideEdit, Label, Icon, PushButton };

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;  // template text; nullptr for none
    QRect units;       // position and size in dialog units
};

struct DialogTemplate {
    const char* caption;
    QSize units;  // client size in dialog units
    std::span<const ControlTemplate> controls;
};

// Control ids of the main dialog.
inline constexpr int IDC_GROUP_STEP1 = 1000;
inline constexpr int IDC_GROUP_STEP2 = 1001;
inline constexpr int IDC_PROGRESS = 1003;
inline constexpr int IDC_BTN_UPDATE = 1004;
inline constexpr int IDC_EDIT_PACKAGE_PATH = 1005;
inline constexpr int IDC_BTN_BROWSE = 1006;
inline constexpr int IDC_EDIT_PRODUCT_MODEL = 1007;
inline constexpr int IDC_EDIT_SOFTWARE_VERSION = 1008;
inline constexpr int IDC_STC_PRODUCT_MODEL = 1010;
inline constexpr int IDC_STC_SOFTWARE_VERSION = 1011;
inline constexpr int IDC_STC_GUIDANCE = 1012;
// Controls of the About box.
inline constexpr int IDC_ABOUT_ICON = 1013;
inline constexpr int IDC_ABOUT_VERSION = 1014;
inline constexpr int IDC_ABOUT_NOTE = 1015;
inline constexpr int IDC_ABOUT_OK = 1;

const DialogTemplate& MainDialogTemplate();
const DialogTemplate& AboutDialogTemplate();

// The font both templates name.
QFont DialogFont();

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct DialogBaseUnits {
    int cx;
    int cy;
};
// The average width of the letters a-z and A-Z (rounded) and the height of the font.
DialogBaseUnits BaseUnitsOf(const QFont& font);
// Dialog units to pixels, each value rounded to the nearest pixel.
QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base);
QSize DialogUnitsToPixels(const QSize& units, DialogBaseUnits base);

// Gives `dialog` the template's font, size and caption; the base units its
// controls are then placed with.
DialogBaseUnits ApplyDialogTemplate(QWidget& dialog, const DialogTemplate& t);

} // namespace tavro
