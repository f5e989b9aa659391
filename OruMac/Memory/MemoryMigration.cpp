#include "OruMac/Memory/MemoryMigration.h"

#include "OruMac/Memory/Store/NoteTitles.h"
#include "OruMac/Platform/UserDefaults.h"

#include <QTextBoundaryFinder>

namespace MemorySettings {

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

void migrateEnabledKey(UserDefaults &defaults)
{
    if (defaults.contains(QString::fromLatin1(kMemoryOnKey)))
        return;
    const std::optional<DefaultsValue> old = defaults.value(QString::fromLatin1(kMemoryEnabledLegacyKey));
    if (!old)
        return;
    if (const std::optional<bool> on = asSwitch(*old))
        defaults.set(QString::fromLatin1(kMemoryOnKey), DefaultsValue(*on));
}

} // namespace MemorySettings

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

} // namespace MemoryMigration
