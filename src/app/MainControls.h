#pragma once
// The main window's controls, built from its dialog template: each where the
// template puts it, with its id, and the look the window gives it.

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
};

// A display text by its key, or the given English one when the language file lacks it.
using ControlText = std::function<QString(const std::string& key, const char* english)>;

// The controls' texts from the language file: the group captions, the
// labels, and for assistive technology a name for every control (the groups
// by their captions, the fields by their labels, which are also their
// buddies, the picture buttons by their action).
void ApplyControlTexts(const MainControls& controls, const ControlText& text);

// Shows the package's path (whole in the narrow field's tooltip), model and
// version (whole in their tooltips and accessible descriptions too, should
// the field be too narrow for them).
void ShowPackage(const MainControls& controls, const PackageDescription& package);

// Sizes `dialog` as its template says and builds every control in it. The
// progress bar starts hidden with the range 0 to `progressMax`.
MainControls BuildMainControls(QWidget& dialog, int progressMax);

} // namespace tavro
