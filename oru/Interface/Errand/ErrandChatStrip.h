#pragma once
// The live step strip of a conversation's latest errand, under the chat's
// transcript: the errand's tool steps with the call running now and a stop
// control. The chat window shows it only while the errand is live (running,
// waiting or approving).
//
// The strip reads one runner; made for a conversation it follows whichever
// errand is that conversation's latest, moving to a new one as soon as it
// starts. Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Interface/Errand/StepStrip.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class TaskRunner;
class TaskRunners;

class ErrandStrip : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ErrandStripModel)
    QML_UNCREATABLE("The chat window asks the errand screens for the strip of its conversation")
    Q_PROPERTY(bool live READ live NOTIFY runnerChanged)
    Q_PROPERTY(TaskStepStrip *strip READ strip CONSTANT)

public:
    // `now` is the strip's clock (empty: the wall clock).
    explicit ErrandStrip(TaskStepDetailSheet::Services sheet = {}, std::function<QDateTime()> now = {},
                         QObject *parent = nullptr);

    // The strip of the conversation's latest errand, following it as errands
    // come and go in the registry's store. `runners` is not owned.
    static ErrandStrip *forConversation(TaskRunners *runners, const QUuid &conversationId,
                                        TaskStepDetailSheet::Services sheet = {}, QObject *parent = nullptr);

    // ---- the rules, on their own
    // There is an errand and it is running, waiting or approving.
    static bool isLive(const std::optional<OruTask> &task);
    // What the strip is handed of a runner: its tool steps only, running while
    // running or approving, the running call and the activity.
    static TaskStepStrip::Values valuesOf(const TaskRunner &runner);

    // Shows `runner` (null: nothing) and follows it.
    void setRunner(std::shared_ptr<TaskRunner> runner);
    TaskRunner *runner() const { return m_runner.get(); }
    bool live() const;
    TaskStepStrip *strip() const { return m_strip; }

signals:
    void runnerChanged();

private:
    void update();

    std::shared_ptr<TaskRunner> m_runner;
    TaskStepStrip *m_strip = nullptr;
    QList<QMetaObject::Connection> m_follows;
    bool m_seenLive = false;
};
