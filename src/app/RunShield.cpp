/*
 * Keeps user input from one window during an update and handles its keys the rest of the time.
 * Raise and Lower switch a flag and a covering child widget together. The application-wide event
 * filter first asks Blocks, which reads that flag, and only then looks at Enter, Escape and F1.
 * The filter is needed besides the cover because keys go to the focused control, whatever lies
 * above it.
 */
#include "app/RunShield.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QWidget>

namespace tavro {

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

} // namespace

RunShield::RunShield(QWidget& window, std::function<void()> onEnter, std::function<void()> onHelp)
    : QObject(&window), m_window(window), m_onEnter(std::move(onEnter)), m_onHelp(std::move(onHelp))
{
    m_shield = new QWidget(&window);
    m_shield->setCursor(Qt::WaitCursor);
    m_shield->setAcceptDrops(false);
    m_shield->hide();
    qApp->installEventFilter(this);
}

RunShield::~RunShield()
{
    qApp->removeEventFilter(this);
}

bool RunShield::eventFilter(QObject* watched, QEvent* event)
{
    // During a run the window's controls take no input; its boxes are
    // windows of their own and stay usable.
    if (Blocks(watched, event))
        return true;
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys typed in other windows pass untouched, so a message box still gets its own Enter and
    // Escape.
    if (!widget || widget->window() != &m_window)
        return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_onEnter();
        return true;
    case Qt::Key_Escape:
        // A QDialog closes on Escape, so the key is dropped before it can get there.
        return true;
    case Qt::Key_F1:
        m_onHelp();
        return true;
    default:
        return false;
    }
}

void RunShield::Raise()
{
    if (m_up)
        return;
    m_up = true;
    // Fitted and put on top at each raise, since the window may have changed size while the shield
    // was down.
    m_shield->setGeometry(m_window.rect());
    m_shield->raise();
    m_shield->show();
}

void RunShield::Lower()
{
    if (!m_up)
        return;
    m_up = false;
    m_shield->hide();
}

bool RunShield::Blocks(QObject* watched, QEvent* event) const
{
    if (!m_up || !IsUserInput(event->type()))
        return false;
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F4 && key->modifiers().testFlag(Qt::AltModifier))
            return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && widget->window() == &m_window;
}

bool RunShield::RefuseClose(QCloseEvent* event, bool silent, const std::function<void()>& explain)
{
    if (!m_up)
        return false;
    event->ignore();
    // If explain shows a modal box, its event loop can deliver another close request; the flag
    // keeps that one from opening a second box, though the close is still ignored.
    if (!silent && !m_explaining) {
        m_explaining = true;
        explain();
        m_explaining = false;
    }
    return true;
}

} // namespace tavro
