/*
 * Reads skill files and folders through open descriptors and reports refusals as typed exceptions,
 * each with a sentence of its own. openSkills gives a descriptor to start from; pinnedRead goes
 * down from a root one component at a time, and walk lists the files below a folder within limits.
 * Both resolve a name against a folder that is already open instead of going through a full path
 * again. Reaching a walk limit is returned in the result, while bad paths, unreadable folders and
 * cancellation are thrown.
 */
#include "oru/Skills/SkillLibrary.h"

#include "oru/Skills/SkillFolderOps.h"

#include <QFile>
#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using SkillFolderOps::Fd;

// ---- Refusal

SkillLibrary::Refusal::Refusal(Case kind) : Refusal(kind, QString(), std::nullopt) {}

// The other constructor and the named makers all end here. `m_what` holds just the case name, not
// the path or slug; description() gives the full sentence.
SkillLibrary::Refusal::Refusal(Case kind, QString value, std::optional<Bound> bound)
    : m_kind(kind), m_value(std::move(value)), m_bound(bound),
      m_what(std::string("SkillLibrary::Refusal(") + caseName(kind) + ")")
{
}

SkillLibrary::Refusal SkillLibrary::Refusal::notFound(const QString &slug)
{
    return Refusal(Case::notFound, slug, std::nullopt);
}

SkillLibrary::Refusal SkillLibrary::Refusal::badPath(const QString &path)
{
    return Refusal(Case::badPath, path, std::nullopt);
}

SkillLibrary::Refusal SkillLibrary::Refusal::missing(const QString &path)
{
    return Refusal(Case::missing, path, std::nullopt);
}

SkillLibrary::Refusal SkillLibrary::Refusal::notText(const QString &path)
{
    return Refusal(Case::notText, path, std::nullopt);
}

SkillLibrary::Refusal SkillLibrary::Refusal::tooLarge(const QString &path)
{
    return Refusal(Case::tooLarge, path, std::nullopt);
}

SkillLibrary::Refusal SkillLibrary::Refusal::importCut(Bound bound)
{
    return Refusal(Case::importCut, QString(), bound);
}

SkillLibrary::Refusal SkillLibrary::Refusal::exportCut(Bound bound)
{
    return Refusal(Case::exportCut, QString(), bound);
}

namespace {

QString quoted(const QString &lead, const QString &value, const QString &tail)
{
    return lead + QLatin1Char('"') + value + QLatin1Char('"') + tail;
}

} // namespace

// The limits in these sentences are written out as text, so changing a limit means changing its
// sentence as well.
QString SkillLibrary::Refusal::description() const
{
    switch (m_kind) {
    case Case::notFound:
        return quoted(QStringLiteral("There is no skill named "), m_value,
                      QStringLiteral(". available_skills lists them."));
    case Case::badPath:
        return quoted(QString(), m_value, QStringLiteral(" is not a relative path inside the skill's folder."));
    case Case::missing:
        return quoted(QStringLiteral("There is no file "), m_value, QStringLiteral(" in this skill."));
    case Case::notText:
        return quoted(QString(), m_value, QStringLiteral(" is not a text file."));
    case Case::tooLarge:
        return quoted(QString(), m_value, QStringLiteral(" is too large to read."));
    case Case::importCut:
        // A cut without a bound counts as `files`, which shares the sentence of importTooLarge.
        switch (m_bound.value_or(Bound::files)) {
        case Bound::files:
            return Refusal(Case::importTooLarge).description();
        case Bound::entries:
            return QStringLiteral("This skill has too many files and folders. You can import at most 2,000.");
        case Bound::depth:
            return QStringLiteral(
                "This skill has folders too deep inside each other. You can import at most 4 levels.");
        }
        break;
    case Case::exportCut:
        if (m_bound == Bound::depth)
            return QStringLiteral("A skill has folders too deep inside each other. The limit is 4 levels in each "
                                  "skill. Nothing was exported.");
        return QStringLiteral(
            "The skills have too many files and folders to export. The limit is 50,000. Nothing was exported.");
    case Case::notASkill:
        return QStringLiteral("This is not a skill: SKILL.md needs front matter with a name and a description.");
    case Case::importTooLarge:
        return QStringLiteral("This skill is too large to import: at most 200 files and 5 MB.");
    case Case::exportTooLarge:
        return QStringLiteral("The skills are over 50 MB together, so nothing was exported.");
    case Case::stillLoading:
        return QStringLiteral(
            "Some of these files are still downloading, so nothing was done. Try again once they are here.");
    case Case::unreadable:
        return QStringLiteral("The skills folder could not be read.");
    case Case::changed:
        return QStringLiteral(
            "This skill changed, or Memory moved to another folder, since you asked, so nothing was deleted.");
    case Case::notDownloaded:
        return QStringLiteral("This skill is still downloading, so it was not deleted. Try again once it is here.");
    case Case::notAFolder:
        return QStringLiteral("Skills in your notes folder is not a folder, so no skill was added.");
    case Case::moved:
        return QStringLiteral("Memory moved to another folder since you picked this skill, so it was not added.");
    case Case::tooBigToDelete:
        return QStringLiteral("This skill has too many files or folders to check, so it was not deleted. Delete "
                              "its folder in your files app.");
    }
    return QStringLiteral("The skills folder could not be read.");
}

