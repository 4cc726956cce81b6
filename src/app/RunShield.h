#pragma once
// What keeps a running update from being disturbed from the window: a shield
// over the whole window that takes the clicks meant for its controls and
// shows the wait cursor (over this window alone: no grab, no application
// cursor), the application-wide filter that drops the input meant for the
// window, and the refusal to close. Outside a run the same filter gives the
// window its keys: Enter starts an update (and never closes the window),
// Escape does nothing, F1 shows the About box.

#include <QObject>

#include <functional>

class QCloseEvent;
class QEvent;
class QWidget;

namespace tavro {

class RunShield : public QObject {
    Q_OBJECT

public:
    // Lies over `window`; build it after the window's controls, so that it
    // is above them all. Filters the application's events from then on.
    RunShield(QWidget& window, std::function<void()> onEnter, std::function<void()> onHelp);
    ~RunShield() override;

    void Raise();
    void Lower();
    bool IsUp() const { return m_up; }

    // Whether `event` is user input meant for the window while the shield is
    // up. Alt+F4 goes on to the window system, which asks to close: the
    // refusal then says why. The window's message boxes are windows of
    // their own and stay usable.
    bool Blocks(QObject* watched, QEvent* event) const;

    // While the shield is up the window stays open: the close is ignored and
    // `explain` runs, once however often the user asks, unless `silent`.
    // False when the close may go on.
    bool RefuseClose(QCloseEvent* event, bool silent, const std::function<void()>& explain);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    std::function<void()> m_onEnter, m_onHelp;
    QWidget* m_shield = nullptr;
    bool m_up = false;
    bool m_explaining = false;
};

} // namespace tavro
