/*
 * Reads attached files and folders into text documents plus warnings for the person.
 * readAttachments() goes through the attachments in order and calls read(), which treats a path as
 * one file or as a folder to scan; both ways take their text from bodyOf(). A file that cannot be
 * read becomes a warning, not an error.
 */
#include "OruMac/Context/AttachedWorkspace.h"

#include "OruMac/Context/DocumentReader.h"
#include "OruMac/Context/FolderScan.h"
#include "OruMac/Platform/Bookmark.h"

#include <QFileInfo>

#include <variant>

namespace AttachedWorkspace {

namespace {

// The body is cut to kDocumentCharacters. The reader's own hint on a failure is dropped, as the
// callers word their own warnings.
std::optional<QString> bodyOf(const QString &path)
{
    auto result = DocumentText::read(path, kDocumentCharacters);
    if (auto *document = std::get_if<DocumentText::Doc>(&result))
        return std::move(document->body);
    return std::nullopt;
}

ReadResult readFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    ReadResult result;
    if (auto body = bodyOf(path))
        result.documents.append({name, std::move(*body)});
    else
        result.warnings.append(name + QStringLiteral(" could not be read."));
    return result;
}

// The path inside the folder as the walk spelled it: the root's own spelling
// cut off, so the source reads as the person's folder does, links included.
QString sourceInside(const QString &file, const QString &root)
{
    // With root "/home/b", the file "/home/b/sub/x.txt" leaves "/sub/x.txt" and then "sub/x.txt".
    // The file must begin with the root as spelled here; this is not checked.
    QString source = file.mid(root.size());
    qsizetype slashes = 0;
    while (slashes < source.size() && source.at(slashes) == QLatin1Char('/'))
        ++slashes;
    return source.mid(slashes);
}

ReadResult readFolder(const QString &root, const Cancelled &cancelled)
{
    const FolderScan::Result scan = FolderScan::scan(FolderScan::attachedFolder(root));
    ReadResult result;
    for (const QString &file : scan.documents) {
        // Asked before each file, after the scan has finished. Cancelling discards the documents
        // read so far, so the result is empty and carries no warnings.
        if (cancelled && cancelled())
            return {};
        if (auto body = bodyOf(file))
            result.documents.append({sourceInside(file, root), std::move(*body)});
    }
    if (scan.truncated)
        result.warnings.append(QStringLiteral("Only the first %1 supported files were read.").arg(kFolderFileLimit));
    if (scan.oversizedCount > 0)
        result.warnings.append(QStringLiteral("%1 files over 2 MB were skipped.").arg(scan.oversizedCount));
    // Each scanned file that gave no body is missing from the result: 10 found and 8 read makes 2
    // unread.
    const qsizetype unread = scan.documents.size() - result.documents.size();
    if (unread > 0)
        result.warnings.append(QStringLiteral("%1 supported files could not be read.").arg(unread));
    return result;
}

} // namespace

ReadResult read(const QString &path, bool isFolder, const Cancelled &cancelled)
{
    return isFolder ? readFolder(path, cancelled) : readFile(path);
}

QList<ReadAttachment> readAttachments(const QList<Attachment> &attachments, const Cancelled &cancelled)
{
    QList<ReadAttachment> read;
    read.reserve(attachments.size());
    for (const Attachment &attachment : attachments) {
        Bookmark item;
        item.path = attachment.path;
        item.isFolder = attachment.isFolder;
        // Needs its name: a temporary would be destroyed at the end of this line, before the read
        // below.
        const Bookmark::Access access(item);
        // The function is qualified because the local list `read` hides it.
        read.append({attachment.name, attachment.isFolder, AttachedWorkspace::read(attachment.path, attachment.isFolder, cancelled)});
    }
    return read;
}

} // namespace AttachedWorkspace
