/*
 * Turns the memory record of one answer into JSON and back, and answers questions about it: which
 * writes stand, whether work is left, and what text a person sees. Reading is strict about shape
 * but lenient about unknown action and answer words, which are settled or dropped so that one
 * strange entry doesn't cost the whole record. Outcome changes are made on a copy of the message's
 * record that is then set back as a whole. Texts of replaced notes and the set of answers being
 * withdrawn live apart from the record, in two process-wide tables, each under its own mutex.
 */
#include "oru/Chat/MemoryTurnRecord.h"

#include "oru/Chat/AnswerTexts.h"
#include "oru/Platform/JsonRecords.h"
#include "oru/Platform/Log.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <array>
#include <limits>
#include <mutex>

namespace {

const QLoggingCategory &memoryTurnRecordLog()
{
    return ORU_LOG_APP("chat.memoryrecord");
}

// The JSON coder's default date form counts seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceEpochMs = 978307200000LL;

// The position in this table is the numeric value of the action, so toRaw indexes it and
// actionFromRaw returns the index it found. The words are stored in records: reordering the table
// or renaming a word changes how existing records read. Too many names fail to compile, but too
// few leave null pointers at the end.
constexpr std::array<const char16_t *, MemoryWrite::kActionCount> kActionNames = {
    u"created",         u"replaced",      u"appended", u"tooLong",         u"reserved",  u"failed",
    u"duplicate",       u"deletePending", u"deleted",  u"kept",            u"deleteFailed",
    u"deleteConfirmed", u"washed",        u"sameName", u"notANote",        u"deleteAbandoned",
    u"alreadyGone",     u"keptChanging",  u"transient", u"waiting",        u"unread",    u"stale",
    u"shrinkPending",   u"shrinkDeclined",
};

// Writes the key only when the value is set, so an unset value and a set false or 0 stay distinct
// in the JSON. The two plain overloads below win over this template for texts and text lists,
// which need a conversion first.
template<class T>
void putOptional(Json::Value &obj, const char *key, const std::optional<T> &value)
{
    if (value)
        obj[key] = *value;
}
void putOptional(Json::Value &obj, const char *key, const std::optional<QString> &value)
{
    if (value)
        obj[key] = Json::fromQString(*value);
}
void putOptional(Json::Value &obj, const char *key, const std::optional<QStringList> &value)
{
    if (value)
        obj[key] = Json::fromStringList(*value);
}
// For values that know their own JSON form. The record's toJson decides what is written, so the
// key holds a nested object.
template<class T>
void putOptionalRecord(Json::Value &obj, const char *key, const std::optional<T> &value)
{
    if (value)
        obj[key] = value->toJson();
}
template<class T>
Json::Value listJson(const QList<T> &items)
{
    Json::Value list = Json::Value::array();
    for (const T &item : items)
        list.push_back(item.toJson());
    return list;
}
template<class T>
void putOptionalList(Json::Value &obj, const char *key, const std::optional<QList<T>> &value)
{
    if (value)
        obj[key] = listJson(*value);
}

// Gives none for an absent record and otherwise hands the inner object to T::fromJson. An
// exception thrown there is not swallowed, so a caller that wants leniency has to look at the raw
// value before calling this.
template<class T>
std::optional<T> optRecord(const Json::Value &obj, const char *key)
{
    const auto inner = Json::optObject(obj, key);
    if (!inner)
        return std::nullopt;
    return Json::nested(key, [&] { return T::fromJson(*inner); });
}
// An absent list stays none and an empty one stays an empty list. The difference carries meaning:
// memoryWorkPending takes absent writes as unfinished work, but empty writes as a finished answer
// that wrote nothing.
template<class T>
std::optional<QList<T>> optList(const Json::Value &obj, const char *key)
{
    const auto array = Json::optArray(obj, key);
    if (!array)
        return std::nullopt;
    return Json::recordsOf<T>(*array, key);
}

// The strict reading of an action word, which throws for one not in the table. Readers that must
// survive unknown words test with holdsUnknownAction first and never get here with one.
MemoryWrite::Action reqAction(const Json::Value &obj, const char *key)
{
    const QString raw = Json::reqString(obj, key);
    const auto action = MemoryWrite::actionFromRaw(raw);
    if (!action)
        throw Json::TypeError(key, "not a known write action");
    return *action;
}

// `what` is only the key named in the error; the check itself is on the whole value.
void requireObject(const Json::Value &value, const char *what)
{
    if (!value.is_object())
        throw Json::TypeError(what, "not an object");
}

// An object whose "action" is a text that names none of the actions.
bool holdsUnknownAction(const Json::Value &value)
{
    // A missing action, or one that isn't text, gives false here on purpose: such a value goes on
    // to the strict reader, which rejects it. Only a well-formed but unfamiliar word gets the
    // lenient treatment.
    if (!value.is_object())
        return false;
    const auto action = value.find("action");
    return action != value.end() && action->is_string() && !MemoryWrite::actionFromRaw(Json::toQString(*action));
}

// A write whose action word is unknown, read as one that did not save: the
// card says so and nothing acts on it again.
MemoryWrite unknownWrite(const Json::Value &value, MemoryWrite::Action readAs = MemoryWrite::Action::failed)
{
    // Only the title is taken over, and it is still required. Hashes, folder and the other fields
    // are left unset, and the unknown word itself is lost: encoding the record again writes the
    // word of `readAs`.
    MemoryWrite write;
    write.title = Json::reqString(value, "title");
    write.action = readAs;
    qCWarning(memoryTurnRecordLog()) << "a memory write holds an unknown outcome word - reading it as" << MemoryWrite::toRaw(readAs);
    return write;
}

// Each element is judged alone, so one unknown word leaves its neighbours as they were. An element
// that is broken in another way, such as one without a title, still throws and fails the whole
// list.
QList<MemoryWrite> lenientWrites(const Json::Value &array)
{
    QList<MemoryWrite> out;
    std::size_t index = 0;
    for (const Json::Value &item : array) {
        out.append(Json::nested("writes", [&] {
            return Json::nested(index, [&] { return holdsUnknownAction(item) ? unknownWrite(item) : MemoryWrite::fromJson(item); });
        }));
        ++index;
    }
    return out;
}

// The answer's suggestion record. One whose answer word this build does not
// know costs only itself: it reads as dismissed with its fingerprint, so the
// suggestion is never written, offered or kept on its own again, and the rest
// of the answer's memory record stays readable.
std::optional<SuggestionRecord> lenientSuggestion(const Json::Value &value)
{
    const auto inner = Json::optObject(value, "suggestion");
    if (!inner)
        return std::nullopt;
    const auto answer = Json::optString(*inner, "answer");
    // Only a present, unfamiliar word is handled here. A missing answer falls through to the
    // strict reader below, which requires it.
    if (answer && *answer != u"kept" && *answer != u"dismissed") {
        // The step is not copied, so memoryWorkPending finds no unfinished step to take up again.
        SuggestionRecord record;
        record.answer = SuggestionRecord::Answer::dismissed;
        record.fingerprint = Json::nested("suggestion", [&] { return Json::reqString(*inner, "fingerprint"); });
        return record;
    }
    return optRecord<SuggestionRecord>(value, "suggestion");
}

// Records of earlier builds: the rode notes as bare titles, no "undone", and
// nothing beyond the few keys those builds wrote.
bool isEarlierRecord(const Json::Value &value)
{
    // A single key outside this set is enough to make the record a current one. For example,
    // {"rode": ["Trip"], "writes": []} passes, while the same object with a "plan" doesn't. An
    // empty "rode" list passes as well, since no item in it contradicts the old form.
    static const QSet<QString> earlierKeys = {QStringLiteral("rode"), QStringLiteral("writes"),
                                              QStringLiteral("recalled"), QStringLiteral("recurring")};
    for (auto it = value.begin(); it != value.end(); ++it)
        if (!earlierKeys.contains(QString::fromStdString(it.key())))
            return false;
    const auto rode = value.find("rode");
    if (rode == value.end() || !rode->is_array())
        return false;
    for (const Json::Value &item : *rode)
        if (!item.is_string())
            return false;
    return true;
}

} // namespace

