/*
 * Turns one runner's state into what the errand screen shows, and passes the person's answers,
 * follow-ups and stops back to it. Signals from the runner refresh the step strip, the box and the
 * follow state. The box's mode and problem are worked out anew on each read; the last mode and
 * length are kept only to notice a change. send() marks the box as sending and starts a coroutine
 * that can outlive the screen, and settle() later frees the box and empties it if the text was
 * taken in.
 */
#include "oru/Interface/Errand/ErrandScreen.h"

#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QCoroTask>

#include <functional>

namespace {

// The runner outlives the call through the shared pointer; `settle` checks
// that the screen is still there.
QCoro::Task<void> answerThenSettle(std::shared_ptr<TaskRunner> runner, QString text, bool followUp,
                                   std::function<void(bool)> settle)
{
    bool accepted = false;
    try {
        if (followUp) {
            QCoro::Task<bool> taking = runner->answerFollowUp(text);
            accepted = co_await std::move(taking);
        } else {
            QCoro::Task<bool> taking = runner->answerQuestion(text);
            accepted = co_await std::move(taking);
        }
    } catch (...) {
        qCWarning(ORU_LOG_APP("Errand")) << "handing the box's text to the errand failed:"
                                         << failureForLog(std::current_exception())
                                         << "; the text stays in the box";
        accepted = false;
    }
    // Work resumes only once the text was taken in, and before the box is freed; a refusal or an
    // exception skips this.
    if (accepted)
        runner->resume();
    settle(accepted);
}

} // namespace

TaskScreenBody::TaskScreenBody(std::shared_ptr<TaskRunner> runner, AddCreditsKey *addCredits,
                               TaskStepDetailSheet::Services sheet, QObject *parent)
    : TaskScreenBody(std::move(runner), ErrandTranscriptServices{addCredits, {}, {}, {}}, std::move(sheet), parent)
{
}

// Builds the strip, the card and the transcript from the runner as it is now, then records the
// length and box mode before connecting. The first taskChanged is thus compared with the state the
// screen was built with, and steps already there do not count as new.
TaskScreenBody::TaskScreenBody(std::shared_ptr<TaskRunner> runner, ErrandTranscriptServices transcript,
                               TaskStepDetailSheet::Services sheet, QObject *parent)
    : QObject(parent)
    , m_runner(std::move(runner))
{
    Q_ASSERT(m_runner);
    std::weak_ptr<TaskRunner> weak = m_runner;
    auto stopErrand = [weak] {
        if (std::shared_ptr<TaskRunner> r = weak.lock())
            r->stop();
    };
    m_strip = new TaskStepStrip(stopErrand, std::move(sheet), {}, this);
    updateStrip();
    m_card = TaskApprovalCard::forGate(&m_runner->approver(), this);
    m_transcript = new ErrandTranscript(m_runner.get(), foldKey(), std::move(transcript), this);
    m_lastLength = transcriptLength();
    m_lastBox = boxMode();
    TaskRunner *r = m_runner.get();
    connect(r, &TaskRunner::taskChanged, this, &TaskScreenBody::onTaskChanged);
    // boxChanged is sent here without comparing modes, and m_lastBox is brought up to date so that
    // the next taskChanged does not announce the same change again.
    connect(r, &TaskRunner::workChanged, this, [this] {
        m_lastBox = boxMode();
        emit boxChanged();
        emit taskChanged();
    });
    connect(r, &TaskRunner::activityChanged, this, &TaskScreenBody::updateStrip);
    connect(r, &TaskRunner::runningCallChanged, this, &TaskScreenBody::updateStrip);
    connect(&r->approver(), &TaskApprovalGate::pendingChanged, this, &TaskScreenBody::approvalChanged);
    connect(r, &TaskRunner::followUpFailureChanged, this, [this] {
        emit followUpFailureChanged();
        restoreDraft();
    });
    // The bar is shown as the screen is made.
    restoreDraft();
}

void TaskScreenBody::setReply(const QString &reply)
{
    if (reply == m_reply)
        return;
    // The problem depends on the reply, so it is read on both sides of the assignment; boxChanged
    // goes out only when a problem appears or goes away, not on each keystroke.
    const bool problemBefore = !boxProblem().isEmpty();
    m_reply = reply;
    emit replyChanged();
    if (problemBefore != !boxProblem().isEmpty())
        emit boxChanged();
}

QString TaskScreenBody::ask() const
{
    return m_runner->task().ask;
}

QString TaskScreenBody::foldKey() const
{
    return m_runner->task().id.toString(QUuid::WithoutBraces).toUpper();
}

// Three steps without a result count as 3, and with a result as 4, so an arriving result moves the
// follow rule just as a new step does.
int TaskScreenBody::transcriptLength() const
{
    const OruTask &task = m_runner->task();
    return int(task.steps.size()) + (task.result ? 1 : 0);
}

bool TaskScreenBody::live() const
{
    const TaskStatus status = m_runner->task().status;
    return status == TaskStatus::running || status == TaskStatus::approving;
}

QList<TaskStep> TaskScreenBody::toolSteps() const
{
    QList<TaskStep> steps;
    for (const TaskStep &step : m_runner->task().steps) {
        if (step.kind == TaskStep::Kind::tool)
            steps.append(step);
    }
    return steps;
}

int TaskScreenBody::toolStepCount() const
{
    return int(toolSteps().size());
}

// Shown while the errand is live even before its first tool step, and kept after it ends if there
// was one.
bool TaskScreenBody::stripShown() const
{
    return live() || toolStepCount() > 0;
}

