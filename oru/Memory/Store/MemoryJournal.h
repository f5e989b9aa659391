#pragma once
// The Memory journal: every file step in the notes folder that can leave a
// half-finished file behind (a staged write, a backup kept during a
// replacement, a staged copy that puts an old text back, a rename through a
// hop name) is written here before it touches the folder and taken out when
// it is done. It lives in the settings store, not in the folder, so it
// outlasts whatever happened to the folder; the recovery pass settles what
// it still holds after a crash.
//
// Stored forms. Entries live in one of two places, read together (the
// settings value first, then the log):
//
// The settings value "oru-memory-journal" holds the UTF-8 bytes of a JSON
// array of entry objects, oldest first. JSON keys are the field names below;
// optional fields are left out when absent. Unknown keys are ignored. A
// missing value is an empty journal; so is a value that cannot be decoded (not
// data, not JSON, not an array, an element that is not an object, a required
// field missing or of the wrong type, an unknown kind, an id that is not a
// UUID, an optional field of the wrong type). Undecodable bytes are left in
// place until the next write replaces them. A store that is not a settings
// file keeps every entry here. For a settings file this is where earlier
// versions of the program kept the journal: its entries are still read,
// settled and taken out, but no new entry is put there.
//
// The log, for a settings file: the file "<settings file>.memory-journal"
// beside it, UTF-8 text of one JSON object per line, each a change in the
// order made: {"put": <entry object>} stores the entry in place of the one
// with its id, or at the end; {"drop": "<id>"} takes out every entry with
// that id. A line that is no such change (one a crash cut short) is passed
// over. A missing or empty file holds no entry. The log is emptied whenever
// its last entry is taken out, and written afresh (whole, then renamed over)
// when it grows large around entries that stay.
//
// A change that announces a file step (append, update, and put or remove
// with Sync::now) reaches the disk before it returns: a file step must not
// start until its entry would survive a crash, so the call reports whether
// that happened and the caller leaves the folder alone when it did not. For
// the log that is one appended line and one fdatasync. Changes made with
// Sync::later (an entry verified, or one taken out after its files were
// settled and the folder synced) are written at once and reach the disk with
// the next synced change or when the system writes them out: lost to a power
// cut, they leave an entry the recovery pass settles all the same.
//
// Callers hold the Memory location's lock around writes; a process-wide
// mutex and, for the log, an flock of the log file keep two changes from
// losing each other's. A Hold keeps both across the changes of one write.
//
// Without a settings store every read is empty and every write does nothing
// (and reports success: there is nothing that could be lost).
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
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

    // The stored journal (the settings value's entries, then the log's);
    // empty when absent, undecodable or without a store.
    static QList<Entry> load(const UserDefaults *defaults);
    // Stores the whole list as the settings value (an empty list as an empty
    // array) and waits for it to reach the disk. False when it did not (the
    // in-memory value is changed either way) or when the list could not be
    // encoded (the value is then removed). The log is left as it is.
    [[nodiscard]] static bool save(const QList<Entry> &entries, UserDefaults *defaults);
    // Forgets every entry: the settings value is removed (not synced: the
    // caller synchronises the settings) and the log file deleted.
    static void forget(UserDefaults *defaults);
    // The log file of a settings store; empty when the store keeps every
    // entry in the settings value.
    static QString logPath(const UserDefaults *defaults);

    // Whether a change must be on disk before the call returns.
    enum class Sync { now, later };

    // ---- operations on this journal's store
    QList<Entry> entries() const { return load(defaults); }

    // A new entry of this journal's folder with a fresh id.
    Entry makeEntry(Entry::Kind kind, const QString &name,
                    std::optional<QString> source = std::nullopt) const;

    // Adds the entry at the end. False when it is not safely on disk: the
    // file step it announces must not start.
    [[nodiscard]] bool append(const Entry &entry) const;
    // Adds the entries at the end in one change, with one wait for the disk.
    [[nodiscard]] bool append(const QList<Entry> &entries) const;

    // An append whose wait for the disk runs on the journal's sync thread
    // meanwhile, so the caller can prepare a file (with no name yet) in
    // parallel. The entries are written (a reader sees them) when it is made;
    // `start()` sets the wait for the disk going (best right before the
    // caller syncs its own file, so both waits share one trip to the disk)
    // and `durable()` starts it if need be, waits for it and tells whether
    // the entries got there.
    class Pending
    {
    public:
        Pending() = default;
        explicit Pending(bool done);
        // A wait for the disk of the log open as `fd`, taken over.
        explicit Pending(int fd);
        // False when the entries could not even be written.
        bool written() const { return m_written; }
        void start() const;
        bool durable() const;

        struct Sync;

    private:
        bool m_written = true;
        std::optional<bool> m_done;
        std::shared_ptr<Sync> m_sync;
    };
    [[nodiscard]] Pending appendSyncing(const QList<Entry> &entries) const;

    // Keeps the log open and locked for the calling thread, together with
    // the journal's lock in this process, until destroyed: the changes of
    // one note write then share one open, one lock and one read of the log
    // instead of taking each afresh. Other threads' changes wait meanwhile.
    // A hold inside another of the same thread adds nothing.
    class Hold
    {
    public:
        explicit Hold(const MemoryJournal &journal);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        struct State;
        std::unique_ptr<State> m_state;
    };
    // Sets source, stagedHash and originalHash of every entry with that id
    // (nullopt clears the field); other fields stay.
    [[nodiscard]] bool update(const QUuid &id, const std::optional<QString> &source,
                              const std::optional<QString> &stagedHash,
                              const std::optional<QString> &originalHash) const;
    // Stores the entry in place of every entry with its id (at the end when
    // there is none).
    [[nodiscard]] bool put(const Entry &entry, Sync sync) const;
    // Drops every entry with that id.
    [[nodiscard]] bool remove(const QUuid &id, Sync sync = Sync::now) const;
};
