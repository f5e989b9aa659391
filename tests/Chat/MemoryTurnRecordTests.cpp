/*
 * Checks what an answer keeps about the notes it used and changed: the JSON form of that record,
 * how a Message stores and reads it, the sentences derived from it, and a process-wide registry of
 * replaced notes. The record tests either build values with makeWrite and fullRecord or hand raw
 * JSON to a Message, then compare what is read back. Decoding is strict for a single write,
 * approval or suggestion, and more forgiving when the same value sits inside a whole record. The
 * registry outlives a single test, so its tests use fresh answer ids and remove their entries or
 * work at rising generations.
 */
#include "oru/Chat/MemoryTurnRecord.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSet>
#include <QSignalSpy>

#include <thread>

namespace MemoryTurnRecordTests {

namespace {

QString sha(const QString &text)
{
    // The digest is taken over the UTF-8 bytes and written as 64 lowercase hex digits.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

MemoryWrite makeWrite(const QString &title, MemoryWrite::Action action)
{
    // Only title and action are set. Comparing a decoded write with this one therefore also proves
    // that no other field was filled.
    MemoryWrite w;
    w.title = title;
    w.action = action;
    return w;
}

// A record with every field filled, nested values included.
MemoryTurnRecord fullRecord()
{
    // The round trip can only notice the loss of a field that has a value here, so a field added
    // to the record needs a line in this function and a key in the fieldOrder list below.
    MemoryTurnRecord r;
    r.rode = {RodeNote{QStringLiteral("Trip"), sha(QStringLiteral("trip text"))}};
    MemoryWrite replaced = makeWrite(QStringLiteral("Trip"), MemoryWrite::Action::replaced);
    replaced.writtenHash = sha(QStringLiteral("new"));
    replaced.folder = QStringLiteral("app");
    replaced.confirmedHash = sha(QStringLiteral("c"));
    replaced.beforeHash = sha(QStringLiteral("trip text"));
    replaced.dropped = 3;
    // An explicit false is not the same as an unset value: it has to come back as false and not as
    // absent.
    replaced.undone = false;
    PlannedBlock block;
    block.title = QStringLiteral("Trip");
    block.op = PlannedBlock::Op::remove;
    block.fingerprint = sha(QStringLiteral("block"));
    block.intent = replaced;
    block.outcome = makeWrite(QStringLiteral("Trip"), MemoryWrite::Action::shrinkPending);
    block.done = true;
    block.folder = QStringLiteral("app");
    block.intentFolder = QStringLiteral("folder-1");
    block.transientFailures = 2;
    // The odd half second checks that fractions survive. The stored number is (1765000000500 -
    // 978307200000) / 1000 = 786692800.5.
    block.lastTransient = QDateTime::fromMSecsSinceEpoch(1765000000500, QTimeZone::utc());
    block.approval = SuggestionApproval{MemoryWrite::Action::replaced, sha(QStringLiteral("over")), QStringLiteral("app")};
    // A default block next to the full one covers both extremes in one list: each optional field
    // set, and none set.
    r.plan = QList<PlannedBlock>{block, PlannedBlock{}};
    r.writes = QList<MemoryWrite>{replaced};
    r.undone = true;
    r.undoRetired = false;
    r.generation = -7;
    r.rodeFolder = QStringLiteral("unknown");
    r.selected = true;
    r.read = QStringList{QStringLiteral("Trip")};
    r.recalled = QList<RecalledConversation>{
        {QStringLiteral("6f1c3c0e-0000-4000-8000-000000000001"), QStringLiteral("Earlier"), QStringLiteral("2026-12-05")}};
    r.titles = QStringList{QStringLiteral("Trip")};
    r.total = 12;
    r.stored = QStringLiteral("folder");
    r.folderName = QStringLiteral("Notes");
    r.titlesFolder = QStringLiteral("folder-1");
    r.excerpts = 1;
    r.noMemory = false;
    r.suggest = true;
    r.recurring = true;
    r.suggestGeneration = 4;
    r.keeps = false;
    // The suggestion carries the full block again, so the intent, outcome and approval inside it
    // are also tested one level deeper.
    r.suggestion = SuggestionRecord{SuggestionRecord::Answer::kept, sha(QStringLiteral("s")), block, false, true};
    r.asksBeforeDropping = true;
    return r;
}

} // namespace

TEST(MemoryTurnRecordJson, EveryFieldRoundTripsInFieldOrder)
{
    const MemoryTurnRecord full = fullRecord();
    const Json::Value json = full.toJson();
    // The JSON goes through text and the parser, as a stored record does, so the writing and
    // reading of numbers and strings is covered as well.
    EXPECT_EQ(MemoryTurnRecord::fromJson(Json::Value::parse(json.dump())), full);

    std::vector<std::string> keys;
    // The keys are compared in the order in which the object yields them; a container that sorted
    // its keys would fail here even with the same content.
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> fieldOrder = {
        "rode", "plan", "writes", "undone", "undoRetired", "generation", "rodeFolder", "selected",
        "read", "recalled", "titles", "total", "stored", "folderName", "titlesFolder", "excerpts",
        "noMemory", "suggest", "recurring", "suggestGeneration", "keeps", "suggestion", "asksBeforeDropping"};
    EXPECT_EQ(keys, fieldOrder);

    // Nested values keep their own stored forms.
    EXPECT_EQ(json["plan"][0]["op"], "delete");
    // The second block never had its op set, so "write" is the default. The first one shows that
    // Op::remove is stored under the word "delete".
    EXPECT_EQ(json["plan"][1]["op"], "write");
    EXPECT_EQ(json["writes"][0]["action"], "replaced");
    EXPECT_EQ(json["plan"][0]["approval"]["action"], "replaced");
    EXPECT_EQ(json["suggestion"]["answer"], "kept");
    // Seconds since 2001-01-01 UTC.
    EXPECT_DOUBLE_EQ(json["plan"][0]["lastTransient"].get<double>(), (1765000000500 - 978307200000) / 1000.0);
}

TEST(MemoryTurnRecordJson, AbsentFieldsAreLeftOut)
{
    MemoryTurnRecord bare;
    bare.rode = {RodeNote{QStringLiteral("Trip"), sha(QStringLiteral("x"))}};
    const Json::Value json = bare.toJson();
    // The two keys are "rode" and "undone". The flag is written even when it was never set,
    // because a record in the current form does not decode without it.
    EXPECT_EQ(json.size(), 2u) << json.dump();
    EXPECT_TRUE(json.contains("rode"));
    EXPECT_EQ(json["undone"], false);
    EXPECT_EQ(MemoryTurnRecord::fromJson(json), bare);

    const Json::Value write = makeWrite(QStringLiteral("A"), MemoryWrite::Action::created).toJson();
    // Only title and action remain; the unset hashes, folder, dropped and undone leave no keys
    // behind.
    EXPECT_EQ(write.size(), 2u) << write.dump();
    const Json::Value block = PlannedBlock{}.toJson();
    EXPECT_EQ(block.size(), 3u) << block.dump(); // op, fingerprint, done
}

TEST(MemoryTurnRecordJson, EveryActionKeepsItsCaseName)
{
    QSet<QString> names;
    // Walking the enum by number needs its values to run from 0 to kActionCount - 1 without gaps.
    for (int i = 0; i < MemoryWrite::kActionCount; ++i) {
        const auto action = static_cast<MemoryWrite::Action>(i);
        const QString raw = MemoryWrite::toRaw(action);
        names.insert(raw);
        EXPECT_EQ(MemoryWrite::actionFromRaw(raw), action) << raw.toStdString();
    }
    // A set drops duplicates, so reaching the full count proves that no two actions share a word.
    EXPECT_EQ(names.size(), MemoryWrite::kActionCount);
    EXPECT_EQ(MemoryWrite::toRaw(MemoryWrite::Action::created), u"created");
    EXPECT_EQ(MemoryWrite::toRaw(MemoryWrite::Action::shrinkDeclined), u"shrinkDeclined");
    // The words are matched by exact case, and an unknown one gives nullopt here instead of an
    // exception.
    EXPECT_EQ(MemoryWrite::actionFromRaw(u"Created"), std::nullopt);
}

TEST(MemoryTurnRecordJson, DecodingRules)
{
    struct Case
    {
        const char *json;
        bool decodes;
    };
    // Without "undone" a record decodes only in the earlier form: bare titles or an empty "rode"
    // pass, while entries that are objects do not, nor do bare titles next to "titles". A wrong
    // type refuses the whole record, as with "total":"12". An unknown outcome word is forgiven
    // only if it is a string and the write has a title.
    const Case cases[] = {
        // Every optional key may be missing.
        {R"({"rode":[],"undone":false})", true},
        {R"({"rode":[{"title":"A","fingerprint":"ff"}],"undone":true,"titles":["A"]})", true},
        // The record of the current form needs "undone".
        {R"({"rode":[{"title":"A","fingerprint":"ff"}]})", false},
        {R"({"rode":[],"undone":false,"total":"12"})", false},
        // An unknown outcome word costs that write, not the record.
        {R"({"rode":[],"undone":false,"writes":[{"title":"A","action":"eaten"}]})", true},
        {R"({"rode":[],"undone":false,"writes":[{"action":"eaten"}]})", false},
        {R"({"rode":[],"undone":false,"writes":[{"title":"A","action":7}]})", false},
        {R"({"rode":[],"undone":false,"plan":[{"op":"move","fingerprint":"","done":false}]})", false},
        {R"({"rode":[],"undone":"no"})", false},
        {R"({"undone":false})", false},
        {R"({"rode":["Trip"],"undone":false,"selected":1})", false},
        {"[]", false},
        // Records of earlier builds: bare titles and no "undone".
        {R"({"rode":["Trip"]})", true},
        {R"({"rode":[],"writes":[],"recurring":true})", true},
        {R"({"rode":["Trip"],"recalled":[{"title":"Earlier"}]})", true},
        {R"({"rode":["Trip"],"titles":["Trip"]})", false},
        {R"({"rode":["a"],"writes":{}})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // Each case gets a fresh message, so no earlier data or decoded record can influence the
        // result.
        const auto message = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
        message->setMemoryTurnData(QByteArray(c.json));
        EXPECT_EQ(message->memoryTurnRecord().has_value(), c.decodes);
        // Reading never rewrites what is stored.
        EXPECT_EQ(message->memoryTurnData(), QByteArray(c.json));
    }
}

TEST(MemoryTurnRecordJson, AnUnknownOutcomeWordCostsOnlyItsOwnWriteOrBlock)
{
    using A = MemoryWrite::Action;
    // A write of its own still refuses the word.
    EXPECT_THROW(MemoryWrite::fromJson(Json::parse(R"({"title":"A","action":"Created"})")), Json::TypeError);
    // An approval decoded directly is as strict as a write. The forgiveness tested below belongs
    // to decoding the record as a whole.
    EXPECT_THROW(SuggestionApproval::fromJson(Json::parse(R"({"action":"eaten","over":"h","folder":"app"})")),
                 Json::TypeError);

    // The five blocks cover a known outcome, an unknown outcome of a write, an unknown intent and
    // approval without an outcome, an unknown outcome of a delete, and an unknown intent beside a
    // known outcome.
    const char *stored = R"({"rode":[{"title":"Trip","fingerprint":"ff"}],"undone":false,"generation":4,
        "writes":[{"title":"Trip","action":"created","writtenHash":"w"},{"title":"Diet","action":"eaten","folder":"app"}],
        "plan":[
          {"title":"Trip","op":"write","fingerprint":"f1","done":true,"outcome":{"title":"Trip","action":"created"}},
          {"title":"Diet","op":"write","fingerprint":"f2","done":false,"outcome":{"title":"diet","action":"eaten"}},
          {"title":"Gym","op":"write","fingerprint":"f3","done":false,"intent":{"title":"Gym","action":"eaten"},
           "approval":{"action":"eaten","over":"h","folder":"app"},"folder":"app"},
          {"title":"Old","op":"delete","fingerprint":"f4","done":false,"outcome":{"title":"Old","action":"eaten"}},
          {"title":"Cat","op":"write","fingerprint":"f5","done":true,"intent":{"title":"Cat","action":"eaten"},
           "outcome":{"title":"Cat","action":"appended"}}
        ]})";
    const auto message = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
    message->setMemoryTurnData(QByteArray(stored));
    const auto record = memoryTurnRecord(*message);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->generation, 4);
    EXPECT_EQ(record->rodeTitles(), QStringList{QStringLiteral("Trip")});

