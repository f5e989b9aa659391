#pragma once
// The projects section's view of the external brain, over the brain's own
// entry points: statuses read from the live registry or the index on disk,
// indexing queued on the brain queue, removal that stops the folder's watcher
// and deletes its index. The brain's change notices reach the section as
// ProjectIndexEvents::indexDidChange while a ProjectIndexRelay lives.
//
// Taking a folder out of paired phones' grants belongs to the device link,
// which this build does not have: stopSharing has nothing to do yet.
// Interface thread, like ProjectIndex.
#include "oru/App/ProjectIndex.h"

#include <QMetaObject>

class ProjectIndexBrain final : public ProjectIndex
{
public:
    QCoro::Task<ProjectStatuses> status(QList<ProjectBrainConnection> connections) override;
    void refreshNow(const ProjectBrainConnection &connection) override;
    QCoro::Task<void> remove(ProjectBrainConnection connection) override;
    void stopSharing(const QString &key) override;
};

// Forwards the brain's index notices to the projects section for as long as
// it lives.
class ProjectIndexRelay
{
public:
    ProjectIndexRelay();
    ~ProjectIndexRelay();
    ProjectIndexRelay(const ProjectIndexRelay &) = delete;
    ProjectIndexRelay &operator=(const ProjectIndexRelay &) = delete;

private:
    QMetaObject::Connection m_connection;
};
