// Export, import and copying notes out of the notes store.
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Platform/ZipArchive.h"
#include "oru/Platform/WriteAll.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using Case = MemoryStoreError::Case;

const QLoggingCategory &memoryStoreExportLog()
{
    return ORU_LOG_APP("memory.export");
}

[[noreturn]] void throwFileError(int error, const QString &message)
{
    throw std::system_error(error ? error : EIO, std::generic_category(), message.toStdString());
}

// A failure of reading the notes, said for an export rather than a copy.
MemoryStoreError forExport(const MemoryStoreError &error)
{
    switch (error.kind()) {
    case Case::unreadableNote:
        return MemoryStoreError::unreadableExport(error.name());
    case Case::sameNameNote:
        return MemoryStoreError::sameNameExport(error.name());
    case Case::folderUnreadable:
        return MemoryStoreError(Case::folderUnreadableExport);
    default:
        return error;
    }
}

// A name a skill file may have inside the archive: relative, "/" between
// plain components, none of them "." or "..", so that unpacking the archive
// can never write outside the folder it is unpacked into.
bool isSafeArchiveName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(u'/');
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The export folder an export file lies in, when it is one of ours: a
// folder directly inside the private temporary folder whose name carries
// the export prefix, holding the file directly.
std::optional<QString> exportFolderOf(const QString &exportFile)
{
    QString temp;
    try {
        temp = QDir(AppPaths::privateTemp()).canonicalPath();
    } catch (const std::exception &failure) {
        qCWarning(memoryStoreExportLog()) << "the private temporary folder is not usable:" << failure.what()
                         << "- leaving the export file alone";
        return std::nullopt;
    }
    const QFileInfo file(exportFile);
    if (!file.isAbsolute())
        return std::nullopt;
    const QString folder = QDir::cleanPath(file.absolutePath());
    const QFileInfo folderInfo(folder);
    if (folderInfo.isSymLink() || !folderInfo.isDir())
        return std::nullopt;
    if (QDir(folderInfo.absolutePath()).canonicalPath() != temp
        || !folderInfo.fileName().startsWith(QLatin1String(MemoryStore::kExportFolderPrefix)))
        return std::nullopt;
    return folder;
}

// Creates `destination` with `bytes`, refusing to replace anything that is
// there by then; a partly written file is removed.
void createExclusively(const QString &destination, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(destination);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throwFileError(errno, QStringLiteral("cannot create the saved export"));
    int error = FileOps::writeAll(fd, bytes);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(path.constData());
        throwFileError(error, QStringLiteral("cannot write the saved export"));
    }
}

QByteArray readExportFile(const QString &exportFile)
{
    QFile file(exportFile);
    if (!file.open(QIODevice::ReadOnly))
        throwFileError(ENOENT, QStringLiteral("cannot open the export file"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throwFileError(EIO, QStringLiteral("cannot read the export file"));
    return bytes;
}

// One chosen file made into a note, or nothing when it cannot be one. Size
// is checked before reading: a text of at most 12,000 UTF-16 units needs at
// most 36,000 UTF-8 bytes, so a larger file is never read into memory.
std::optional<MemoryNote> importedNote(const QString &chosen)
{
    const QFileInfo info(chosen);
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile() || QFileInfo(resolved).size() > MemoryFiles::kNoteByteLimit)
        return std::nullopt;
    QString text;
    try {
        text = MemoryFiles::readText(resolved);
    } catch (const std::exception &failure) {
        qCInfo(memoryStoreExportLog()) << "a chosen file could not be read:" << failure.what() << "- leaving it out";
        return std::nullopt;
    }
    if (text.size() > MemoryCatalog::kLongestText || MemoryMarkers::MemoryBlock::containsReservedMarker(text))
        return std::nullopt;
    MemoryNote note;
    note.title = MemoryTitle::cleaned(info.completeBaseName()).value_or(QStringLiteral("Note"));
    note.text = text;
    note.modified = QDateTime::currentDateTimeUtc();
    return note;
}

// The export folders this run made and has not discarded yet. The launch's
// clean-up runs beside the first views, so it spares them: an export the
// person just asked for is not a leftover.
std::mutex madeLock;
QSet<QString> madeThisRun;

bool removeFolders(bool spareThisRun)
{
    QString temp;
    try {
        temp = AppPaths::privateTemp();
    } catch (const std::exception &failure) {
        qCWarning(memoryStoreExportLog()) << "the private temporary folder is not usable:" << failure.what()
                         << "- no export folders to remove";
        return true;
    }
    QDir dir(temp);
    if (!dir.exists())
        return true;
    const QStringList names = dir.entryList({QLatin1String(MemoryStore::kExportFolderPrefix) + u'*'},
                                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool removedAll = true;
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1String(MemoryStore::kExportFolderPrefix)))
            continue;
        {
            std::lock_guard guard(madeLock);
            if (spareThisRun && madeThisRun.contains(name))
                continue;
            madeThisRun.remove(name);
        }
        if (const FileOps::Result removed = FileOps::removeRecursively(temp + u'/' + name); !removed) {
            qCWarning(memoryStoreExportLog()) << "an export folder could not be removed:" << removed.error << "- reporting it";
            removedAll = false;
        }
    }
    return removedAll;
}

} // namespace