    ASSERT_TRUE(record->writes);
    ASSERT_EQ(record->writes->size(), 2);
    EXPECT_EQ(record->writes->at(0).action, A::created);
    // The stored write also had "folder":"app". Equality with a bare write shows that this is
    // dropped along with the unreadable word.
    EXPECT_EQ(record->writes->at(1), makeWrite(QStringLiteral("Diet"), A::failed)) << "read as not saved, nothing else";

    ASSERT_TRUE(record->plan);
    const QList<PlannedBlock> &plan = *record->plan;
    ASSERT_EQ(plan.size(), 5);
    EXPECT_EQ(plan[0].outcome->action, A::created);
    struct Expect
    {
        qsizetype index;
        A action;
    };
    // The substitute outcome follows the block's op: the write blocks 1 and 2 get failed, and the
    // delete block 3 gets deleteFailed.
    for (const Expect &e : {Expect{1, A::failed}, Expect{2, A::failed}, Expect{3, A::deleteFailed}}) {
        SCOPED_TRACE(e.index);
        // All three blocks were stored with "done":false, so it is the decoding that closes them.
        // Left open, they would count as work still to do.
        EXPECT_TRUE(plan[e.index].done) << "never written again on an unreadable word";
        EXPECT_FALSE(plan[e.index].intent);
        ASSERT_TRUE(plan[e.index].outcome);
        // The title comes from the block and not from the unreadable outcome: block 1 stored
        // "diet" there but reads back as "Diet".
        EXPECT_EQ(*plan[e.index].outcome, makeWrite(*plan[e.index].title, e.action));
    }
    EXPECT_FALSE(plan[2].approval) << "the person is asked again";
    // Only the parts that hold the unknown word are lost; the block's own folder stays as stored.
    EXPECT_EQ(plan[2].folder, QStringLiteral("app"));
    // Here only the intent is unreadable. It is dropped, but since the outcome can be read, no
    // failure takes its place.
    EXPECT_FALSE(plan[4].intent);
    EXPECT_EQ(plan[4].outcome->action, A::appended) << "a known outcome stays";
    EXPECT_TRUE(plan[4].done);
}

