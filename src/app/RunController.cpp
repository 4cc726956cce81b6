/*
 * Runs an update on a worker thread and carries its messages, questions and result to the thread
 * this object lives in. The engine calls back through the RunUi methods: a message or question
 * blocks the worker until the presenter returns, while progress and parts are emitted straight
 * from the worker. When the run returns, a queued call joins the thread and emits Finished.
 */
#include "app/RunController.h"

#include "app/LocalText.h"

#include <QCoreApplication>
#include <QThread>

namespace tavro {

RunController::RunController(Updater& updater, Presenter presenter, std::function<void()> closing, QObject* parent)
    : QObject(parent), m_updater(updater), m_presenter(std::move(presenter)), m_closing(std::move(closing))
{
}

RunController::~RunController()
{
    while (!m_workerDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Join();
}

void RunController::Join()
{
    if (m_worker.joinable())
        m_worker.join();
}

void RunController::Start(const PackageDescription& package)
{
    // Assigning to a std::thread that is still joinable would terminate the program, so an earlier
    // worker is joined first.
    Join();
    m_workerDone = false;
    m_worker = std::thread([this, package]() {
        const RunOutcome outcome = m_updater.RunUpdate(package, *this).outcome;
        QMetaObject::invokeMethod(
            this,
            [this, outcome]() {
                // The join also waits until the old worker has set m_workerDone, so a slot of
                // Finished may call Start at once without that late write marking the new run as
                // done.
                Join();
                emit Finished(outcome);
            },
            Qt::QueuedConnection);
        m_workerDone = true;
    });
}

void RunController::StopForEnd()
{
    m_ending = true;
    m_updater.RequestStop();
}

bool RunController::PresentFromWorker(const std::string& text, const std::string& caption, MessageIcon icon,
                                      bool question, bool closing)
{
    if (m_ending)
        return false;  // the process is ending: nobody is left to answer
    const QString qtext = FromLocal(text);
    const QString qcaption = FromLocal(caption);
    const auto present = [&] {
        if (closing && m_closing)
            m_closing();
        return m_presenter(qtext, qcaption, icon, question);
    };
    // A blocking queued call to the thread it is made from would deadlock, so there the presenter
    // is called directly.
    if (QThread::currentThread() == thread())
        return present();
    bool answer = false;
    // The worker waits here until the user has dismissed the message.
    QMetaObject::invokeMethod(this, [&]() { answer = present(); }, Qt::BlockingQueuedConnection);
    return answer;
}

void RunController::ShowMessage(const RunMessage& message)
{
    PresentFromWorker(message.text, message.caption, message.icon, false, message.role == MessageRole::Outcome);
}

bool RunController::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon)
{
    return PresentFromWorker(text, caption, icon, true);
}

void RunController::PostProgress(uint32_t message, uint32_t wParam, int64_t lParam)
{
    emit ProgressPosted(message, wParam, lParam);
}

void RunController::PartStarting(size_t index, size_t count, const std::string& family, uint64_t)
{
    emit PartPosted(index, count, QString::fromStdString(family));
}

} // namespace tavro
