/*
 * Builds the About box from its dialog template and, on Windows, ties it to an entry in the
 * window's system menu. AddAboutToSystemMenu appends the entry and ChoosesAbout recognises the
 * native message it sends, both through the same command id. The constructor applies the template
 * first, because the base units that returns are needed to place the controls. It then tags each
 * widget with its template id, which is what Control searches by.
 */
#include "app/AboutDlg.h"

#include "app/DialogTemplate.h"
#include "res/Resources.h"

#include <QLabel>
#include <QPushButton>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tavro {

void AddAboutToSystemMenu([[maybe_unused]] QWidget& window)
{
#ifdef Q_OS_WIN
    if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(window.winId()), FALSE)) {
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, kAboutMenuText);
    }
#endif
}

bool ChoosesAbout([[maybe_unused]] const void* message)
{
#ifdef Q_OS_WIN
    const MSG* msg = static_cast<const MSG*>(message);
    // Windows uses the low four bits of wParam in WM_SYSCOMMAND internally, so they are masked off
    // first: 0x0012 still matches 0x0010.
    return msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == IDM_ABOUTBOX;
#else
    return false;
#endif
}

CAboutDlg::CAboutDlg(const QIcon& configIcon, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    const DialogTemplate& dialog = AboutDialogTemplate();
    const DialogBaseUnits base = ApplyDialogTemplate(*this, dialog);
    // Has to come after ApplyDialogTemplate, which sets the template's own caption as the title.
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    const QIcon shownIcon = configIcon.isNull() ? LoadIconResource(IDR_MAINFRAME) : configIcon;

    for (const ControlTemplate& t : dialog.controls) {
        const QRect at = DialogUnitsToPixels(t.units, base);
        QWidget* widget = nullptr;
        switch (t.kind) {
        case ControlKind::Icon: {
            auto* icon = new QLabel(this);
            icon->setPixmap(shownIcon.pixmap(at.size(), devicePixelRatioF()));
            widget = icon;
            break;
        }
        case ControlKind::PushButton: {
            auto* ok = new QPushButton(QString::fromUtf8(t.text), this);
            ok->setDefault(true);
            connect(ok, &QPushButton::clicked, this, &QDialog::accept);
            widget = ok;
            break;
        }
        default: {
            auto* label = new QLabel(QString::fromUtf8(t.text), this);
            label->setTextFormat(Qt::PlainText);
            widget = label;
            break;
        }
        }
        widget->setGeometry(at);
        widget->setProperty("controlId", t.id);
    }
}

QWidget* CAboutDlg::Control(int id) const
{
    // A child without the property reads as 0, so a control id has to be nonzero to be told apart
    // from untagged children.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->property("controlId").toInt() == id)
            return child;
    return nullptr;
}

} // namespace tavro