TEST(MemoryTurnRecordJson, AnUnknownSuggestionAnswerReadsAsDismissed)
{
    // A suggestion record of its own still refuses the word.
    EXPECT_THROW(SuggestionRecord::fromJson(Json::parse(R"({"answer":"later","fingerprint":"f"})")), Json::TypeError);

    const auto message = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
    message->setMemoryTurnData(QByteArray(R"({"rode":[],"undone":false,"writes":[{"title":"Trip","action":"created"}],
        "suggestion":{"answer":"later","fingerprint":"f9","step":{"op":"write","fingerprint":"f9","done":false}}})"));
    // The stored step is a write with "done":false, which would be open work if the suggestion
    // were taken at its word.
    const auto record = memoryTurnRecord(*message);
    ASSERT_TRUE(record) << "the rest of the record stays readable";
    ASSERT_TRUE(record->writes);
    EXPECT_EQ(record->writes->size(), 1);
    ASSERT_TRUE(record->suggestion);
    EXPECT_EQ(record->suggestion->answer, SuggestionRecord::Answer::dismissed) << "never written on a word it cannot read";
    EXPECT_EQ(record->suggestion->fingerprint, QStringLiteral("f9"));
    // Dropping the step is what keeps a dismissed suggestion from being carried out, and so
    // memoryWorkPending has nothing left to report.
    EXPECT_FALSE(record->suggestion->step);
    EXPECT_FALSE(memoryWorkPending(record));

    // Without a fingerprint there is nothing to stand for: the record does not read.
    message->setMemoryTurnData(QByteArray(R"({"rode":[],"undone":false,"suggestion":{"answer":"later"}})"));
    EXPECT_FALSE(memoryTurnRecord(*message));
}

