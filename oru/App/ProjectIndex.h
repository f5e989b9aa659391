#pragma once
// What the main window's projects section needs of the external brain: the
// index status of each project folder, queuing a folder for indexing,
// removing a folder's index, and taking a folder out of the phones' grants.
//
// The program installs the brain's implementation at start
// (ProjectIndexBrain). Until then the plain instance stands in: no statuses
// (each row reads "Preparing index…"), queuing and un-sharing do nothing, and
// removing succeeds with nothing to remove. Everything is called on the interface thread; the brain's work
// runs elsewhere and resumes the caller there.
#include "oru/Platform/ServiceSlot.h"

#include <QByteArray>
#include <QObject>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class LinkedConnection;

// One project folder as the brain knows it; derived afresh, never stored.
struct ProjectBrainConnection
{
    // Lower-case hexadecimal SHA-256 of the bookmark bytes.
    QString key;
    QString name;
    QByteArray bookmark;

    static ProjectBrainConnection of(const LinkedConnection &project);
    bool operator==(const ProjectBrainConnection &) const = default;
};

struct ProjectIndexStatus
{
    enum class Phase { waiting, indexing, ready, unavailable, failed };
    Phase phase = Phase::waiting;
    int documentCount = 0;
    std::optional<QString> message;
};

using ProjectStatuses = QHash<QString, ProjectIndexStatus>;

// The one-line status under a project's name; none means no status yet.
QString projectStatusLine(const std::optional<ProjectIndexStatus> &status);

class ProjectIndex
{
public:
    virtual ~ProjectIndex() = default;
    // The statuses of these folders, keyed by connection key.
    virtual QCoro::Task<ProjectStatuses> status(QList<ProjectBrainConnection> connections);
    // Makes the folder an active brain folder and queues its indexing; returns at once.
    virtual void refreshNow(const ProjectBrainConnection &connection);
    // Stops watching the folder and deletes its index; throws when it could not.
    virtual QCoro::Task<void> remove(ProjectBrainConnection connection);
    // Takes the folder out of every paired phone's grant; failures are the brain's to log.
    virtual void stopSharing(const QString &key);

    static std::shared_ptr<ProjectIndex> shared() { return InterfaceSlot<ProjectIndex>::get(); }
    static void install(std::shared_ptr<ProjectIndex> index) { InterfaceSlot<ProjectIndex>::install(std::move(index)); }
};

// The brain's announcement that some folder's index status changed: the
// projects section asks for the statuses again.
class ProjectIndexEvents : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kNotificationName = "oru-brain-index-did-change";
    static ProjectIndexEvents &shared();

signals:
    void indexDidChange();
};
