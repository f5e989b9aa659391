#include "oru/Memory/Store/MemoryCatalog.h"

#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/Log.h"

#include <QHash>

#include <exception>

namespace {

const QLoggingCategory &memoryCatalogLog()
{
    return ORU_LOG_APP("memory.catalog");
}

QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// A note file that could not be read is only passed over while its folder can
// still be listed; when the folder is gone too, the whole catalog is.
void requireFolderListable(const QString &notePath)
{
    const QString folder = parentFolder(notePath);
    try {
        MemoryFiles::coordinatedRead(folder, [](const QString &path) {
            return MemoryFiles::listing(path, MemoryCatalog::kWalkLimit);
        });
    } catch (const std::exception &error) {
        qCWarning(memoryCatalogLog()) << "the notes folder" << Log::masked(folder) << "cannot be listed either:" << error.what()
                         << "- reporting it unavailable";
        throw MemoryStoreError(MemoryStoreError::Case::unavailable);
    }
}

// The note's text when it may be offered; nothing when it is counted instead.
// `folderHeld`: the caller holds the coordination of the note's folder.
std::optional<QString> offeredText(const MemoryFiles::Entry &entry, bool folderHeld)
{
    QString text;
    try {
        const auto read = [](const QString &path) { return MemoryFiles::readText(path); };
        text = folderHeld ? MemoryFiles::coordinatedReadInHeldFolder(entry.path, read)
                          : MemoryFiles::coordinatedRead(entry.path, read);
    } catch (const std::exception &error) {
        qCInfo(memoryCatalogLog()) << "note" << Log::masked(entry.title) << "could not be read:" << error.what()
                      << "- leaving it out of the catalog";
        requireFolderListable(entry.path);
        return std::nullopt;
    }
    if (text.size() > MemoryCatalog::kLongestText || MemoryMarkers::MemoryBlock::containsReservedMarker(text))
        return std::nullopt;
    return text;
}

// Canonically equivalent titles are the same title, as a person reads them.
bool sameTitle(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace

MemoryCatalog::Selection MemoryCatalog::select(const QList<MemoryFiles::Entry> &entries)
{
    Selection selection;
    qint64 total = 0;
    for (const MemoryFiles::Entry &entry : entries) {
        if (entry.size > kLargestNoteFile) {
            ++selection.tooLarge;
            continue;
        }
        // Written as a difference so a huge size cannot overflow the sum.
        if (selection.taken.size() < kMostNotes && entry.size >= 0 && entry.size <= kMostBytes - total) {
            total += entry.size;
            selection.taken.append(entry);
        } else {
            selection.passedOver.append(entry);
        }
    }
    return selection;
}

MemoryCatalog MemoryCatalog::build(const QList<MemoryFiles::Entry> &entries)
{
    const Selection selection = select(entries);
    const QSet<QString> duplicates = duplicateKeys(entries);

    MemoryCatalog catalog;
    catalog.unlisted = selection.tooLarge;
    catalog.omitted.reserve(selection.passedOver.size());
    for (const MemoryFiles::Entry &entry : selection.passedOver)
        catalog.omitted.append(entry.title);
    catalog.notes.reserve(selection.taken.size());
    // The notes' folder is held once for all their reads (another process's
    // access waits for the whole catalog instead of slipping in between two
    // notes); a note elsewhere, or a folder that cannot be held, is
    // coordinated by itself.
    std::optional<MemoryFiles::detail::FolderHold> hold;
    QString heldFolder;
    if (!selection.taken.isEmpty()) {
        heldFolder = parentFolder(selection.taken.constFirst().path);
        try {
            hold.emplace(heldFolder);
        } catch (const std::exception &error) {
            qCInfo(memoryCatalogLog()) << "the notes folder is not held across the catalog:" << error.what()
                          << "- coordinating note by note";
        }
    }
    for (const MemoryFiles::Entry &entry : selection.taken) {
        std::optional<QString> text = offeredText(entry, hold && parentFolder(entry.path) == heldFolder);
        if (!text) {
            ++catalog.unlisted;
            continue;
        }
        MemoryNote note;
        note.title = entry.title;
        note.text = std::move(*text);
        note.modified = entry.modified;
        note.sameName = duplicates.contains(MemoryTitle::key(entry.title));
        catalog.notes.append(std::move(note));
    }
    return catalog;
}

QSet<QString> MemoryCatalog::duplicateKeys(const QList<MemoryFiles::Entry> &entries)
{
    QHash<QString, qsizetype> counts;
    counts.reserve(entries.size());
    for (const MemoryFiles::Entry &entry : entries)
        ++counts[MemoryTitle::key(entry.title)];
    QSet<QString> keys;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() >= 2)
            keys.insert(it.key());
    }
    return keys;
}

std::optional<MemoryNote> MemoryCatalog::note(const QList<MemoryNote> &notes, const QString &title)
{
    for (const MemoryNote &candidate : notes) {
        if (sameTitle(candidate.title, title))
            return candidate;
    }
    const QString key = MemoryTitle::key(title);
    for (const MemoryNote &candidate : notes) {
        if (MemoryTitle::key(candidate.title) == key)
            return candidate;
    }
    return std::nullopt;
}
