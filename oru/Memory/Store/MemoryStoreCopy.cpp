// Copying notes into a folder that may already hold them. Linking, unlinking,
// copying all notes out and importing all end here, and the same copy may run
// again after an interruption, so it is idempotent: a note whose text is
// already in the destination, under its own title or under the suffixed title
// an earlier copy gave it, is not written again. Nothing of the destination
// is ever overwritten: every file is created through the journaled new-file
// write, which only ever renames onto a free name.
#include "oru/Memory/Store/CollisionTitles.h"
#include "oru/Memory/Store/MemoryCatalog.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/Log.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

using Case = MemoryStoreError::Case;

const QLoggingCategory &memoryStoreCopyLog()
{
    return ORU_LOG_APP("memory.copy");
}

// How often one note may find its chosen name taken before the copy gives up:
// every refusal takes one more name, so only a folder filling up faster than
// we pick names gets there.
constexpr int kWriteAttempts = 10000;

// Texts compare as a person reads them: two byte forms of the same
// characters (composed or decomposed accents) are the same text.
bool sameText(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The text of a file through a coordinated read; nothing when it cannot be read.
std::optional<QString> readOrNothing(const QString &path)
{
    try {
        return MemoryFiles::coordinatedRead(path, [](const QString &file) { return MemoryFiles::readText(file); });
    } catch (const std::exception &failure) {
        qCInfo(memoryStoreCopyLog()) << "reading a file of the folder failed:" << failure.what() << "- treating it as no match";
        return std::nullopt;
    }
}

// A note the copy can write as a file of its own: a title that names a file
// directly inside the destination and a text the store would accept. Checked
// for every note before anything is written, so bad input changes nothing.
MemoryNote checkedNote(const MemoryNote &note)
{
    if (const auto problem = MemoryTitle::problem(note.title))
        throw MemoryStoreError::title(*problem);
    if (note.text.size() > MemoryCatalog::kLongestText)
        throw MemoryStoreError(Case::tooLong);
    if (MemoryMarkers::MemoryBlock::containsReservedMarker(note.text))
        throw MemoryStoreError(Case::reservedMarker);
    MemoryNote checked = note;
    // A file name with white space at either end is no note name.
    checked.title = note.title.trimmed();
    return checked;
}

// Finds, for each note, a destination file that already holds its text.
class Matching
{
public:
    explicit Matching(QList<MemoryFiles::Entry> candidates) : m_candidates(std::move(candidates)) {}

    // Marks which notes are already there: first under their own title, then
    // under a suffixed title of an earlier copy. Each file matches one note.
    QList<bool> matched(const QList<MemoryNote> &notes)
    {
        QList<bool> found(notes.size(), false);
        for (const bool variants : {false, true}) {
            for (qsizetype i = 0; i < notes.size(); ++i) {
                if (!found[i])
                    found[i] = claim(notes[i], variants);
            }
        }
        return found;
    }

private:
    bool claim(const MemoryNote &note, bool variants)
    {
        const QString key = MemoryTitle::key(note.title);
        const qint64 bytes = note.text.toUtf8().size();
        for (qsizetype i = 0; i < m_candidates.size(); ++i) {
            if (m_claimed.contains(i))
                continue;
            const MemoryFiles::Entry &entry = m_candidates[i];
            const bool sameTitle = MemoryTitle::key(entry.title) == key;
            const bool fits = variants ? !sameTitle && isCollisionVariant(entry.title, note.title) : sameTitle;
            // The size test comes first so texts are read only for files that
            // could hold the note.
            if (!fits || entry.size != bytes)
                continue;
            const std::optional<QString> text = readOrNothing(entry.path);
            if (!text || !sameText(*text, note.text))
                continue;
            m_claimed.insert(i);
            return true;
        }
        return false;
    }

    QList<MemoryFiles::Entry> m_candidates;
    QSet<qsizetype> m_claimed;
};

// A copied note was not edited by being copied: its file keeps the date it
// was last changed, which the lists show and sort by. A date that cannot be
// set only costs that.
void keepEditedDate(const QString &path, const QDateTime &modified)
{
    if (!modified.isValid())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) || !file.setFileTime(modified, QFileDevice::FileModificationTime))
        qCInfo(memoryStoreCopyLog()) << "a copied note keeps the copy's date:" << file.errorString();
}

// Writes one note under the first free name, taking names as it tries them.
// Returns the created file's path.
QString writeUnderFreeName(const MemoryNote &note, const QString &destination, const QString &suffix,
                           const MemoryJournal &journal, QSet<QString> &taken)
{
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const QString candidate = uniqueCollisionTitle(note.title, suffix, taken);
        taken.insert(MemoryTitle::key(candidate));
        const QString path = MemoryFiles::childPath(destination, candidate + QLatin1String(".md"));
        try {
            MemoryFiles::coordinatedAccess(path, MemoryFiles::Writing::replacing, [&](const QString &target) {
                MemoryFiles::create(target, note.text, journal);
            });
            keepEditedDate(path, note.modified);
            return path;
        } catch (const MemoryStoreError &error) {
            if (!(error == MemoryStoreError::title(MemoryTitle::Problem::taken)))
                throw;
            // Something took the name after the walk: leave it and pick the next.
            qCInfo(memoryStoreCopyLog()) << "a name of the destination was taken meanwhile - trying the next name";
        }
    }
    qCWarning(memoryStoreCopyLog()) << "no free name found for a note after" << kWriteAttempts << "attempts - ending the copy";
    throw MemoryStoreError(Case::unavailable);
}

} // namespace