TEST(MemoryWriteTexts, EveryOutcomeHasItsCardSentenceOrNone)
{
    using A = MemoryWrite::Action;
    const QString t = QStringLiteral("Trip");
    // A nullopt row means that failureLine has nothing to say. That holds for successes such as
    // created and deleted, and also for states such as deletePending, transient and waiting.
    const std::pair<A, std::optional<QString>> table[] = {
        {A::created, std::nullopt},
        {A::replaced, std::nullopt},
        {A::appended, std::nullopt},
        {A::tooLong, u"Oru tried to save a note that is too long: Trip"_qs},
        {A::reserved, u"Oru tried to save a note that contains reserved text: Trip"_qs},
        {A::failed, u"Oru could not save to Memory. The note could not be read or written. (Trip)"_qs},
        {A::duplicate, u"Oru wrote this note twice in one answer, so only the first was kept: Trip"_qs},
        {A::deletePending, std::nullopt},
        {A::deleted, std::nullopt},
        {A::kept, std::nullopt},
        {A::deleteFailed, u"Oru could not reach this note to delete it: Trip"_qs},
        {A::deleteConfirmed, std::nullopt},
        {A::washed, u"Memory was washed away, so this was not saved."_qs},
        {A::sameName, u"Two notes share this name. Rename one of them in your notes folder first. (Trip)"_qs},
        {A::notANote, u"This file is not a note, so Memory leaves it alone: Trip"_qs},
        {A::deleteAbandoned, u"Memory changed before this finished, so nothing was deleted (Trip)"_qs},
        {A::alreadyGone, u"This note was no longer there, so nothing was deleted (Trip)"_qs},
        {A::keptChanging, u"The note kept changing while Oru saved to it, so nothing was saved (Trip)"_qs},
        {A::transient, std::nullopt},
        {A::waiting, std::nullopt},
        {A::unread, u"Oru tried to change 'Trip' without reading it. Open the note and ask again."_qs},
        {A::stale, u"Oru could not save that: the note changed since."_qs},
        {A::shrinkPending, std::nullopt},
        {A::shrinkDeclined, std::nullopt},
    };
    // A new action breaks the build until it gets a row. Only the number of rows is checked, so a
    // row listed twice in place of another would still compile.
    static_assert(std::size(table) == MemoryWrite::kActionCount);
    for (const auto &[action, line] : table) {
        SCOPED_TRACE(MemoryWrite::toRaw(action).toStdString());
        EXPECT_EQ(makeWrite(t, action).failureLine(), line);
    }
    // A title is put in as it stands, never read as a pattern.
    EXPECT_EQ(makeWrite(QStringLiteral("%1 50%"), A::tooLong).failureLine(),
              u"Oru tried to save a note that is too long: %1 50%"_qs);
}

