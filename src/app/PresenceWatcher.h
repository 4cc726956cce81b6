#pragma once
// Whether the instrument is there, for the window: the engine's presence
// check, and a re-check on a timer while another program holds the
// instrument (nothing announces when it lets go). Device events (the
// DeviceMonitor) and the timer both come back as RecheckDue.

#include "update/Updater.h"

#include <QObject>

class QTimer;

namespace tavro {

class PresenceWatcher : public QObject {
    Q_OBJECT

public:
    PresenceWatcher(Updater& updater, QObject* parent = nullptr);

    // Looks now; a busy instrument starts the re-check timer, anything else stops it.
    Presence Check();
    // A run holds the instrument: no re-check until the next Check.
    void Pause();
    // How often a busy instrument is looked for again.
    void SetRecheckInterval(int milliseconds);

signals:
    void RecheckDue();

private:
    Updater& m_updater;
    QTimer* m_busyRecheck = nullptr;
};

} // namespace tavro
