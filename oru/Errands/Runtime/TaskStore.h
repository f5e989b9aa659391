#pragma once
// Every errand on disk, one folder per errand, and the in-memory list that the
// screens and the chat side read.
//
//   root/<ID>/task.json     the record (compact JSON, written atomically)
//   root/<ID>/workspace     the errand's files (made by its file tools)
//   root/<ID>/deliveries    files handed to the person (made by the deliver tool)
//   exports/<ID>/<UUID>/f   exported copies of delivered files
//
// <ID> is the errand id as 36 upper-case hexadecimal characters with hyphens.
// The default root is "Tasks" in the application-support folder; its exports
// go to "oru-deliveries-out" in the private temporary folder (0700, owned by
// this user, never a link, never the shared /tmp). Any other root keeps its
// exports in the sibling folder "<root name>-exports".
//
// Threads: the store lives on the interface thread and its list changes only
// there, at once, inside the call. Disk work never runs there: records load on
// a worker when the store is made and arrive queued (`loaded` turns true);
// every write and removal of one errand runs on that errand's own serial
// queue, so two saves of one errand land in the order they were asked for and
// never interleave. Destroying the store waits for queued writes.
//
// Safety: a "task.json" that does not decode is set aside (renamed beside its
// workspace and deliveries, which are kept) and reported through `setAside`;
// records of a later generation (version 2 or more) show as a stopped
// placeholder and are never rewritten; removals and the leftover sweep never
// follow a symbolic link, and the sweep removes only the kinds of entries the
// program itself makes there.
#include "oru/Client/OruTask.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QThreadPool;

// Why an export failed.
class TaskStoreError : public std::runtime_error
{
public:
    enum class Kind {
        noSuchFile, // the delivery names no file of the errand, or the file is gone
        exportFailed, // the copy could not be made (errno in error())
    };
    TaskStoreError(Kind kind, int error, const QString &message);
    Kind kind() const { return m_kind; }
    int error() const { return m_error; }

private:
    Kind m_kind;
    int m_error;
};

// A stored record that could not be read and was moved aside, so that the
// person can be told and the files kept.
struct TaskStoreNotice
{
    QString folder;       // the errand's folder, still holding its workspace and deliveries
    QString setAsideFile; // where the unreadable record now is
    QString reason;       // what failed, for the log (the record's words are not in it)

    // What the app shows.
    static QString message();

    bool operator==(const TaskStoreNotice &) const = default;
};

// The part of a record of a later generation that this program reads. Every
// field may be absent; a present one of the wrong type makes it unreadable.
struct TaskRecordHeader
{
    std::optional<qint64> version;
    std::optional<QUuid> id;
    std::optional<QString> ask;
    std::optional<QString> title;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<qint64> spentMicro;
    std::optional<qint64> ceilingMicro;

    // Throws Json::TypeError.
    static TaskRecordHeader fromJson(const Json::Value &value);

    bool operator==(const TaskRecordHeader &) const = default;
};

class TaskStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)

public:
    // The note a placeholder of a later-generation record shows.
    static QString newerProgramNote();
    // The file name of a record in its errand's folder.
    static constexpr const char *kRecordFile = "task.json";
    static constexpr const char *kWorkspaceFolder = "workspace";
    static constexpr const char *kDeliveriesFolder = "deliveries";
    // Files the deliver tool is still writing begin with this.
    static constexpr const char *kPartialPrefix = ".partial-";
    static constexpr const char *kDefaultExportsName = "oru-deliveries-out";

    // Marks a folder as left out of backups. Runs on a worker; must not throw.
    using ExcludeFromBackup = std::function<void(const QString &folder)>;

    // Starts loading root on a worker; `tasks` is empty until `loaded`.
    // Nothing is created on disk until the first save or export.
    explicit TaskStore(QString root, std::optional<QString> exports = std::nullopt, QObject *parent = nullptr);
    ~TaskStore() override;

    // "Tasks" in the application-support folder.
    static QString defaultRoot();
    // The exports folder of a root (see the top of this file).
    static QString exportsFolder(const QString &root);

    QString root() const { return m_root; }
    QString exports() const { return m_exports; }
    // The errand's folder, its workspace and its deliveries folder.
    QString folder(const QUuid &id) const;
    QString workspace(const QUuid &id) const;

    // Every errand, newest created first (equal times keep their order).
    const QList<OruTask> &tasks() const { return m_tasks; }
    std::optional<OruTask> task(const QUuid &id) const;
    // Replaces the whole list; tells observers only when it differs.
    void setTasks(QList<OruTask> tasks);

    // True once the launch load has been taken in.
    bool isLoaded() const { return m_loaded; }
    // Resumes once the launch load has been taken in (at once when it has).
    QCoro::Task<void> whenLoaded();
    // The records set aside by the launch load.
    const QList<TaskStoreNotice> &setAside() const { return m_setAside; }

    // Puts the record in the list at once (replacing in place, or inserting it
    // in creation order), then writes it on its errand's queue. Resumes with
    // true once it is on disk, or at once when it must not be written (a later
    // generation); false when writing failed, the list still holding it.
    QCoro::Task<bool> save(OruTask task);
    // Replaces the in-memory copy of a listed errand; never adds; writes nothing.
    void replaceCached(const OruTask &task);
    // Removes the errand from the list at once and its folder and exports on
    // its queue, after any save already queued.
    void deleteTask(const QUuid &id);
    // Empties the list and removes root and exports (after queued writes).
    QCoro::Task<void> wipe();

    // The delivered file of an errand: root/<ID>/deliveries/<name> when the
    // delivery's path is exactly "deliveries/<plain name>"; nullopt otherwise.
    std::optional<QString> deliveryPath(const TaskDelivery &delivery, const QUuid &taskId) const;
    // A fresh private copy (never a hard link) of the delivered file under
    // exports/<ID>/<fresh UUID>/<clean name>. Throws TaskStoreError.
    QCoro::Task<QString> exportDelivery(TaskDelivery delivery, QUuid taskId);

    // Replaces the backup marker (the default writes a CACHEDIR.TAG into
    // root, which common Linux backup tools skip, and ignores failures).
    void setExcludeFromBackup(ExcludeFromBackup exclude);

    // Blocks until every queued write and removal has run. For tests and for
    // quitting; never call it while the interface should stay responsive.
    void waitForDisk();

    // What a readable later-generation header shows as; nullopt without an
    // id, an ask or a creation date.
    static std::optional<OruTask> placeholderTask(const TaskRecordHeader &header, qint64 generation);

signals:
    void tasksChanged();
    void loadedChanged();
    // A stored record could not be read and was moved aside at load.
    void recordSetAside(const TaskStoreNotice &notice);

private:
    class Queues;
    struct LoadResult;

    void startLoad();
    void takeLoad(LoadResult result);
    void insertOrReplace(const OruTask &task);

    QString m_root;
    QString m_exports;
    QList<OruTask> m_tasks;
    QList<TaskStoreNotice> m_setAside;
    bool m_loaded = false;
    std::shared_ptr<Queues> m_queues;
};