// The form in which titles are compared throughout this code: for matching outcomes, waiting
// blocks, present notes and replaced texts. Comparing raw titles in one place would make it
// disagree with the others.
QString memoryTitleKey(const QString &title)
{
    return AnswerTexts::foldedTitle(title);
}

// ---------------------------------------------------------------- RodeNote

Json::Value RodeNote::toJson() const
{
    return Json::Value{{"title", Json::fromQString(title)}, {"fingerprint", Json::fromQString(fingerprint)}};
}

// A bare text is the older form of a ridden note and gets an empty fingerprint. Encoding it again
// writes the object form, so a record read in the old shape is not written back in it.
RodeNote RodeNote::fromJson(const Json::Value &value)
{
    if (value.is_string())
        return RodeNote{Json::toQString(value), QString()};
    requireObject(value, "title");
    return RodeNote{Json::reqString(value, "title"), Json::reqString(value, "fingerprint")};
}

// ---------------------------------------------------------------- MemoryWrite

QString MemoryWrite::toRaw(Action action)
{
    // at() throws for an action beyond the table instead of reading past its end.
    return QString::fromUtf16(kActionNames.at(static_cast<std::size_t>(action)));
}

// The match is exact, including upper and lower case: "tooLong" is known, "toolong" is not.
std::optional<MemoryWrite::Action> MemoryWrite::actionFromRaw(QStringView raw)
{
    for (std::size_t i = 0; i < kActionNames.size(); ++i)
        if (raw == QStringView(kActionNames[i]))
            return static_cast<Action>(i);
    return std::nullopt;
}

// Compares what happened to the text and nothing else. Title, folder, confirmed hash, dropped
// count and undone mark may differ between two writes that count as the same outcome.
bool MemoryWrite::sameOutcome(const MemoryWrite &other) const
{
    return action == other.action && writtenHash == other.writtenHash && beforeHash == other.beforeHash;
}

