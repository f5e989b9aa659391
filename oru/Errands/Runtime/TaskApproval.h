#pragma once
// Approval cards and the gate an errand's steps wait in for the person's
// answer.
//
// A runner hands its gate a card and suspends; the errand screen, the chat's
// errand turn and the errand voice watch `pending` and show or speak it; a
// button resolves the gate and the runner goes on with the answer. One card
// is shown at a time: a new card answers the one before it with skip. A
// stopped errand (its token cancelled) always gets skip, never a hang.
#include "oru/Platform/Async.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// One approval card. Made by the tool that asks; the gate never makes one.
struct TaskApproval
{
    // A new id for every card; two cards with the same words are still two cards.
    QUuid id = QUuid::createUuid();
    QString toolName;
    // One line; also what the errand voice speaks.
    QString heading;
    // What the call will do, in plain words.
    QString detail;
    // What the person reviews (a command line, a note's text); handed back to
    // the tool's allowed run so it can check nothing changed meanwhile.
    std::optional<QString> snapshot;
    // Whether the card may offer allowing such calls for the rest of the errand.
    bool offersForErrand = false;
    std::optional<QString> warning;

    bool operator==(const TaskApproval &) const = default;
};

// allow: run this call. forErrand: run it and allow such calls for the rest
// of the errand (only ever delivered when the card offered it). skip: don't.
enum class TaskApprovalAnswer { allow, forErrand, skip };

// How a runner asks. The gate is the one implementation the views show
// cards for.
class TaskApprover
{
public:
    virtual ~TaskApprover() = default;
    // The person's answer to `approval`; skip when `token` is cancelled
    // before or while it waits. The answer arrives on the asker's thread.
    virtual QCoro::Task<TaskApprovalAnswer> answer(TaskApproval approval, CancelToken token = {}) = 0;
};

class TaskApprovalGate : public QObject, public TaskApprover
{
    Q_OBJECT
    Q_PROPERTY(bool hasPending READ hasPending NOTIFY pendingChanged)
    // The card shown now for views: {id, toolName, heading, detail, snapshot,
    // offersForErrand, warning}; empty with no card.
    Q_PROPERTY(QVariantMap card READ cardForView NOTIFY pendingChanged)

public:
    explicit TaskApprovalGate(QObject *parent = nullptr);
    // A gate that goes away while an asker still waits answers it with skip.
    ~TaskApprovalGate() override;

    // Shows the card and waits for the person. An earlier asker that still
    // waits is answered skip first. Already cancelled: skip at once, nothing
    // shown. Cancelled while waiting: the card goes and the asker gets skip.
    QCoro::Task<TaskApprovalAnswer> answer(TaskApproval approval, CancelToken token = {}) override;

    // The person's answer to the card shown now (the card's buttons). forErrand
    // reaches the asker only when the card offered it, else allow. With no
    // card waiting nothing happens: a second tap finds nothing.
    void resolve(TaskApprovalAnswer answer);

    // The card's two buttons: allow (true) or skip (false).
    Q_INVOKABLE void decide(bool allow) { resolve(allow ? TaskApprovalAnswer::allow : TaskApprovalAnswer::skip); }
    // The card's third choice, shown only when the card offers it.
    Q_INVOKABLE void allowForErrand() { resolve(TaskApprovalAnswer::forErrand); }

    const std::optional<TaskApproval> &pending() const { return m_pending; }
    bool hasPending() const { return m_pending.has_value(); }

signals:
    // Only when the card shown changes (another card, a card gone or come).
    void pendingChanged();

private:
    QVariantMap cardForView() const;
    void setPending(std::optional<TaskApproval> approval);
    // Answers skip only while the card shown is still `cardId`: a late
    // cancellation must not answer the card of a later asker.
    void skipIfStillShowing(const QUuid &cardId);

    std::optional<TaskApproval> m_pending;
    std::optional<OnceBox<TaskApprovalAnswer>> m_waiting;
};

// Hooks a host may use to keep the process alive while a model step is in
// flight: `begin` with the errand's id and an expiry handler when a step goes
// out, `end` with the id when it is over. Both on the interface thread. The
// step request holds its own activity, so runners get hooks that do nothing.
struct TaskKeepAlive
{
    std::function<void(const QUuid &errandId, std::function<void()> expired)> begin;
    std::function<void(const QUuid &errandId)> end;

    // Hooks that hold nothing and never call the expiry handler.
    static TaskKeepAlive inert();
};
