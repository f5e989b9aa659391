/*
 * Takes the old note through in one pass: migrate checks the two flags, reads the note from the
 * keychain, rewrites reserved markers, has the text split, then stores and verifies the pieces
 * through the target. A note with text is deleted from the keychain only after every piece has
 * read back equal, so an attempt that stops earlier still has its source. finishCleanup is the
 * shared last step, reached in the same run or a later one.
 */
#include "oru/App/Launch/LegacyMemoryImport.h"

#include "oru/Memory/LegacyMemoryNote.h"
#include "oru/Memory/MemoryMigration.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

namespace LegacyMemoryImport {

namespace {

const QLoggingCategory &memoryLog()
{
    return ORU_LOG_APP("Memory");
}

// The markers the notes store refuses inside a note, in the order they are
// made harmless.
constexpr const char *kReservedMarkers[] = {
    "<<<ORUMEMORY ", "<<<RUDUZEREDIZO>>>", "<<<ORUMEMORYDELETE ", "<<<ORUSUGGEST ",
    "<<<ORUENDSUGGEST>>>", "<<<ORUFILE", "<<<ORUENDFILE>>>",
};

// Stores every piece and reads each back; false at the first piece that did
// not arrive intact.
bool importPieces(LegacyMemoryTarget &target, const QStringList &pieces, std::optional<qint64> washGeneration)
{
    for (int index = 0; index < pieces.size(); ++index) {
        const QString &piece = pieces.at(index);
        QString title;
        try {
            title = target.saveLegacyPiece(piece, index, washGeneration);
        } catch (const std::exception &e) {
            qCInfo(memoryLog()) << "the old Memory note could not be saved as notes:" << Log::masked(QString::fromUtf8(e.what()))
                                << "- the import is tried again at the next launch";
            return false;
        }
        std::optional<QString> stored;
        try {
            stored = target.noteText(title);
        } catch (const std::exception &e) {
            qCInfo(memoryLog()) << "an imported Memory note could not be read back:"
                                << Log::masked(QString::fromUtf8(e.what())) << "- the import is tried again at the next launch";
            return false;
        }
        // The piece already has its markers rewritten, so any difference here comes from storing
        // it, and the import stops while the keychain copy still exists.
        if (!stored || *stored != piece) {
            qCInfo(memoryLog()) << "an imported Memory note did not read back as written; the import is tried again at the next launch";
            return false;
        }
    }
    return true;
}

} // namespace

QString neutraliseReservedMarkers(QString text)
{
    for (const char *marker : kReservedMarkers) {
        const QString from = QString::fromLatin1(marker);
        // Putting "<< <" in place of the three leading brackets breaks the run: "<<<ORUFILE"
        // becomes "<< <ORUFILE", which no longer matches any marker.
        text.replace(from, QStringLiteral("<< <") + from.mid(3), Qt::CaseSensitive);
    }
    return text;
}

bool finishCleanup(UserDefaults &defaults, Keychain &keychain)
{
    if (LegacyMemoryNote::remove(keychain)) {
        // A launch cut off between these two writes leaves neither flag and no old note; the next
        // migrate then marks the import done.
        defaults.remove(QString::fromLatin1(kCleanupPendingKey));
        defaults.set(QString::fromLatin1(kMigratedKey), DefaultsValue(true));
        return true;
    }
    defaults.set(QString::fromLatin1(kCleanupPendingKey), DefaultsValue(true));
    return false;
}

bool migrate(LegacyMemoryTarget &target, UserDefaults &defaults, Keychain &keychain,
             std::optional<qint64> washGeneration, bool readWashGeneration)
{
    if (readWashGeneration)
        washGeneration = target.storedWashGeneration();
    if (defaults.boolOr(QString::fromLatin1(kMigratedKey), false))
        return true;
    // This flag is set only once nothing is left to import, so the note is neither read nor saved
    // again.
    if (defaults.boolOr(QString::fromLatin1(kCleanupPendingKey), false))
        return finishCleanup(defaults, keychain);

    MemorySettings::migrateEnabledKey(defaults);

    LegacyMemoryNote::Reading reading = LegacyMemoryNote::tryRead(keychain);
    if (reading.failure) {
        qCInfo(memoryLog()) << "the old Memory note could not be read:" << Log::masked(*reading.failure)
                            << "- the import is tried again at the next launch";
        return false;
    }
    const std::optional<LegacyMemoryNote::Stored> note = std::move(reading.stored);
    if (note && !note->decodable) {
        // Bytes that are not text cannot be imported, and deleting them would
        // lose the person's note for good: it stays where it is.
        qCWarning(memoryLog()) << "the old Memory note in the keychain is not readable text; it is kept there and not imported";
        return false;
    }

    const QString text = neutraliseReservedMarkers(note ? note->text.trimmed() : QString());
    if (text.isEmpty()) {
        // Without a note there is nothing to delete; a note of only whitespace is also empty here
        // but must still leave the keychain.
        if (!note) {
            defaults.set(QString::fromLatin1(kMigratedKey), DefaultsValue(true));
            return true;
        }
        return finishCleanup(defaults, keychain);
    }
    // On false neither flag is set, so the next launch starts again from the first piece.
    if (!importPieces(target, MemoryMigration::splitLegacyText(text), washGeneration))
        return false;
    return finishCleanup(defaults, keychain);
}

} // namespace LegacyMemoryImport
