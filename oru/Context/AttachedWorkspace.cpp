/*
 * Turns attached files and folders into document texts plus warning sentences about what was left
 * out. A single file goes straight to the document reader; a folder is first probed, then scanned
 * for its list of files, and each of these goes through the same reader. Failures in a folder are
 * counted and summed up after the loop, while a single file gets a sentence of its own. Nothing is
 * kept between calls.
 */
#include "oru/Context/AttachedWorkspace.h"

#include "oru/FolderWalk/FolderScan.h"
#include "oru/Platform/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace AttachedWorkspace {

namespace {

// Names listed in one sentence about names that are not text; the rest are
// counted.
constexpr qsizetype kNamesListed = 5;

QString quoted(const QString &name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

QString cutSentence(const QString &name, qint64 bytes)
{
    // sizeText divides down to whole units, so 4194304 bytes reads as "4 MB".
    return name + QStringLiteral(" was cut at ") + DocumentText::sizeText(bytes)
        + QStringLiteral(": the rest of the file was left out.");
}

QString unreadSentence(const QString &name, const DocumentText::Failure &failure)
{
    // A file turned away for what it is says why; other failures keep the
    // short sentence.
    if (failure.refused)
        return name + QStringLiteral(" could not be read: ") + failure.hint + QStringLiteral(".");
    return name + QStringLiteral(" could not be read.");
}

QString namesNotTextSentence(const QStringList &names)
{
    if (names.size() == 1)
        return quoted(names.first())
            + QStringLiteral(" was left out: its name is not valid UTF-8 text. Rename it to have it read.");
    QStringList listed;
    for (const QString &name : names.mid(0, kNamesListed))
        listed.append(quoted(name));
    QString list = listed.join(QStringLiteral(", "));
    // With 7 names, five are quoted and " and 2 more" follows; with exactly five nothing is added.
    if (names.size() > kNamesListed)
        list += QStringLiteral(" and %1 more").arg(names.size() - kNamesListed);
    return QStringLiteral("%1 items were left out because their names are not valid UTF-8 text: ").arg(names.size())
        + list + QStringLiteral(". Rename them to have them read.");
}

ReadResult readFile(const QString &path, const DocumentText::ReadLimits &limits)
{
    const QString name = QFileInfo(path).fileName();
    ReadResult result;
    const DocumentText::ReadResult read = DocumentText::read(path, kDocumentCharacters, limits);
    if (const auto *document = std::get_if<DocumentText::Doc>(&read)) {
        result.documents.append({name, document->body});
        if (document->cutAtBytes)
            result.warnings.append(cutSentence(name, *document->cutAtBytes));
    } else {
        result.warnings.append(unreadSentence(name, std::get<DocumentText::Failure>(read)));
    }
    return result;
}

// The path inside the folder as the walk spelled it: the root's own spelling
// cut off, so the source reads as the person's folder does, links included.
QString sourceInside(const QString &file, const QString &root)
{
    // Relies on file beginning with root exactly as spelled. For root "/a/docs" and file
    // "/a/docs/x/b.txt" this leaves "/x/b.txt", and the loop drops the leading slash to give
    // "x/b.txt". A root that ends in a slash gives the same result.
    QString source = file.mid(root.size());
    qsizetype slashes = 0;
    while (slashes < source.size() && source.at(slashes) == QLatin1Char('/'))
        ++slashes;
    return source.mid(slashes);
}

// Whether the folder can be opened at all: the walk gives nothing for one
// that cannot, which must not pass for an empty folder.
bool opensAsFolder(const QString &root)
{
    // O_DIRECTORY makes the open fail for anything that is not a folder, and O_NONBLOCK keeps it
    // from waiting on a pipe. The descriptor serves only as a probe and is closed again at once.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

ReadResult readFolder(const QString &root, const Cancelled &cancelled, const DocumentText::ReadLimits &limits)
{
    if (!opensAsFolder(root)) {
        const QString clean = QDir::cleanPath(root);
        // cleanPath has removed a trailing slash, which would have made the file name empty. The
        // root "/" still has none, so the path itself is shown.
        const QString name = QFileInfo(clean).fileName().isEmpty() ? clean : QFileInfo(clean).fileName();
        return ReadResult{{}, {name + QStringLiteral(" could not be read.")}};
    }
    const FolderScan::Result scan = FolderScan::scan(FolderScan::attachedFolder(root));
    ReadResult result;
    qsizetype cut = 0;
    // Distinct cut sizes: when all the cut files stopped at the same size the warning can name it,
    // otherwise it says only "cut short".
    QSet<qint64> cutAt;
    for (const QString &file : scan.documents) {
        // Asked before each read, so a file already being read is finished first. The empty result
        // also drops the documents gathered so far.
        if (cancelled && cancelled())
            return {};
        const DocumentText::ReadResult read = DocumentText::read(file, kDocumentCharacters, limits);
        if (const auto *document = std::get_if<DocumentText::Doc>(&read)) {
            result.documents.append({sourceInside(file, root), document->body});
            if (document->cutAtBytes) {
                ++cut;
                cutAt.insert(*document->cutAtBytes);
            }
        }
    }
    if (scan.truncated)
        result.warnings.append(QStringLiteral("Only the first %1 supported files were read.").arg(kFolderFileLimit));
    if (scan.oversizedCount > 0)
        result.warnings.append(QStringLiteral("%1 files over 2 MB were skipped.").arg(scan.oversizedCount));
    // Each successful read appended exactly one document, so the difference is the number of
    // failures: 10 files listed and 8 read gives 2. Files that the scan itself passed over are not
    // in this count.
    const qsizetype unread = scan.documents.size() - result.documents.size();
    if (unread > 0)
        result.warnings.append(QStringLiteral("%1 supported files could not be read.").arg(unread));
    // Only a file that grew after the walk measured it can be cut here.
    if (cut > 0) {
        const QString where = cutAt.size() == 1 ? QStringLiteral("cut at ") + DocumentText::sizeText(*cutAt.begin())
                                                : QStringLiteral("cut short");
        result.warnings.append(cut == 1 ? QStringLiteral("1 file was %1: the rest of it was left out.").arg(where)
                                        : QStringLiteral("%1 files were %2: the rest of each was left out.")
                                              .arg(cut)
                                              .arg(where));
    }
    if (!scan.namesNotText.isEmpty())
        result.warnings.append(namesNotTextSentence(scan.namesNotText));
    return result;
}

} // namespace

ReadResult read(const QString &path, bool isFolder, const Cancelled &cancelled, const DocumentText::ReadLimits &limits)
{
    // A single file is read without asking cancelled, which only the folder loop consults.
    return isFolder ? readFolder(path, cancelled, limits) : readFile(path, limits);
}

QList<ReadAttachment> readAttachments(const QList<Attachment> &attachments, const Cancelled &cancelled)
{
    QList<ReadAttachment> read;
    read.reserve(attachments.size());
    for (const Attachment &attachment : attachments) {
        Bookmark item;
        item.path = attachment.path;
        item.isFolder = attachment.isFolder;
        // Lives until the end of this loop step, so access to the item spans the whole read and
        // ends before the next attachment starts.
        const Bookmark::Access access(item);
        // One entry is added per attachment even when a folder was cancelled or unreadable, so
        // results line up with the input by position.
        read.append({attachment.name, attachment.isFolder, AttachedWorkspace::read(attachment.path, attachment.isFolder, cancelled)});
    }
    return read;
}

} // namespace AttachedWorkspace
