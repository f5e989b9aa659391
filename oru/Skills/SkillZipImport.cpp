#include "oru/Skills/SkillZipImport.h"

#include "oru/Platform/Log.h"
#include "oru/Platform/ZipReader.h"
#include "oru/Skills/SkillsLog.h"

#include <QSet>

#include <algorithm>

namespace SkillZipImport {

namespace {

using Refusal = SkillLibrary::Refusal;

// Folders of resource forks that archivers on the Mac add beside the files.
const QString kResourceForkFolder = QStringLiteral("__MACOSX");
// How many enclosing folders are looked through for the skill.
constexpr int kMaxEnclosingFolders = 2;

struct Member
{
    QStringList components;
    MiniZip::Entry entry;
    bool folder = false;
};

// What the archive holds once every name has been vetted.
struct Survey
{
    QList<Member> members;
    std::optional<QString> badName;
};

bool isHidden(const QStringList &components)
{
    if (!components.isEmpty() && components.first() == kResourceForkFolder)
        return true;
    return std::any_of(components.cbegin(), components.cend(),
                       [](const QString &component) { return component.startsWith(u'.'); });
}

// The components of a member's name; nothing for a name that could leave the
// skill's folder. The same rule as every relative path of a skill, and a
// drive prefix some archivers write ("C:") is no plain name either.
std::optional<QStringList> componentsOf(const QString &name)
{
    try {
        QStringList components = SkillLibrary::pathComponents(name);
        if (components.first().size() == 2 && components.first().at(1) == u':')
            return std::nullopt;
        return components;
    } catch (const Refusal &) {
        return std::nullopt;
    }
}

Survey survey(const MiniZip &zip)
{
    Survey result;
    QSet<QString> seen;
    for (const MiniZip::Entry &entry : zip.entries()) {
        const std::optional<QStringList> components = componentsOf(entry.name);
        if (!components) {
            if (!result.badName)
                result.badName = entry.name;
            continue;
        }
        // Two members that would land on one file: the archive is not a
        // plain copy of a folder, and taking either would be a guess.
        const QString joined = components->join(u'/');
        if (seen.contains(joined) && !entry.name.endsWith(u'/')) {
            if (!result.badName)
                result.badName = entry.name;
            continue;
        }
        seen.insert(joined);
        if (isHidden(*components))
            continue;
        if (entry.isSymbolicLink() || entry.isSpecial()) {
            qCInfo(SkillsLog::log()) << "A zip member that is no plain file was left out:"
                                     << Log::masked(entry.name);
            continue;
        }
        result.members.append(Member{*components, entry, entry.name.endsWith(u'/')});
    }
    return result;
}

// Looks through enclosing folders until "SKILL.md" is at the top; returns
// the name of the innermost folder looked through.
std::optional<QString> unwrap(QList<Member> &members)
{
    std::optional<QString> folderName;
    const QString skillFile = QString::fromLatin1(SkillLibrary::kSkillFileName);
    for (int level = 0; level < kMaxEnclosingFolders; ++level) {
        const bool atTop = std::any_of(members.cbegin(), members.cend(), [&](const Member &member) {
            return !member.folder && member.components == QStringList{skillFile};
        });
        if (atTop || members.isEmpty())
            break;
        const QString first = members.first().components.first();
        const bool enclosed = std::all_of(members.cbegin(), members.cend(), [&](const Member &member) {
            return member.components.first() == first && (member.folder || member.components.size() > 1);
        });
        if (!enclosed)
            break;
        QList<Member> inner;
        for (Member &member : members) {
            member.components.removeFirst();
            if (!member.components.isEmpty())
                inner.append(std::move(member));
        }
        members = std::move(inner);
        folderName = first;
    }
    return folderName;
}

// Folder levels below the skill's folder that the member needs.
int depthOf(const Member &member)
{
    return int(member.components.size()) - (member.folder ? 0 : 1);
}

// What inflating a member can produce at most: a stored member is copied
// whatever size it declares.
qint64 greatestSize(const MiniZip::Entry &entry)
{
    return entry.method == 0 ? std::max(entry.compressedSize, entry.uncompressedSize) : entry.uncompressedSize;
}

} // namespace

bool looksLikeZip(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArrayLiteral("PK\x03\x04")) || bytes.startsWith(QByteArrayLiteral("PK\x05\x06"));
}

Unpacked unpack(const QByteArray &bytes, const Limits &limits)
{
    const std::optional<MiniZip> zip = MiniZip::open(bytes);
    if (!zip) {
        qCInfo(SkillsLog::log()) << "A picked zip archive could not be read; it is not taken as a skill";
        throw Refusal(Refusal::Case::notASkill);
    }
    if (zip->entries().size() > limits.entries)
        throw Refusal::importCut(SkillLibrary::Bound::entries);

    Survey found = survey(*zip);
    if (found.badName)
        throw Refusal::badPath(*found.badName);

    Unpacked result;
    result.folderName = unwrap(found.members);

    QList<Member> files;
    for (const Member &member : std::as_const(found.members)) {
        if (depthOf(member) > limits.depth)
            throw Refusal::importCut(SkillLibrary::Bound::depth);
        if (!member.folder)
            files.append(member);
    }
    if (files.size() > limits.files)
        throw Refusal(Refusal::Case::importTooLarge);

    // The declared sizes refuse an oversized archive before anything is
    // inflated; the bytes really produced are counted again below.
    qint64 declared = 0;
    for (const Member &member : std::as_const(files)) {
        declared += greatestSize(member.entry);
        if (declared > limits.bytes)
            throw Refusal(Refusal::Case::importTooLarge);
    }

    qint64 budget = limits.bytes;
    for (const Member &member : std::as_const(files)) {
        std::optional<QByteArray> data = zip->data(member.entry);
        if (!data) {
            qCInfo(SkillsLog::log()) << "A zip member could not be inflated; the import is refused:"
                                     << Log::masked(member.entry.name);
            throw Refusal::missing(member.entry.name);
        }
        budget -= data->size();
        if (budget < 0)
            throw Refusal(Refusal::Case::importTooLarge);
        result.files.append(SkillLibrary::StagedFile{member.components.join(u'/'), std::move(*data)});
    }
    return result;
}

} // namespace SkillZipImport
