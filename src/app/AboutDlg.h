#pragma once
// The About box: the icon the language file names, the version and a note.

#include <QDialog>
#include <QIcon>

namespace tavro {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    // `configIcon` may be null: the icon control then stays empty.
    explicit CAboutDlg(const QIcon& configIcon, QWidget* parent = nullptr);

    QWidget* Control(int id) const;
};

} // namespace tavro
