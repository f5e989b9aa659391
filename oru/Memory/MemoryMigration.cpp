#include "oru/Memory/MemoryMigration.h"

#include "oru/Memory/Store/CollisionTitles.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/UserDefaults.h"

#include <QTextBoundaryFinder>

namespace {

// Only a real yes/no value counts; a number stands for one only when it is
// 0 or 1, as older versions stored the switch either way.
std::optional<bool> asSwitch(const DefaultsValue &value)
{
    if (std::optional<bool> b = value.toBool())
        return b;
    if (std::optional<qint64> n = value.toInt64(); n && (*n == 0 || *n == 1))
        return *n == 1;
    return std::nullopt;
}

} // namespace

void MemorySettings::migrateEnabledKey(UserDefaults &defaults)
{
    if (defaults.contains(QString::fromLatin1(kMemoryOnKey)))
        return;
    const std::optional<DefaultsValue> old = defaults.value(QString::fromLatin1(kMemoryEnabledLegacyKey));
    if (!old)
        return;
    if (const std::optional<bool> on = asSwitch(*old))
        defaults.set(QString::fromLatin1(kMemoryOnKey), DefaultsValue(*on));
}

namespace MemoryMigration {

namespace {

// Where a piece should end: just after its last line feed when at least half
// of the piece's characters come before it, otherwise the whole prefix.
// Characters are what a reader sees as one (a CR LF pair is one character,
// and not a line feed of its own).
qsizetype pieceEnd(const QString &prefix)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, prefix);
    qsizetype characters = 0;
    qsizetype lastFeedEnd = -1;
    qsizetype charactersBeforeFeed = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end - start == 1 && prefix.at(start) == QLatin1Char('\n')) {
            lastFeedEnd = end;
            charactersBeforeFeed = characters;
        }
        ++characters;
        start = end;
    }
    if (lastFeedEnd > 0 && charactersBeforeFeed > characters / 2)
        return lastFeedEnd;
    return prefix.size();
}

} // namespace

QStringList splitLegacyText(const QString &text)
{
    QStringList pieces;
    QString rest = text;
    while (rest.size() > kNoteTextLimit) {
        const QString prefix = prefixUTF16Units(rest, kNoteTextLimit);
        const qsizetype end = pieceEnd(prefix);
        pieces << prefix.left(end);
        rest.remove(0, end);
    }
    if (!rest.isEmpty() || pieces.isEmpty())
        pieces << rest;
    return pieces;
}

QString legacyPieceTitle(int index)
{
    if (index <= 0)
        return QStringLiteral("About me");
    return QStringLiteral("About me %1").arg(index + 1);
}

QStringList copySuffixes()
{
    return {QStringLiteral(" (from O.ru)"), QStringLiteral(" (from folder)"), QStringLiteral(" (imported)")};
}

namespace {

// Whether a note titled `title` is this piece under a copy's name: the title
// with one of the copy suffixes (and its number) taken off is the piece title,
// cut as the copy would have cut it to make room for the suffix.
bool isCopyOfPieceTitle(const QString &title, const QString &pieceTitle)
{
    const QString pieceKey = MemoryTitle::key(pieceTitle);
    if (MemoryTitle::key(title) == pieceKey)
        return true;
    for (const QString &suffix : copySuffixes()) {
        const std::optional<QString> base = collisionBase(title, suffix);
        if (!base || base->isEmpty())
            continue;
        const qsizetype tail = title.size() - base->size();
        const QString cut = prefixUTF16Units(pieceTitle, std::max<qsizetype>(MemoryTitle::kLimit - tail, 1)).trimmed();
        if (MemoryTitle::key(*base) == MemoryTitle::key(cut))
            return true;
    }
    return false;
}

} // namespace

QString saveLegacyPiece(const QString &piece, int index, MemoryStore &store, qint64 washGeneration)
{
    const QString title = legacyPieceTitle(index);
    if (const std::optional<MemoryNote> note = store.withNotes(title); note && note->text == piece)
        return note->title;

    QList<MemoryNote> notes;
    {
        std::lock_guard guard(*store.location().lock);
        notes = store.location().readAllNotes();
    }
    for (const MemoryNote &note : std::as_const(notes)) {
        if (note.text == piece && isCopyOfPieceTitle(note.title, title))
            return note.title;
    }

    QSet<QString> taken;
    {
        std::lock_guard guard(*store.location().lock);
        taken = store.location().takenNames(title);
    }
    const QString chosen = uniqueCollisionTitle(title, copySuffixes().first(), taken);
    store.saveNote(chosen, piece, std::optional<QString>(), washGeneration, false);
    return chosen;
}

} // namespace MemoryMigration
