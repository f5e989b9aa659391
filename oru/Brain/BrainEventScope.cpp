/*
 * Sorts one reported path into the scope the index must act on. The path is first rejected or made
 * relative to the root, then widened to the whole folder or narrowed to one path, and last the
 * kind of thing now on disk at that path picks the answer. No state is kept between calls.
 */
#include "oru/Brain/BrainEventScope.h"

#include "oru/FolderWalk/FolderScan.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace BrainEventScope {
namespace {

using EventScope = BrainRecords::EventScope;

bool hasDotComponent(const QString &path)
{
    // Whole components are compared, so "notes/..draft" passes while "notes/../x" is caught.
    const QStringList parts = path.split(u'/');
    return parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."));
}

bool rootExists(const QString &root)
{
    return QFileInfo::exists(root);
}

} // namespace

Change scopeOfChange(const QString &relativePath, const QString &changedPath, const QStringList &repositoryPaths)
{
    if (relativePath.isEmpty())
        return WholeFolder{};
    // The added slash keeps a sibling that merely shares the prefix out: ".git" covers ".git/HEAD"
    // but not ".gitignore".
    for (const QString &internal : repositoryPaths) {
        if (relativePath == internal || relativePath.startsWith(internal + u'/'))
            return WholeFolder{};
    }
    const QString cleaned = QDir::cleanPath(changedPath);
    if (QFileInfo(cleaned).fileName() == QLatin1String(".gitignore")) {
        QStringList parts = relativePath.split(u'/', Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            parts.removeLast();
        // "docs/.gitignore" narrows to "docs"; one at the root leaves no parts, so its rules
        // concern everything.
        if (parts.isEmpty())
            return WholeFolder{};
        return Narrowed{QFileInfo(cleaned).path(), parts.join(u'/')};
    }
    return Narrowed{cleaned, relativePath};
}

EventScope eventScope(const QString &changedPath, const QString &root, const QStringList &repositoryPaths)
{
    if (hasDotComponent(changedPath))
        return EventScope::outsideTheGrant();
    const std::optional<QString> relative = FolderScan::relativeEventPath(changedPath, root);
    if (!relative)
        return EventScope::outsideTheGrant();

    const Change change = scopeOfChange(*relative, changedPath, repositoryPaths);
    // Without this check a vanished root would be taken for a folder to rescan; the later cases
    // ask the same before calling a path retired or gone.
    if (std::holds_alternative<WholeFolder>(change))
        return rootExists(root) ? EventScope::wholeGrant() : EventScope::outsideTheGrant();

    const Narrowed &narrowed = std::get<Narrowed>(change);
    const QUrl url = QUrl::fromLocalFile(narrowed.path);
    // The narrowed path is looked up, not the reported one, so a deleted ".gitignore" still yields
    // its existing folder as a directory.
    switch (FolderScan::pathKind(narrowed.relativePath, root).kind) {
    case FolderScan::NameKind::directory: return EventScope::directory(url, narrowed.relativePath);
    case FolderScan::NameKind::file: return EventScope::file(url, narrowed.relativePath);
    case FolderScan::NameKind::symbolicLink:
        return rootExists(root) ? EventScope::retired(narrowed.relativePath) : EventScope::outsideTheGrant();
    case FolderScan::NameKind::missing: break;
    }
    // A deleted folder reports its contents as gone; nothing of it is the
    // index's to follow any more.
    return rootExists(root) ? EventScope::gone(narrowed.relativePath) : EventScope::outsideTheGrant();
}

} // namespace BrainEventScope
