// Reading skills: one skill's SKILL.md, one file of a skill, the files of a
// skill for the sheet, and the listing for the shelf.
#include "oru/Skills/SkillLibrary.h"

#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Platform/Log.h"
#include "oru/Skills/SkillsLog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using SkillFolderOps::Fd;

namespace {

// Built once from the header's constant, so the reads, the comparisons and the refusal texts below
// all use the same name.
const QString kSkillFile = QLatin1String(SkillLibrary::kSkillFileName);

// Puts a dot before the name and the suffix after it, so the placeholder of "SKILL.md" begins with
// ".SKILL.md". listSkills looks for it where the real file is absent.
QString placeholderOf(const QString &name)
{
    return QLatin1Char('.') + name + QLatin1String(SkillLibrary::kPlaceholderSuffix);
}

// The errors that say "there is no Skills folder to read" rather than "the
// folder could not be read".
bool meansNoSkillsFolder(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// The date that listSkills sorts by, taken without opening the file. A link is not followed, so
// its own time would be used.
QDateTime modifiedAt(int folderFd, const QString &name)
{
    struct stat st {};
    // A failed stat gives a date millions of years in the past rather than an error, so the skill
    // stays a candidate and sorts behind those with real dates.
    if (::fstatat(folderFd, SkillFolderOps::nameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2, Qt::UTC);
    // Widened to 64 bits before multiplying, so the milliseconds cannot overflow a narrower time
    // type. 5 s and 250,000,000 ns give 5000 + 250 = 5250.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec) / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

// The common way to one file's bytes for readSkill and readFile. The joined path serves only the
// coordination; the file itself is reached by descriptor from the memory folder, with the Skills
// folder's name put ahead of the components.
SkillLibrary::PinnedRead SkillLibrary::readBelowSkills(const QStringList &components, qint64 budget,
                                                       const QString &pathText) const
{
    const QString url = skillsFolder() + QLatin1Char('/') + components.join(QLatin1Char('/'));
    return MemoryFiles::coordinatedRead(url, [&](const QString &) {
        // The path handed to the callback is ignored on purpose. `notes` lives until pinnedRead
        // returns, so the descriptor stays open for the whole read. A memory folder that will not
        // open counts as missing, whatever the cause.
        const Fd notes = SkillFolderOps::openFolderPath(m_memoryFolder);
        if (!notes)
            throw Refusal::missing(pathText);
        return pinnedRead(notes.get(), QStringList{QLatin1String(kSkillsFolderName)} + components, budget, pathText);
    });
}

// Has three outcomes: a skill, nothing, or a thrown failure. Callers need the last two apart,
// because listSkills calls its listing incomplete only for a throw. Exceptions other than Refusal
// pass straight through.
std::optional<Skill> SkillLibrary::readSkill(const QString &slug) const
{
    // Checked before the slug becomes a path component, so no invalid name reaches the file
    // system.
    if (!Skill::isValidSlug(slug))
        return std::nullopt;
    PinnedRead read;
    try {
        read = readBelowSkills({slug, kSkillFile}, kSkillFileBudget, slug + QLatin1Char('/') + kSkillFile);
    } catch (const Refusal &refusal) {
        if (refusal.kind() != Refusal::Case::missing)
            return std::nullopt;  // a link in the way, or too large: no skill
        // A SKILL.md that is there as a plain file but would not open is a
        // failure to report, not a skill that is absent.
        int error = 0;
        const Fd skills = openSkills(error);
        // Without a Skills folder this is an empty Fd, the test below fails and the skill counts
        // as absent. A file that appears between the read and this second look is reported as
        // unreadable.
        const Fd folder = skills ? SkillFolderOps::openFolderAt(skills.get(), slug) : Fd();
        if (folder && kindAt(folder.get(), kSkillFile) == ItemKind::file)
            throw Refusal(Refusal::Case::unreadable);
        return std::nullopt;
    }
    const std::optional<QString> text = utf8Text(read.data);
    if (!text)
        return std::nullopt;
    return Skill::parse(slug, *text, read.modified);
}

// Without a path this reads SKILL.md. The skill itself has to read first, so a file in a folder
// that yields no skill is refused as notFound even if the file is there.
QString SkillLibrary::readFile(const QString &slug, const std::optional<QString> &path) const
{
    std::optional<Skill> skill;
    try {
        skill = readSkill(slug);
    } catch (const std::exception &error) {
        // The failure ends here: `skill` stays empty and the caller gets notFound, with the real
        // reason only in the log.
        qCWarning(SkillsLog::log()) << "A skill would not read for a file read:" << error.what()
                                    << "; answering that there is no such skill";
    }
    if (!skill)
        throw Refusal::notFound(slug);

    const QString relative = path.value_or(kSkillFile);
    const QStringList components = pathComponents(relative);
    const PinnedRead read = readBelowSkills(QStringList{slug} + components, kReadFileBudget, relative);
    const std::optional<QString> text = utf8Text(read.data);
    if (!text)
        throw Refusal::notText(relative);
    // The model and the sheet read the procedure, not the example ask.
    if (components == QStringList{kSkillFile})
        return SkillFrontMatter::removingTry(*text);
    // Other files come back unaltered. That includes a SKILL.md in a subfolder, since its
    // components are more than the single name compared above.
    return *text;
}

// An invalid slug, or a name that is no folder, gives an empty walk; a folder that is there but
// will not open throws.
SkillLibrary::Walk SkillLibrary::files(const QString &slug) const
{
    if (!Skill::isValidSlug(slug))
        return {};
    int error = 0;
    const Fd skills = openSkills(error);
    // `error` is not consulted: any failure to open the Skills folder gives an empty walk, where
    // listSkills tells the causes apart.
    if (!skills || kindAt(skills.get(), slug) != ItemKind::folder)
        return {};
    const Fd folder = SkillFolderOps::openFolderAt(skills.get(), slug);
    if (!folder)
        throw Refusal(Refusal::Case::unreadable);
    Walk found = walk(folder.get(), kSheetWalk);
    // Sorted by path so that the sheet's order does not depend on the order in which the walk met
    // the files.
    std::sort(found.files.begin(), found.files.end(),
              [](const PlainFile &a, const PlainFile &b) { return inTextOrder(a.path, b.path); });
    return found;
}

namespace {

// What the first pass of listSkills keeps of a folder: enough to sort by, before any SKILL.md is
// read.
struct Candidate
{
    QString slug;
    QDateTime date;
};

} // namespace

// Works in two passes: gather the folders that hold a SKILL.md and sort them newest first, then
// read them in that order until the limit. So a listing cut short by the skill limit holds the
// most recently changed skills.
SkillLibrary::Listing SkillLibrary::listSkills() const
{
    Listing listing;
    int error = 0;
    const Fd skills = openSkills(error);
    if (!skills) {
        // No Skills folder is an ordinary empty listing; any other failure to open it is thrown,
        // so it cannot pass for an empty shelf.
        if (meansNoSkillsFolder(error))
            return listing;
        throw Refusal(Refusal::Case::unreadable);
    }

    SkillFolderOps::Entries names;
    if (!SkillFolderOps::readEntries(skills.get(), kListNameLimit, &m_cancel, names, error))
        throw Refusal(Refusal::Case::unreadable);
    // The name limit applies to raw entries, before the slug check, so stray files and hidden
    // names use it up too.
    listing.complete = !names.more;

    // Only valid slugs are candidates: hidden names, staging folders and
    // names with capitals or spaces fall out here.
    QList<Candidate> candidates;
    for (const SkillFolderOps::Entry &entry : std::as_const(names.entries)) {
        if (!Skill::isValidSlug(entry.name))
            continue;
        const Fd folder = SkillFolderOps::openFolderAt(skills.get(), entry.raw);
        if (!folder)
            continue;  // a file, or a link that is never followed
        if (kindAt(folder.get(), kSkillFile) != ItemKind::file) {
            // A folder without a plain SKILL.md is no candidate, but a placeholder in its place
            // shows that a skill is missing from the result.
            if (kindAt(folder.get(), placeholderOf(kSkillFile)) == ItemKind::file)
                listing.complete = false;
            continue;
        }
        candidates.append(Candidate{entry.name, modifiedAt(folder.get(), kSkillFile)});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        // Newest first. Equal dates fall back to the slug, so the order is the same on each call:
        // "atlas" comes before "weather".
        if (a.date != b.date)
            return a.date > b.date;
        return a.slug < b.slug;
    });

    for (const Candidate &candidate : std::as_const(candidates)) {
        m_cancel.throwIfCancelled();
        std::optional<Skill> skill;
        try {
            skill = readSkill(candidate.slug);
        } catch (const Cancelled &) {
            // Has to stand ahead of the general handler, so that a cancel ends the listing instead
            // of counting as one unreadable skill.
            throw;
        } catch (const std::exception &failure) {
            qCCritical(SkillsLog::log()) << "A SKILL.md would not read:" << failure.what()
                                         << "; the listing leaves it out and is incomplete";
            listing.complete = false;
            continue;
        }
        // Nothing to list and no failure: `complete` stays as it was.
        if (!skill)
            continue;
        // Tested only once a further skill has read. With a limit of 3, exactly three readable
        // skills leave `truncated` unset, even if candidates that yield no skill follow; a fourth
        // readable one sets it.
        if (listing.skills.size() >= kListSkillLimit) {
            listing.complete = false;
            listing.truncated = true;
            break;
        }
        try {
            const Fd folder = SkillFolderOps::openFolderAt(skills.get(), candidate.slug);
            if (!folder)
                throw Refusal(Refusal::Case::unreadable);
            const Walk check = walk(folder.get(), kCheckWalk);
            skill->downloaded = !check.loading;
            // A later skill's cut replaces an earlier one, so `cut` tells of the last walk that
            // was cut.
            if (check.cut) {
                listing.complete = false;
                listing.cut = check.cut;
            }
        } catch (const Cancelled &) {
            throw;
        } catch (const std::exception &failure) {
            qCWarning(SkillsLog::log()) << "A skill folder could not be checked:" << failure.what()
                                        << "; it is listed as not downloaded";
            // A failed check costs the skill only its downloaded mark; it is still listed, and
            // `complete` is not touched.
            skill->downloaded = false;
        }
        listing.skills.append(std::move(*skill));
    }
    return listing;
}
