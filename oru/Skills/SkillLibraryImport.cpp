// Import and install of skills. Everything a new skill will hold is read into
// memory within fixed limits first, then written into a hidden staging folder
// inside "Skills", and finally moved under its slug by one exclusive rename:
// a skill folder is either there whole or not at all, and an existing one is
// never overwritten. Nothing is written before "Skills" is opened for the
// install, so every refusal of the reading half leaves the library as it was.
#include "oru/Skills/SkillLibrary.h"

#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Skills/SkillFolderOps.h"
#include "oru/Skills/SkillZipImport.h"
#include "oru/Skills/SkillsLog.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using Refusal = SkillLibrary::Refusal;
using SkillFolderOps::Fd;

// The most bytes an import holds, all files together.
constexpr qint64 kImportBudget = 5000000;
// The most files a picked folder may hold (its walk takes one more to tell).
constexpr qsizetype kImportFileLimit = 200;
// How old a staging folder may grow before a listing removes it: this
// machine's own, and the older form named by a UUID alone.
constexpr qint64 kOwnStagingAge = 3600;
constexpr qint64 kOlderStagingAge = 86400;

const QString &skillFileName()
{
    static const QString name = QString::fromLatin1(SkillLibrary::kSkillFileName);
    return name;
}

// What the reading half of an import produced.
struct Source
{
    QList<SkillLibrary::StagedFile> files;
    // The name to fall back on when the front matter names none.
    QString fallbackName;
};

[[noreturn]] void throwSystem(int error, const char *what)
{
    throw std::system_error(error == 0 ? EIO : error, std::generic_category(), what);
}

// At most `limit` bytes of the open file `fd`; a read error is an
// operating-system error.
QByteArray readUpTo(int fd, qint64 limit)
{
    QByteArray data;
    char buffer[65536];
    while (data.size() < limit) {
        const ssize_t got = ::read(fd, buffer, size_t(std::min<qint64>(qint64(sizeof buffer), limit - data.size())));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwSystem(errno, "cannot read the picked file");
        }
        if (got == 0)
            break;
        data.append(buffer, qsizetype(got));
    }
    return data;
}

// A slug or the name of a skill of the application is one plain name inside
// "Skills": never a path, never hidden, never a way up.
bool isSafeFolderName(const QString &name)
{
    return SkillLibrary::isPlainComponent(name) && !name.startsWith(u'.') && !name.contains(u'/')
           && !name.contains(u'\\') && !name.contains(QStringLiteral(".."));
}

// The name of a picked folder or file as the person sees it.
QString pickedName(const QString &source)
{
    return QFileInfo(QDir::cleanPath(source)).fileName();
}

// The front matter of the staged "SKILL.md", which must be a skill.
SkillFrontMatter::Parsed skillFrontMatter(const QList<SkillLibrary::StagedFile> &files)
{
    const auto found = std::find_if(files.cbegin(), files.cend(), [](const SkillLibrary::StagedFile &file) {
        return file.path == skillFileName();
    });
    if (found == files.cend() || found->data.size() > SkillLibrary::kSkillFileBudget)
        throw Refusal(Refusal::Case::notASkill);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(found->data);
    if (decoder.hasError())
        throw Refusal(Refusal::Case::notASkill);
    std::optional<SkillFrontMatter::Parsed> parsed = SkillFrontMatter::parse(text);
    if (!parsed)
        throw Refusal(Refusal::Case::notASkill);
    return std::move(*parsed);
}

} // namespace

// ---- the reading half

namespace {

// Reads the walked files of an open source folder into memory, within the
// import's byte budget.
QList<SkillLibrary::StagedFile> stageWalked(int sourceFd, const SkillLibrary::Walk &walk)
{
    QList<SkillLibrary::StagedFile> staged;
    staged.reserve(walk.files.size());
    qint64 budget = kImportBudget;
    for (const SkillLibrary::PlainFile &file : walk.files) {
        const QStringList components = SkillLibrary::pathComponents(file.path);
        SkillLibrary::PinnedRead read;
        try {
            read = SkillLibrary::pinnedRead(sourceFd, components, budget, file.path);
        } catch (const Refusal &refusal) {
            if (refusal.kind() == Refusal::Case::tooLarge)
                throw Refusal(Refusal::Case::importTooLarge);
            throw;
        }
        budget -= read.data.size();
        staged.append(SkillLibrary::StagedFile{file.path, std::move(read.data)});
    }
    return staged;
}

Source readFolderSource(const SkillLibrary &library, int fd, const QString &source)
{
    const SkillLibrary::Walk walk = library.walk(fd, SkillLibrary::kImportWalk);
    if (walk.files.size() > kImportFileLimit)
        throw Refusal(Refusal::Case::importTooLarge);
    if (walk.cut)
        throw Refusal::importCut(*walk.cut);
    if (walk.loading)
        throw Refusal(Refusal::Case::stillLoading);
    return Source{stageWalked(fd, walk), pickedName(source)};
}

// A single picked file is either the skill's "SKILL.md" itself or a zip
// archive of a skill.
Source readFileSource(int fd, const QString &source)
{
    QByteArray data = readUpTo(fd, kImportBudget + 1);
    if (data.size() > kImportBudget)
        throw Refusal(Refusal::Case::importTooLarge);
    const QString baseName = QFileInfo(pickedName(source)).completeBaseName();
    if (SkillZipImport::looksLikeZip(data)) {
        SkillZipImport::Unpacked unpacked = SkillZipImport::unpack(data);
        return Source{std::move(unpacked.files), unpacked.folderName.value_or(baseName)};
    }
    return Source{{SkillLibrary::StagedFile{skillFileName(), std::move(data)}}, baseName};
}

} // namespace

