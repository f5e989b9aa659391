#pragma once
// The memory record of one answer, kept JSON-coded in Message::memoryTurnData.
//
// It says which notes rode with the answer's request, what the model was told,
// what the answer's memory blocks asked for and what became of them, whether
// they were undone and which offers the model could make. The planner makes
// its first version; the appliers, the undo and the cards change it by
// read-modify-store through Message::memoryTurnRecord / setMemoryTurnRecord.
// The record is the chat's own data (it lives with the answer), so it sits in
// Chat; Memory fills and reads it.
//
// JSON: one object, keys in field order, absent optionals left out, "rode" and
// "undone" always written. Decoding accepts records missing any optional key;
// a record without "rode" or "undone", or with a value of the wrong type, does
// not decode. Records written by earlier builds carried "rode" as bare titles
// and no "undone": those still decode (title-only rode notes, not undone) so
// the data of earlier runs is not lost.
#include "oru/Chat/Message.h"
#include "oru/Platform/Json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <optional>

// A note that rode with a request, with the SHA-256 (lower-case hex) of its
// text as it rode. Empty fingerprint: a record of an earlier build kept the
// title only.
struct RodeNote
{
    QString title;
    QString fingerprint;

    bool operator==(const RodeNote &) const = default;
    Json::Value toJson() const;
    // Also accepts a bare title string (earlier records).
    static RodeNote fromJson(const Json::Value &value);
};

// The outcome of one memory block of an answer.
struct MemoryWrite
{
    enum class Action {
        created,
        replaced,
        appended,
        tooLong,
        reserved,
        failed,
        duplicate,
        deletePending,
        deleted,
        kept,
        deleteFailed,
        deleteConfirmed,
        washed,
        sameName,
        notANote,
        deleteAbandoned,
        alreadyGone,
        keptChanging,
        transient,
        waiting,
        unread,
        stale,
        shrinkPending,
        shrinkDeclined,
    };
    static constexpr int kActionCount = 24;

    QString title;
    Action action = Action::failed;
    std::optional<QString> writtenHash = std::nullopt;
    std::optional<QString> folder = std::nullopt;        // store identity the write belongs to
    std::optional<QString> confirmedHash = std::nullopt; // note text a delete was confirmed over
    std::optional<QString> beforeHash = std::nullopt;    // note text a replace wrote over
    std::optional<qint64> dropped = std::nullopt;        // lines a shrinking replace would drop
    std::optional<bool> undone = std::nullopt;

    // All eight fields equal.
    bool operator==(const MemoryWrite &) const = default;
    // The same decision: action, writtenHash and beforeHash equal, whatever
    // the other fields hold.
    bool sameOutcome(const MemoryWrite &other) const;

    // The sentence the memory card shows for a write that did not save;
    // nothing for an outcome that needs none.
    std::optional<QString> failureLine() const;

    // The case name, which is also its stored form.
    static QString toRaw(Action action);
    static std::optional<Action> actionFromRaw(QStringView raw);

    Json::Value toJson() const;
    // Throws Json::TypeError for a missing title or action and for an action
    // word that is none of the 24. The record reads such a word leniently
    // (see MemoryTurnRecord::fromJson).
    static MemoryWrite fromJson(const Json::Value &value);
};

// The person's approval of a write that a planned block carries.
struct SuggestionApproval
{
    MemoryWrite::Action action = MemoryWrite::Action::replaced;
    QString over;   // SHA-256 of the note text the approval was given over
    QString folder; // store identity the approval was given in

    bool operator==(const SuggestionApproval &) const = default;
    Json::Value toJson() const;
    static SuggestionApproval fromJson(const Json::Value &value);
};

// One write or delete block of an answer, with its progress.
struct PlannedBlock
{
    enum class Op { write, remove }; // stored as "write" / "delete"

    std::optional<QString> title = std::nullopt; // absent for an untitled write
    Op op = Op::write;
    QString fingerprint; // SHA-256 of the block's text
    std::optional<MemoryWrite> intent = std::nullopt;
    std::optional<MemoryWrite> outcome = std::nullopt;
    bool done = false;
    std::optional<QString> folder = std::nullopt;
    std::optional<QString> intentFolder = std::nullopt;
    std::optional<qint64> transientFailures = std::nullopt;
    std::optional<QDateTime> lastTransient = std::nullopt; // stored as seconds since 2001-01-01 UTC
    std::optional<SuggestionApproval> approval = std::nullopt;