QString MemoryStore::makeExportFolder()
{
    QString folder;
    try {
        folder = AppPaths::privateTemp() + u'/' + QLatin1String(kExportFolderPrefix)
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    } catch (const AppPathsError &failure) {
        throwFileError(failure.error(), QStringLiteral("no private temporary folder"));
    }
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0)
        throwFileError(errno, QStringLiteral("cannot make an export folder"));
    std::lock_guard guard(madeLock);
    madeThisRun.insert(QFileInfo(folder).fileName());
    return folder;
}

QString MemoryStore::withExportFolder(qint64 generation, const std::function<QString(const QString &folder)> &writer)
{
    {
        std::lock_guard guard(*location().lock);
        requireWashGeneration(generation);
    }
    const QString folder = makeExportFolder();
    try {
        return writer(folder);
    } catch (const std::exception &failure) {
        // Half an export is of no use to anyone; it goes at once rather than
        // waiting in the temporary folder for the next launch.
        qCWarning(memoryStoreExportLog()) << "writing an export failed:" << failure.what() << "- removing its folder";
        if (const FileOps::Result removed = FileOps::removeRecursively(folder); !removed)
            qCWarning(memoryStoreExportLog()) << "the failed export's folder stays until the next launch:" << removed.error;
        throw;
    }
}

QString MemoryStore::exportArchive(std::optional<qint64> generation)
{
    const qint64 captured = generation.value_or(washGeneration());

    QList<MemoryNote> notes;
    try {
        std::lock_guard guard(*location().lock);
        replayJournal();
        notes = location().readSettledNotes();
    } catch (const MemoryStoreError &error) {
        throw forExport(error);
    }

    QList<ZipArchive::Entry> entries;
    entries.reserve(notes.size());
    for (const MemoryNote &note : notes) {
        // A title read from the folder is a file name already; one that is
        // not a safe title would be a fault of the reader, and is refused
        // rather than put into the archive under a name that could escape.
        if (MemoryTitle::problem(note.title))
            throw MemoryStoreError::unreadableExport(note.title);
        entries.append({note.title + QStringLiteral(".md"), note.text.toUtf8()});
    }

    QList<ZipArchive::Entry> skillFiles;
    {
        std::lock_guard guard(*location().lock);
        const std::shared_ptr<MemorySkills> skillsPart = skills();
        skillFiles = location().withNotesFolder([&](const QString &folder) { return skillsPart->exportFiles(folder); });
    }
    for (const ZipArchive::Entry &file : skillFiles) {
        if (!isSafeArchiveName(file.name)) {
            qCWarning(memoryStoreExportLog()) << "a skill file has a name that is unsafe in an archive:" << Log::masked(file.name)
                             << "- exporting nothing";
            throw MemoryStoreError(Case::folderUnreadableExport);
        }
        entries.append(file);
    }

    const QByteArray archive = ZipArchive::make(
        entries, {QString::fromLatin1(kExportNoun), QString::fromLatin1(kExportAdvice)});

    std::lock_guard guard(*location().lock);
    return withExportFolder(captured, [&](const QString &folder) {
        const QString path = folder + u'/' + QLatin1String(kExportArchiveName);
        if (const FileOps::Result written = FileOps::writeAtomically(path, archive, 0600); !written)
            throwFileError(written.error, QStringLiteral("cannot write the export"));
        return path;
    });
}

