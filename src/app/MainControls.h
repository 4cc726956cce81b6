#pragma once
// The main window's controls, built from its dialog template: each where the
// template puts it, with its id, and the look the window gives it.

#include "app/DialogTemplate.h"
#include "package/Package.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace tavro {

class CButtonST;
class CMyGroupbox;
class CSlideEdit;

struct MainControls {
    CMyGroupbox* groupStep1 = nullptr;
    CMyGroupbox* groupStep2 = nullptr;
    QProgressBar* progress = nullptr;
    CButtonST* btnBrowse = nullptr;
    CButtonST* btnUpdate = nullptr;
    CSlideEdit* editPackagePath = nullptr;
    QLineEdit* editProductModel = nullptr;
    QLineEdit* editSoftwareVersion = nullptr;
    QLabel* stcProductModel = nullptr;
    QLabel* stcSoftwareVersion = nullptr;
    QLabel* stcGuidance = nullptr;
    std::map<int, QWidget*> byId;
    DialogBaseUnits base{};  // what the template's units were turned into pixels with
};

// A display text by its key, or the given English one when the language file lacks it.
using ControlText = std::function<QString(const std::string& key, const char* english)>;

// The controls' texts from the language file: the group captions, the
// labels, and for assistive technology a name for every control (the groups
// by their captions, the fields by their labels, which are also their
// buddies, the picture buttons by their action).
void ApplyControlTexts(const MainControls& controls, const ControlText& text);

// Shows the package's path (whole in the narrow field's tooltip), model and
// version (elided where they do not fit).
void ShowPackage(const MainControls& controls, const PackageDescription& package);

// The Update picture: active (blue) when an update can start, else grey.
void ShowUpdatePicture(const MainControls& controls, bool active);

// Gives the guidance text the lines it needs at the font's size (large text,
// long translations): its place, its group and the window grow downwards, the
// bar and the Update button move with them; with fewer lines, everything is
// back where the template puts it.
void FitGuidance(const MainControls& controls, QWidget& dialog);

// Shows a value whole where it fits, else cut short with an ellipsis, the
// whole value in the tooltip and the accessible description either way.
void ShowElided(QLineEdit& edit, const QString& value);

// Sizes `dialog` as its template says and builds every control in it. The
// progress bar starts hidden with the range 0 to `progressMax`.
MainControls BuildMainControls(QWidget& dialog, int progressMax);

} // namespace tavro
