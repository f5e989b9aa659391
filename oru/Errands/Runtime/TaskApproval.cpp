#include "oru/Errands/Runtime/TaskApproval.h"

#include "oru/Client/TaskCallSupport.h"
#include "oru/Errands/ErrandsLog.h"

#include <QPointer>

TaskApprovalGate::TaskApprovalGate(QObject *parent)
    : QObject(parent)
{
}

TaskApprovalGate::~TaskApprovalGate()
{
    if (m_waiting) {
        qCWarning(ErrandsLog::log()) << "approval gate closed while a step waited; answering it skip";
        m_waiting->fulfil(TaskApprovalAnswer::skip);
    }
}

QCoro::Task<TaskApprovalAnswer> TaskApprovalGate::answer(TaskApproval approval, CancelToken token)
{
    if (token.isCancelled())
        co_return TaskApprovalAnswer::skip;

    OnceBox<TaskApprovalAnswer> box;
    const QUuid cardId = approval.id;
    QPointer<TaskApprovalGate> gate(this);
    // Showing the card is the interface thread's work; the asker may be elsewhere.
    // (Named before the co_await: GCC 12 destroys a lambda written inside one twice.)
    auto show = [gate, box, approval = std::move(approval)]() mutable {
        if (!gate) {
            box.fulfil(TaskApprovalAnswer::skip);
            return;
        }
        // The card before this one goes unanswered by the person: skip. It is
        // told only once this card is in place, so an asker that asks again
        // at once meets this card, never a half-made gate.
        std::optional<OnceBox<TaskApprovalAnswer>> earlier = std::exchange(gate->m_waiting, box);
        gate->setPending(std::move(approval));
        if (earlier)
            earlier->fulfil(TaskApprovalAnswer::skip);
    };
    co_await TaskCallSupport::onMain(std::move(show));
    // A stop while waiting removes this asker's card on the interface thread;
    // a stop that came before the card was up runs at once or queued, alike.
    CancelRegistration onStop;
    if (gate)
        onStop = token.onCancel(gate.data(), [gate, cardId] {
            if (gate)
                gate->skipIfStillShowing(cardId);
        });
    const TaskApprovalAnswer answer = co_await box;
    onStop.remove();
    co_return answer;
}

void TaskApprovalGate::resolve(TaskApprovalAnswer answer)
{
    assertMainThread("TaskApprovalGate::resolve");
    std::optional<OnceBox<TaskApprovalAnswer>> waiting = std::exchange(m_waiting, std::nullopt);
    if (answer == TaskApprovalAnswer::forErrand && !(m_pending && m_pending->offersForErrand))
        answer = TaskApprovalAnswer::allow;
    setPending(std::nullopt);
    if (waiting)
        waiting->fulfil(answer);
}

void TaskApprovalGate::skipIfStillShowing(const QUuid &cardId)
{
    if (m_pending && m_pending->id == cardId)
        resolve(TaskApprovalAnswer::skip);
}

QVariantMap TaskApprovalGate::cardForView() const
{
    if (!m_pending)
        return {};
    const TaskApproval &card = *m_pending;
    return {{QStringLiteral("id"), card.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("toolName"), card.toolName},
            {QStringLiteral("heading"), card.heading},
            {QStringLiteral("detail"), card.detail},
            {QStringLiteral("snapshot"), card.snapshot.value_or(QString())},
            {QStringLiteral("offersForErrand"), card.offersForErrand},
            {QStringLiteral("warning"), card.warning.value_or(QString())}};
}

void TaskApprovalGate::setPending(std::optional<TaskApproval> approval)
{
    if (approval == m_pending)
        return;
    m_pending = std::move(approval);
    emit pendingChanged();
}

TaskKeepAlive TaskKeepAlive::inert()
{
    return TaskKeepAlive{[](const QUuid &, std::function<void()>) {}, [](const QUuid &) {}};
}