    bool operator==(const PlannedBlock &) const = default;
    Json::Value toJson() const;
    static PlannedBlock fromJson(const Json::Value &value);
};

struct MemoryTurnRecord;

// What became of an answer's suggestion.
struct SuggestionRecord
{
    enum class Answer { kept, dismissed };

    Answer answer = Answer::dismissed;
    QString fingerprint;
    std::optional<PlannedBlock> step = std::nullopt; // the write of a kept suggestion
    std::optional<bool> undone = std::nullopt;
    std::optional<bool> onItsOwn = std::nullopt;

    bool operator==(const SuggestionRecord &) const = default;
    Json::Value toJson() const;
    static SuggestionRecord fromJson(const Json::Value &value);

    // What the kept step's finished write produced: its outcome once the step
    // is done (which may be nothing); nothing while it is missing or open.
    std::optional<MemoryWrite> write() const;
    // Kept, and the step finished without any outcome (its suggestion had
    // gone from the answer, so nothing was written).
    bool endedWithoutWrite() const;
    // Kept, and the step finished because the note had moved on under it: the
    // suggestion may be offered again.
    bool isStale() const;
    // `base` showing the kept step as an answer's only block, so the ordinary
    // memory cards can present it: the step as the plan (empty without one),
    // the step's outcome as the writes once it is done, and no suggestion.
    MemoryTurnRecord stepTurnRecord(const MemoryTurnRecord &base) const;
};

// An earlier conversation recalled for a request. Earlier builds stored
// these as loose objects, so every key reads leniently.
struct RecalledConversation
{
    QString conversation; // the conversation's UUID in its standard text form
    QString title;
    QString date; // "YYYY-MM-DD"

    bool operator==(const RecalledConversation &) const = default;
    Json::Value toJson() const;
    static RecalledConversation fromJson(const Json::Value &value);
};

struct MemoryTurnRecord
{
    QList<RodeNote> rode;
    std::optional<QList<PlannedBlock>> plan = std::nullopt;
    std::optional<QList<MemoryWrite>> writes = std::nullopt; // absent while unsettled
    bool undone = false;
    std::optional<bool> undoRetired = std::nullopt;
    std::optional<qint64> generation = std::nullopt;
    std::optional<QString> rodeFolder = std::nullopt;
    std::optional<bool> selected = std::nullopt;
    std::optional<QStringList> read = std::nullopt;
    std::optional<QList<RecalledConversation>> recalled = std::nullopt;
    std::optional<QStringList> titles = std::nullopt;
    std::optional<qint64> total = std::nullopt;
    std::optional<QString> stored = std::nullopt;
    std::optional<QString> folderName = std::nullopt;
    std::optional<QString> titlesFolder = std::nullopt;
    std::optional<qint64> excerpts = std::nullopt;
    std::optional<bool> noMemory = std::nullopt;
    std::optional<bool> suggest = std::nullopt;
    std::optional<bool> recurring = std::nullopt;
    std::optional<qint64> suggestGeneration = std::nullopt;
    std::optional<bool> keeps = std::nullopt;
    std::optional<SuggestionRecord> suggestion = std::nullopt;
    std::optional<bool> asksBeforeDropping = std::nullopt;

    // Field-by-field equality (MemoryTurnRecord.isEqual).
    bool operator==(const MemoryTurnRecord &) const = default;

    // The titles of `rode`, in request order.
    QStringList rodeTitles() const;

    // The titles the model was shown of a selection: none unless `selected`
    // is true; then `read` when present, else the titles of `rode`.
    std::optional<QStringList> knownTitles() const;

    // The outcomes the answer stands at: `writes` when settled, otherwise the
    // outcomes of the plan's finished blocks in plan order. Any thread.
    QList<MemoryWrite> currentWrites() const;

    // When both `writes` and `plan` are present: the index of the first
    // planned block that is not done, carries an approval and whose title key
    // matches a `shrinkPending` write (an absent title counts as empty).
    std::optional<qsizetype> firstShrinkWaitingBlock() const;

    // (old title, new title) when the answer's writes read as one note
    // renamed: exactly one created, exactly one deleted, and exactly one
    // write of the delete family. Any thread.
    std::optional<std::pair<QString, QString>> noteRename() const;