namespace {
// The card's sentence of each outcome, in action order: the text before the
// title and the text after it. No text at all: no sentence; `alone`: the
// sentence stands without the title.
struct FailureSentence
{
    // A null `before` is what marks an action without a sentence, so an empty text here would not
    // have the same effect.
    const char16_t *before = nullptr;
    const char16_t *after = u"";
    bool alone = false;
};
// Indexed by the action like kActionNames, so both tables have to change together. The title goes
// between the two parts: tooLong with the title "Trip" gives "Oru tried to save a note that is too
// long: Trip", and alreadyGone closes with ")" after the title.
constexpr std::array<FailureSentence, MemoryWrite::kActionCount> kFailureSentences = {{
    {},                                                                                  // created
    {},                                                                                  // replaced
    {},                                                                                  // appended
    {u"Oru tried to save a note that is too long: "},                                    // tooLong
    {u"Oru tried to save a note that contains reserved text: "},                         // reserved
    {u"Oru could not save to Memory. The note could not be read or written. (", u")"},   // failed
    {u"Oru wrote this note twice in one answer, so only the first was kept: "},          // duplicate
    {},                                                                                  // deletePending
    {},                                                                                  // deleted
    {},                                                                                  // kept
    {u"Oru could not reach this note to delete it: "},                                   // deleteFailed
    {},                                                                                  // deleteConfirmed
    {u"Memory was washed away, so this was not saved.", u"", true},                     // washed
    {u"Two notes share this name. Rename one of them in your notes folder first. (", u")"}, // sameName
    {u"This file is not a note, so Memory leaves it alone: "},                           // notANote
    {u"Memory changed before this finished, so nothing was deleted (", u")"},            // deleteAbandoned
    {u"This note was no longer there, so nothing was deleted (", u")"},                  // alreadyGone
    {u"The note kept changing while Oru saved to it, so nothing was saved (", u")"},     // keptChanging
    {},                                                                                  // transient
    {},                                                                                  // waiting
    {u"Oru tried to change '", u"' without reading it. Open the note and ask again."},   // unread
    {u"Oru could not save that: the note changed since.", u"", true},                   // stale
    {},                                                                                  // shrinkPending
    {},                                                                                  // shrinkDeclined
}};
} // namespace

// None means the outcome has nothing to report as a failure. The sentence is joined piece by piece
// rather than through arg(), so a title containing "%1" comes out unchanged.
std::optional<QString> MemoryWrite::failureLine() const
{
    const FailureSentence &sentence = kFailureSentences.at(static_cast<std::size_t>(action));
    if (!sentence.before)
        return std::nullopt;
    if (sentence.alone)
        return QString::fromUtf16(sentence.before);
    return QString::fromUtf16(sentence.before) + title + QString::fromUtf16(sentence.after);
}

// Title and action are always written because fromJson requires both; the rest appear only when
// set.
Json::Value MemoryWrite::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["title"] = Json::fromQString(title);
    obj["action"] = Json::fromQString(toRaw(action));
    putOptional(obj, "writtenHash", writtenHash);
    putOptional(obj, "folder", folder);
    putOptional(obj, "confirmedHash", confirmedHash);
    putOptional(obj, "beforeHash", beforeHash);
    putOptional(obj, "dropped", dropped);
    putOptional(obj, "undone", undone);
    return obj;
}

// The strict reader: an unknown action throws. lenientWrites and PlannedBlock::fromJson screen the
// raw value before they come here.
MemoryWrite MemoryWrite::fromJson(const Json::Value &value)
{
    requireObject(value, "action");
    MemoryWrite write;
    write.title = Json::reqString(value, "title");
    write.action = reqAction(value, "action");
    write.writtenHash = Json::optString(value, "writtenHash");
    write.folder = Json::optString(value, "folder");
    write.confirmedHash = Json::optString(value, "confirmedHash");
    write.beforeHash = Json::optString(value, "beforeHash");
    write.dropped = Json::optInt64(value, "dropped");
    write.undone = Json::optBool(value, "undone");
    return write;
}

// ---------------------------------------------------------------- SuggestionApproval

Json::Value SuggestionApproval::toJson() const
{
    return Json::Value{{"action", Json::fromQString(MemoryWrite::toRaw(action))},
                       {"over", Json::fromQString(over)},
                       {"folder", Json::fromQString(folder)}};
}

// All three fields are required. An approval with an unknown action is dropped by
// PlannedBlock::fromJson before it reaches this reader.
SuggestionApproval SuggestionApproval::fromJson(const Json::Value &value)
{
    requireObject(value, "action");
    return SuggestionApproval{reqAction(value, "action"), Json::reqString(value, "over"),
                              Json::reqString(value, "folder")};
}

// ---------------------------------------------------------------- PlannedBlock

Json::Value PlannedBlock::toJson() const
{
    Json::Value obj = Json::Value::object();
    putOptional(obj, "title", title);
    // The enumerator is called remove, but the stored word is "delete"; fromJson accepts exactly
    // these two words.
    obj["op"] = op == Op::write ? "write" : "delete";
    obj["fingerprint"] = Json::fromQString(fingerprint);
    putOptionalRecord(obj, "intent", intent);
    putOptionalRecord(obj, "outcome", outcome);
    obj["done"] = done;
    putOptional(obj, "folder", folder);
    putOptional(obj, "intentFolder", intentFolder);
    putOptional(obj, "transientFailures", transientFailures);
    // Stored as seconds since the reference date, with fractions. A moment 1500 ms after it, at
    // 978307201500 ms of the Unix epoch, is written as 1.5.
    if (lastTransient)
        obj["lastTransient"] = static_cast<double>(Json::toEpochMs(*lastTransient) - kReferenceEpochMs) / 1000.0;
    putOptionalRecord(obj, "approval", approval);
    return obj;
}