TEST(MemoryWriteTexts, EqualityAndSameOutcome)
{
    using A = MemoryWrite::Action;
    // The pair differs step by step: first in fields that sameOutcome ignores (folder,
    // confirmedHash, dropped, undone), then in ones it compares (beforeHash, action). Full
    // equality sees the ignored fields too.
    MemoryWrite a = makeWrite(QStringLiteral("Trip"), A::replaced);
    a.writtenHash = QStringLiteral("w");
    a.beforeHash = QStringLiteral("b");
    MemoryWrite b = a;
    b.folder = QStringLiteral("app");
    b.confirmedHash = QStringLiteral("c");
    b.dropped = 2;
    b.undone = false;
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.sameOutcome(b));
    b.beforeHash = QStringLiteral("other");
    EXPECT_FALSE(a.sameOutcome(b));
    MemoryWrite c = a;
    // An absent hash does not match a present one, so it cannot act as a wildcard in the
    // comparison.
    c.beforeHash.reset();
    EXPECT_FALSE(a.sameOutcome(c));
    MemoryWrite d = a;
    d.action = A::appended;
    EXPECT_FALSE(a.sameOutcome(d));

    // "undone": false is written; an absent one is left out.
    EXPECT_EQ(b.toJson()["undone"], false);
    EXPECT_FALSE(a.toJson().contains("undone"));

    // The two blocks differ only in the folder inside their approval, so equality has to reach
    // into nested values.
    PlannedBlock one;
    one.approval = SuggestionApproval{A::replaced, QStringLiteral("h"), QStringLiteral("app")};
    PlannedBlock two = one;
    two.approval->folder = QStringLiteral("other");
    EXPECT_NE(one, two);
    EXPECT_FALSE(PlannedBlock{}.toJson().contains("title"));
    // An unset title comes back unset and not as an empty string, so a block without a title stays
    // distinct from one with an empty title.
    EXPECT_EQ(PlannedBlock::fromJson(PlannedBlock{}.toJson()).title, std::nullopt);
}

TEST(MemoryTurnRecordJson, EarlierRecordsKeepTheirTitles)
{
    const auto message = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
    // Neither "undone" nor fingerprints are present, and the recalled entry has only a title. Each
    // of these has to be filled with a default for the record to be usable.
    message->setMemoryTurnData(QByteArray(R"({"rode":["Trip","Diet"],"recalled":[{"title":"Earlier"}]})"));
    const auto record = memoryTurnRecord(*message);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rodeTitles(), (QStringList{QStringLiteral("Trip"), QStringLiteral("Diet")}));
    // Bare titles carry no fingerprint, so it reads as an empty string.
    EXPECT_EQ(record->rode.first().fingerprint, QString());
    EXPECT_FALSE(record->undone);
    ASSERT_TRUE(record->recalled);
    EXPECT_EQ(record->recalled->first().title, u"Earlier");
    // With no "titles" and no "total" stored, the two entries of rode are counted and the sentence
    // has no "of" part.
    EXPECT_EQ(MemoryUsed::line(record), u"Used 2 notes, and 1 earlier conversation");
}

