/*
 * Asks the engine whether the instrument is there and keeps a repeating timer running for as long
 * as the answer is Busy.
 */
#include "app/PresenceWatcher.h"

#include <QTimer>

namespace tavro {

PresenceWatcher::PresenceWatcher(Updater& updater, QObject* parent) : QObject(parent), m_updater(updater)
{
    m_busyRecheck = new QTimer(this);
    m_busyRecheck->setInterval(1000);
    connect(m_busyRecheck, &QTimer::timeout, this, &PresenceWatcher::RecheckDue);
}

Presence PresenceWatcher::Check()
{
    const Presence presence = m_updater.CheckPresence();
    // A timer that already runs is left alone: starting it again would begin its interval anew,
    // and frequent checks could keep putting off the timeout.
    if (presence == Presence::Busy && !m_busyRecheck->isActive())
        m_busyRecheck->start();
    else if (presence != Presence::Busy)
        m_busyRecheck->stop();
    return presence;
}

void PresenceWatcher::Pause()
{
    m_busyRecheck->stop();
}

void PresenceWatcher::SetRecheckInterval(int milliseconds)
{
    m_busyRecheck->setInterval(milliseconds);
}

} // namespace tavro
