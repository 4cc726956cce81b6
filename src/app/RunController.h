#pragma once
// The window's update run: the worker thread that runs it, and the run's
// user-interface port as typed signals. Messages and questions go to the UI
// thread and the worker waits there for the answer; progress and parts are
// signals, delivered queued and in order; the end of the run comes back on
// the UI thread. A run is never cut off: a stop asks the engine to end it at
// its next safe point.

#include "common/RunUi.h"
#include "package/Package.h"
#include "update/Updater.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tavro {

class RunController : public QObject, public RunUi {
    Q_OBJECT

public:
    // Shows a message on the UI thread and waits for the user; for a question, true for Yes.
    using Presenter = std::function<bool(const QString& text, const QString& caption, MessageIcon icon, bool question)>;

    // `closing` runs on the UI thread just before the run's closing message is shown.
    RunController(Updater& updater, Presenter presenter, std::function<void()> closing, QObject* parent = nullptr);
    // Waits for a running update to end, letting the UI thread's events run
    // meanwhile: the run may be waiting for the user to dismiss a message.
    ~RunController() override;

    // Starts the run of `package` on the worker thread; Finished follows on the UI thread.
    void Start(const PackageDescription& package);
    // The process is ending: the run stops at its next safe point, and
    // messages are no longer shown (each counts as declined).
    void StopForEnd();
    bool Ending() const { return m_ending; }

    // RunUi, called from the worker thread.
    void ShowMessage(const RunMessage& message) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override;
    void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes) override;

signals:
    // Emitted on the worker thread.
    void ProgressPosted(quint32 message, quint32 wParam, qint64 lParam);
    void PartPosted(quint64 index, quint64 count, const QString& family);
    // On the UI thread, once the worker has returned.
    void Finished(tavro::RunOutcome outcome);

private:
    bool PresentFromWorker(const std::string& text, const std::string& caption, MessageIcon icon, bool question,
                           bool closing = false);
    void Join();

    Updater& m_updater;
    Presenter m_presenter;
    std::function<void()> m_closing;
    std::thread m_worker;
    std::atomic<bool> m_workerDone{true};
    std::atomic<bool> m_ending{false};
};

} // namespace tavro
