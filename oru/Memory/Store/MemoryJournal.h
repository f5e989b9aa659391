#pragma once
// The Memory journal: every file step in the notes folder that can leave a
// half-finished file behind (a staged write, a backup kept during a
// replacement, a staged copy that puts an old text back, a rename through a
// hop name) is written here before it touches the folder and taken out when
// it is done. It lives in the settings store, not in the folder, so it
// outlasts whatever happened to the folder; the recovery pass settles what
// it still holds after a crash.
//
// Stored form (the only definition of it): the settings value
// "oru-memory-journal" holds the UTF-8 bytes of a JSON array of entry
// objects, oldest first. JSON keys are the field names below; optional fields
// are left out when absent. Unknown keys are ignored. A missing value is an
// empty journal; so is a value that cannot be decoded (not data, not JSON,
// not an array, an element that is not an object, a required field missing
// or of the wrong type, an unknown kind, an id that is not a UUID, an
// optional field of the wrong type). Undecodable bytes are left in place until
// the next write replaces them.
//
// Every write goes to disk before it returns (setDurably): a file step must
// not start until its entry would survive a crash, so append() reports
// whether that happened and the caller leaves the folder alone when it did
// not. A list that cannot be encoded removes the value instead.
//
// Every operation reads the whole value and writes the whole list back.
// Callers hold the Memory location's lock around writes; a process-wide
// mutex in addition keeps two read-modify-write cycles from losing each
// other's change.
//
// Without a settings store every read is empty and every write does nothing
// (and reports success: there is nothing that could be lost).
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class UserDefaults;

class MemoryJournal
{
public:
    static constexpr const char *kDefaultsKey = "oru-memory-journal";

    // One unfinished file step.
    struct Entry
    {
        // What the leftover file is: a staged file or backup ("staging"), or
        // a note renamed halfway through a hop name ("renameHop").
        enum class Kind { Staging, RenameHop };

        QUuid id;                            // written upper-case with hyphens
        Kind kind = Kind::Staging;
        QString name;                        // leftover file's name in the notes folder
        std::optional<QString> source;       // the note's file name ("Groceries.md")
        QString folder;                      // store identity of the notes folder
        std::optional<QString> stagedHash;   // what `name` was verified to hold
        std::optional<QString> originalHash; // the other text the note may rightly hold
        std::optional<bool> keep;            // never put the leftover in place of the note
        std::optional<QString> intended;     // what a staged write set out to write
        std::optional<bool> answer;          // staged write made for an answer

        bool operator==(const Entry &other) const = default;

        static QString kindName(Kind kind);
        static std::optional<Kind> kindFromName(const QString &name);
    };

    MemoryJournal() = default;
    MemoryJournal(UserDefaults *defaults, QString folder)
        : defaults(defaults), folder(std::move(folder))
    {
    }

    // The settings store of the Memory location; none means no journal.
    UserDefaults *defaults = nullptr;
    // Store identity of the notes folder the current file steps work in.
    QString folder;

    // ---- stored form
    // nullopt when the bytes are not a journal.
    static std::optional<QList<Entry>> decode(const QByteArray &bytes);
    // nullopt when the list cannot be written as JSON.
    static std::optional<QByteArray> encode(const QList<Entry> &entries);

    // The stored journal; empty when absent, undecodable or without a store.
    static QList<Entry> load(const UserDefaults *defaults);
    // Stores the whole list (an empty list as an empty array) and waits for
    // it to reach the disk. False when it did not (the in-memory value is
    // changed either way) or when the list could not be encoded (the value
    // is then removed).
    [[nodiscard]] static bool save(const QList<Entry> &entries, UserDefaults *defaults);

    // ---- operations on this journal's store
    QList<Entry> entries() const { return load(defaults); }

    // A new entry of this journal's folder with a fresh id.
    Entry makeEntry(Entry::Kind kind, const QString &name,
                    std::optional<QString> source = std::nullopt) const;

    // Adds the entry at the end. False when it is not safely on disk: the
    // file step it announces must not start.
    [[nodiscard]] bool append(const Entry &entry) const;
    // Sets source, stagedHash and originalHash of every entry with that id
    // (nullopt clears the field); other fields stay.
    [[nodiscard]] bool update(const QUuid &id, const std::optional<QString> &source,
                              const std::optional<QString> &stagedHash,
                              const std::optional<QString> &originalHash) const;
    // Drops every entry with that id.
    [[nodiscard]] bool remove(const QUuid &id) const;
};
