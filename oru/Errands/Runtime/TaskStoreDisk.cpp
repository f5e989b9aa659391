/*
 * Does the blocking file work behind the errand store: loading records, sweeping leftovers,
 * writing, removing and exporting. The functions hold no state between calls and are given their
 * paths. Loading first peeks at a record's version, then decodes it in full, builds a placeholder
 * from its header, or leaves or moves the file when it cannot be read. Load and save failures are
 * logged and turned into empty or false results, while exportCopy throws TaskStoreError. Folder
 * scans go through open descriptors and lstat-style information, so a link is seen as a link and
 * not as its target.
 */
#include "oru/Errands/Runtime/TaskStoreDisk.h"

#include "oru/Client/TaskRecordJson.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TaskStoreDisk {

namespace {

constexpr const char *kSetAsideInfix = ".unreadable-";
constexpr const char *kBackupTag = "CACHEDIR.TAG";
// The signature that backup tools look for, followed by a line for people.
constexpr const char *kBackupTagText = "Signature: 8a477f597d28d172789f06886806bc55\n"
                                       "# O.ru keeps its errands here; backup tools that honour this tag skip the folder.\n";

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

using Fd = FileOps::UniqueFd;

// Opens a folder inside `parent` without following a link at its name.
Fd openFolderAt(int parent, const QByteArray &name)
{
    // O_NOFOLLOW guards only this last name, so a nested path is opened one level at a time, each
    // from the descriptor of the level above.
    return Fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in an open folder, with what lstat says of each; `folder` stays open.
struct Entry
{
    QByteArray name;
    struct stat info;
};

// Returns an empty list when the folder cannot be listed. An entry that vanishes between readdir
// and fstatat is left out.
QList<Entry> entriesOf(const Fd &folder)
{
    QList<Entry> entries;
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed over
    // and the caller's stays open. The two share one read position: a second listing through the
    // same descriptor would start where the first ended.
    const int fd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return entries;
    DIR *dir = ::fdopendir(fd);
    // On failure fdopendir has not taken the duplicate, so it must be closed here.
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        Entry e{name, {}};
        // Without AT_SYMLINK_NOFOLLOW a link to a folder would pass the S_ISDIR tests of the
        // callers.
        if (::fstatat(::dirfd(dir), entry->d_name, &e.info, AT_SYMLINK_NOFOLLOW) == 0)
            entries.append(e);
    }
    ::closedir(dir);
    return entries;
}

QString recordPath(const QString &folder)
{
    return folder + u'/' + QLatin1String(TaskStore::kRecordFile);
}

// Moves an unreadable record aside under a name that says so, beside the
// errand's workspace and deliveries, which stay where they are.
std::optional<TaskStoreNotice> setRecordAside(const QString &folder, const QString &reason)
{
    const QString record = recordPath(folder);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The new name is "task.json", the infix and the UTC time to the second. loadTask looks only
    // for "task.json", so the next start does not report the same record again.
    QString target = record + QLatin1String(kSetAsideInfix) + stamp;
    FileOps::Result moved = FileOps::renameExclusive(record, target);
    // A second record set aside in the same second meets a taken name. Eight characters of a fresh
    // UUID are added and the rename is tried once more, still without replacing an existing file.
    if (!moved && moved.error == EEXIST) {
        target += u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        moved = FileOps::renameExclusive(record, target);
    }
    if (!moved) {
        qCWarning(ErrandsLog::log()) << "could not set aside the unreadable record in" << Log::masked(folder) << ":"
                                     << moved.message << "- it stays in place and the errand is not listed";
        return std::nullopt;
    }
    qCWarning(ErrandsLog::log()) << "set aside an unreadable errand record in" << Log::masked(folder) << "("
                                 << reason << "); its workspace and deliveries are kept";
    return TaskStoreNotice{folder, target, reason};
}

// Changes only the copy in memory; the file keeps its content until the errand is next saved.
OruTask withDefaultCeiling(OruTask task)
{
    if (!task.ceilingMicro)
        task.ceilingMicro = OruTask::kDefaultCeilingMicro;
    return task;
}

} // namespace

