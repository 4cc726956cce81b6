#pragma once
// The window's pictures, drawn here in code so that none is copied from
// anywhere: the application icon, the hand cursor of the picture buttons, the
// folder of the browse button and the two Update pictures. They keep their
// resource numbers, so the dialog code reads like the dialog template.
// Pictures for the buttons are drawn on a clear background.

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPalette>

#include <vector>

namespace tavro {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_TAVROUPDATE_DIALOG = 102;
inline constexpr int IDB_UPDATE = 130;       // 84 x 29, blue arrow
inline constexpr int IDC_CURSOR_HAND = 131;
inline constexpr int IDB_BROWSE = 132;       // 16 x 16, folder with a green arrow
inline constexpr int IDB_UPDATE_GREY = 135;  // 84 x 29, grey arrow
inline constexpr int IDR_MAINFRAME = 141;

// The application's name, shown where a caption is empty: the About box, a
// window without a language file, the framework's own message box.
inline constexpr const char* kApplicationTitle = "Tavro Firmware Update";

// Text of the About entry of the window's menu.
inline constexpr const char* kAboutMenuText = "About......";

// Sizes the application icon is drawn in.
const std::vector<int>& AppIconSizes();
QImage DrawAppIcon(int size);

// A bitmap by its number, drawn for a screen with `devicePixelRatio` device
// pixels to each pixel of the window (its size in device-independent pixels
// stays the same), to stand on the window colour of `palette`; a null image
// for an unknown number.
QImage LoadBitmapResource(int id, qreal devicePixelRatio = 1, const QPalette& palette = QPalette());
QCursor LoadCursorResource(int id);
QIcon LoadIconResource(int id);

} // namespace tavro