bool SkillLibrary::Refusal::operator==(const Refusal &other) const noexcept
{
    return m_kind == other.m_kind && m_value == other.m_value && m_bound == other.m_bound;
}

const char *SkillLibrary::Refusal::caseName(Case kind) noexcept
{
    switch (kind) {
    case Case::notFound: return "notFound";
    case Case::badPath: return "badPath";
    case Case::missing: return "missing";
    case Case::notText: return "notText";
    case Case::tooLarge: return "tooLarge";
    case Case::importCut: return "importCut";
    case Case::exportCut: return "exportCut";
    case Case::notASkill: return "notASkill";
    case Case::importTooLarge: return "importTooLarge";
    case Case::exportTooLarge: return "exportTooLarge";
    case Case::stillLoading: return "stillLoading";
    case Case::unreadable: return "unreadable";
    case Case::changed: return "changed";
    case Case::notDownloaded: return "notDownloaded";
    case Case::notAFolder: return "notAFolder";
    case Case::moved: return "moved";
    case Case::tooBigToDelete: return "tooBigToDelete";
    }
    return "unknown";
}

// ---- the library value

SkillLibrary::SkillLibrary(QString memoryFolder, QString deviceId, CancelToken cancel)
    : m_memoryFolder(std::move(memoryFolder)), m_deviceId(std::move(deviceId)), m_cancel(std::move(cancel))
{
}

QString SkillLibrary::skillsFolder() const
{
    return m_memoryFolder + QLatin1Char('/') + QLatin1String(kSkillsFolderName);
}

namespace {

SkillLibrary::ItemKind kindOf(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return SkillLibrary::ItemKind::file;
    if (S_ISDIR(st.st_mode))
        return SkillLibrary::ItemKind::folder;
    if (S_ISLNK(st.st_mode))
        return SkillLibrary::ItemKind::link;
    return SkillLibrary::ItemKind::other;
}

} // namespace

// Describes the item itself, so a link is reported as a link whatever it points to. A failed lstat
// of any sort, denied access included, reads as `missing`.
SkillLibrary::ItemKind SkillLibrary::kind(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return ItemKind::missing;
    return kindOf(st);
}

