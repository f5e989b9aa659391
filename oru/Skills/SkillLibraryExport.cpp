// The export of every skill file and the check before a skill folder is
// removed. Neither writes anything: the export only reads, each file inside a
// coordinated read of its own, and the check only decides whether the folder
// the person confirmed may go.
#include "oru/Skills/SkillLibrary.h"

#include "oru/Platform/Log.h"
#include "oru/Skills/SkillFolderOps.h"
#include "oru/Skills/SkillsLog.h"

namespace {

using Refusal = SkillLibrary::Refusal;
using SkillFolderOps::Fd;

// The most bytes an export carries, by the sizes the walk saw and again by
// the bytes really read.
constexpr qint64 kExportBudget = 50000000;

// The folder `name` inside the notes folder's "Skills", neither of the two
// taken through a link.
Fd openBelowNotes(const QString &memoryFolder, const QStringList &names)
{
    Fd folder = SkillFolderOps::openFolderPath(memoryFolder);
    for (const QString &name : names) {
        if (!folder)
            break;
        folder = SkillFolderOps::openFolderAt(folder.get(), name);
    }
    return folder;
}

} // namespace

QList<SkillLibrary::StagedFile> SkillLibrary::exportFiles() const
{
    if (kind(skillsFolder()) != ItemKind::folder)
        return {};
    Fd skills = openBelowNotes(m_memoryFolder, {QString::fromLatin1(kSkillsFolderName)});
    if (!skills)
        throw Refusal(Refusal::Case::unreadable);
    const Walk walked = walk(skills.get(), kExportWalk);
    skills.reset();

    if (walked.cut)
        throw Refusal::exportCut(*walked.cut);
    if (walked.loading)
        throw Refusal(Refusal::Case::stillLoading);
    qint64 seen = 0;
    for (const PlainFile &file : walked.files) {
        seen += file.size;
        if (seen > kExportBudget)
            throw Refusal(Refusal::Case::exportTooLarge);
    }

    // A file may have grown since the walk saw it: what is read is counted
    // against the same budget.
    QList<StagedFile> exported;
    exported.reserve(walked.files.size());
    qint64 budget = kExportBudget;
    const QString prefix = QString::fromLatin1(kSkillsFolderName) + u'/';
    for (const PlainFile &file : walked.files) {
        const QStringList components = file.path.split(u'/', Qt::SkipEmptyParts);
        PinnedRead read;
        try {
            read = readBelowSkills(components, budget, file.path);
        } catch (const Refusal &refusal) {
            if (refusal.kind() == Refusal::Case::tooLarge)
                throw Refusal(Refusal::Case::exportTooLarge);
            throw;
        }
        budget -= read.data.size();
        exported.append(StagedFile{prefix + file.path, std::move(read.data)});
    }
    return exported;
}

QString SkillLibrary::prepareDelete(const QString &slug, const QDateTime &confirmedModified) const
{
    // A slug that is no plain name, or a skill folder that is a link (to
    // anywhere) or no folder, is not a skill this library may remove.
    const QString folder = skillsFolder() + u'/' + slug;
    if (!Skill::isValidSlug(slug) || kind(folder) != ItemKind::folder)
        throw Refusal::notFound(slug);

    std::optional<Skill> current;
    try {
        current = readSkill(slug);
    } catch (const std::exception &error) {
        qCInfo(SkillsLog::log()) << "A skill to delete would not read:" << error.what()
                                 << "- it counts as changed, and nothing is deleted";
    }
    if (!current || current->modified != confirmedModified)
        throw Refusal(Refusal::Case::changed);

    // Only a folder that can be looked at in full, with every file here, is
    // removed: anything beyond the bounds or still downloading is left to
    // the person's own files app.
    Walk checked;
    try {
        Fd skillFolder = openBelowNotes(m_memoryFolder, {QString::fromLatin1(kSkillsFolderName), slug});
        if (!skillFolder)
            throw Refusal(Refusal::Case::unreadable);
        checked = walk(skillFolder.get(), kCheckWalk);
    } catch (const Cancelled &) {
        throw;
    } catch (const std::exception &error) {
        qCInfo(SkillsLog::log()) << "A skill to delete could not be looked through:" << error.what()
                                 << "- nothing is deleted";
        throw Refusal(Refusal::Case::unreadable);
    }
    if (checked.cut)
        throw Refusal(Refusal::Case::tooBigToDelete);
    if (checked.loading)
        throw Refusal(Refusal::Case::notDownloaded);
    return folder;
}