// Reads a block so that it can always be taken further or be counted as finished. Unknown words in
// the intent, the outcome or the approval are handled one by one; an unknown "op" still throws,
// because without it nobody can tell what the block was to do.
PlannedBlock PlannedBlock::fromJson(const Json::Value &value)
{
    requireObject(value, "op");
    PlannedBlock block;
    block.title = Json::optString(value, "title");
    const QString op = Json::reqString(value, "op");
    if (op == u"write")
        block.op = Op::write;
    else if (op == u"delete")
        block.op = Op::remove;
    else
        throw Json::TypeError("op", "neither write nor delete");
    block.fingerprint = Json::reqString(value, "fingerprint");
    block.done = Json::reqBool(value, "done");
    // Both are looked at raw first, since decoding one with an unknown action would throw.
    const auto intent = Json::optObject(value, "intent");
    const auto outcome = Json::optObject(value, "outcome");
    const bool strangeIntent = intent && holdsUnknownAction(*intent);
    const bool strangeOutcome = outcome && holdsUnknownAction(*outcome);
    if (!strangeIntent)
        block.intent = optRecord<MemoryWrite>(value, "intent");
    if (!strangeOutcome)
        block.outcome = optRecord<MemoryWrite>(value, "outcome");
    // An unknown outcome always settles the block. An unknown intent does so only when no outcome
    // is there: with a readable outcome, that outcome stands, the intent is simply left out and
    // `done` keeps its stored value.
    if (strangeOutcome || (strangeIntent && !block.outcome)) {
        // Whether such a block's write landed cannot be told: it is settled
        // as not saved rather than written again or retried forever.
        const auto readAs = block.op == Op::write ? MemoryWrite::Action::failed : MemoryWrite::Action::deleteFailed;
        block.outcome = strangeOutcome ? Json::nested("outcome", [&] { return unknownWrite(*outcome, readAs); })
                                       : Json::nested("intent", [&] { return unknownWrite(*intent, readAs); });
        // The block's own title wins over the one inside the unreadable write, so later matching
        // by title and the failure sentence refer to the planned note.
        if (block.title)
            block.outcome->title = *block.title;
        // currentWrites lists an outcome only for a done block, and firstShrinkWaitingBlock passes
        // over done blocks, so this both shows the failure and keeps the block from being picked
        // up again.
        block.done = true;
    }
    block.folder = Json::optString(value, "folder");
    block.intentFolder = Json::optString(value, "intentFolder");
    block.transientFailures = Json::optInt64(value, "transientFailures");
    // The reverse of toJson: 1.5 becomes 1500 ms after the reference date. Rounding, not
    // truncating, keeps a value such as 1.4999999 from losing a millisecond.
    if (const auto seconds = Json::optDouble(value, "lastTransient"))
        block.lastTransient = Json::fromEpochMs(kReferenceEpochMs + qRound64(*seconds * 1000.0));
    // Unlike an unknown outcome, an unknown approval doesn't finish the block. It only stays
    // unset, and firstShrinkWaitingBlock skips a block without approval.
    if (const auto approval = Json::optObject(value, "approval"); approval && holdsUnknownAction(*approval))
        qCWarning(memoryTurnRecordLog()) << "an approval holds an unknown outcome word - the person is asked again";
    else
        block.approval = optRecord<SuggestionApproval>(value, "approval");
    return block;
}

// ---------------------------------------------------------------- SuggestionRecord

Json::Value SuggestionRecord::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["answer"] = answer == Answer::kept ? "kept" : "dismissed";
    obj["fingerprint"] = Json::fromQString(fingerprint);
    putOptionalRecord(obj, "step", step);
    putOptional(obj, "undone", undone);
    putOptional(obj, "onItsOwn", onItsOwn);
    return obj;
}

// Accepts only the two known answers. lenientSuggestion takes out unfamiliar ones beforehand,
// while the step inside has the leniency of PlannedBlock::fromJson.
SuggestionRecord SuggestionRecord::fromJson(const Json::Value &value)
{
    requireObject(value, "answer");
    SuggestionRecord record;
    const QString answer = Json::reqString(value, "answer");
    if (answer == u"kept")
        record.answer = Answer::kept;
    else if (answer == u"dismissed")
        record.answer = Answer::dismissed;
    else
        throw Json::TypeError("answer", "neither kept nor dismissed");
    record.fingerprint = Json::reqString(value, "fingerprint");
    record.step = optRecord<PlannedBlock>(value, "step");
    record.undone = Json::optBool(value, "undone");
    record.onItsOwn = Json::optBool(value, "onItsOwn");
    return record;
}

// None has two meanings: the step is not finished, or it finished without an outcome.
// endedWithoutWrite tells the second case apart for a kept suggestion.
std::optional<MemoryWrite> SuggestionRecord::write() const
{
    if (!step || !step->done)
        return std::nullopt;
    return step->outcome;
}