SkillLibrary::ItemKind SkillLibrary::kindAt(int folderFd, const QString &name)
{
    struct stat st {};
    // A negative descriptor is stopped first because AT_FDCWD is negative too, and would make the
    // call look in the process's working folder.
    if (folderFd < 0 || ::fstatat(folderFd, SkillFolderOps::nameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return ItemKind::missing;
    return kindOf(st);
}

// Opens the notes folder following links, then the skills folder inside it without following one.
// The returned descriptor stays usable after `notes` is closed on return. On failure it is empty
// and `error` holds the errno of the step that failed.
SkillFolderOps::Fd SkillLibrary::openSkills(int &error) const
{
    error = 0;
    const Fd notes = SkillFolderOps::openFolderPath(m_memoryFolder);
    if (!notes) {
        error = errno;
        return Fd();
    }
    Fd skills = SkillFolderOps::openFolderAt(notes.get(), QLatin1String(kSkillsFolderName));
    if (!skills)
        error = errno;
    return skills;
}

// Compares code points after composing, so an accented letter sorts the same whether stored as one
// character or two. Code points also put U+FF01 before U+1F600, which plain UTF-16 order would
// reverse, as the latter starts with the unit 0xD83D.
bool SkillLibrary::inTextOrder(const QString &a, const QString &b)
{
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

std::optional<QString> SkillLibrary::utf8Text(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call. ConvertInitialBom keeps a leading byte-order mark in the text as U+FEFF.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Decoding happens in this conversion to QString, so hasError() means something only
    // afterwards.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// ---- path rules

bool SkillLibrary::isPlainComponent(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(QChar(0));
}

// Splits a relative path and refuses it whole if any part breaks the rules. Empty parts are
// skipped, so `a//b/` gives `a` and `b`, while an empty path has no components and is refused. A
// `~` is refused only in front, a backslash anywhere.
QStringList SkillLibrary::pathComponents(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~')) || path.contains(QLatin1Char('\\')))
        throw Refusal::badPath(path);
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        throw Refusal::badPath(path);
    for (const QString &component : components) {
        if (!isPlainComponent(component))
            throw Refusal::badPath(path);
    }
    return components;
}

// ---- the pinned read

namespace {

QDateTime modificationTime(const struct stat &st)
{
    // Whole seconds and the nanosecond part are brought to milliseconds: 5 s and 250,000,000 ns
    // give 5250.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec) / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Why an open below the root failed: a link in the way is a bad path,
// anything else (absent, not a folder, unreachable) a missing file.
[[noreturn]] void refuseOpen(int openError, int folderFd, const QByteArray &name, const QString &pathText)
{
    if (openError == ELOOP)
        throw SkillLibrary::Refusal::badPath(pathText);
    // The open may have failed with another errno although a link is there, so the name is looked
    // at once more. This only chooses which refusal is thrown.
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw SkillLibrary::Refusal::badPath(pathText);
    throw SkillLibrary::Refusal::missing(pathText);
}

} // namespace

// Reads one regular file below `rootFd`, at most `budget` bytes. Every component but the last is
// opened as a folder without following links, then the file is opened in the last of them.
// `pathText` is used only in refusals.
SkillLibrary::PinnedRead SkillLibrary::pinnedRead(int rootFd, const QStringList &components, qint64 budget,
                                                  const QString &pathText)
{
    if (components.isEmpty())
        throw Refusal::badPath(pathText);
    // A component holding "/" would let one openat walk several folders
    // (and "..") without O_NOFOLLOW on the ones in between.
    for (const QString &component : components) {
        if (!isPlainComponent(component) || component.contains(QLatin1Char('/')))
            throw Refusal::badPath(pathText);
    }
    // Works on a duplicate, because the loop closes each folder it leaves and must not close the
    // caller's descriptor.
    Fd folder = SkillFolderOps::duplicate(rootFd);
    if (!folder)
        throw Refusal::missing(pathText);
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        const QByteArray name = SkillFolderOps::nameBytes(components.at(i));
        Fd next = SkillFolderOps::openFolderAt(folder.get(), name);
        if (!next)
            refuseOpen(errno, folder.get(), name, pathText);
        // The move closes the parent, which is possible only now that the child has been opened
        // from it.
        folder = std::move(next);
    }
    const QByteArray last = SkillFolderOps::nameBytes(components.back());
    // O_NONBLOCK: a named pipe put in a file's place must not hang the read.
    Fd file(::openat(folder.get(), last.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        refuseOpen(errno, folder.get(), last, pathText);
    folder.reset();

    struct stat st {};
    // Tests what was actually opened, not what the name means by now. Folders and pipes can be
    // opened by the call above and are turned away here.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Refusal::missing(pathText);

    // One byte more than allowed is asked for, to tell a full file from an oversized one. With a
    // budget of 10, a file of 10 bytes passes, while a longer one yields 11 and is refused.
    const qint64 want = std::max<qint64>(budget, 0) + 1;
    QByteArray data;
    // The reported size only guides the reservation; the file may grow meanwhile, so the loop
    // counts the bytes it really gets.
    data.reserve(qsizetype(std::min<qint64>(want, std::max<qint64>(st.st_size, 0) + 1)));
    char buffer[65536];
    while (data.size() < want) {
        const size_t chunk = size_t(std::min<qint64>(qint64(sizeof buffer), want - data.size()));
        const ssize_t n = ::read(file.get(), buffer, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "read of a skill file");
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    if (data.size() > budget)
        throw Refusal::tooLarge(pathText);
    // The time was taken before the read, so a write during the read is not reflected in it.
    return PinnedRead{data, modificationTime(st)};
}

// ---- the bounded walk

namespace {

// Collects the files below one folder, depth first. Totals are shared by all levels of the
// recursion, so the limits on files and entries hold for the whole tree, not for each folder. One
// object serves one run, since run() moves the result out.
class Walker
{
public:
    Walker(const SkillLibrary::WalkLimits &limits, const CancelToken &cancel) : m_limits(limits), m_cancel(cancel) {}

    SkillLibrary::Walk run(int fd)
    {
        visit(fd, QString(), 0);
        return std::move(m_walk);
    }

private:
    bool limited(qsizetype limit) const { return limit >= 0; }

    // False when the whole walk stops here.
    bool visit(int fd, const QString &prefix, int depth)
    {
        m_cancel.throwIfCancelled();
        SkillFolderOps::Entries entries;
        int error = 0;
        // What is left of the limit after the folders already read. With a limit of 10 and 8 seen,
        // a folder of 3 names gives 2 and then sets `more`. The floor of 0 matters because -1
        // would mean no limit.
        const qsizetype left = limited(m_limits.entries) ? std::max<qsizetype>(m_limits.entries - m_seen, 0)
                                                         : SkillFolderOps::kNoLimit;
        if (!SkillFolderOps::readEntries(fd, left, &m_cancel, entries, error))
            throw SkillLibrary::Refusal(SkillLibrary::Refusal::Case::unreadable);
        m_seen += entries.entries.size();
        if (entries.more) {
            // None of this folder's names are taken, but files found earlier stay in the result.
            m_walk.cut = SkillLibrary::Bound::entries;
            return false;
        }
        // Sorting before the visit makes the file order, and the item at which a limit strikes,
        // independent of the order the system lists names in.
        std::sort(entries.entries.begin(), entries.entries.end(),
                  [](const SkillFolderOps::Entry &a, const SkillFolderOps::Entry &b) { return SkillLibrary::inTextOrder(a.name, b.name); });

        for (const SkillFolderOps::Entry &entry : std::as_const(entries.entries)) {
            m_cancel.throwIfCancelled();
            // Hidden names are neither listed nor entered, though they have already counted
            // towards the entry limit. One with the placeholder suffix marks the walk as still
            // loading.
            if (entry.name.startsWith(QLatin1Char('.'))) {
                if (entry.name.endsWith(QLatin1String(SkillLibrary::kPlaceholderSuffix)))
                    m_walk.loading = true;
                continue;
            }
            struct stat st {};
            // Uses the stored bytes, because `name` may hold replacement characters that match no
            // item on disk. An item that vanished since the listing makes the whole walk
            // unreadable.
            if (::fstatat(fd, entry.raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                throw SkillLibrary::Refusal(SkillLibrary::Refusal::Case::unreadable);
            if (S_ISREG(st.st_mode)) {
                if (limited(m_limits.files) && m_walk.files.size() >= m_limits.files) {
                    m_walk.cut = SkillLibrary::Bound::files;
                    return false;
                }
                m_walk.files.append(SkillLibrary::PlainFile{prefix + entry.name, qint64(st.st_size)});
            } else if (S_ISDIR(st.st_mode)) {
                // The starting folder has depth 0. With a limit of 1, `a/` is entered but a folder
                // `a/b/` cuts the walk, even when it is empty.
                if (depth >= m_limits.depth) {
                    m_walk.cut = SkillLibrary::Bound::depth;
                    return false;
                }
                // Should the folder have been replaced by a link since the check above, this open
                // fails and the walk is refused.
                const Fd child = SkillFolderOps::openFolderAt(fd, entry.raw);
                if (!child)
                    throw SkillLibrary::Refusal(SkillLibrary::Refusal::Case::unreadable);
                if (!visit(child.get(), prefix + entry.name + QLatin1Char('/'), depth + 1))
                    return false;
            }
            // Links, devices, pipes and sockets are never followed or taken.
        }
        return true;
    }

    SkillLibrary::WalkLimits m_limits;
    const CancelToken &m_cancel;
    SkillLibrary::Walk m_walk;
    qsizetype m_seen = 0;
};

} // namespace

// A caller has to look at `cut` before treating the list as complete: a walk that hit a limit
// returns normally with what it had gathered.
SkillLibrary::Walk SkillLibrary::walk(int folderFd, const WalkLimits &limits) const
{
    return Walker(limits, m_cancel).run(folderFd);
}
