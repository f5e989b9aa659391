#pragma once
// The single free-text Memory note that older versions kept in the keychain
// (service "ai.quoril.oru", account "memory-note"), before notes became files.
// Nothing writes it any more: the launch migration reads it once and deletes
// it, and the wash deletes it.
//
// The keychain may block on the secret store, so callers run these off the
// interface thread. Secret bytes are never logged.
#include <QString>

#include <optional>
#include <stdexcept>

class Keychain;

namespace LegacyMemoryNote {

inline constexpr const char *kService = "ai.quoril.oru";
inline constexpr const char *kAccount = "memory-note";

// The secret store refused the read (anything but "no such item").
class ReadError : public std::runtime_error
{
public:
    explicit ReadError(const QString &reason);
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// The stored note as found. `decodable` is false when its bytes are not UTF-8;
// `text` is then empty, and the bytes are still in the keychain.
struct Stored
{
    QString text;
    bool decodable = true;
    bool operator==(const Stored &) const = default;
};

// What one read of the note came to: the note, or nothing when no item
// exists (`stored`); or the secret store's refusal and its reason
// (`failure`, `stored` then empty).
struct Reading
{
    std::optional<Stored> stored;
    std::optional<QString> failure;
};

// Reads the note and never throws: the launch's import meets a refusal at
// every start where no secret store runs, and need not unwind for it (an
// unwinding reads the program's unwinding tables in at launch).
Reading tryRead(Keychain &keychain);

// The note, or nothing when no item exists. Throws ReadError on any other
// failure of the secret store.
std::optional<Stored> readStored(Keychain &keychain);

// The note's text (bytes that are not UTF-8 read as the empty text), or
// nothing when no item exists. Throws ReadError.
std::optional<QString> read(Keychain &keychain);

// Deletes the item; true when nothing of it is left (deleted or never there).
// Never throws.
bool remove(Keychain &keychain);

} // namespace LegacyMemoryNote