// A dismissed suggestion, or one still being carried out, gives false.
bool SuggestionRecord::endedWithoutWrite() const
{
    return answer == Answer::kept && step && step->done && !step->outcome;
}

bool SuggestionRecord::isStale() const
{
    return answer == Answer::kept && step && step->done && step->outcome
           && step->outcome->action == MemoryWrite::Action::stale;
}

// Presents the suggestion's step as if it were the whole plan of an answer, so that the methods
// reading plan and writes work on it unchanged. Everything else, such as generation and folders,
// comes from `base`, which is not modified.
MemoryTurnRecord SuggestionRecord::stepTurnRecord(const MemoryTurnRecord &base) const
{
    MemoryTurnRecord shown = base;
    shown.plan = step ? QList<PlannedBlock>{*step} : QList<PlannedBlock>{};
    // Writes stay none while the step runs, which memoryWorkPending reads as work left. Once the
    // step is done they are a list with its outcome, or an empty list when it ended without one.
    shown.writes = std::nullopt;
    if (step && step->done)
        shown.writes = step->outcome ? QList<MemoryWrite>{*step->outcome} : QList<MemoryWrite>{};
    shown.suggestion = std::nullopt;
    return shown;
}

// ---------------------------------------------------------------- RecalledConversation

Json::Value RecalledConversation::toJson() const
{
    return Json::Value{{"conversation", Json::fromQString(conversation)},
                       {"title", Json::fromQString(title)},
                       {"date", Json::fromQString(date)}};
}

// Each field falls back to an empty text, so an incomplete entry costs only its missing parts; a
// value that isn't an object still throws.
RecalledConversation RecalledConversation::fromJson(const Json::Value &value)
{
    requireObject(value, "conversation");
    return RecalledConversation{Json::stringOr(value, "conversation", QString()), Json::stringOr(value, "title", QString()),
                                Json::stringOr(value, "date", QString())};
}

// ---------------------------------------------------------------- MemoryTurnRecord

QStringList MemoryTurnRecord::rodeTitles() const
{
    QStringList out;
    out.reserve(rode.size());
    for (const RodeNote &note : rode)
        out.append(note.title);
    return out;
}

// An unset `selected` counts like false: both give none, meaning the known titles can't be told.
// With `selected` true, a present `read` list is used even when it is empty, and the ridden titles
// serve only when there is no such list.
std::optional<QStringList> MemoryTurnRecord::knownTitles() const
{
    if (selected != true)
        return std::nullopt;
    if (read)
        return *read;
    return rodeTitles();
}

// The final list replaces the plan entirely once it exists. Until then the answer is put together
// from the finished blocks in plan order; a block done without an outcome adds nothing.
QList<MemoryWrite> MemoryTurnRecord::currentWrites() const
{
    if (writes)
        return *writes;
    QList<MemoryWrite> out;
    for (const PlannedBlock &block : plan.value_or(QList<PlannedBlock>()))
        if (block.done && block.outcome)
            out.append(*block.outcome);
    return out;
}

// Returns an index into `plan`, not into `writes`. With writes [created "A", shrinkPending "B"]
// and a plan where A is done and B is open with an approval, the result is 1. Without that
// approval it is none, because the block still waits for an answer.
std::optional<qsizetype> MemoryTurnRecord::firstShrinkWaitingBlock() const
{
    if (!writes || !plan)
        return std::nullopt;
    QSet<QString> waiting;
    for (const MemoryWrite &write : *writes)
        if (write.action == MemoryWrite::Action::shrinkPending)
            waiting.insert(memoryTitleKey(write.title));
    for (qsizetype i = 0; i < plan->size(); ++i) {
        const PlannedBlock &block = plan->at(i);
        // A block without a title is looked up under the key of an empty text.
        if (!block.done && block.approval && waiting.contains(memoryTitleKey(block.title.value_or(QString()))))
            return i;
    }
    return std::nullopt;
}

// Recognises a rename as exactly one created and one deleted note, returned as (old title, new
// title). Created "Trip 2" and deleted "Trip" give ("Trip", "Trip 2").
std::optional<std::pair<QString, QString>> MemoryTurnRecord::noteRename() const
{
    using A = MemoryWrite::Action;
    QStringList created;
    QStringList deleted;
    int deleteFamily = 0;
    for (const MemoryWrite &write : currentWrites()) {
        if (write.action == A::created)
            created.append(write.title);
        if (write.action == A::deleted)
            deleted.append(write.title);
        // Counts deletions at other stages too, including a declined one. If a second note is
        // still deletePending, the count is 2 and the pair is not taken for a rename, since it
        // would be unclear which note was replaced.
        if (write.action == A::deletePending || write.action == A::deleteConfirmed || write.action == A::deleted
            || write.action == A::kept)
            ++deleteFamily;
    }
    if (created.size() == 1 && deleted.size() == 1 && deleteFamily == 1)
        return std::make_pair(deleted.first(), created.first());
    return std::nullopt;
}

