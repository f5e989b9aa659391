/*
 * Holds the approval that waits for an answer and passes the person's answer to two callbacks. A
 * card made by forGate copies the gate's pending approval at each change and sends answers back to
 * that gate. A separate reveal flag marks an approval that still has to be scrolled into view.
 */
#include "oru/Interface/Errand/TaskApprovalCard.h"

TaskApprovalCard::TaskApprovalCard(Decide decide, ForErrand forErrand, QObject *parent)
    : QObject(parent), m_decide(std::move(decide)), m_forErrand(std::move(forErrand))
{
}

TaskApprovalCard *TaskApprovalCard::forGate(TaskApprovalGate *gate, QObject *parent)
{
    // The closures may outlive the gate; the QPointer turns null when it is destroyed, so a late
    // answer is dropped.
    QPointer<TaskApprovalGate> held(gate);
    auto *card = new TaskApprovalCard(
        [held](bool allow) {
            if (held)
                held->decide(allow);
        },
        [held] {
            if (held)
                held->allowForErrand();
        },
        parent);
    if (!gate)
        return card;
    // Taken once by hand, since the signal reports only later changes.
    card->setApproval(gate->pending());
    QObject::connect(gate, &TaskApprovalGate::pendingChanged, card, [card, held] {
        card->setApproval(held ? held->pending() : std::nullopt);
    });
    // A destroyed gate sends no more pendingChanged, so the card is emptied here.
    QObject::connect(gate, &QObject::destroyed, card, [card] { card->setApproval(std::nullopt); });
    return card;
}

void TaskApprovalCard::setApproval(std::optional<TaskApproval> approval)
{
    if (approval == m_approval)
        return;
    // Every approval has an id of its own: a new one is a new card to bring
    // into view, the same one with other words is not.
    const bool fresh = approval && (!m_approval || approval->id != m_approval->id);
    m_approval = std::move(approval);
    // Sent before the reveal flag changes, so observers of the flag already find the new approval.
    emit approvalChanged();
    if (fresh)
        setRevealPending(true);
    else if (!m_approval)
        setRevealPending(false);
}

void TaskApprovalCard::markRevealed()
{
    setRevealPending(false);
}

void TaskApprovalCard::setRevealPending(bool pending)
{
    if (pending == m_revealPending)
        return;
    m_revealPending = pending;
    emit revealPendingChanged();
}

QString TaskApprovalCard::heading() const
{
    return m_approval ? m_approval->heading : QString();
}

QString TaskApprovalCard::detail() const
{
    return m_approval ? m_approval->detail : QString();
}

QString TaskApprovalCard::warning() const
{
    return hasWarning() ? *m_approval->warning : QString();
}

bool TaskApprovalCard::hasWarning() const
{
    return m_approval && m_approval->warning && !m_approval->warning->isEmpty();
}

bool TaskApprovalCard::showsForErrand() const
{
    return m_approval && m_approval->offersForErrand && m_forErrand;
}

void TaskApprovalCard::decide(bool allow)
{
    if (!m_approval || !m_decide)
        return;
    // The approval stays set after an answer; the card empties only through setApproval.
    m_decide(allow);
}

void TaskApprovalCard::allowForErrand()
{
    // This check also covers an empty callback, and calling an empty std::function would throw.
    if (!showsForErrand())
        return;
    m_forErrand();
}

bool TaskApprovalCard::defaultKeyAllowed(const QObject *focus) const
{
    // Class names are matched as text, which includes derived types such as the Controls text
    // fields. The view has to ask this first, because defaultKey allows without checking.
    if (!focus || !(focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit")))
        return true;
    // Text the person can only read and select (the card's own detail) is no typing.
    return focus->property("readOnly").toBool();
}