bool TaskScreenBody::approvalShown() const
{
    return m_runner->approver().hasPending();
}

bool TaskScreenBody::failureLineShown() const
{
    // An empty withdrawn text still counts: the line says a follow-up failed.
    return m_runner->followUpFailure().has_value();
}

// A waiting errand takes an answer even if the runner would also allow a follow-up, because that
// status is tested first.
TaskScreenBody::BoxMode TaskScreenBody::boxMode() const
{
    if (m_runner->task().status == TaskStatus::waiting)
        return BoxMode::answer;
    if (m_runner->canFollowUp())
        return BoxMode::followUp;
    return BoxMode::none;
}

QString TaskScreenBody::boxModeName() const
{
    switch (boxMode()) {
    case BoxMode::answer:
        return QStringLiteral("answer");
    case BoxMode::followUp:
        return QStringLiteral("followUp");
    case BoxMode::none:
        break;
    }
    return QStringLiteral("none");
}

QString TaskScreenBody::boxPlaceholder() const
{
    switch (boxMode()) {
    case BoxMode::answer:
        return QStringLiteral("Your answer");
    case BoxMode::followUp:
        return QStringLiteral("Ask a follow-up");
    case BoxMode::none:
        break;
    }
    return {};
}

QString TaskScreenBody::boxAccessibilityLabel() const
{
    switch (boxMode()) {
    case BoxMode::answer:
        return QStringLiteral("Your answer");
    case BoxMode::followUp:
        return QStringLiteral("Follow-up");
    case BoxMode::none:
        break;
    }
    return {};
}

QString TaskScreenBody::boxSendLabel() const
{
    switch (boxMode()) {
    case BoxMode::answer:
        return QStringLiteral("Send answer");
    case BoxMode::followUp:
        return QStringLiteral("Send follow-up");
    case BoxMode::none:
        break;
    }
    return {};
}

// The limit binds follow-ups only: a text of exactly kFollowUpLimit units passes, one unit more
// blocks sending, and an answer has no length check here.
QString TaskScreenBody::boxProblem() const
{
    // QString counts UTF-16 code units, the measure the runner refuses by.
    if (boxMode() == BoxMode::followUp && m_reply.size() > TaskRunner::kFollowUpLimit)
        return QString::fromUtf8(kTooLong);
    return {};
}

bool TaskScreenBody::canSend() const
{
    // m_sending keeps a second send from handing in the same text while the first is being saved.
    // Text of spaces alone is refused, but other text is sent untrimmed.
    return boxMode() != BoxMode::none && !m_sending && !m_reply.trimmed().isEmpty() && boxProblem().isEmpty();
}

void TaskScreenBody::send()
{
    if (!canSend()) {
        qCInfo(ORU_LOG_APP("Errand")) << "the errand box has nothing it may send now; the text stays";
        return;
    }
    const QString text = m_reply;
    setSending(true);
    auto settleWith = [self = QPointer<TaskScreenBody>(this), text](bool accepted) {
        if (self)
            self->settle(text, accepted);
    };
    if (boxMode() == BoxMode::answer)
        answerThenSettle(m_runner, text, false, settleWith);
    else
        answerThenSettle(m_runner, text, true, settleWith);
}

void TaskScreenBody::settle(const QString &sent, bool accepted)
{
    setSending(false);
    if (!accepted) {
        qCInfo(ORU_LOG_APP("Errand")) << "the errand did not take the box's text in; it stays in the box";
        return;
    }
    // Text typed while the save ran is the person's next message: keep it.
    if (m_reply == sent)
        setReply(QString());
}

void TaskScreenBody::setSending(bool sending)
{
    if (sending == m_sending)
        return;
    m_sending = sending;
    emit sendingChanged();
}

void TaskScreenBody::stop()
{
    m_runner->stop();
}

void TaskScreenBody::shown()
{
    restoreDraft();
}

// Fills the box only when it is empty, so a draft the person has begun wins over the withdrawn
// text. An empty withdrawn text restores nothing, though the failure line still shows.
void TaskScreenBody::restoreDraft()
{
    const std::optional<QString> &failure = m_runner->followUpFailure();
    if (m_reply.isEmpty() && failure && !failure->isEmpty())
        setReply(*failure);
}

void TaskScreenBody::updateStrip()
{
    TaskStepStrip::Values values;
    values.task = m_runner->task();
    values.steps = toolSteps();
    values.running = live();
    values.runningCall = m_runner->runningCall();
    values.activity = m_runner->activity();
    m_strip->update(std::move(values));
}

void TaskScreenBody::onTaskChanged()
{
    updateStrip();
    emit taskChanged();
    const BoxMode box = boxMode();
    if (box != m_lastBox) {
        m_lastBox = box;
        emit boxChanged();
    }
    const int length = transcriptLength();
    // When the length goes from 3 to 4, a view at the bottom is asked to scroll; otherwise
    // newBelow turns on and the person's place is left alone.
    if (length == m_lastLength)
        return;
    m_lastLength = length;
    if (m_atBottom)
        emit followRequested();
    else
        setFollow(false, true);
}

// Reaching the end clears newBelow; leaving it keeps the flag as it was, so scrolling away with
// nothing new does not turn it on.
void TaskScreenBody::bottomAnchorVisible(bool visible)
{
    if (visible)
        setFollow(true, false);
    else
        setFollow(false, m_newBelow);
}

void TaskScreenBody::setFollow(bool atBottom, bool newBelow)
{
    if (atBottom == m_atBottom && newBelow == m_newBelow)
        return;
    m_atBottom = atBottom;
    m_newBelow = newBelow;
    emit followChanged();
}
