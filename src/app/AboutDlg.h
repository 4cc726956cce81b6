#pragma once
// The About box: the icon the language file names, the version and a note.

#include <QDialog>
#include <QIcon>

namespace tavro {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    // `configIcon` may be null: the program's own icon is shown then. The
    // template's caption is empty, so the box carries the application's name.
    explicit CAboutDlg(const QIcon& configIcon, QWidget* parent = nullptr);

    QWidget* Control(int id) const;
};

} // namespace tavro
