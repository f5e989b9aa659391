#pragma once
// The one-time import of the single Memory note older versions kept in the
// keychain into notes of the notes store, over as many launches as it takes:
//
//   not done -> imported, deletion pending -> done
//
// "oru-memory-migration-cleanup-pending" marks the middle state (only the
// keychain deletion is left to retry); "oru-memory-migrated-v1" the end. Any
// failure ends the attempt quietly and leaves the flags as they were, so the
// next launch resumes. Runs off the interface thread (the keychain blocks).
#include <QString>

#include <optional>

class Keychain;
class UserDefaults;

// What the import needs of the notes store. Every call may throw when the
// notes cannot be read or written.
class LegacyMemoryTarget
{
public:
    virtual ~LegacyMemoryTarget() = default;

    // The Memory wash generation as the notes location stores it.
    virtual std::optional<qint64> storedWashGeneration() const = 0;
    // Stores one piece of the old note and returns the title of the note that
    // now holds exactly that text. Run again over a piece an interrupted
    // import already stored, it writes nothing and returns that note's title,
    // so no piece is ever imported twice. A wash since `washGeneration` makes
    // it fail instead of writing into washed Memory.
    virtual QString saveLegacyPiece(const QString &piece, int index, std::optional<qint64> washGeneration) = 0;
    // The text of the note with this title, or nothing when there is none.
    virtual std::optional<QString> noteText(const QString &title) = 0;
};

namespace LegacyMemoryImport {

inline constexpr const char *kMigratedKey = "oru-memory-migrated-v1";
inline constexpr const char *kCleanupPendingKey = "oru-memory-migration-cleanup-pending";

// The text with every reserved Memory marker made harmless ("<<<ORUMEMORY "
// -> "<< <ORUMEMORY "), so that no block marker reaches the store.
QString neutraliseReservedMarkers(QString text);

// True when nothing is left to do. `washGeneration` is used as given unless
// `readWashGeneration` asks for the stored one.
bool migrate(LegacyMemoryTarget &target, UserDefaults &defaults, Keychain &keychain,
             std::optional<qint64> washGeneration, bool readWashGeneration);

// Deletes the old note and records the outcome; true when it is gone.
bool finishCleanup(UserDefaults &defaults, Keychain &keychain);

} // namespace LegacyMemoryImport
