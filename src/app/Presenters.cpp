/*
 * Builds the callables that ask the user through modal Qt dialogs; each captures the parent widget
 * by reference, so that widget must outlive them.
 */
#include "app/Presenters.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tavro {

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessagePresenter MessageBoxPresenter(QWidget& parent)
{
    return [&parent](const QString& text, const QString& caption, MessageIcon icon, bool question) {
        QMessageBox box(BoxIcon(icon), caption, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        &parent);
        // exec() gives the button that closed the box, so a plain message, which has only OK,
        // returns false, just as No does.
        return box.exec() == QMessageBox::Yes;
    };
}

BrowsePresenter PackageFileDialog(QWidget& parent)
{
    return [&parent]() {
        return QFileDialog::getOpenFileName(&parent, QString(), QString(), QStringLiteral("Data Files(*.DAT)"));
    };
}

} // namespace tavro
