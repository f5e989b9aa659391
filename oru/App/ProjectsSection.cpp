/*
 * Keeps the list of project folders as a model, with the index status of each and the state of the
 * error and removal dialogs. Rows come from the store through reload(), while statuses arrive
 * separately from ProjectIndex and are matched to rows by connection key, so either can change
 * without the other. Adding links the folder, reloads and then queues its indexing. Removing goes
 * through askRemove() and confirmRemove(), and deletes the index before the record. The coroutines
 * may outlive the section, so they check for it after each wait.
 */
#include "oru/App/ProjectsSection.h"

#include "oru/App/ProjectFolders.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QCoroTask>

namespace {

const QLoggingCategory &projectsSectionLog()
{
    return ORU_LOG_APP("app");
}

const QString kRemovalFailed =
    QStringLiteral("O.ru could not remove this project. Its index and folder access are unchanged.");

} // namespace

ProjectsSection::ProjectsSection(ModelContext *context, QObject *parent)
    : QAbstractListModel(parent)
    , m_context(context)
{
    // A notice only says that something changed, so the statuses of all rows are asked for again.
    connect(&ProjectIndexEvents::shared(), &ProjectIndexEvents::indexDidChange, this,
            &ProjectsSection::refreshStatusesLater);
    reload();
}

int ProjectsSection::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_projects.size());
}

QVariant ProjectsSection::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_projects.size())
        return {};
    const auto &project = *m_projects.at(index.row());
    const QString name = project.name();
    switch (role) {
    case UuidRole:
        return project.uuid().toString(QUuid::WithoutBraces);
    case NameRole:
        return name;
    case StatusLineRole:
        return statusLine(project);
    case NewChatLabelRole:
        return QStringLiteral("New chat in ") + name;
    case NewChatMenuRole:
        return QStringLiteral("New Chat in “") + name + QStringLiteral("”");
    case RemoveTooltipRole:
        return QStringLiteral("Remove ") + name;
    case RemoveLabelRole:
        return QStringLiteral("Remove project ") + name;
    default:
        return {};
    }
}

QHash<int, QByteArray> ProjectsSection::roleNames() const
{
    return {{UuidRole, "uuid"},
            {NameRole, "name"},
            {StatusLineRole, "statusLine"},
            {NewChatLabelRole, "newChatLabel"},
            {NewChatMenuRole, "newChatMenu"},
            {RemoveTooltipRole, "removeTooltip"},
            {RemoveLabelRole, "removeLabel"}};
}

void ProjectsSection::reload()
{
    QList<std::shared_ptr<LinkedConnection>> fresh;
    if (m_context) {
        fresh = m_context->fetch(FetchDescriptor<LinkedConnection>(
            LinkedConnection::Key::isProject == true, {{LinkedConnection::Key::addedAt, SortOrder::Forward}}));
    }
    // Saves of anything reload the list; rows that did not change keep their items.
    if (fresh == m_projects) {
        // The lists compare by pointer, so equal lists can still hold records whose name changed;
        // no roles are given, which makes views read every role again. An empty list has no first
        // or last row to name.
        if (!m_projects.isEmpty())
            emit dataChanged(index(0), index(int(m_projects.size()) - 1));
        return;
    }
    beginResetModel();
    m_projects = std::move(fresh);
    endResetModel();
}

std::shared_ptr<LinkedConnection> ProjectsSection::project(const QUuid &uuid) const
{
    for (const auto &p : m_projects) {
        if (p->uuid() == uuid)
            return p;
    }
    return nullptr;
}

QString ProjectsSection::statusLine(const LinkedConnection &project) const
{
    // The key is computed from the bookmark on each call, so a project whose bookmark changed
    // finds no status until the next refresh.
    const auto found = m_statuses.constFind(ProjectBrainConnection::of(project).key);
    return projectStatusLine(found == m_statuses.cend() ? std::nullopt : std::optional(*found));
}

QCoro::Task<void> ProjectsSection::refreshStatuses()
{
    // The section may be destroyed while the brain answers; the guarded pointer then reads null,
    // and no member may be touched.
    QPointer<ProjectsSection> self(this);
    QList<ProjectBrainConnection> connections;
    for (const auto &p : m_projects)
        connections.append(ProjectBrainConnection::of(*p));
    ProjectStatuses answer;
    try {
        answer = co_await ProjectIndex::shared()->status(connections);
    } catch (const std::exception &e) {
        qCWarning(projectsSectionLog()) << "Reading the project index statuses failed:" << e.what()
                            << "- the rows keep the statuses they had";
        co_return;
    }
    if (!self)
        co_return;
    // The answer replaces the whole table, so keys it lacks lose their status. Rows may have been
    // reloaded during the wait, which does no harm because the lookup is by key and not by row
    // number.
    m_statuses = std::move(answer);
    if (!m_projects.isEmpty())
        emit dataChanged(index(0), index(int(m_projects.size()) - 1), {StatusLineRole});
}

void ProjectsSection::refreshStatusesLater()
{
    // The coroutine starts at once and runs up to its first real wait; nobody needs its result,
    // and its failures are logged inside.
    QCoro::connect(refreshStatuses(), this, [] {});
}

