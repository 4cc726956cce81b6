#pragma once
// The About box: the icon the language file names, the version and a note.

#include <QDialog>
#include <QIcon>

namespace tavro {

// Command of the About entry, as in the window's system menu.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// On Windows, the About entry at the end of `window`'s system menu;
// elsewhere nothing (the context menu and F1 show the box there).
void AddAboutToSystemMenu(QWidget& window);
// On Windows, whether the native `message` is that entry being chosen.
bool ChoosesAbout(const void* message);

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    // `configIcon` may be null: the program's own icon is shown then. The
    // template's caption is empty, so the box carries the application's name.
    explicit CAboutDlg(const QIcon& configIcon, QWidget* parent = nullptr);

    QWidget* Control(int id) const;
};

} // namespace tavro
