#pragma once
// The card of a step that waits for the person's OK: what the step will do,
// a warning when the tool gave one, and the answers Skip, "For this errand"
// (only when both the step offers it and the host takes it) and Allow.
//
// The card keeps no state of its own and talks to no service: the host hands
// it two actions and the approval to show. Both hosts (the errand screen and
// the errand's turn in the conversation) connect a gate through `forGate`,
// so allow, skip and "for this errand" reach the gate the same way. The
// snapshot the tool keeps for its own check is never shown. Escape skips and
// Return allows while the card is on screen (Return only while no text field
// has the keyboard); no button is ever disabled.
// Interface thread only.
#include "oru/Errands/Runtime/TaskApproval.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class TaskApprovalCard : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(TaskApprovalCardModel)
    QML_UNCREATABLE("The errand screen makes the card for the approval that waits")
    Q_PROPERTY(bool shown READ shown NOTIFY approvalChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY approvalChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY approvalChanged)
    Q_PROPERTY(QString warning READ warning NOTIFY approvalChanged)
    Q_PROPERTY(bool hasWarning READ hasWarning NOTIFY approvalChanged)
    Q_PROPERTY(bool showsForErrand READ showsForErrand NOTIFY approvalChanged)
    Q_PROPERTY(QString allowTitle READ allowTitle CONSTANT)
    Q_PROPERTY(QString skipTitle READ skipTitle CONSTANT)
    Q_PROPERTY(QString forErrandTitle READ forErrandTitle CONSTANT)
    Q_PROPERTY(QString allowAccessibleName READ allowAccessibleName NOTIFY approvalChanged)
    Q_PROPERTY(QString skipAccessibleName READ skipAccessibleName NOTIFY approvalChanged)
    Q_PROPERTY(QString forErrandAccessibleName READ forErrandAccessibleName NOTIFY approvalChanged)
    Q_PROPERTY(QString warningSymbol READ warningSymbol CONSTANT)
    Q_PROPERTY(double detailLimit READ detailLimit CONSTANT)
    Q_PROPERTY(bool revealPending READ revealPending NOTIFY revealPendingChanged)

public:
    // true allows, false skips.
    using Decide = std::function<void(bool allow)>;
    // Allows this and the like calls for the rest of the errand. Empty: the
    // host does not offer that answer.
    using ForErrand = std::function<void()>;

    // The tallest the detail is drawn before it scrolls inside the card.
    static constexpr double kDetailLimit = 280;

    TaskApprovalCard(Decide decide, ForErrand forErrand, QObject *parent = nullptr);

    // A card that follows `gate`'s waiting approval and answers through it:
    // allow, skip, and "for this errand". The card does not own the gate;
    // once the gate is gone the card shows nothing and its buttons do nothing.
    static TaskApprovalCard *forGate(TaskApprovalGate *gate, QObject *parent = nullptr);

    const std::optional<TaskApproval> &approval() const { return m_approval; }
    // Tells observers only when the card changes.
    void setApproval(std::optional<TaskApproval> approval);

    bool shown() const { return m_approval.has_value(); }
    QString heading() const;
    QString detail() const;
    QString warning() const;
    bool hasWarning() const;
    // Both the step offers it and the host takes the answer.
    bool showsForErrand() const;
    QString allowTitle() const { return QStringLiteral("Allow"); }
    QString skipTitle() const { return QStringLiteral("Skip"); }
    QString forErrandTitle() const { return QStringLiteral("For this errand"); }
    // Each button names the step it answers.
    QString allowAccessibleName() const { return allowTitle() + QStringLiteral(": ") + heading(); }
    QString skipAccessibleName() const { return skipTitle() + QStringLiteral(": ") + heading(); }
    QString forErrandAccessibleName() const { return forErrandTitle() + QStringLiteral(": ") + heading(); }
    QString warningSymbol() const { return QStringLiteral("exclamationmark.triangle"); }
    double detailLimit() const { return kDetailLimit; }
    // Whether a detail drawn `height` high scrolls inside the card.
    Q_INVOKABLE bool detailScrolls(double height) const { return height > kDetailLimit; }

    // A card the person has not been brought to yet: true from the moment a
    // new approval shows until a scrolling host has scrolled it into view
    // (markRevealed). A host that remakes its view of the card (a list that
    // let the row go while it was far off) finds it false and leaves the
    // reader where they are.
    bool revealPending() const { return m_revealPending; }
    Q_INVOKABLE void markRevealed();

    // With no card shown the buttons do nothing: a second press finds nothing.
    Q_INVOKABLE void decide(bool allow);
    Q_INVOKABLE void allowForErrand();
    // The window's cancel key (Escape) skips; its default key (Return) allows.
    Q_INVOKABLE void cancelKey() { decide(false); }
    Q_INVOKABLE void defaultKey() { decide(true); }
    // Whether Return may allow while `focus` holds the keyboard: not while
    // the person is typing (the follow-up box, a search field), or the key
    // that ends their line would approve a step they did not look at.
    Q_INVOKABLE bool defaultKeyAllowed(const QObject *focus) const;

signals:
    void approvalChanged();
    void revealPendingChanged();

private:
    void setRevealPending(bool pending);

    Decide m_decide;
    ForErrand m_forErrand;
    std::optional<TaskApproval> m_approval;
    bool m_revealPending = false;
};
