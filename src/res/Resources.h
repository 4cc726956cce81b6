#pragma once
// The window's pictures, drawn here in code so that none is copied from
// anywhere: the application icon, the hand cursor of the picture buttons, the
// folder of the browse button and the two Update pictures. They keep their
// resource numbers, so the dialog code reads like the dialog template.
// Pictures for the buttons are drawn on white, their transparent colour.

#include <QCursor>
#include <QIcon>
#include <QImage>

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

// Text of the About entry of the window's menu.
inline constexpr const char* kAboutMenuText = "About......";

// Sizes the application icon is drawn in.
const std::vector<int>& AppIconSizes();
QImage DrawAppIcon(int size);

// A bitmap by its number; a null image for an unknown number.
QImage LoadBitmapResource(int id);
QCursor LoadCursorResource(int id);
QIcon LoadIconResource(int id);

} // namespace tavro
