/*
 * Copies one file out of a source folder without following links below its root. A requested path
 * is first split into plain names; copy then walks them folder by folder through open descriptors,
 * checks the opened file, and streams it into the destination under a byte limit. Because each
 * check is made on a descriptor that is then used, swapping a name on disk in between does not
 * change what is read. Failed opens are sorted into refusals, and descriptors close themselves on
 * every way out.
 */
#include "oru/Errands/Tools/Deliver/TaskDeliveryCopy.h"

#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"

#include <QFile>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TaskDeliveryCopy {

namespace {

using Fd = FileOps::UniqueFd;

} // namespace

QStringList components(const QString &path)
{
    // These forms are judged on the raw text, since splitting at "/" would drop a leading slash
    // and make an absolute path look relative.
    if (path.startsWith(u'/') || path.startsWith(u'~') || path.contains(u'\\'))
        throw Refused(Refusal::outside);
    QStringList names;
    for (const QString &name : path.split(u'/', Qt::SkipEmptyParts)) {
        if (name != u".")
            names.append(name);
    }
    if (names.isEmpty())
        throw Refused(Refusal::outside);
    // ".." is refused and not resolved, so even "a/../b" fails. A NUL would end the C string
    // early, and the name opened would differ from the one checked. "./out//a.txt" passes as
    // "out", "a.txt".
    for (const QString &name : std::as_const(names)) {
        if (name == u".." || name.contains(QChar(0)))
            throw Refused(Refusal::outside);
    }
    return names;
}

Refusal refusalForOpenFailure(int error, int folder, const QByteArray &name)
{
    if (error == ELOOP)
        return Refusal::outside;
    // A link opened with both O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR instead of ELOOP,
    // so the entry itself is looked at. AT_SYMLINK_NOFOLLOW makes this describe the link and not
    // its target.
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Refusal::missing;
    return S_ISLNK(info.st_mode) ? Refusal::outside : Refusal::missing;
}

qint64 copy(const QStringList &names, const TaskDeliverySource &source, const QString &destination)
{
    const QStringList full = source.inside + names;
    Fd folder(::open(QFile::encodeName(source.root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw Refused(Refusal::missing);
    // Stops before the last name, which must be opened as a file. For "out/a.txt" in the sandbox
    // it opens "sandbox", "workspace" and "out".
    for (qsizetype i = 0; i + 1 < full.size(); ++i) {
        const QByteArray name = QFile::encodeName(full.at(i));
        const int next = ::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            throw Refused(refusalForOpenFailure(errno, folder.get(), name));
        // Closes the parent only now, because the refusal above still needs it to look up the
        // failed name.
        folder.reset(next);
    }
    const QByteArray last = QFile::encodeName(full.last());
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file check
    // below then refuses it.
    Fd file(::openat(folder.get(), last.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        throw Refused(refusalForOpenFailure(errno, folder.get(), last));
    folder.reset();

    struct stat info;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Refused(Refusal::missing);
    if (info.st_size > kLimit)
        throw Refused(Refusal::tooLarge);
    try {
        return copyBounded(file.get(), destination, kLimit);
    } catch (...) {
        // A half-copied file must not be taken for a delivery.
        ::unlink(QFile::encodeName(destination).constData());
        throw;
    }
}

qint64 copyBounded(int descriptor, const QString &destination, qint64 limit)
{
    // The open below has no O_CREAT, so the file has to exist by then.
    TaskFiles::createEmptyFile(destination);
    Fd out(::open(QFile::encodeName(destination).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!out)
        TaskFiles::throwFileError(errno, QStringLiteral("The delivered file could not be opened"));
    const auto buffer = std::make_unique<char[]>(size_t(kChunk));
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer.get(), size_t(kChunk));
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            TaskFiles::throwFileError(errno, QStringLiteral("The file to deliver could not be read"));
        if (got == 0)
            break;
        // Counted before writing, so the chunk that crosses the limit is never written. After 47
        // full chunks the total is 49,283,072; a 48th full one would make 50,331,648 and is
        // refused.
        total += got;
        if (total > limit)
            throw Refused(Refusal::tooLarge);
        TaskFiles::writeAll(out.get(), buffer.get(), got, QStringLiteral("The delivered file could not be written"));
    }
    return total;
}

} // namespace TaskDeliveryCopy

const TaskDeliverySource &TaskDeliverySource::sandbox()
{
    static const TaskDeliverySource source{AppPaths::applicationSupport(),
                                           {QStringLiteral("sandbox"), QStringLiteral("workspace")}};
    return source;
}
