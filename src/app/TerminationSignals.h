#pragma once
// SIGTERM, SIGHUP and SIGINT for the window's process. The first one is
// handed to the event loop as Requested(), so the window can stop a running
// update at its next safe point and leave in order; a second one ends the
// process at once (the private directory removed, exit code kExitInterrupted),
// also when it comes while the window is already closing.

#include <QObject>

class QSocketNotifier;

namespace tavro {

class CTerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit CTerminationSignals(QObject* parent = nullptr);
    ~CTerminationSignals() override;

signals:
    void Requested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tavro