TEST(MemoryTurnRecordAccessors, StoreReadAndClearAsObservedChanges)
{
    const auto message = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
    // The spy counts one change signal for each call of the setter, for storing as well as for
    // clearing.
    QSignalSpy changed(message.get(), &Message::memoryTurnDataChanged);
    EXPECT_EQ(message->memoryTurnRecord(), std::nullopt);

    const MemoryTurnRecord full = fullRecord();
    message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(full));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(message->memoryTurnData());
    EXPECT_FALSE(message->memoryTurnData()->contains('\n')) << "no pretty printing";
    EXPECT_EQ(memoryTurnRecord(*message), full);

    message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>());
    EXPECT_EQ(changed.count(), 2);
    // Storing an empty optional removes the data altogether; it does not leave a JSON null or an
    // empty object behind.
    EXPECT_EQ(message->memoryTurnData(), std::nullopt);
    EXPECT_EQ(memoryTurnRecord(*message), std::nullopt);

    // Text that does not parse reads as no record, and no exception reaches the caller.
    message->setMemoryTurnData(QByteArray("not json"));
    EXPECT_EQ(memoryTurnRecord(*message), std::nullopt);
}

TEST(MemoryTurnRecordTitles, KnownTitlesFollowSelectionThenRead)
{
    MemoryTurnRecord r;
    r.rode = {RodeNote{QStringLiteral("A"), QString()}, RodeNote{QStringLiteral("B"), QString()}};
    EXPECT_EQ(r.knownTitles(), std::nullopt) << "absent selection";
    // An explicit false counts the same as an absent selection: the titles are unknown, which
    // differs from an empty list.
    r.selected = false;
    EXPECT_EQ(r.knownTitles(), std::nullopt);
    r.selected = true;
    EXPECT_EQ(r.knownTitles(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // Once read is set, it replaces the titles from rode instead of adding to them.
    r.read = QStringList{QStringLiteral("B")};
    EXPECT_EQ(r.knownTitles(), QStringList{QStringLiteral("B")});
    // An empty read list is still an answer, so the result is a present, empty list and does not
    // fall back to A and B.
    r.read = QStringList();
    EXPECT_EQ(r.knownTitles(), QStringList());
}

TEST(MemoryUsedTexts, Line)
{
    // useTitles chooses where the notes are counted: in titles, or in rode when titles is absent.
    // The expected line has to come out the same way from either source.
    struct Case
    {
        int notes;
        bool useTitles;
        std::optional<qint64> total;
        int recalled;
        std::optional<qint64> excerpts;
        const char16_t *line;
    };
    // The total is named only when it tells more than the count: 1 of 7 gives "1 of 7", 1 of 1
    // just "1 note", and 12 of 12 "all 12". A count above the total is capped, so 13 of 12 also
    // reads "all 12". Zero notes give "no notes" whatever the total, zero excerpts are not
    // mentioned, and 1000 gets no digit grouping.
    const Case cases[] = {
        {1, true, 7, 0, {}, u"Used 1 of 7 notes"},
        {1, true, 1, 0, {}, u"Used 1 note"},
        {1, true, {}, 0, {}, u"Used 1 note"},
        {4, true, {}, 0, {}, u"Used 4 notes"},
        {12, true, 12, 0, {}, u"Used all 12 notes"},
        {13, true, 12, 0, {}, u"Used all 12 notes"},
        {0, true, 5, 0, {}, u"Used no notes"},
        {3, false, 12, 2, 1, u"Used 3 of 12 notes, and 2 earlier conversations, and 1 excerpt from your folders"},
        {2, false, {}, 1, 0, u"Used 2 notes, and 1 earlier conversation"},
        {0, true, {}, 0, 3, u"Used no notes, and 3 excerpts from your folders"},
        {1000, true, 2000, 0, {}, u"Used 1000 of 2000 notes"},
    };
    for (const Case &c : cases) {
        MemoryTurnRecord r;
        QStringList titles;
        for (int i = 0; i < c.notes; ++i)
            titles.append(QStringLiteral("N%1").arg(i));
        if (c.useTitles) {
            r.titles = titles;
            // This one entry must not affect the count; with it, a case of 4 titles would read as
            // 5 or as 1 if rode were used.
            r.rode = {RodeNote{QStringLiteral("not counted"), QString()}};
        } else {
            for (const QString &title : titles)
                r.rode.append(RodeNote{title, QString()});
        }
        r.total = c.total;
        if (c.recalled > 0)
            r.recalled = QList<RecalledConversation>(c.recalled);
        r.excerpts = c.excerpts;
        EXPECT_EQ(MemoryUsed::line(r), QString::fromUtf16(c.line));
        // The flag overrides everything else: the same record that just gave a line now gives
        // none.
        r.noMemory = true;
        EXPECT_EQ(MemoryUsed::line(r), std::nullopt);
    }
    EXPECT_EQ(MemoryUsed::line(std::nullopt), std::nullopt);
}

TEST(MemoryUsedTexts, StoredLineAndDetails)
{
    MemoryTurnRecord r;
    EXPECT_EQ(MemoryUsed::storedLine(r), std::nullopt);
    r.stored = QStringLiteral("app");
    EXPECT_EQ(MemoryUsed::storedLine(r), u"Your notes are kept in this app.");
    // A folder without a name gives no line at all, rather than a sentence that ends without one.
    r.stored = QStringLiteral("folder");
    EXPECT_EQ(MemoryUsed::storedLine(r), std::nullopt);
    r.folderName = QStringLiteral("Work");
    EXPECT_EQ(MemoryUsed::storedLine(r), u"Your notes are kept in the folder Work.");

    r.rode = {RodeNote{QStringLiteral("A"), QString()}};
    r.recalled = QList<RecalledConversation>{{QString(), QStringLiteral("Earlier"), QStringLiteral("2026-12-05")}};
    r.titles = QStringList{QStringLiteral("A")};
    // Titles, recalled conversations and the stored line all have content at this point, so
    // equality with empty details shows that each of them is held back.
    EXPECT_EQ(MemoryUsed::details(r, true), MemoryUsed::Details()) << "a locked sheet lists nothing";
    r.titles.reset();

    const MemoryUsed::Details older = MemoryUsed::details(r, false);
    // An answer counts as older when notes rode along but no list of titles was stored. The stored
    // line and the recalled conversations are still given.
    EXPECT_TRUE(older.olderAnswer);
    EXPECT_TRUE(older.titles.isEmpty());
    EXPECT_EQ(older.storedLine, u"Your notes are kept in the folder Work.");
    EXPECT_EQ(older.recalled, *r.recalled);

    r.titles = QStringList{QStringLiteral("A"), QStringLiteral("A")};
    const MemoryUsed::Details current = MemoryUsed::details(r, false);
    EXPECT_FALSE(current.olderAnswer);
    EXPECT_EQ(current.titles, *r.titles) << "a title listed twice stays twice";

    r.titles = QStringList();
    // What counts is whether the list is present, not whether it has entries.
    EXPECT_FALSE(MemoryUsed::details(r, false).olderAnswer) << "an empty list is no older answer";
    r.titles.reset();
    r.rode.clear();
    r.recalled.reset();
    EXPECT_FALSE(MemoryUsed::details(r, false).olderAnswer) << "nothing rode: nothing to list";
    EXPECT_TRUE(MemoryUsed::details(r, false).recalled.isEmpty());
}

TEST(MemoryUsedTexts, PresenceAndDisplayDate)
{
    const QStringList current = {QStringLiteral("groceries"), QStringLiteral("Trips")};
    // Letter case is ignored. The next check adds Unicode forms: an é as one character matches an
    // E followed by a combining accent.
    EXPECT_EQ(MemoryUsed::presence(QStringLiteral("Groceries"), current), MemoryUsed::Presence::here);
    EXPECT_EQ(MemoryUsed::presence(QStringLiteral("Caf\u00e9"), QStringList{QStringLiteral("CAFE\u0301")}),
              MemoryUsed::Presence::here);
    // Titles are compared whole, so "Trip" does not match "Trips".
    EXPECT_EQ(MemoryUsed::presence(QStringLiteral("Trip"), current), MemoryUsed::Presence::gone);
    // Without a list of current titles nothing can be said about the note, so the result is
    // unknown and not gone.
    EXPECT_EQ(MemoryUsed::presence(QStringLiteral("Groceries"), std::nullopt), MemoryUsed::Presence::unknown);

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The zones lie 14 hours ahead of UTC and 11 behind. A date turned into a moment and shown in
    // another zone would slip to a neighbouring day in one of them.
    for (const QTimeZone &zone : {QTimeZone("Pacific/Kiritimati"), QTimeZone("Pacific/Pago_Pago"), QTimeZone::utc()})
        EXPECT_EQ(MemoryUsed::displayDate(QStringLiteral("2026-12-05"), english, zone), u"Dec 5, 2026");
    // Text that is not a real date in the full yyyy-MM-dd form is returned unchanged. That
    // includes month 13, February 30, a month without its leading zero, and a date followed by a
    // time.
    for (const char16_t *notADate : {u"yesterday", u"2026-13-05", u"2026-02-30", u"2026-1-05", u"", u"2026-12-05T10:00"})
        EXPECT_EQ(MemoryUsed::displayDate(QString::fromUtf16(notADate), english, QTimeZone::utc()),
                  QString::fromUtf16(notADate));
}

TEST(ReplacedNotesRegistry, RegistrationsFollowWithdrawalsAndWashes)
{
    // The registry lives for the process and its floor only rises: each run
    // works above every generation an earlier run used.
    static qint64 run = 0;
    // The first run works from 1000 and raises the floor to 1005; a repeat in the same process
    // starts at 2000, clear of it.
    const qint64 g = 1000 * ++run;
    const QUuid answer = QUuid::createUuid();
    MemoryTurn::recordReplaced(answer, QStringLiteral("Trip"), QStringLiteral("first"), g, false);
    // Keys are folded to lower case, so "TRIP" meets the entry of "Trip" and its later value
    // replaces the first.
    MemoryTurn::recordReplaced(answer, QStringLiteral("TRIP"), QStringLiteral("second"), g, false);
    EXPECT_EQ(MemoryTurn::registryEntry(answer),
              (QHash<QString, QString>{{QStringLiteral("trip"), QStringLiteral("second")}}));

    const QUuid withdrawn = QUuid::createUuid();
    MemoryApply::beginWithdrawing(withdrawn);
    // The last argument is true here, and the entry is still refused: a withdrawal in progress
    // outranks forcing.
    MemoryTurn::recordReplaced(withdrawn, QStringLiteral("Trip"), QStringLiteral("x"), g, true);
    EXPECT_TRUE(MemoryTurn::registryEntry(withdrawn).isEmpty());
    // The withdrawal mark is kept outside this test, so it has to be taken back by hand.
    MemoryApply::endWithdrawing(withdrawn);

    MemoryTurn::forgetReplaced(answer, QStringLiteral("trip"));
    EXPECT_TRUE(MemoryTurn::registryEntry(answer).isEmpty());

    // A wash to generation 5: later registrations under an older generation are
    // late arrivals of work begun before it.
    MemoryTurn::recordReplaced(answer, QStringLiteral("Diet"), QStringLiteral("d"), g + 4, false);
    MemoryTurn::washRegistry(g + 5);
    EXPECT_TRUE(MemoryTurn::registryEntry(answer).isEmpty());
    // With g = 1000 the floor is now 1005 and this entry arrives with 1004, so it is turned away.
    MemoryTurn::recordReplaced(answer, QStringLiteral("Diet"), QStringLiteral("late"), g + 4, false);
    EXPECT_TRUE(MemoryTurn::registryEntry(answer).isEmpty());
    // The same generation passes when forced. The next entry needs no forcing, since a generation
    // equal to the floor is accepted.
    MemoryTurn::recordReplaced(answer, QStringLiteral("Diet"), QStringLiteral("forced"), g + 4, true);
    MemoryTurn::recordReplaced(answer, QStringLiteral("Trip"), QStringLiteral("current"), g + 5, false);
    EXPECT_EQ(MemoryTurn::registryEntry(answer).size(), 2);
    // The lower wash still empties the registry of the two entries above, but the floor stays at g
    // + 5, so g + 4 remains too old.
    MemoryTurn::washRegistry(g + 3);
    MemoryTurn::recordReplaced(answer, QStringLiteral("Diet"), QStringLiteral("still late"), g + 4, false);
    EXPECT_TRUE(MemoryTurn::registryEntry(answer).isEmpty()) << "a lower wash generation never lowers the floor";

    MemoryTurn::recordReplaced(answer, QStringLiteral("Trip"), QStringLiteral("t"), g + 5, false);
    MemoryTurn::removeRegistryEntry(answer);
    EXPECT_TRUE(MemoryTurn::registryEntry(answer).isEmpty());
}

TEST(ReplacedNotesRegistry, WriterThreadsAndAWashDoNotLoseOrLeakEntries)
{
    const QUuid answer = QUuid::createUuid();
    std::vector<std::thread> writers;
    // Each thread takes its own copy of t, because the loop changes the variable while they run.
    // With t and i in the title, the 4 x 200 keys are all distinct, and a lost entry would show in
    // the count. The highest possible generation keeps the entries above whatever floor an earlier
    // test has left.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                MemoryTurn::recordReplaced(answer, QStringLiteral("n%1-%2").arg(t).arg(i), QStringLiteral("x"),
                                           std::numeric_limits<qint64>::max(), false);
        });
    // The threads are joined before the count is read, so all registrations have finished by then.
    for (auto &w : writers)
        w.join();
    EXPECT_EQ(MemoryTurn::registryEntry(answer).size(), 800);
    // The registry outlives the test, so its 800 entries are removed here.
    MemoryTurn::removeRegistryEntry(answer);
}

}  // namespace MemoryTurnRecordTests
