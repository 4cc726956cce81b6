#pragma once
// The main window's controls, built from its dialog template: each where the
// template puts it, with its id, and the look the window gives it.

#include "package/Package.h"

#include <QWidget>

#include <map>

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

// Shows the package's path (whole in the narrow field's tooltip), model and version.
void ShowPackage(const MainControls& controls, const PackageDescription& package);

// Sizes `dialog` as its template says and builds every control in it. The
// progress bar starts hidden with the range 0 to `progressMax`.
MainControls BuildMainControls(QWidget& dialog, int progressMax);

} // namespace tavro
