#pragma once
// Which notes and earlier conversations ride with a question, as the
// "memory" object of the chat request and the first version of the answer's
// memory record; and what a re-sent question carries of its earlier attempt.
//
// Planning reads the notes folder once, under the notes store's lock, on a
// worker; it never writes a note, a setting or the chat index, and nothing in
// it can fail the question: a step that fails leaves memory out (the worst
// case is the plan that says the notes could not be read).
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Memory/Store/MemoryCatalog.h"
#include "oru/Memory/Store/MemoryNote.h"

#include <QDateTime>
#include <QTimeZone>

class MemoryStore;
class UserDefaults;

namespace MemoryTurnPlanner {

// What one request may do with memory.
struct Inputs
{
    QString question;
    std::optional<QUuid> conversation;      // recall leaves it out
    std::optional<QString> viewedTitle;     // the note the conversation is about
    bool suggest = false;                   // the model may propose a note
    bool writable = false;                  // the model may write and delete notes
    bool keeps = false;                     // a proposed note may be kept on its own
};

// The moment and time zone a plan is made in (the dates it sends).
struct Clock
{
    QDateTime now;
    QTimeZone zone;
    static Clock current();
};

inline constexpr char16_t kNotAccessedNotice[] = u"Memory was not accessed.";
// A note rides only while its text is at most this long (UTF-16 units).
inline constexpr qsizetype kNoteSizeLimit = 12'000;
// Every eligible note rides when their texts add up to at most this...
inline constexpr qsizetype kAllFitBudget = 8'000;
// ...and then within this budget and count;
inline constexpr qsizetype kAllFitPickBudget = 32'000;
inline constexpr qsizetype kAllFitPickLimit = 64;
// otherwise only the notes the question hits, within this budget and count.
inline constexpr qsizetype kSearchPickBudget = 16'000;
inline constexpr qsizetype kSearchPickLimit = 16;
inline constexpr qsizetype kFolderNameLimit = 80;
inline constexpr qsizetype kListedTitles = 500;

// A note may ride, be searched and count against a budget: short enough, not
// one of several same-named files, and free of the reserved markers.
bool isEligible(const MemoryNote &note);

// The plan of one request, made here and now. Blocks on the notes folder:
// call it on a worker. Without an index there is no recall step at all.
MemoryTurn::Plan planNow(const Inputs &inputs, const MemoryStore &store, const UserDefaults *settings,
                         const ChatIndex *index, const Clock &clock);

// The plan and whether recurring conversations may be offered.
struct Made
{
    MemoryTurn::Plan plan;
    bool recurring = false;
};
// The plan of the notes alone, stamped with the wash generation, the store
// identity and whether the question asks to change notes; the store's lock is
// held throughout.
Made makePlan(const Inputs &inputs, const MemoryStore &store, bool recurrenceCandidate, const Clock &clock);
// The notes chosen for the question and the payload and record they make.
Made selectNotes(const QString &question, const std::optional<QString> &folderName,
                 const std::optional<QString> &viewedTitle, bool writable, const MemoryStore &store,
                 bool recurrenceCandidate, const Clock &clock);
// The same over a catalog already read (and led by the viewed note). Pure.
Made chooseNotes(const QString &question, const std::optional<QString> &folderName,
                 const std::optional<QString> &viewedTitle, bool writable, const MemoryCatalog &catalog,
                 bool recurrenceCandidate, const Clock &clock);
// The catalog led by the viewed note, read on its own when the catalog left
// it out (pushing the catalog's last notes out to keep its limits).
MemoryCatalog catalogWithViewedNote(const std::optional<QString> &viewedTitle, MemoryCatalog catalog,
                                    const MemoryStore &store);
// The titles of the first 500 notes; none for no notes.
std::optional<QStringList> listedTitles(const QList<MemoryNote> &notes);
// "YYYY-MM-DD" of the date in the zone (Gregorian).
QString dayString(const QDateTime &date, const QTimeZone &zone);
// Whether the question names an eligible note or hits one strongly.
bool questionHitsNote(const QString &question, const QList<MemoryNote> &notes);
// Whether the question itself asks to change or remove notes.
bool hasEditIntent(const QString &question);
// Titles equal after canonical composition and full lower-casing.
bool sameTitle(const QString &a, const QString &b);

// The offers the model may make: with suggest (and a payload) suggestions are
// offered, recurring and keeps as given, stamped with the suggestion
// generation; otherwise no offer at all.
MemoryTurn::Plan withSuggestions(const MemoryTurn::Plan &plan, bool suggest, bool recurring, bool keeps,
                                 qint64 suggestionGeneration);
MemoryTurn::Plan withoutSuggestions(const MemoryTurn::Plan &plan);
// The earlier conversations recalled, in pick order; no picks: unchanged.
MemoryTurn::Plan withRecall(const MemoryTurn::Plan &plan, const QList<RecallPlan::Picked> &picks);

// The plan of one request, made on a worker once the store's launch recovery
// has ended. Never fails (a failing step leaves memory out). A missing store
// means the shared one.
QCoro::Task<MemoryTurn::Plan> plan(Inputs inputs, std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                   std::shared_ptr<ChatIndex> index);
// A chat question's plan: a deep-research turn may not write, and suggestions
// are offered only outside deep research and outside a conversation about a note.
QCoro::Task<MemoryTurn::Plan> plan(QString question, QUuid conversationId, std::optional<QString> memoryTitle,
                                   bool deepResearch, std::shared_ptr<ChatIndex> index, bool keeps,
                                   std::shared_ptr<MemoryStore> store, UserDefaults *settings);

// ---- what a re-sent question carries of its earlier attempt

// The record of an earlier attempt that used no memory.
const MemoryTurnRecord &noMemoryRecord();
// The plan narrowed to what a re-sent question's earlier attempt was offered:
// never more than then. Pure.
MemoryTurn::Plan attach(const MemoryTurn::Plan &plan, const CarriedMemory &carried);
// The answer's memory record: the plan's record completed with the excerpt
// count and narrowed to what the earlier attempt carries. Pure.
std::optional<MemoryTurnRecord> completeRecord(const std::optional<MemoryTurnRecord> &planRecord,
                                               std::optional<qint64> excerpts, const CarriedMemory &carried);
// What the earlier attempt of a re-sent question carries. Interface thread.
CarriedMemory fromPreviousAnswer(const std::optional<QString> &clientTurnId,
                                 const std::shared_ptr<Message> &earlierQuestion);

} // namespace MemoryTurnPlanner
