/*
 * Copies the application's skills into the person's library, one at a time, and keeps a stored set
 * of slugs that have had their turn. The caller gets the source path from resourceFolder() and
 * hands it to offer(), which walks rows() in order and skips each slug already in the set. The set
 * is the only memory between runs, so it is saved before the walk and again after each slug that
 * was settled.
 */
#include "oru/Skills/BundledSkills.h"

#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillLibrary.h"
#include "oru/Skills/SkillSettings.h"
#include "oru/Skills/SkillsLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <exception>
#include <system_error>

namespace BundledSkills {

namespace {

QString offeredKey()
{
    return QString::fromLatin1(kOfferedKey);
}

// The offered set as stored: nothing when absent or not an array of strings.
std::optional<QSet<QString>> storedOffered(const UserDefaults &defaults)
{
    const std::optional<DefaultsArray> stored = defaults.arrayValue(offeredKey());
    if (!stored)
        return std::nullopt;
    QSet<QString> slugs;
    for (const DefaultsValue &member : *stored) {
        // One member that is not a string discards the whole array, and offer() then builds the
        // set afresh as if none had been stored.
        const std::optional<QString> slug = member.toString();
        if (!slug)
            return std::nullopt;
        slugs.insert(*slug);
    }
    return slugs;
}

// Written to disk after every slug, so that a program stopped halfway
// through an offer forgets at most the skill it was copying.
void writeOffered(UserDefaults &defaults, const QSet<QString> &slugs)
{
    if (!defaults.setDurably(offeredKey(), SkillSettings::sortedArray(slugs)))
        qCWarning(SkillsLog::log()) << "the offered skills could not be written to disk; they stay in the settings"
                                       " and are written with the next change";
}

QString describe(const std::exception &error)
{
    if (const auto *refusal = dynamic_cast<const SkillLibrary::Refusal *>(&error))
        return refusal->description();
    // The code's message is used alone, without the context text that what() may put in front of
    // it.
    if (const auto *system = dynamic_cast<const std::system_error *>(&error))
        return QString::fromStdString(system->code().message());
    return QString::fromUtf8(error.what());
}

} // namespace

const QList<Row> &rows()
{
    static const QList<Row> table{
        {"research-report", true}, {"meeting-prep", true},  {"weekly-review", true},  {"evidence-check", true},
        {"daily-brief", true},     {"tweet-reader", true},  {"market-quotes", false}, {"reverse-dcf", false},
        {"video-captions", false}, {"pdf-converter", true}, {"read-aloud", false},    {"contact-card", true},
        {"page-builder", true},    {"trip-map", true},      {"github", true},         {"notion", true},
        {"cloudflare-dns", true},  {"memos", true},
    };
    return table;
}

QStringList seedSet()
{
    return {QStringLiteral("research-report"), QStringLiteral("meeting-prep"), QStringLiteral("weekly-review")};
}

std::optional<QString> resourceFolder()
{
    // applicationDirPath() needs the application object; without it the path would be empty and
    // the candidate would start at the file system root.
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString candidate = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/oru/skills");
    const QFileInfo info(candidate);
    if (!info.isDir())
        return std::nullopt;
    // Resolves links and the "..": a program in /opt/oru/bin yields /opt/oru/share/oru/skills when
    // no links are involved.
    return info.canonicalFilePath();
}

void offer(const SkillLibrary &library, const QString &resourceFolder, UserDefaults *defaults)
{
    if (!defaults)
        return;
    // A "Skills" that is a file, a link or anything but a folder is the
    // person's business: nothing is read or written.
    const SkillLibrary::ItemKind skillsKind = SkillLibrary::kind(library.skillsFolder());
    if (skillsKind != SkillLibrary::ItemKind::folder && skillsKind != SkillLibrary::ItemKind::missing)
        return;

    QSet<QString> offered;
    if (const std::optional<QSet<QString>> stored = storedOffered(*defaults)) {
        offered = *stored;
    } else {
        // With an existing folder the three seeds count as offered and fifteen rows remain; with
        // no folder the set stays empty and all eighteen are offered.
        if (skillsKind == SkillLibrary::ItemKind::folder) {
            const QStringList seeds = seedSet();
            offered = QSet<QString>(seeds.cbegin(), seeds.cend());
        }
        // Saved before the first copy, because copying creates the folder. If a first run stopped
        // after one skill with nothing stored, the next would find a folder, take the seed branch
        // and pass over seeds that were never copied.
        writeOffered(*defaults, offered);
    }

    const SkillSettings settings(defaults);
    for (const Row &row : rows()) {
        const QString slug = QString::fromLatin1(row.slug);
        if (offered.contains(slug))
            continue;
        // Anything already under that name, of whatever kind, is the
        // person's own and stays untouched; the slug counts as offered.
        if (SkillLibrary::kind(library.skillsFolder() + u'/' + slug) == SkillLibrary::ItemKind::missing) {
            // Switched off before the copy, so that the skill is not on disk and still enabled in
            // between. The lock is released before the copying starts.
            if (!row.onAtArrival) {
                const std::lock_guard guard(SkillSettings::lock());
                settings.setEnabled(false, slug);
            }
            try {
                library.installBundled(slug, resourceFolder);
            } catch (const std::exception &error) {
                qCCritical(SkillsLog::log()).noquote()
                    << QStringLiteral("A bundled skill would not copy: %1").arg(describe(error))
                    << "- offering it again next time";
                // Skips the insert below, so the slug stays out of the set and the remaining rows
                // still get their turn.
                continue;
            }
        }
        // Reached after a copy and also when the name was already taken. If a run stops between
        // copy and save, the next one finds the folder there and only records the slug.
        offered.insert(slug);
        writeOffered(*defaults, offered);
    }
}

} // namespace BundledSkills