void MemoryStore::saveExport(const QString &exportFile, const QString &destination, qint64 generation)
{
    {
        std::lock_guard guard(*location().lock);
        requireWashGeneration(generation);
        if (!exportFolderOf(exportFile))
            throwFileError(EINVAL, QStringLiteral("not an export file"));
        const QByteArray bytes = readExportFile(exportFile);
        if (MemoryFiles::presence(destination) == MemoryFiles::Presence::present) {
            // The person chose to replace what is there: the new file takes
            // its place in one step, so no moment leaves neither.
            if (const FileOps::Result written = FileOps::writeAtomically(destination, bytes); !written)
                throwFileError(written.error, QStringLiteral("cannot replace the chosen file"));
        } else {
            createExclusively(destination, bytes);
        }
    }
    discardExport(exportFile);
}

QString MemoryStore::shareNote(const MemoryNote &note, std::optional<qint64> generation)
{
    // The title becomes a file name: one that could leave the export folder
    // (a path separator, a leading dot) is refused with its problem.
    if (const auto problem = MemoryTitle::problem(note.title))
        throw MemoryStoreError::title(*problem);
    const QString title = note.title.trimmed();
    std::lock_guard guard(*location().lock);
    return withExportFolder(generation.value_or(washGeneration()), [&](const QString &folder) {
        const QString path = folder + u'/' + title + QStringLiteral(".md");
        if (const FileOps::Result written = FileOps::writeAtomically(path, note.text.toUtf8(), 0600); !written)
            throwFileError(written.error, QStringLiteral("cannot write the shared note"));
        return path;
    });
}

QHash<QString, QString> MemoryStore::importIntoFolder(const QString &folder, const QList<MemoryNote> &notes) const
{
    const MemoryLocation::IdentitySnapshot snapshot = location().identitySnapshot();
    return copyNotes(notes, folder, QString::fromLatin1(kImportSuffix), snapshot.defaults, snapshot.identity, {});
}

int MemoryStore::importFiles(const QStringList &files, std::optional<qint64> generation)
{
    const qint64 captured = generation.value_or(washGeneration());
    QList<MemoryNote> notes;
    for (const QString &chosen : files) {
        if (std::optional<MemoryNote> note = importedNote(chosen))
            notes.append(std::move(*note));
    }
    {
        std::lock_guard guard(*location().lock);
        requireWashGeneration(captured);
        location().withNotesFolder([&](const QString &folder) { importIntoFolder(folder, notes); });
    }
    bumpRevision();
    return int(notes.size());
}

int MemoryStore::copyAllNotes(const QString &destination, std::optional<qint64> generation)
{
    const qint64 captured = generation.value_or(washGeneration());
    std::lock_guard guard(*location().lock);
    replayJournal();
    const QList<MemoryNote> notes = location().readSettledNotes();

    requireWashGeneration(captured);
    const QFileInfo info(destination);
    if (!info.isAbsolute() || !info.isDir())
        throw MemoryStoreError(Case::unavailable);
    if (location().isAppStorage(destination))
        throw MemoryStoreError(Case::appOwnFolder);
    const QString identity = location().folderIdentity(destination);
    settleEarlierCopies(location().defaults, identity, destination);
    copyNotes(notes, destination, QString::fromLatin1(kLinkSuffix), location().defaults, identity, {});
    return int(notes.size());
}

bool MemoryStore::discardExport(const QString &exportFile) noexcept
{
    const std::optional<QString> folder = exportFolderOf(exportFile);
    if (!folder) {
        qCWarning(memoryStoreExportLog()) << "asked to discard a file that is not an export:" << Log::masked(exportFile)
                         << "- leaving it alone";
        return false;
    }
    if (const FileOps::Result removed = FileOps::removeRecursively(*folder); !removed) {
        qCWarning(memoryStoreExportLog()) << "an export folder could not be removed:" << removed.error
                         << "- the next launch removes it";
        return false;
    }
    std::lock_guard guard(madeLock);
    madeThisRun.remove(QFileInfo(*folder).fileName());
    return true;
}

bool MemoryStore::cleanExportLeftovers() noexcept
{
    return removeFolders(true);
}

bool MemoryStore::removeExportFolders() noexcept
{
    return removeFolders(false);
}