Json::Value MemoryTurnRecord::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["rode"] = listJson(rode);
    putOptionalList(obj, "plan", plan);
    putOptionalList(obj, "writes", writes);
    // Always written, even when false: a current record without this key is rejected on reading.
    obj["undone"] = undone;
    putOptional(obj, "undoRetired", undoRetired);
    putOptional(obj, "generation", generation);
    putOptional(obj, "rodeFolder", rodeFolder);
    putOptional(obj, "selected", selected);
    putOptional(obj, "read", read);
    putOptionalList(obj, "recalled", recalled);
    putOptional(obj, "titles", titles);
    putOptional(obj, "total", total);
    putOptional(obj, "stored", stored);
    putOptional(obj, "folderName", folderName);
    putOptional(obj, "titlesFolder", titlesFolder);
    putOptional(obj, "excerpts", excerpts);
    putOptional(obj, "noMemory", noMemory);
    putOptional(obj, "suggest", suggest);
    putOptional(obj, "recurring", recurring);
    putOptional(obj, "suggestGeneration", suggestGeneration);
    putOptional(obj, "keeps", keeps);
    putOptionalRecord(obj, "suggestion", suggestion);
    putOptional(obj, "asksBeforeDropping", asksBeforeDropping);
    return obj;
}

// Only "rode" is required of every record, and "undone" of all but the earlier form. Unknown words
// inside plan, writes and suggestion are absorbed by their own readers, while wrongly shaped parts
// throw and no record is returned.
MemoryTurnRecord MemoryTurnRecord::fromJson(const Json::Value &value)
{
    requireObject(value, "rode");
    MemoryTurnRecord record;
    record.rode = Json::recordsOf<RodeNote>(Json::reqArray(value, "rode"), "rode");
    record.plan = optList<PlannedBlock>(value, "plan");
    if (const auto writes = Json::optArray(value, "writes"))
        record.writes = lenientWrites(*writes);
    // For an earlier record without the key, `undone` keeps the default of the struct.
    if (const auto undone = Json::optBool(value, "undone"))
        record.undone = *undone;
    else if (!isEarlierRecord(value))
        throw Json::TypeError("undone", "required Boolean is missing");
    record.undoRetired = Json::optBool(value, "undoRetired");
    record.generation = Json::optInt64(value, "generation");
    record.rodeFolder = Json::optString(value, "rodeFolder");
    record.selected = Json::optBool(value, "selected");
    record.read = Json::optStringList(value, "read");
    record.recalled = optList<RecalledConversation>(value, "recalled");
    record.titles = Json::optStringList(value, "titles");
    record.total = Json::optInt64(value, "total");
    record.stored = Json::optString(value, "stored");
    record.folderName = Json::optString(value, "folderName");
    record.titlesFolder = Json::optString(value, "titlesFolder");
    record.excerpts = Json::optInt64(value, "excerpts");
    record.noMemory = Json::optBool(value, "noMemory");
    record.suggest = Json::optBool(value, "suggest");
    record.recurring = Json::optBool(value, "recurring");
    record.suggestGeneration = Json::optInt64(value, "suggestGeneration");
    record.keeps = Json::optBool(value, "keeps");
    record.suggestion = lenientSuggestion(value);
    record.asksBeforeDropping = Json::optBool(value, "asksBeforeDropping");
    return record;
}

// ---------------------------------------------------------------- outcomes and the pending flag

namespace {
// Works on its own copy of the write, so the caller decides whether the result is stored. Hashes
// and counts not named here carry over.
MemoryWrite withOutcome(MemoryWrite write, MemoryWrite::Action action, const std::optional<QString> &folder,
                        const std::optional<QString> &confirmedHash)
{
    write.action = action;
    // Without a new folder the recorded one is kept.
    if (folder)
        write.folder = folder;
    // Assigned even when none was passed, so a hash from an earlier confirmation can't survive
    // into a new one.
    if (action == MemoryWrite::Action::deleteConfirmed)
        write.confirmedHash = confirmedHash;
    // Going back to pending withdraws the confirmation and everything tied to it. This has to come
    // after the folder assignment above, as it also clears a folder passed in the same call.
    if (action == MemoryWrite::Action::deletePending) {
        write.folder.reset();
        write.confirmedHash.reset();
    }
    return write;
}
} // namespace

// Moves the first write that has this title and an allowed current action to a new action.
// `allowed` guards the transition: with {deletePending} allowed and deleteConfirmed as the new
// action, repeating the call for a single such write finds nothing and returns none. None always
// means the message was left as it was.
std::optional<MemoryWrite> recordWriteOutcome(Message &message, MemoryWrite::Action action, const QString &title,
                                              const QSet<MemoryWrite::Action> &allowed,
                                              const std::optional<QString> &folder,
                                              const std::optional<QString> &confirmedHash)
{
    auto record = memoryTurnRecord(message);
    if (!record)
        return std::nullopt;
    const QString key = memoryTitleKey(title);
    const auto qualifies = [&](const MemoryWrite &write) {
        return allowed.contains(write.action) && memoryTitleKey(write.title) == key;
    };
    // Points into the local copy of the record. The lists are not resized after the search, so the
    // pointer holds until the write has been replaced.
    MemoryWrite *found = nullptr;
    if (record->writes) {
        for (MemoryWrite &write : *record->writes)
            if (qualifies(write)) {
                found = &write;
                break;
            }
    } else if (record->plan) {
        // Searched only while there is no final list, matching currentWrites. Open blocks are
        // passed over because their outcome has not been settled.
        for (PlannedBlock &block : *record->plan)
            if (block.done && block.outcome && qualifies(*block.outcome)) {
                found = &*block.outcome;
                break;
            }
    }
    if (!found)
        return std::nullopt;
    *found = withOutcome(*found, action, folder, confirmedHash);
    const MemoryWrite updated = *found;
    // Until this call the change exists only in the local copy.
    message.setMemoryTurnRecord(record);
    return updated;
}

