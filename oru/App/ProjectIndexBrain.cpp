/*
 * Translates between the projects section's types and the brain's, and forwards status, refresh
 * and removal calls to the brain. A connection goes out through brainConnectionOf and a status
 * comes back through phaseOf and projectStatusOf, while the keys pass through untouched. The relay
 * works apart from these calls: it joins the brain's change signal to the section's for its own
 * lifetime.
 */
#include "oru/App/ProjectIndexBrain.h"

#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainNotifications.h"
#include "oru/Brain/BrainRemoval.h"

#include <algorithm>
#include <limits>

namespace {

BrainConnection brainConnectionOf(const ProjectBrainConnection &project)
{
    // The brain derives the key from the same bookmark bytes the section does.
    return BrainConnection(project.name, project.bookmark);
}

ProjectIndexStatus::Phase phaseOf(BrainIndexStatus::Phase phase)
{
    using Brain = BrainIndexStatus::Phase;
    using Project = ProjectIndexStatus::Phase;
    switch (phase) {
    case Brain::waiting:
        return Project::waiting;
    case Brain::indexing:
        return Project::indexing;
    case Brain::ready:
        return Project::ready;
    case Brain::unavailable:
        return Project::unavailable;
    case Brain::failed:
        return Project::failed;
    }
    // A value outside the enumeration shows as failed rather than as ready.
    return Project::failed;
}

ProjectIndexStatus projectStatusOf(const BrainIndexStatus &status)
{
    ProjectIndexStatus project;
    project.phase = phaseOf(status.phase);
    // A count past what a row can show is still "very many files".
    project.documentCount = int(std::min<qint64>(status.documentCount, std::numeric_limits<int>::max()));
    project.message = status.message;
    return project;
}

} // namespace

QCoro::Task<ProjectStatuses> ProjectIndexBrain::status(QList<ProjectBrainConnection> connections)
{
    QList<BrainConnection> brainConnections;
    brainConnections.reserve(connections.size());
    for (const ProjectBrainConnection &project : std::as_const(connections))
        brainConnections.append(brainConnectionOf(project));
    const QHash<QString, BrainIndexStatus> statuses = co_await BrainEntryPoints::status(std::move(brainConnections));
    ProjectStatuses answer;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        answer.insert(it.key(), projectStatusOf(it.value()));
    co_return answer;
}

void ProjectIndexBrain::refreshNow(const ProjectBrainConnection &connection)
{
    BrainEntryPoints::refreshNow(brainConnectionOf(connection));
}

QCoro::Task<void> ProjectIndexBrain::remove(ProjectBrainConnection connection)
{
    // Nothing is caught here, so a failed removal reaches the awaiting caller as an exception,
    // which is how ProjectsSection::removeProject learns that the project must stay.
    co_await BrainRemoval::remove(brainConnectionOf(connection));
}

void ProjectIndexBrain::stopSharing(const QString &)
{
    // No paired phone can hold a grant in a build without the device link.
}

ProjectIndexRelay::ProjectIndexRelay()
    : m_connection(QObject::connect(&BrainIndexNotifier::shared(), &BrainIndexNotifier::indexDidChange,
                                    &ProjectIndexEvents::shared(), &ProjectIndexEvents::indexDidChange))
{
}

ProjectIndexRelay::~ProjectIndexRelay()
{
    // Both ends are shared objects, not parts of the relay, so the connection would outlast it; a
    // later relay would then add a second one and each notice would arrive twice.
    QObject::disconnect(m_connection);
}
