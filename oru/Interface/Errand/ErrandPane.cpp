/*
 * Decides what the errand pane shows: the screen of one errand, or a message when none is chosen
 * or it cannot be shown. TaskDetail looks the errand up again whenever the store reports a change,
 * makes or drops a TaskScreen, and passes on its title, subtitle and stop action. TaskScreen
 * shares ownership of the runner, wires the services into the transcript, the step sheet and the
 * actions menu, and runs the top-up sheet. Apart from these, errandGuideTryOne hands an example
 * from the guide to the chat.
 */
#include "oru/Interface/Errand/ErrandPane.h"

#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/Errand/AddCreditsKey.h"
#include "oru/Interface/Errand/ErrandScreen.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"


namespace {

// Takes the callable by value, so the coroutine owns its copy and the screen may go while the
// refresh is under way. Exceptions end here because the caller drops the task and would not see
// them.
QCoro::Task<void> refreshAfterTopUp(std::function<QCoro::Task<void>()> refresh)
{
    try {
        QCoro::Task<void> refreshing = refresh();
        co_await std::move(refreshing);
    } catch (...) {
        // The balance keeps its last state; the next refresh catches up.
        qCInfo(ORU_LOG_APP("Errand")) << "refreshing the balance after the top-up failed:"
                                      << failureForLog(std::current_exception()) << "; the last balance stays";
    }
}

} // namespace

// ------------------------------------------------------------------ screen

TaskScreen::TaskScreen(std::shared_ptr<TaskRunner> runner, TaskRunners &runners,
                             ErrandPaneServices services, QObject *parent)
    : QObject(parent)
    , m_runner(std::move(runner))
    , m_services(std::move(services))
{
    // The runner must not be null: it is used unchecked from here on.
    Q_ASSERT(m_runner);
    m_addCredits = new AddCreditsKey(this);
    m_addCredits->setAction([this] { addCredits(); });
    m_topUp = new TopUpSheetModel([this] { topUpClosed(); }, this);
    // Filled before the transcript, which copies the sheet and its deliveries; the body then takes
    // this one by move. Without a store, readOffloaded stays empty.
    TaskStepDetailSheet::Services sheet;
    if (TaskStore *store = runners.store())
        sheet.readOffloaded = TaskStepDetailSheet::diskReader(store->root(), m_runner->task().id);
    sheet.deliveries = {runners.store(), m_services.deliveryDesktop};
    const QUuid id = m_runner->task().id;
    // A copy, so the default for `share` leaves m_services as the host gave it. A share the host
    // did supply is kept.
    ErrandActionServices actionServices = m_services.actions;
    if (!actionServices.share)
        actionServices.share =
            ErrandActionServices::shareInErrandFolder(runners.store(), id, m_services.offerFile, m_services.tell);
    // The transcript's cards act through the same services as the menu: the
    // result card shares and remembers as the menu does.
    ErrandTranscriptServices transcript;
    transcript.addCredits = m_addCredits;
    transcript.disclosure.undo = m_services.capsuleUndo;
    transcript.disclosure.sheet = sheet;
    transcript.deliveries = sheet.deliveries;
    // Has to sit between the default for `share` above and the menu below, which moves
    // actionServices away.
    transcript.result = TaskResultCardServices::from(actionServices, m_services.report, transcript.deliveries);
    m_body = new TaskScreenBody(m_runner, std::move(transcript), std::move(sheet), this);
    // The delete callback holds a guarded registry and the id, not the screen, so it does not
    // depend on the screen still being there and does nothing once the registry is gone.
    QPointer<TaskRunners> registry(&runners);
    auto deleteErrand = [registry, id] {
        if (registry)
            registry->deleteTask(id);
    };
    m_actions = new TaskActionsMenu(m_runner, runners, deleteErrand, std::move(actionServices), this);
    // The last answer is kept so that stopTaskChanged is sent only when stopShown flips, not on
    // each change of the task.
    m_stoppable = stopShown();
    connect(m_runner.get(), &TaskRunner::taskChanged, this, [this] {
        emit taskChanged();
        if (m_stoppable != stopShown()) {
            m_stoppable = stopShown();
            emit stopTaskChanged();
        }
    });
}

QString TaskScreen::statusWord(TaskStatus status)
{
    switch (status) {
    case TaskStatus::running:
        return QStringLiteral("Running");
    case TaskStatus::waiting:
        return QStringLiteral("Needs you");
    case TaskStatus::approving:
        return QStringLiteral("Needs your OK");
    case TaskStatus::done:
        return QStringLiteral("Done");
    case TaskStatus::stopped:
        return QStringLiteral("Stopped");
    case TaskStatus::failed:
        return QStringLiteral("Failed");
    case TaskStatus::paused:
        return QStringLiteral("Paused");
    }
    // Without a default label a compiler can warn of a status that has no word; a value outside
    // the cases gives an empty one.
    return {};
}