Skill SkillLibrary::importSkill(const QString &source) const
{
    Fd fd(::open(SkillFolderOps::nameBytes(source).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        throw Refusal::missing(skillFileName());

    const Source read = S_ISDIR(st.st_mode) ? readFolderSource(*this, fd.get(), source)
                                             : readFileSource(fd.get(), source);
    fd.reset();

    const SkillFrontMatter::Parsed frontMatter = skillFrontMatter(read.files);
    const QString named = frontMatter.values.value(QStringLiteral("name"));
    const QString slug = chooseSlug(named.isEmpty() ? read.fallbackName : named);
    install(read.files, slug);

    // The skill is in place from here on; a read-back that fails (the file
    // changed or vanished meanwhile) leaves it there and says the import did
    // not give a skill.
    std::optional<Skill> added;
    try {
        added = readSkill(slug);
    } catch (const std::exception &error) {
        qCWarning(SkillsLog::log()) << "A skill just added would not read back:" << error.what()
                                    << "- the import is reported as no skill";
    }
    if (!added)
        throw Refusal(Refusal::Case::notASkill);
    return std::move(*added);
}

void SkillLibrary::installBundled(const QString &name, const QString &resourceFolder) const
{
    if (!isSafeFolderName(name))
        throw Refusal::badPath(name);
    const Fd resources = SkillFolderOps::openFolderPath(resourceFolder);
    Fd source = resources ? SkillFolderOps::openFolderAt(resources.get(), name) : Fd();
    if (!source)
        throw Refusal(Refusal::Case::unreadable);
    // Whatever the bounded walk took is installed: a skill of our own that
    // outgrew the bounds still comes in, cut.
    const Walk walk = this->walk(source.get(), kBundledWalk);
    const QList<StagedFile> files = stageWalked(source.get(), walk);
    source.reset();
    const bool described = std::any_of(files.cbegin(), files.cend(),
                                       [](const StagedFile &file) { return file.path == skillFileName(); });
    if (!described)
        throw Refusal(Refusal::Case::notASkill);
    install(files, name);
}

QString SkillLibrary::chooseSlug(const QString &name) const
{
    const ItemKind skills = kind(skillsFolder());
    if (skills != ItemKind::missing && skills != ItemKind::folder)
        throw Refusal(Refusal::Case::notAFolder);
    QSet<QString> taken;
    if (skills == ItemKind::folder) {
        const QStringList names = QDir(skillsFolder()).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        taken = QSet<QString>(names.cbegin(), names.cend());
    }
    return Skill::uniqueSlug(Skill::slugFrom(name), taken);
}

// ---- the writing half

namespace {

// "Skills" inside the notes folder, made when it is not there yet and never
// taken through a link.
Fd openSkillsForInstall(const QString &memoryFolder)
{
    const Fd notes = SkillFolderOps::openFolderPath(memoryFolder);
    if (!notes)
        throw Refusal(Refusal::Case::unreadable);
    const QString skills = QString::fromLatin1(SkillLibrary::kSkillsFolderName);
    if (const int made = SkillFolderOps::makeFolderAt(notes.get(), skills); made != 0)
        throw Refusal(Refusal::Case::unreadable);
    Fd folder = SkillFolderOps::openFolderAt(notes.get(), skills);
    if (!folder) {
        if (errno == ENOTDIR || errno == ELOOP)
            throw Refusal(Refusal::Case::notAFolder);
        throw Refusal(Refusal::Case::unreadable);
    }
    return folder;
}

// Writes one staged file below the open staging folder, one component at a
// time, never through a link and never over an existing file (two staged
// files of one path fail with EEXIST).
void writeStaged(int stagingFd, const SkillLibrary::StagedFile &file)
{
    const QStringList components = SkillLibrary::pathComponents(file.path);
    Fd folder = SkillFolderOps::duplicate(stagingFd);
    if (!folder)
        throwSystem(errno, "cannot reach the staging folder");
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        if (const int made = SkillFolderOps::makeFolderAt(folder.get(), components.at(i)); made != 0)
            throwSystem(made, "cannot make a folder of the new skill");
        Fd inner = SkillFolderOps::openFolderAt(folder.get(), components.at(i));
        if (!inner)
            throwSystem(errno, "cannot open a folder of the new skill");
        folder = std::move(inner);
    }
    if (const int written = SkillFolderOps::writeNewFileAt(folder.get(), components.last(), file.data);
        written != 0)
        throwSystem(written, "cannot write a file of the new skill");
}

QString newStagingName(const QString &deviceId)
{
    return QString::fromLatin1(SkillLibrary::kStagingPrefix) + deviceId + u'-'
           + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

void SkillLibrary::install(const QList<StagedFile> &files, const QString &slug) const
{
    if (!isSafeFolderName(slug))
        throw Refusal::badPath(slug);
    const Fd skills = openSkillsForInstall(m_memoryFolder);
    const QString staging = newStagingName(m_deviceId);
    const QByteArray stagingBytes = SkillFolderOps::nameBytes(staging);
    try {
        if (const int made = SkillFolderOps::makeFolderAt(skills.get(), staging); made != 0)
            throwSystem(made, "cannot make a staging folder");
        Fd stagingFd = SkillFolderOps::openFolderAt(skills.get(), stagingBytes);
        if (!stagingFd)
            throwSystem(errno, "cannot open the staging folder");
        for (const StagedFile &file : files)
            writeStaged(stagingFd.get(), file);
        stagingFd.reset();

        // Readers and writers that coordinate on the new folder's path wait
        // for the rename; the rename itself never replaces what is there.
        const QString destination = skillsFolder() + u'/' + slug;
        MemoryFiles::coordinatedAccess(destination, MemoryFiles::Writing::replacing, [&](const QString &) {
            if (const int renamed = SkillFolderOps::renameExclusive(skills.get(), staging, slug); renamed != 0)
                throwSystem(renamed, "cannot move the new skill into place");
        });
    } catch (...) {
        qCInfo(SkillsLog::log()) << "A skill could not be installed as" << Log::masked(slug)
                                 << "- its staging folder is removed and the failure passed on";
        SkillFolderOps::removeTreeAt(skills.get(), stagingBytes);
        throw;
    }
}

// ---- leftovers of imports that never finished

namespace {

// Seconds since the item last changed, read without following a link; 0
// when that cannot be read.
qint64 ageOf(const QString &path, const QDateTime &now)
{
    struct stat st {};
    if (::lstat(SkillFolderOps::nameBytes(path).constData(), &st) != 0)
        return 0;
    const QDateTime changed = QDateTime::fromMSecsSinceEpoch(
        qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
    return changed.secsTo(now);
}

// The age past which a staging folder is left over; nothing for a name that
// is no staging folder of ours to remove (another machine's may belong to an
// import still running there).
std::optional<qint64> maximumAge(const QString &name, const QString &deviceId)
{
    const QString prefix = QString::fromLatin1(SkillLibrary::kStagingPrefix);
    if (!name.startsWith(prefix))
        return std::nullopt;
    if (name.startsWith(prefix + deviceId + u'-'))
        return kOwnStagingAge;
    if (!QUuid::fromString(QStringView(name).mid(prefix.size())).isNull())
        return kOlderStagingAge;
    return std::nullopt;
}

} // namespace

void SkillLibrary::removeStaleImports(const QDateTime &now) const noexcept
{
    try {
        if (kind(skillsFolder()) != ItemKind::folder)
            return;
        const QStringList names =
            QDir(skillsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const std::optional<qint64> limit = maximumAge(name, m_deviceId);
            const QString path = skillsFolder() + u'/' + name;
            if (!limit || ageOf(path, now) <= *limit)
                continue;
            const FileOps::Result removed = FileOps::removeRecursively(path);
            if (!removed)
                qCInfo(SkillsLog::log()) << "A left-over staging folder stays for the next listing:"
                                         << Log::masked(removed.message);
        }
    } catch (const std::exception &error) {
        qCWarning(SkillsLog::log()) << "Left-over staging folders were not looked at:" << error.what()
                                    << "- they are looked at again by the next listing";
    }
}