QList<MemoryNote> MemoryFiles::readFolderNotes(const QString &folder)
{
    const QList<Entry> walked = entries(folder);

    // Same names first, before any text is read: copying only one of two
    // notes a person reads as the same would silently drop the other.
    QHash<QString, int> counts;
    for (const Entry &entry : walked)
        ++counts[MemoryTitle::key(entry.title)];
    for (const Entry &entry : walked) {
        if (counts.value(MemoryTitle::key(entry.title)) > 1)
            throw MemoryStoreError::sameNameNote(entry.title);
    }

    QList<MemoryNote> notes;
    for (const Entry &entry : walked) {
        if (entry.size > kNoteByteLimit)
            continue;
        QString text;
        try {
            text = coordinatedRead(entry.path, [](const QString &path) { return readText(path); });
        } catch (const std::exception &error) {
            // Whoever takes every note (a link, an export) must not go on
            // without one of them.
            qCWarning(memoryStoreCopyLog()) << "a note of the folder could not be read:" << error.what() << "- refusing the whole read";
            throw MemoryStoreError::unreadableNote(entry.title);
        }
        if (text.size() > MemoryCatalog::kLongestText || MemoryMarkers::MemoryBlock::containsReservedMarker(text))
            continue;
        notes.append(MemoryNote{entry.title, text, entry.modified, false, std::nullopt});
    }
    return notes;
}

QHash<QString, QString> MemoryStore::copyNotes(const QList<MemoryNote> &notes, const QString &destination,
                                               const QString &suffix, UserDefaults *defaults,
                                               const QString &identity, const QSet<QString> &excluded)
{
    QList<CreatedCopy> created;
    return copyNotes(notes, destination, suffix, defaults, identity, excluded, created);
}

QHash<QString, QString> MemoryStore::copyNotes(const QList<MemoryNote> &notes, const QString &destination,
                                               const QString &suffix, UserDefaults *defaults,
                                               const QString &identity, const QSet<QString> &excluded,
                                               QList<CreatedCopy> &created)
{
    QList<MemoryNote> checked;
    checked.reserve(notes.size());
    for (const MemoryNote &note : notes)
        checked.append(checkedNote(note));

    auto [taken, candidates] = titleKeysAndNewEntries(MemoryFiles::entries(destination), excluded);
    const QList<bool> present = Matching(std::move(candidates)).matched(checked);

    const MemoryJournal journal(defaults, identity);
    QHash<QString, QString> written;
    for (qsizetype i = 0; i < checked.size(); ++i) {
        if (present[i])
            continue;
        const QString path = writeUnderFreeName(checked[i], destination, suffix, journal, taken);
        const QString hash = MemoryFiles::contentHash(checked[i].text);
        written.insert(path, hash);
        created.append({path, hash});
    }
    return written;
}

void MemoryStore::moveStrays(const QList<MemoryFiles::Entry> &strays, const QString &linkedFolder) noexcept
{
    for (const MemoryFiles::Entry &stray : strays) {
        try {
            const QString name = QFileInfo(stray.path).fileName();
            // A stray keeps its file name, which must name a note directly
            // inside the linked folder.
            if (!MemoryTitle::fromFileName(name)) {
                qCWarning(memoryStoreCopyLog()) << "a stray's name is no note name - leaving it where it is";
                continue;
            }
            const QString text = MemoryFiles::coordinatedRead(stray.path, [](const QString &path) {
                return MemoryFiles::readText(path);
            });
            const QString target = MemoryFiles::childPath(linkedFolder, name);
            try {
                MemoryFiles::coordinatedAccess(target, MemoryFiles::Writing::replacing, [&](const QString &path) {
                    MemoryFiles::create(path, text, MemoryJournal());
                });
            } catch (const MemoryStoreError &error) {
                if (!(error == MemoryStoreError::title(MemoryTitle::Problem::taken)))
                    throw;
                // Already there from an earlier move: only the same text counts.
            }
            // The stray leaves only once the linked folder is shown to hold its text.
            if (readOrNothing(target) != text) {
                qCInfo(memoryStoreCopyLog()) << "the linked folder holds another text under a stray's name - leaving the stray";
                continue;
            }
            const QString hash = MemoryFiles::contentHash(text);
            MemoryFiles::coordinatedAccess(stray.path, MemoryFiles::Writing::deleting, [&hash](const QString &path) {
                return MemoryFiles::deleteIf(path, [&hash](const QString &current) {
                    return MemoryFiles::contentHash(current) == hash;
                });
            });
        } catch (const std::exception &failure) {
            qCWarning(memoryStoreCopyLog()) << "moving a stray into the linked folder failed:" << failure.what()
                             << "- it stays where it was";
        }
    }
}