    Json::Value toJson() const;
    // Throws Json::TypeError when the record does not decode. One outcome
    // word this build does not know (a newer build's, or a damaged one) does
    // not cost the whole record: a write in `writes` with such a word reads
    // as "failed" under its title; a block whose outcome holds one (or whose
    // intent does, with no outcome) reads as done with the outcome "failed"
    // ("deleteFailed" for a delete block), so nothing is written again on
    // its account; an unknown intent beside a known outcome is dropped; an approval with one reads as absent,
    // so the person is asked again. Everything else of the record stays.
    static MemoryTurnRecord fromJson(const Json::Value &value);
};

// A note title's key: canonical composition, then full lower-casing.
QString memoryTitleKey(const QString &title);

// The record decoded from the message's memoryTurnData; nothing when absent or
// undecodable.
inline std::optional<MemoryTurnRecord> memoryTurnRecord(const Message &message)
{
    return message.memoryTurnRecord<MemoryTurnRecord>();
}

// Records a new outcome on one of the answer's writes: the first current
// write whose title key matches `title` and whose action is in `allowed` takes
// `action` (a given folder replaces its folder; `deleteConfirmed` binds
// `confirmedHash`; `deletePending` clears folder and confirmed hash). Stores
// the record on the message (saving is the caller's) and gives back the
// updated write; nothing, and nothing stored, when no write qualifies (its
// state moved on meanwhile). Main thread.
std::optional<MemoryWrite> recordWriteOutcome(Message &message, MemoryWrite::Action action, const QString &title,
                                              const QSet<MemoryWrite::Action> &allowed,
                                              const std::optional<QString> &folder,
                                              const std::optional<QString> &confirmedHash);

// Whether the answer's memory work is pending: unsettled writes, a kept
// suggestion whose step is not done, a confirmed delete not carried out, or a
// replace waiting for the person's approval. Pure.
bool memoryWorkPending(const std::optional<MemoryTurnRecord> &record);
// Sets the message's memoryPending from its record, as an observed change
// even when the value stays. Main thread.
void refreshMemoryPending(Message &message);

// The texts under an answer and in its used-memory sheet, derived from its record.
namespace MemoryUsed {

// "Used 3 of 12 notes, and 2 earlier conversations, and 1 excerpt from your
// folders"; none without a record or when the answer used no memory.
std::optional<QString> line(const std::optional<MemoryTurnRecord> &record);
// Where the notes are kept; none when the record does not say.
std::optional<QString> storedLine(const MemoryTurnRecord &record);

inline constexpr char16_t kOlderAnswersText[] = u"Older answers do not list their notes.";

// What the used-memory sheet lists, in the record's order.
struct Details
{
    bool olderAnswer = false; // notes rode but the record kept no titles: the sheet shows kOlderAnswersText
    QStringList titles;
    std::optional<QString> storedLine;
    QList<RecalledConversation> recalled;

    bool operator==(const Details &) const = default;
};
// `locked`: the Memory lock is on and Memory was not unlocked this launch;
// a locked sheet lists nothing.
Details details(const MemoryTurnRecord &record, bool locked);

enum class Presence { here, gone, unknown };
// Whether a used note still exists among the folder's current titles.
Presence presence(const QString &title, const std::optional<QStringList> &currentTitles);

// A recalled conversation's "YYYY-MM-DD" date in the abbreviated date style;
// the text unchanged when it is not such a date.
QString displayDate(const QString &date, const QLocale &locale, const QTimeZone &zone);

} // namespace MemoryUsed

// The process-wide registry of the texts notes held before an answer replaced
// them, which the undo reads. Memory only: empty at launch. Any thread.
namespace MemoryTurn {

// Registers `previous` for the note `title` of message `messageId`. Ignored
// for an answer being withdrawn, and, unless `force`, when `generation` is
// older than the last wash.
void recordReplaced(const QUuid &messageId, const QString &title, const QString &previous, qint64 generation,
                    bool force);
// A copy of the message's entry (folded title -> previous text); empty when none.
QHash<QString, QString> registryEntry(const QUuid &messageId);
// Drops one title from the message's entry; an emptied entry stays.
void forgetReplaced(const QUuid &messageId, const QString &title);
// Removes the message's whole entry.
void removeRegistryEntry(const QUuid &messageId);
// The wash: empties the registry and raises its floor to `generation` when higher.
void washRegistry(qint64 generation);

} // namespace MemoryTurn

// The answers whose memory is being withdrawn; registrations for them are refused.
namespace MemoryApply {
void beginWithdrawing(const QUuid &messageId);
void endWithdrawing(const QUuid &messageId);
bool isWithdrawing(const QUuid &messageId);
} // namespace MemoryApply
