#pragma once
// The one owner of every errand's runner. It starts an errand the chat made
// (at most one per chat turn), gives out the runner of any stored errand and
// makes it on first need, finds a conversation's latest errand, renames, pins
// and deletes errands, clears old errands out at launch, resumes interrupted
// errands after launch and when the network returns, and washes every errand
// when the person wipes local data.
//
// The composition root makes one registry over the one errand store and
// hands it to the chat side, the screens, the history list and the launch
// and wash steps.
//
// Threads: everything runs on the interface thread. Saves go through the
// store, which writes on its own queues; the registry never blocks on disk.
// A runner's work is cancelled, never awaited, when the registry lets go of
// it.
//
// A runner stays in the registry for the rest of the process once made; only
// deleting or purging its errand, or stopping all runners for a wash, lets go
// of it (the runner is then discarded: it writes nothing more).
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskRunnersRunner.h"
#include "oru/Errands/Runtime/TaskShellSeams.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Privacy/WashOutcome.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class TaskScreenErrands;
class TaskStore;

// What a registry is made over. Members left empty take the behaviour named
// beside them.
struct TaskRunnersServices
{
    // The errand store; must be loaded before the registry is used.
    TaskStore *store = nullptr;
    // Makes a runner. Empty: no runner can be made yet, so runner() gives
    // none (the errand stays stored and untouched).
    TaskRunnerMaker makeRunner;
    // The tool families every errand's table is built from.
    TaskToolFamilies families;
    // Gathers a runner's prompt context. Empty: the runner gets an empty
    // function and must not be asked for a step.
    std::function<QCoro::Task<TaskPromptContext>()> prompt;
    // The keep-alive hooks runners get. Empty: hooks that hold nothing.
    TaskKeepAlive keepAlive;
    // Wipes the shell sandbox. Empty: no sandbox, the wash is complete.
    TaskShellSeams::SandboxWash washSandbox;
    // The screen allowances forgotten with an errand. Null: the process's one.
    TaskScreenErrands *screens = nullptr;
};

class TaskRunners : public QObject
{
    Q_OBJECT

public:
    using Runner = std::shared_ptr<TaskRunnerControl>;
    // What rename and setPinned change.
    enum class Change { title, pin };

    // The words shown when a rename or a pin could not be saved.
    static QString saveFailureText();
    // Unpinned errands without a conversation older than this go at launch.
    static constexpr qint64 kKeepUnpinnedSeconds = 604'800;

    explicit TaskRunners(TaskRunnersServices services, QObject *parent = nullptr);
    ~TaskRunners() override;

    // Saves and starts a new errand. A record of a chat turn that already has
    // an errand gives that errand's runner instead, saving nothing. None when
    // the record could not be saved (it is then taken out of the list again,
    // so no errand shows that is not on disk).
    QCoro::Task<Runner> start(OruTask task);
    // The runner of a stored errand, made when needed; none when the store
    // has no such errand.
    Runner runner(const QUuid &id);
    // The runner only when it was made already.
    Runner existingRunner(const QUuid &id) const;
    // The conversation's errand created last (the first listed on a tie).
    std::optional<OruTask> latestTask(const QUuid &conversationId) const;
    // The errand store the registry works over (null once it is gone).
    TaskStore *store() const;

    // Lets go of the errand's runner, forgets its screen allowances and
    // removes it from the store with its folders.
    void deleteTask(const QUuid &id);
    // Renames or pins an errand. Nothing (and no failure) for an unknown
    // errand, a record of a later generation, a title with nothing in it or
    // a discarded runner; saveFailureText() when the save failed, the old
    // value then shown again everywhere.
    QCoro::Task<std::optional<QString>> rename(QUuid id, QString title);
    QCoro::Task<std::optional<QString>> setPinned(QUuid id, bool pinned);

    // The launch clean-up. With `conversationIds`, an errand of a conversation
    // stays only while its conversation does; errands without a conversation
    // (and all errands when no set is given) stay when pinned or changed in
    // the last seven days. An empty set deletes nothing at all: it means the
    // conversations could not be read, and must never cost the person an
    // errand.
    void purge(const QDateTime &now, const std::optional<QSet<QUuid>> &conversationIds);
    // Fills in the scheduled-run flag of stored errands that lack it.
    void refreshScheduledRunFlags();

    // Resumes every errand that was running, approving or paused when the
    // program stopped or the network went, once per errand.
    void resumeAll();
    // Set by the launch work right before its resumeAll.
    bool ownerReady() const { return m_ownerReady; }
    void setOwnerReady(bool ready) { m_ownerReady = ready; }
    // The network-return path: resumeAll, only once the launch work is done.
    void resumeAfterReconnect();

    // Lets go of every runner and forgets every screen allowance.
    void stopAll();
    // stopAll, then removes every errand, their folders and exported copies,
    // the note writes kept for undo and the shell sandbox. The worst of what
    // happened.
    QCoro::Task<WashOutcome> wash();

signals:
    // A runner was made or let go, so the set existingRunner() answers from changed.
    void runnersChanged();

private:
    bool hasStore() const;
    void letGo(const QUuid &id);
    void fillScheduledRun(OruTask &task) const;
    static bool scheduledRunFor(const OruTask &task);
    void settleDuplicateTurns();
    void keepReplaced(const Runner &runner, const OruTask &task);
    QCoro::Task<std::optional<QString>> change(QUuid id, Change change, QString title, bool pinned);
    TaskScreenErrands &screens() const;

    TaskRunnersServices m_services;
    QPointer<TaskStore> m_store;
    QHash<QUuid, Runner> m_runners;
    bool m_ownerReady = false;
};