// Tells whether something is left that can go on without a new answer from the person. A
// deletePending write alone therefore doesn't count, while deleteConfirmed does.
bool memoryWorkPending(const std::optional<MemoryTurnRecord> &record)
{
    if (!record)
        return false;
    // Absent writes mean the plan was not finished, even when the plan is empty or absent too.
    if (!record->writes)
        return true;
    // A dismissed suggestion has nothing left to do, and a kept one without a step has nothing to
    // resume.
    if (const auto &suggestion = record->suggestion;
        suggestion && suggestion->answer == SuggestionRecord::Answer::kept && suggestion->step && !suggestion->step->done)
        return true;
    for (const MemoryWrite &write : record->currentWrites())
        if (write.action == MemoryWrite::Action::deleteConfirmed)
            return true;
    // A shrink counts only once its block carries an approval.
    return record->firstShrinkWaitingBlock().has_value();
}

// The flag is derived from the record each time, never adjusted on its own, so it has to be
// refreshed after a change to the record that could finish or reopen work.
void refreshMemoryPending(Message &message)
{
    message.setMemoryPending(memoryWorkPending(memoryTurnRecord(message)));
}

// ---------------------------------------------------------------- MemoryUsed

namespace MemoryUsed {

namespace {
// The locale's long date form with the weekday left out and the month name
// shortened ("dddd, MMMM d, yyyy" -> "MMM d, yyyy").
QString abbreviatedFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The first alternative takes a leading weekday with the separators after it, the second a
    // trailing one with those before it: "d MMMM yyyy, dddd" becomes "d MMMM yyyy". A single "d"
    // is the day of the month and stays, as four are needed to match.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.\\s]*|[,\\s]*d{4}"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}
} // namespace

// None when there is no record or the answer ran without memory; an unset `noMemory` counts as
// false. Otherwise the text is one phrase about notes, followed by optional parts for
// conversations and excerpts.
std::optional<QString> line(const std::optional<MemoryTurnRecord> &record)
{
    if (!record || record->noMemory == true)
        return std::nullopt;
    // Older records have no titles list, so the ridden notes are counted instead.
    const qint64 n = record->titles ? record->titles->size() : record->rode.size();
    const std::optional<qint64> total = record->total;
    QString text;
    // The order of the cases matters. One note of one, or of an unknown total, gives "Used 1
    // note", but one of five gives "Used 1 of 5 notes". Three with no total gives "Used 3 notes",
    // and three of three "Used all 3 notes". A count above the total also ends in the last case
    // and shows the total.
    if (n == 0)
        text = QStringLiteral("Used no notes");
    else if (n == 1 && (!total || *total == 1))
        text = QStringLiteral("Used 1 note");
    else if (!total)
        text = QStringLiteral("Used %1 notes").arg(n);
    else if (n < *total)
        text = QStringLiteral("Used %1 of %2 notes").arg(n).arg(*total);
    else
        text = QStringLiteral("Used all %1 notes").arg(*total);

    const qint64 recalled = record->recalled ? record->recalled->size() : 0;
    if (recalled == 1)
        text += QStringLiteral(", and 1 earlier conversation");
    else if (recalled > 1)
        text += QStringLiteral(", and %1 earlier conversations").arg(recalled);

    const qint64 excerpts = record->excerpts.value_or(0);
    if (excerpts == 1)
        text += QStringLiteral(", and 1 excerpt from your folders");
    else if (excerpts > 1)
        text += QStringLiteral(", and %1 excerpts from your folders").arg(excerpts);
    return text;
}

// Any stored word other than "folder" is taken as the app itself. A folder without a recorded name
// gives no line rather than a sentence with a gap.
std::optional<QString> storedLine(const MemoryTurnRecord &record)
{
    if (!record.stored)
        return std::nullopt;
    if (*record.stored != u"folder")
        return QStringLiteral("Your notes are kept in this app.");
    if (!record.folderName)
        return std::nullopt;
    return QStringLiteral("Your notes are kept in the folder ") + *record.folderName + u'.';
}

// When locked, the empty details go back before anything is read from the record, so no titles or
// conversations leave this function.
Details details(const MemoryTurnRecord &record, bool locked)
{
    Details out;
    if (locked)
        return out;
    out.titles = record.titles.value_or(QStringList());
    // Set when notes rode along but the record has no titles list to show for them.
    out.olderAnswer = !record.titles && !record.rode.isEmpty();
    out.storedLine = storedLine(record);
    out.recalled = record.recalled.value_or(QList<RecalledConversation>());
    return out;
}

// Without a list of current titles nothing can be said, which is not the same as an empty list:
// that one makes every title gone.
Presence presence(const QString &title, const std::optional<QStringList> &currentTitles)
{
    if (!currentTitles)
        return Presence::unknown;
    const QString key = memoryTitleKey(title);
    for (const QString &current : *currentTitles)
        if (memoryTitleKey(current) == key)
            return Presence::here;
    return Presence::gone;
}

// Text that isn't a real day in the expected form is returned as it came. "2023-02-30" has the
// right shape but is no valid date, so it is shown unchanged.
QString displayDate(const QString &date, const QLocale &locale, const QTimeZone &zone)
{
    // Exactly "YYYY-MM-DD": four-digit year, two-digit month and day.
    static const auto shape = [](const QString &text) {
        // The length is tested first, so the fixed positions read afterwards exist.
        if (text.size() != 10 || text.at(4) != u'-' || text.at(7) != u'-')
            return false;
        for (qsizetype i = 0; i < text.size(); ++i)
            if (i != 4 && i != 7 && !text.at(i).isDigit())
                return false;
        return true;
    };
    if (!shape(date))
        return date;
    const QDate day = QDate::fromString(date, Qt::ISODate);
    if (!day.isValid())
        return date;
    // The day at noon in the zone, so no offset can move it to a neighbour.
    const QDateTime moment(day, QTime(12, 0), zone);
    return locale.toString(moment.date(), abbreviatedFormat(locale));
}

} // namespace MemoryUsed

