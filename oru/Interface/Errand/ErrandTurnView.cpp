/*
 * Turns a chat message that carries an errand id into a live model for QML. The view looks the id
 * up in the store's list and the runner registry, and wraps the runner it finds in a body that
 * supplies the transcript, approval card and stop control. A changed task id, store or registry
 * leads back to `refresh`, which swaps the body when the lookup gives another runner. The body
 * caches no answers: its signals tell QML to read the runner or gate again.
 */
#include "oru/Interface/Errand/ErrandTurnView.h"

#include "oru/Chat/Message.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"

#include <algorithm>

// ---------------------------------------------------------------- body

ErrandTurnBody::ErrandTurnBody(std::shared_ptr<TaskRunner> runner, QString foldKey, ErrandTranscriptServices services,
                               QObject *parent)
    : QObject(parent)
    , m_runner(std::move(runner))
{
    Q_ASSERT(m_runner);
    TaskRunner *r = m_runner.get();
    m_transcript = new ErrandTranscript(r, std::move(foldKey), std::move(services), this);
    m_card = TaskApprovalCard::forGate(&r->approver(), this);
    connect(&r->approver(), &TaskApprovalGate::pendingChanged, this, &ErrandTurnBody::approvalChanged);
    connect(r, &TaskRunner::taskChanged, this, &ErrandTurnBody::stateChanged);
    // Shares `stateChanged` with the task because `showsFollowUpFailure` reads both the task and
    // the failure.
    connect(r, &TaskRunner::followUpFailureChanged, this, &ErrandTurnBody::stateChanged);
}

bool ErrandTurnBody::showsStop(const OruTask &task)
{
    return task.status == TaskStatus::waiting;
}

bool ErrandTurnBody::showsFollowUpFailure(const OruTask &task, const std::optional<QString> &failure)
{
    // Presence decides, not the text: with no `failure` but an `unsentFollowUp` in the task, the
    // line still shows.
    return failure.has_value() || task.unsentFollowUp.has_value();
}

bool ErrandTurnBody::showsApproval() const
{
    return m_runner->approver().hasPending();
}

bool ErrandTurnBody::showsFollowUpFailure() const
{
    return showsFollowUpFailure(m_runner->task(), m_runner->followUpFailure());
}

bool ErrandTurnBody::showsStop() const
{
    return showsStop(m_runner->task());
}

void ErrandTurnBody::stop()
{
    m_runner->stop();
}

// ---------------------------------------------------------------- turn

ErrandTurnView::ErrandTurnView(std::shared_ptr<Message> message, Services services, QObject *parent)
    : QObject(parent)
    , m_message(std::move(message))
    , m_services(std::move(services))
{
    Q_ASSERT(m_message);
    // Must come before the first `refresh`, which hands `m_services.transcript` to the body. The
    // key is a child of the view, so it stays valid when a body is replaced.
    if (!m_services.transcript.addCredits && m_services.addCredits) {
        auto *key = new AddCreditsKey(this);
        key->setAction(std::move(m_services.addCredits));
        m_services.transcript.addCredits = key;
    }
    connect(m_message.get(), &Message::contentChanged, this, &ErrandTurnView::messageChanged);
    connect(m_message.get(), &Message::taskIdChanged, this, &ErrandTurnView::refresh);
    if (m_services.runners) {
        // An errand deleted or loaded later changes whether this turn has one.
        if (TaskStore *store = m_services.runners->store()) {
            connect(store, &TaskStore::tasksChanged, this, &ErrandTurnView::refresh);
            connect(store, &TaskStore::loadedChanged, this, &ErrandTurnView::refresh);
        }
        connect(m_services.runners, &TaskRunners::runnersChanged, this, &ErrandTurnView::refresh);
    }
    refresh();
}

std::shared_ptr<TaskRunner> ErrandTurnView::runner(const Message &message, TaskRunners *runners)
{
    const std::optional<QString> taskId = message.taskId();
    if (!taskId || !runners)
        return nullptr;
    const QUuid id = QUuid::fromString(*taskId);
    if (id.isNull())
        return nullptr;
    TaskStore *store = runners->store();
    if (!store)
        return nullptr;
    const QList<OruTask> &tasks = store->tasks();
    // Checked before the registry is asked, since asking makes a missing runner: an errand deleted
    // from the list would otherwise get a new one.
    if (std::none_of(tasks.cbegin(), tasks.cend(), [&](const OruTask &task) { return task.id == id; }))
        return nullptr;
    // A runner of another type casts to null, which the view treats like a missing errand.
    return std::dynamic_pointer_cast<TaskRunner>(runners->runner(id));
}

QString ErrandTurnView::content() const
{
    return m_message->content();
}

bool ErrandTurnView::showsContent() const
{
    return !hasRunner() && !content().isEmpty();
}

QString ErrandTurnView::foldKey() const
{
    return m_message->id().toString(QUuid::WithoutBraces).toUpper();
}

void ErrandTurnView::refresh()
{
    const std::shared_ptr<TaskRunner> found = runner(*m_message, m_services.runners);
    // Nothing to do when the body already has the found runner, or when there is neither body nor
    // runner. Comparing addresses is enough: the body shares its runner, so a new one cannot take
    // that address meanwhile.
    if (m_body ? &m_body->runner() == found.get() : !found)
        return;
    ErrandTurnBody *previous = m_body;
    m_body = found ? new ErrandTurnBody(found, foldKey(), m_services.transcript, this) : nullptr;
    emit bodyChanged();
    // The view may still hold the old body while it takes the new one.
    if (previous)
        previous->deleteLater();
}
