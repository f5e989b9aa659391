/*
 * Derives the key and fields that stand for a project folder, words its status line, and gives
 * ProjectIndex the do-nothing behaviour it has until another implementation is installed, along
 * with the one events object that listeners connect to.
 */
#include "oru/App/ProjectIndex.h"

#include "oru/Chat/LinkedConnection.h"

#include <QCryptographicHash>

ProjectBrainConnection ProjectBrainConnection::of(const LinkedConnection &project)
{
    const QByteArray bookmark = project.bookmark();
    // The key depends on the bookmark bytes alone, so a changed name keeps it and changed bytes
    // give another; the 32-byte digest becomes 64 hexadecimal digits.
    return {QString::fromLatin1(QCryptographicHash::hash(bookmark, QCryptographicHash::Sha256).toHex()),
            project.name(), bookmark};
}

QString projectStatusLine(const std::optional<ProjectIndexStatus> &status)
{
    if (!status)
        return QStringLiteral("Preparing index…");
    const QString count = QString::number(status->documentCount);
    switch (status->phase) {
    case ProjectIndexStatus::Phase::waiting:
        return QStringLiteral("Waiting to index");
    case ProjectIndexStatus::Phase::indexing:
        return QStringLiteral("Indexing ") + count + QStringLiteral(" files…");
    case ProjectIndexStatus::Phase::ready:
        return QStringLiteral("Ready · ") + count + QStringLiteral(" files");
    case ProjectIndexStatus::Phase::unavailable:
        // A message replaces the fixed wording whenever it is set, even when it is empty.
        return status->message.value_or(QStringLiteral("Folder permission needed"));
    case ProjectIndexStatus::Phase::failed:
        return status->message.value_or(QStringLiteral("Index needs attention"));
    }
    // Reached only by a value outside the enumeration, since each phase returns above.
    return QStringLiteral("Index needs attention");
}

QCoro::Task<ProjectStatuses> ProjectIndex::status(QList<ProjectBrainConnection>)
{
    co_return ProjectStatuses{};
}

void ProjectIndex::refreshNow(const ProjectBrainConnection &) {}

QCoro::Task<void> ProjectIndex::remove(ProjectBrainConnection)
{
    co_return;
}

void ProjectIndex::stopSharing(const QString &) {}

ProjectIndexEvents &ProjectIndexEvents::shared()
{
    static ProjectIndexEvents events;
    return events;
}