// Finds the generation without decoding the rest. A "version" of 3 gives 3, a missing one gives 1,
// and true gives nullopt.
std::optional<qint64> peekVersion(const QByteArray &bytes)
{
    const auto parsed = Json::tryParse(bytes);
    // Bytes that are not JSON, or not an object, count as generation 1 on purpose: loadTask then
    // parses them again, gets the exact error and sets the record aside.
    if (!parsed || !parsed->is_object())
        return 1;
    const auto found = parsed->find("version");
    if (found == parsed->end())
        return 1;
    if (found->is_boolean())
        return std::nullopt;
    return TaskRecordJson::wholeNumber(*found);
}

Loaded loadTask(const QString &folder)
{
    QFile file(recordPath(folder));
    // An errand folder without a record is ordinary, for example after its record was set aside,
    // so this is passed over without a log line.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // A failed read says nothing about the content, so the record is not set aside; a partial read
    // would otherwise look like broken JSON.
    if (file.error() != QFileDevice::NoError) {
        qCWarning(ErrandsLog::log()) << "could not read the errand record in" << Log::masked(folder)
                                     << "- the errand is skipped and left in place";
        return {};
    }

    const auto generation = peekVersion(bytes);
    if (!generation) {
        qCWarning(ErrandsLog::log()) << "errand record in" << Log::masked(folder)
                                     << "has a version that is no whole number - skipped and left in place";
        return {};
    }

    // Takes in 0 and negative versions too. An undecodable record of these generations is moved
    // aside, while one of generation 2 or more is left in place below, where a newer program can
    // still find it.
    if (*generation < 2) {
        try {
            return {withDefaultCeiling(OruTask::fromJson(Json::parse(bytes))), std::nullopt};
        } catch (const Json::TypeError &e) {
            return {std::nullopt, setRecordAside(folder, QString::fromStdString(e.keyPath()) + QStringLiteral(": ")
                                                             + QString::fromStdString(e.detail()))};
        } catch (const Json::ParseError &e) {
            return {std::nullopt, setRecordAside(folder, QStringLiteral("not JSON (byte %1)").arg(e.byteOffset()))};
        }
    }

    // A generation of 2 or more can only come from bytes that peekVersion has already parsed, so
    // only wrong field types are caught here.
    try {
        const auto header = TaskRecordHeader::fromJson(Json::parse(bytes));
        auto placeholder = TaskStore::placeholderTask(header, *generation);
        if (!placeholder)
            qCWarning(ErrandsLog::log()) << "newer errand record in" << Log::masked(folder)
                                         << "lacks its id, ask or creation date - skipped and left in place";
        return {placeholder, std::nullopt};
    } catch (const Json::TypeError &e) {
        qCWarning(ErrandsLog::log()) << "newer errand record in" << Log::masked(folder) << "has an unreadable header ("
                                     << QString::fromStdString(e.keyPath()) << ") - skipped and left in place";
        return {};
    }
}

void sortNewestFirst(QList<OruTask> &tasks)
{
    // The comparison must stay strict, since >= would break the ordering std::stable_sort
    // requires. Creation times 10, 20a, 20b come out as 20a, 20b, 10.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const OruTask &a, const OruTask &b) { return a.createdAt > b.createdAt; });
}

LoadedAll loadAll(const QString &root)
{
    LoadedAll all;
    // The errands' folder an older version made readable to others is narrowed.
    if (const FileOps::Result narrowed = PrivateFiles::narrow(root); !narrowed)
        qCInfo(ErrandsLog::log()) << "could not make the errand folder private:" << Log::masked(narrowed.message)
                                  << "- it is read as it is";
    // The root itself may be a link, as O_NOFOLLOW is not given; only the entries inside it must
    // be real folders. A root that cannot be opened, as before the first save, gives an empty
    // result.
    Fd folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return all;
    for (const Entry &entry : entriesOf(folder)) {
        // An errand folder is a real folder: a link is not followed into
        // someone else's files and is left alone.
        if (!S_ISDIR(entry.info.st_mode))
            continue;
        const Loaded loaded = loadTask(root + u'/' + QFile::decodeName(entry.name));
        if (loaded.task)
            all.tasks.append(*loaded.task);
        if (loaded.setAside)
            all.setAside.append(*loaded.setAside);
    }
    sortNewestFirst(all.tasks);
    return all;
}