void ProjectsSection::startChat(const QString &uuid)
{
    // Text that is no identifier parses to a null one and is ignored, as is the identifier of a
    // project no longer listed.
    const QUuid id = QUuid::fromString(uuid);
    if (!id.isNull() && project(id))
        emit newChatRequested(id);
}

void ProjectsSection::addFolders(const QList<QUrl> &folders)
{
    if (folders.isEmpty() || !m_context)
        return;
    // Only the first folder of the choice is linked; others are ignored.
    const QUrl &first = folders.first();
    if (!first.isLocalFile()) {
        setError(QStringLiteral("O.ru could not keep permission to this folder. Choose it again."));
        return;
    }
    std::shared_ptr<LinkedConnection> linked;
    try {
        linked = ProjectFolders::link(first.toLocalFile(), *m_context);
    } catch (const ProjectLinkError &e) {
        qCInfo(projectsSectionLog()) << "A project folder was not linked; the alert says why";
        setError(e.text());
        return;
    }
    // The row must exist before the statuses are asked for, because refreshStatuses() builds its
    // request from the listed projects.
    reload();
    ProjectIndex::shared()->refreshNow(ProjectBrainConnection::of(*linked));
    refreshStatusesLater();
}

void ProjectsSection::chooserFailed(const QString &description)
{
    setError(description);
}

void ProjectsSection::askRemove(const QString &uuid)
{
    const auto found = project(QUuid::fromString(uuid));
    if (!found)
        return;
    // Holding the record itself keeps the dialog's title readable even if a reload drops the row
    // while the question is open.
    m_removeAsk = found;
    emit dialogsChanged();
}

void ProjectsSection::cancelRemove()
{
    if (!m_removeAsk)
        return;
    m_removeAsk.reset();
    emit dialogsChanged();
}

QString ProjectsSection::removeTitle() const
{
    return m_removeAsk ? QStringLiteral("Remove project “") + m_removeAsk->name() + QStringLiteral("”?") : QString();
}

void ProjectsSection::confirmRemove()
{
    if (!m_removeAsk)
        return;
    // The question is cleared before the removal starts, so a second confirmation returns at the
    // check above and cannot start another removal.
    auto project = std::move(m_removeAsk);
    m_removeAsk.reset();
    emit dialogsChanged();
    // Failures are handled inside removeProject(), so removalFinished follows a failed removal as
    // well as a successful one; it means finished, not succeeded.
    QCoro::connect(removeProject(std::move(project)), this, [this] { emit removalFinished(); });
}

QCoro::Task<void> ProjectsSection::removeProject(std::shared_ptr<LinkedConnection> project)
{
    QPointer<ProjectsSection> self(this);
    // The connection and identifier are copied before the wait and serve both the clean-up and the
    // failure path.
    const ProjectBrainConnection connection = ProjectBrainConnection::of(*project);
    const QUuid projectUuid = project->uuid();
    // Holding this pointer across the wait means stopSharing() goes to the same implementation
    // that removed the index, even if another is installed meanwhile.
    auto index = ProjectIndex::shared();
    try {
        // The index goes first: if that throws, the record and its chats have not been touched
        // yet.
        co_await index->remove(connection);
    } catch (const std::exception &e) {
        qCWarning(projectsSectionLog()) << "Removing a project's index failed:" << e.what()
                            << "- the project stays and is indexed again";
        if (self)
            restoreAfterFailedRemoval(connection);
        co_return;
    }
    if (!self || !m_context)
        co_return;

    // Its chats keep their history and stop reading the folder.
    const auto chats = m_context->fetch(FetchDescriptor<Conversation>(Conversation::Key::projectId == projectUuid));
    // Clearing the chats' project and removing the record share the one save below, so a chat is
    // not saved pointing at a removed project.
    for (const auto &chat : chats)
        chat->setProjectId(std::nullopt);
    m_context->remove(project);
    if (!m_context->trySave()) {
        qCWarning(projectsSectionLog()) << "Saving a project's removal failed; the project and its chats are restored";
        // By now the index is already deleted, so the restored project needs the fresh indexing
        // that this call queues.
        restoreAfterFailedRemoval(connection);
        co_return;
    }
    reload();
    // Grants are withdrawn only once the removal is saved; a project that stays keeps its sharing.
    index->stopSharing(connection.key);
}

void ProjectsSection::restoreAfterFailedRemoval(const ProjectBrainConnection &connection)
{
    // Must come before reload(), which would otherwise read the list with the unsaved removal
    // still pending.
    if (m_context)
        m_context->rollback();
    ProjectIndex::shared()->refreshNow(connection);
    reload();
    setError(kRemovalFailed);
}

void ProjectsSection::setError(const QString &text)
{
    // An empty text still counts as an error, because m_error is then set; errorText() shows "Try
    // again." for it. Only dismissError() unsets it.
    m_error = text;
    emit dialogsChanged();
}

QString ProjectsSection::errorText() const
{
    if (!m_error)
        return {};
    return m_error->isEmpty() ? QStringLiteral("Try again.") : *m_error;
}

void ProjectsSection::dismissError()
{
    if (!m_error)
        return;
    m_error.reset();
    emit dialogsChanged();
}