QString TaskScreen::title() const
{
    return m_runner->task().title;
}

QString TaskScreen::subtitle() const
{
    return statusWord(m_runner->task().status);
}

bool TaskScreen::stopShown() const
{
    return !isFinished(m_runner->task().status);
}

TaskScreen::StopAction TaskScreen::stopTask() const
{
    // An empty function, rather than one that does nothing, lets the caller see that there is
    // nothing to stop.
    if (!stopShown())
        return {};
    // Held weakly, so whoever keeps the action does not keep the runner alive; once the runner is
    // gone, calling it does nothing.
    std::weak_ptr<TaskRunner> weak = m_runner;
    return [weak] {
        if (std::shared_ptr<TaskRunner> runner = weak.lock())
            runner->stop();
    };
}

void TaskScreen::stop()
{
    m_runner->stop();
}

void TaskScreen::addCredits()
{
    if (m_showTopUp)
        return;
    m_showTopUp = true;
    emit showTopUpChanged();
}

void TaskScreen::topUpClosed()
{
    // A close reported twice refreshes the balance only once.
    if (!m_showTopUp)
        return;
    m_showTopUp = false;
    emit showTopUpChanged();
    // The returned task is dropped and the refresh runs on by itself; its outcome does not affect
    // the closed sheet.
    if (m_services.refreshUsage)
        refreshAfterTopUp(m_services.refreshUsage);
}

// ------------------------------------------------------------------ detail

TaskDetail::TaskDetail(TaskRunners &runners, std::optional<QUuid> id, ErrandPaneServices services,
                             QObject *parent)
    : QObject(parent)
    , m_runners(&runners)
    , m_id(id)
    , m_services(std::move(services))
{
    // Without a store there are no changes to follow, and choose settles on one of the two
    // messages.
    if (TaskStore *store = runners.store())
        connect(store, &TaskStore::tasksChanged, this, &TaskDetail::choose);
    choose();
}

void TaskDetail::choose()
{
    if (!m_id) {
        setMessage(QString::fromLatin1(kChooseErrand));
        return;
    }
    TaskStore *store = m_runners ? m_runners->store() : nullptr;
    const bool stored = store && store->task(*m_id).has_value();
    if (stored && m_screen)
        return; // the same errand stays: its screen keeps its state
    std::shared_ptr<TaskRunner> runner;
    // The cast gives null for a runner of another type as well as for none, and both end in the
    // message below.
    if (stored)
        runner = std::dynamic_pointer_cast<TaskRunner>(m_runners->runner(*m_id));
    if (!runner) {
        if (stored)
            qCWarning(ORU_LOG_APP("Errand")) << "no runner could be made for a stored errand; the pane says it is gone";
        setMessage(QString::fromLatin1(kErrandGone));
        return;
    }
    // No old screen can be left here: a stored errand that had one returned above, and one not
    // stored has no runner. The message is cleared directly so that the signals go out once, with
    // the new screen in place.
    m_message.clear();
    m_screen = new TaskScreen(runner, *m_runners, m_services, this);
    connect(m_screen, &TaskScreen::taskChanged, this, &TaskDetail::windowTitleChanged);
    connect(m_screen, &TaskScreen::stopTaskChanged, this, &TaskDetail::stopTaskChanged);
    emit contentChanged();
    emit windowTitleChanged();
    emit stopTaskChanged();
}

void TaskDetail::setMessage(const QString &message)
{
    // Read before the pointer is cleared, since the signals below depend on it.
    const bool hadScreen = m_screen != nullptr;
    if (m_screen) {
        // The call that led here may have started in the screen's own menu, such as a delete, so
        // the screen is destroyed later from the event loop.
        m_screen->deleteLater();
        m_screen = nullptr;
    }
    // Repeating the same message stays quiet, so store changes about other errands do not redraw
    // the pane.
    if (!hadScreen && message == m_message)
        return;
    m_message = message;
    emit contentChanged();
    emit windowTitleChanged();
    if (hadScreen)
        emit stopTaskChanged();
}

QString TaskDetail::windowTitle() const
{
    return m_screen ? m_screen->title() : QString();
}

QString TaskDetail::windowSubtitle() const
{
    return m_screen ? m_screen->subtitle() : QString();
}

TaskScreen::StopAction TaskDetail::stopTask() const
{
    return m_screen ? m_screen->stopTask() : TaskScreen::StopAction();
}

// ------------------------------------------------------------------ guide

void errandGuideTryOne(const QString &example, const ErrandTryOneSeams &seams)
{
    // The window first: a chat view that opens now takes the pending text
    // when it starts, one already open takes it from the post.
    if (seams.frontMainWindow)
        seams.frontMainWindow();
    // Handed over even when either seam is empty. The guide closes last, after the example has
    // been passed on.
    ComposerFillHub::handOver(example);
    if (seams.closeGuide)
        seams.closeGuide();
}