// Works in two passes: unfinished deliveries inside the listed errands, then export folders of
// errands that are not listed. Only entries owned by the current user are removed.
void sweepLeftovers(const QString &root, const QString &exports, const QList<QUuid> &ids)
{
    const uid_t me = ::geteuid();
    Fd rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QSet<QByteArray> live;
    for (const QUuid &id : ids) {
        const QByteArray idName = taskIdText(id).toLatin1();
        // Recorded before any folder is opened, so an errand whose folder cannot be opened still
        // keeps its exports in the second pass.
        live.insert(idName);
        if (!rootFd)
            continue;
        Fd errand = openFolderAt(rootFd.get(), idName);
        if (!errand)
            continue;
        Fd deliveries = openFolderAt(errand.get(), TaskStore::kDeliveriesFolder);
        if (!deliveries)
            continue;
        for (const Entry &entry : entriesOf(deliveries)) {
            // The deliver tool writes regular files under this prefix; a link
            // or a folder of that name is not ours to remove.
            if (!entry.name.startsWith(TaskStore::kPartialPrefix) || !S_ISREG(entry.info.st_mode)
                || entry.info.st_uid != me)
                continue;
            // Removal goes through the open folder, so it acts on the folder just listed even if
            // its path has since been renamed. With flags 0 it does not remove a folder.
            if (::unlinkat(deliveries.get(), entry.name.constData(), 0) != 0)
                qCInfo(ErrandsLog::log()) << "could not remove a partial delivery:" << systemError(errno)
                                          << "- a later start tries again";
        }
    }

    Fd exportsFd(::open(QFile::encodeName(exports).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!exportsFd)
        return;
    for (const Entry &entry : entriesOf(exportsFd)) {
        // Exports hold one folder per errand, named by its id; anything else
        // was not made here and stays.
        if (live.contains(entry.name) || !S_ISDIR(entry.info.st_mode) || entry.info.st_uid != me
            || !taskIdFromText(QString::fromLatin1(entry.name)))
            continue;
        const FileOps::Result removed = FileOps::removeRecursively(exports + u'/' + QString::fromLatin1(entry.name));
        if (!removed)
            qCInfo(ErrandsLog::log()) << "could not remove old exports:" << removed.message << "- a later start tries again";
    }
}

// The order matters: the root must exist before the errand's folder and the backup marker can be
// made in it. Each failure is logged and returned as false, which save() passes on to its caller.
bool writeRecord(const QString &root, const OruTask &task, const TaskStore::ExcludeFromBackup &exclude)
{
    const QString folder = root + u'/' + taskIdText(task.id);
    try {
        if (const FileOps::Result made = PrivateFiles::makeFolder(root); !made) {
            qCWarning(ErrandsLog::log()) << "could not create the errand folder" << Log::masked(root)
                                         << "- the save fails";
            return false;
        }
        AppPaths::ensurePrivateFolder(folder);
    } catch (const AppPathsError &e) {
        qCWarning(ErrandsLog::log()) << "could not prepare the folder of errand" << taskIdText(task.id) << ":"
                                     << Log::masked(QString::fromUtf8(e.what())) << "- the save fails";
        return false;
    }
    // Calling an empty std::function would throw, so an unset marker is skipped.
    if (exclude)
        exclude(root);

    QByteArray bytes;
    try {
        // The whole record is encoded in memory before the file is touched, so an encoding error
        // leaves the previous record as it was.
        bytes = Json::write(task.toJson());
    } catch (const Json::WriteError &e) {
        qCWarning(ErrandsLog::log()) << "could not encode errand" << taskIdText(task.id) << ":" << e.what()
                                     << "- the save fails";
        return false;
    }
    const FileOps::Result written = FileOps::writeAtomically(recordPath(folder), bytes, 0600);
    if (!written) {
        qCWarning(ErrandsLog::log()) << "could not write errand" << taskIdText(task.id) << ":"
                                     << Log::masked(written.message) << "- the save fails";
        return false;
    }
    return true;
}

void removeErrand(const QString &root, const QString &exports, const QUuid &id)
{
    const QString idText = taskIdText(id);
    QStringList paths{root + u'/' + idText};
    if (!exports.isEmpty())
        paths.append(exports + u'/' + idText);
    // The two removals are independent: if the errand's folder cannot be removed, its exports are
    // still tried.
    for (const QString &path : std::as_const(paths)) {
        const FileOps::Result removed = FileOps::removeRecursively(path);
        if (!removed)
            qCWarning(ErrandsLog::log()) << "could not remove the files of errand" << idText << ":"
                                         << Log::masked(removed.message) << "- a later deletion or start tries again";
    }
}

QString cleanDeliveryName(const QString &name)
{
    // Trimmed again after cleaning, which may leave spaces at the ends. The names "." and ".."
    // would point at a folder instead of a file in it, so they become "file", as an empty result
    // does.
    QString cleaned = AppPaths::cleanFileName(name.trimmed()).trimmed();
    if (cleaned.isEmpty() || cleaned == u"." || cleaned == u"..")
        return QStringLiteral("file");
    return cleaned;
}

QString exportCopy(const QString &source, const QString &name, const QString &exportsForTask)
{
    const QByteArray from = QFile::encodeName(source);
    // Read through a descriptor that never follows a link planted at the
    // source, and judge the file that was actually opened.
    Fd in(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw TaskStoreError(TaskStoreError::Kind::noSuchFile, ENOENT, QStringLiteral("No such file"));

    // A fresh folder for each export lets the same file be exported twice under the same name,
    // although O_EXCL below refuses an existing target.
    const QString folder = exportsForTask + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    try {
        // Made from the outside in, exports folder, errand folder, then this export's folder, so
        // that each level is private and not just the last.
        AppPaths::ensurePrivateFolder(QFileInfo(exportsForTask).path());
        AppPaths::ensurePrivateFolder(exportsForTask);
        AppPaths::ensurePrivateFolder(folder);
    } catch (const AppPathsError &e) {
        throw TaskStoreError(TaskStoreError::Kind::exportFailed, e.error(), QString::fromUtf8(e.what()));
    }
    // Always a copy of the bytes, never a hard link: a link would hand the
    // person's other programs the delivered file itself (and share its inode
    // across folders), where the copy belongs to the export alone.
    const QString target = folder + u'/' + cleanDeliveryName(name);
    const QByteArray to = QFile::encodeName(target);
    Fd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        throw TaskStoreError(TaskStoreError::Kind::exportFailed, errno, systemError(errno));
    // Removes the incomplete copy before throwing. The error number arrives by value, so unlink
    // cannot overwrite it through errno.
    auto fail = [&](int error) {
        ::unlink(to.constData());
        throw TaskStoreError(TaskStoreError::Kind::exportFailed, error, systemError(error));
    };
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(errno);
        ssize_t done = 0;
        // A write may take fewer bytes than asked. If 65536 were read and 40000 written, the next
        // round writes the remaining 25536 from offset 40000. A result of 0 is treated as EIO,
        // since retrying it could loop forever.
        while (done < got) {
            const ssize_t put = ::write(out.get(), buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                fail(put < 0 ? errno : EIO);
            done += put;
        }
    }
    // Some write errors are reported only at close, so the result is checked before the path is
    // returned. release() gives up ownership first, so the destructor does not close the same
    // descriptor number again.
    if (::close(out.release()) != 0)
        fail(errno);
    return target;
}

// Runs at every save with the default marker, so an existing tag is only narrowed and not
// rewritten. A failure is logged and does not fail the save.
void markExcludedFromBackup(const QString &folder)
{
    const QString tag = folder + u'/' + QLatin1String(kBackupTag);
    if (QFileInfo::exists(tag)) {
        // An older version made it readable to others, as the errands' folder.
        PrivateFiles::narrow(tag);
        return;
    }
    const FileOps::Result written = FileOps::writeAtomically(tag, QByteArray(kBackupTagText), PrivateFiles::kFileMode);
    if (!written)
        qCInfo(ErrandsLog::log()) << "could not mark the errand folder for backup tools:" << Log::masked(written.message)
                                  << "- errands may be backed up";
}

} // namespace TaskStoreDisk
