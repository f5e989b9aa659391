/*
 * Links a folder as a project record in the store. A folder's bookmark is simply its cleaned
 * absolute path in UTF-8, so `bookmarkOf()` and `pathOf()` convert both ways. `link()` refuses
 * duplicates first, then folders it cannot read, and saves last; each refusal is thrown as a
 * ProjectLinkError with text for the person.
 */
#include "OruMac/App/ProjectFolders.h"

#include "OruMac/Chat/LinkedConnection.h"
#include "OruMac/Platform/Log.h"
#include "OruMac/Platform/ModelStore.h"

#include <QDir>
#include <QFileInfo>

namespace ProjectFolders {

namespace {

// Gives one spelling per path, so "/home/a/../b/" becomes "/home/b". The work is on the text
// alone: symbolic links are not resolved, and two routes to one folder count as different.
QString cleanedAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

std::string quoted(const QString &name)
{
    return (QStringLiteral("“") + name + QStringLiteral("”")).toStdString();
}

// The record that already links this folder, if any.
std::shared_ptr<LinkedConnection> alreadyLinked(const QString &path, ModelContext &context)
{
    const auto all = context.fetch(FetchDescriptor<LinkedConnection>(ModelPredicate<LinkedConnection>::all()));
    for (const auto &record : all) {
        if (cleanedAbsolute(pathOf(record->bookmark())) == path)
            return record;
    }
    return nullptr;
}

} // namespace

QByteArray bookmarkOf(const QString &folderPath)
{
    return cleanedAbsolute(folderPath).toUtf8();
}

QString pathOf(const QByteArray &bookmark)
{
    return QString::fromUtf8(bookmark);
}

std::shared_ptr<LinkedConnection> link(const QString &folderPath, ModelContext &context)
{
    const QString path = cleanedAbsolute(folderPath);
    // Checked before the folder itself, so a linked folder that has since vanished is still
    // reported as linked.
    if (const auto existing = alreadyLinked(path, context)) {
        if (existing->isProject())
            throw ProjectLinkError(quoted(existing->name())
                                   + " is already a sidebar project, so its chats read it directly. Remove the "
                                     "project first to link it for every chat.");
        throw ProjectLinkError(quoted(existing->name()) + " is already linked.");
    }
    const QFileInfo info(path);
    if (folderPath.isEmpty() || !info.isDir() || !info.isReadable())
        throw ProjectLinkError("O.ru could not keep permission to this folder. Choose it again.");

    // The root folder has no last component of its own: it is named by its path.
    const QString name = info.fileName().isEmpty() ? path : info.fileName();
    auto record = LinkedConnection::create(name, QStringLiteral("folder"), bookmarkOf(path));
    record->setIsProject(true);
    context.insert(record);
    if (!context.trySave()) {
        qCWarning(ORU_LOG_MAC("app")) << "Saving a new project failed; the record is taken out again";
        // Without this the unsaved record would stay in the context and could be written by a
        // later save.
        context.remove(record);
        throw ProjectLinkError("O.ru could not save this folder. Nothing was linked.");
    }
    return record;
}

} // namespace ProjectFolders