// ---------------------------------------------------------------- registry of replaced notes

namespace {

// The earlier texts of replaced notes, by message and then by title key. They are held in memory
// only and are gone when the process ends.
struct ReplacedRegistry
{
    std::mutex lock;
    QHash<QUuid, QHash<QString, QString>> entries;
    // The lowest generation still accepted. It starts at the smallest number, so nothing is
    // refused before the first wash.
    qint64 floor = std::numeric_limits<qint64>::min();
};
ReplacedRegistry &replacedRegistry()
{
    static ReplacedRegistry registry;
    return registry;
}

// A set, not a counter: beginning twice for one answer is undone by a single end.
struct Withdrawals
{
    std::mutex lock;
    QSet<QUuid> answers;
};
Withdrawals &withdrawals()
{
    static Withdrawals state;
    return state;
}

} // namespace

namespace MemoryApply {

// From here until endWithdrawing, recordReplaced ignores this answer, so a write that finishes
// late can't add a text for it. Each begin needs its end, or the answer stays shut out for the
// life of the process.
void beginWithdrawing(const QUuid &messageId)
{
    std::lock_guard guard(withdrawals().lock);
    withdrawals().answers.insert(messageId);
}

void endWithdrawing(const QUuid &messageId)
{
    std::lock_guard guard(withdrawals().lock);
    withdrawals().answers.remove(messageId);
}

// The result describes the moment of the call; the lock is already released when the caller sees
// it.
bool isWithdrawing(const QUuid &messageId)
{
    std::lock_guard guard(withdrawals().lock);
    return withdrawals().answers.contains(messageId);
}

} // namespace MemoryApply

namespace MemoryTurn {

// Remembers the text a note had before this answer changed it. `force` skips only the generation
// test, not the withdrawal test. A second call for the same message and title replaces the text
// stored by the first.
void recordReplaced(const QUuid &messageId, const QString &title, const QString &previous, qint64 generation,
                    bool force)
{
    // The withdrawal lock is released before the registry's is taken: the two
    // are never held together.
    if (MemoryApply::isWithdrawing(messageId))
        return;
    ReplacedRegistry &registry = replacedRegistry();
    std::lock_guard guard(registry.lock);
    // With a floor of 5, generation 4 is dropped and 5 is stored. The test runs under the same
    // lock as washRegistry, so a wash can't slip in between test and insertion.
    if (!force && generation < registry.floor)
        return;
    registry.entries[messageId].insert(memoryTitleKey(title), previous);
}

// Returns a copy that later changes don't reach, and an empty one for an unknown message, without
// creating an entry for it.
QHash<QString, QString> registryEntry(const QUuid &messageId)
{
    ReplacedRegistry &registry = replacedRegistry();
    std::lock_guard guard(registry.lock);
    return registry.entries.value(messageId);
}

// Uses find so that an unknown message doesn't gain an empty entry. Other titles of the message
// are kept.
void forgetReplaced(const QUuid &messageId, const QString &title)
{
    ReplacedRegistry &registry = replacedRegistry();
    std::lock_guard guard(registry.lock);
    const auto it = registry.entries.find(messageId);
    if (it != registry.entries.end())
        it->remove(memoryTitleKey(title));
}

void removeRegistryEntry(const QUuid &messageId)
{
    ReplacedRegistry &registry = replacedRegistry();
    std::lock_guard guard(registry.lock);
    registry.entries.remove(messageId);
}

// Emptying the table and raising the floor happen under one lock; otherwise a write from before
// the wash could put its text back in between. The floor never goes down: with a floor of 7,
// washing with 5 clears the entries but leaves it at 7.
void washRegistry(qint64 generation)
{
    ReplacedRegistry &registry = replacedRegistry();
    std::lock_guard guard(registry.lock);
    registry.entries.clear();
    registry.floor = std::max(registry.floor, generation);
}

} // namespace MemoryTurn
