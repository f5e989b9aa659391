/*
 * Decides where the link's files live and does the guarded writing and renaming there. Failures
 * are logged and come back as an empty path, false or nullopt, so callers must check the result.
 */
#include "oru/Link/LinkFiles.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QLoggingCategory &filesLog()
{
    return Log::category(Log::kAppSubsystem, "link-files");
}

} // namespace

namespace OruLinkFiles {

QString folder()
{
    // Tried anew on each call, nothing is cached, so the answer can change between calls if the
    // first folder becomes reachable or stops being so.
    try {
        return QDir(AppPaths::applicationSupport()).filePath(QString::fromLatin1(kFolderName));
    } catch (const std::exception &e) {
        qCWarning(filesLog()) << "the app's folder cannot be reached:" << e.what() << "- the link uses the private temporary folder";
    }
    // The private temporary folder stands in (0700, never the shared /tmp).
    try {
        return QDir(AppPaths::privateTemp()).filePath(QString::fromLatin1(kFolderName));
    } catch (const std::exception &e) {
        qCWarning(filesLog()) << "no private folder can be reached:" << e.what() << "- the link keeps nothing on disk";
    }
    return {};
}

QString peersFile()
{
    const QString base = folder();
    // An empty folder must stay an empty path: joined with the file name it would become a
    // relative path in the working directory.
    return base.isEmpty() ? QString() : QDir(base).filePath(QString::fromLatin1(kPeersFileName));
}

QString auditFile()
{
    const QString base = folder();
    return base.isEmpty() ? QString() : QDir(base).filePath(QString::fromLatin1(kAuditFileName));
}

bool writePrivately(const QString &path, const QByteArray &data)
{
    try {
        // The parent folder comes first, since the file is written inside it; 0700 and 0600 limit
        // both to the owner.
        AppPaths::ensurePrivateFolder(QFileInfo(path).absolutePath(), 0700);
    } catch (const std::exception &e) {
        qCWarning(filesLog()) << "the link's folder could not be made:" << e.what();
        return false;
    }
    const FileOps::Result written = FileOps::writeAtomically(path, data, 0600);
    if (!written)
        qCWarning(filesLog()) << "a link file could not be written:" << Log::masked(written.message);
    return written.ok;
}

std::optional<QString> moveAside(const QString &path, qint64 secondsSince1970)
{
    // With 1700000000, "peers.json" becomes "peers.json.corrupt-1700000000"; two calls for one
    // path within the same second build the same target.
    const QString target = path + QStringLiteral(".corrupt-") + QString::number(secondsSince1970);
    const FileOps::Result moved = FileOps::renameExclusive(path, target);
    if (!moved) {
        qCWarning(filesLog()) << "a damaged link file could not be moved aside:" << Log::masked(moved.message);
        return std::nullopt;
    }
    return target;
}

} // namespace OruLinkFiles
