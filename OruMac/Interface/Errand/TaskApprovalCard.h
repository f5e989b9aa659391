#pragma once
// The approval card of a step, as the errand screen embeds it: the card
// waiting for the person and what its buttons do. The full card (snapshot
// folding, the tool's own look, spoken heading) is built with the errand
// feed; until then the card shows its heading, detail, snapshot and warning
// with plain buttons, so an errand waiting for approval can always be
// answered. Interface thread only.
#include "OruMac/Errands/Runtime/TaskApproval.h"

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
    Q_PROPERTY(QString toolName READ toolName NOTIFY approvalChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY approvalChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY approvalChanged)
    Q_PROPERTY(QString snapshot READ snapshot NOTIFY approvalChanged)
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY approvalChanged)
    Q_PROPERTY(QString warning READ warning NOTIFY approvalChanged)
    Q_PROPERTY(bool hasWarning READ hasWarning NOTIFY approvalChanged)
    Q_PROPERTY(bool offersForErrand READ offersForErrand NOTIFY approvalChanged)
    Q_PROPERTY(QString allowTitle READ allowTitle CONSTANT)
    Q_PROPERTY(QString skipTitle READ skipTitle CONSTANT)
    Q_PROPERTY(QString forErrandTitle READ forErrandTitle CONSTANT)

public:
    // true allows, false skips.
    using Decide = std::function<void(bool allow)>;
    // Allows this and the like calls for the rest of the errand.
    using ForErrand = std::function<void()>;

    TaskApprovalCard(Decide decide, ForErrand forErrand, QObject *parent = nullptr);

    // A card that follows `gate`'s waiting approval and answers through it.
    // The card does not own the gate; once the gate is gone the card shows
    // nothing and its buttons do nothing.
    static TaskApprovalCard *forGate(TaskApprovalGate *gate, QObject *parent = nullptr);

    const std::optional<TaskApproval> &approval() const { return m_approval; }
    // Tells observers only when the card changes.
    void setApproval(std::optional<TaskApproval> approval);

    bool shown() const { return m_approval.has_value(); }
    QString toolName() const;
    QString heading() const;
    QString detail() const;
    QString snapshot() const;
    bool hasSnapshot() const;
    QString warning() const;
    bool hasWarning() const;
    bool offersForErrand() const;
    QString allowTitle() const { return QStringLiteral("Allow"); }
    QString skipTitle() const { return QStringLiteral("Skip"); }
    QString forErrandTitle() const { return QStringLiteral("Allow for this errand"); }

    // With no card shown the buttons do nothing: a second press finds nothing.
    Q_INVOKABLE void decide(bool allow);
    Q_INVOKABLE void allowForErrand();

signals:
    void approvalChanged();

private:
    Decide m_decide;
    ForErrand m_forErrand;
    std::optional<TaskApproval> m_approval;
};
