// What becomes of an answer's suggested note: the record kept with the answer
// (its coding and the questions asked of it), the offer a card makes against
// the notes as they are, the suggestion that still awaits the person, and
// what a withdrawn keep leaves.
#include "oru/Memory/Turns/SuggestionRecords.h"

#include "oru/Chat/AttachmentTranscription.h"

#include <gtest/gtest.h>

namespace SuggestionRecordsTests {

namespace {

using MemoryMarkers::MemorySuggestion;
using Action = MemoryWrite::Action;
using Answer = SuggestionRecord::Answer;
using Change = SuggestionOffer::Change;

// Serves as the folder of the notes in use; the cases about another store name a different one.
const QString kApp = QStringLiteral("app");

// Builds a step for the note "Plan" with the text "milk". Done and outcome are set independently,
// so a test can also make an open step that already has an outcome, or a finished one without.
PlannedBlock step(bool done, std::optional<Action> outcome)
{
    PlannedBlock block;
    block.title = QStringLiteral("Plan");
    block.fingerprint = sha256HexString(QStringLiteral("milk"));
    block.done = done;
    if (outcome)
        block.outcome = MemoryWrite{QStringLiteral("Plan"), *outcome};
    // The approval is that of a new note: there was no earlier text, so the hash it was approved
    // over is empty.
    block.approval = SuggestionApproval{Action::created, QString(), kApp};
    return block;
}

// Absent and false are different values here, both in the JSON and in comparison. A key is left
// out when its field has no value, while a field holding false is written.
TEST(SuggestionRecord, CodesItsKeysAndLeavesAbsentOnesOut)
{
    const SuggestionRecord dismissed{Answer::dismissed, QStringLiteral("f1")};
    // The comparison is byte for byte, so it fixes the order of the keys as well as the absence of
    // step, undone and onItsOwn.
    EXPECT_EQ(Json::write(dismissed.toJson()), QByteArray(R"({"answer":"dismissed","fingerprint":"f1"})"));

    SuggestionRecord kept{Answer::kept, QStringLiteral("f2"), step(false, std::nullopt), false, true};
    const Json::Value json = kept.toJson();
    EXPECT_EQ(json["answer"], "kept");
    EXPECT_EQ(json["undone"], false) << "false is not absent";
    EXPECT_EQ(json["onItsOwn"], true);
    // The empty hash is written out as "", not dropped, because decoding an approval needs all
    // three keys.
    EXPECT_EQ(json["step"]["approval"], Json::parse(R"({"action":"created","over":"","folder":"app"})"));
    EXPECT_EQ(SuggestionRecord::fromJson(json), kept);
    EXPECT_NE(SuggestionRecord::fromJson(json), (SuggestionRecord{Answer::kept, QStringLiteral("f2"),
                                                                  step(false, std::nullopt), std::nullopt, true}))
        << "an absent Boolean differs from false";
}

// Unknown keys are ignored, but the answer must be one of the known words in exact case, and an
// optional key of the wrong type is an error and not treated as absent: 1 does not pass for true.
TEST(SuggestionRecord, DecodingNeedsAKnownAnswerAndAFingerprint)
{
    struct Case
    {
        const char *json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"answer":"kept","fingerprint":"f"})", true},
        {R"({"answer":"dismissed","fingerprint":"f","extra":1})", true},
        {R"({"answer":"maybe","fingerprint":"f"})", false},
        {R"({"answer":"Kept","fingerprint":"f"})", false},
        {R"({"fingerprint":"f"})", false},
        {R"({"answer":"kept"})", false},
        {R"({"answer":"kept","fingerprint":"f","onItsOwn":1})", false},
        {R"(["kept"])", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // Starts as true and is cleared by the type error alone; any other exception would escape
        // the loop and fail the test.
        bool decoded = true;
        try {
            SuggestionRecord::fromJson(Json::parse(c.json));
        } catch (const Json::TypeError &) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes);
    }
}

TEST(SuggestionApproval, CodesAllThreeKeysAlways)
{
    const SuggestionApproval approval{Action::replaced, QStringLiteral("abc"), QStringLiteral("folder-1")};
    EXPECT_EQ(Json::write(approval.toJson()), QByteArray(R"({"action":"replaced","over":"abc","folder":"folder-1"})"));
    EXPECT_EQ(SuggestionApproval::fromJson(approval.toJson()), approval);
    // Without "over" the approval cannot say which text it was given for, so decoding throws and
    // does not assume a new note.
    EXPECT_THROW(SuggestionApproval::fromJson(Json::parse(R"({"action":"replaced","folder":"x"})")), Json::TypeError);
}

// The three questions are worked out from the answer and the step, with nothing stored for them. A
// write is reported once the step is done and has an outcome; done without one is an end without
// write.
TEST(SuggestionRecord, DerivedQuestions)
{
    struct Case
    {
        const char *name;
        Answer answer;
        std::optional<PlannedBlock> step;
        std::optional<MemoryWrite> write;
        bool endedWithoutWrite;
        bool stale;
    };
    const MemoryWrite created{QStringLiteral("Plan"), Action::created};
    const MemoryWrite stale{QStringLiteral("Plan"), Action::stale};
    // The open step already has an outcome, yet write() gives none until it is done. The last case
    // shows that write() does not look at the answer, while isStale() also needs it to be kept.
    const Case cases[] = {
        {"dismissed", Answer::dismissed, std::nullopt, std::nullopt, false, false},
        {"kept, open step", Answer::kept, step(false, Action::created), std::nullopt, false, false},
        {"kept, written", Answer::kept, step(true, Action::created), created, false, false},
        {"kept, ended without outcome", Answer::kept, step(true, std::nullopt), std::nullopt, true, false},
        {"kept, ended stale", Answer::kept, step(true, Action::stale), stale, false, true},
        {"kept, no step", Answer::kept, std::nullopt, std::nullopt, false, false},
        {"dismissed with a finished stale step", Answer::dismissed, step(true, Action::stale), stale, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fingerprint "f" matches nothing in the step, which does not matter, since these
        // questions do not compare it.
        const SuggestionRecord record{c.answer, QStringLiteral("f"), c.step};
        EXPECT_EQ(record.write(), c.write);
        EXPECT_EQ(record.endedWithoutWrite(), c.endedWithoutWrite);
        EXPECT_EQ(record.isStale(), c.stale);
    }
}

// Code that handles an answer's blocks can work on a suggestion's step through this view: plan and
// writes are replaced, the suggestion is removed, and the other fields come from the record passed
// in.
TEST(SuggestionRecord, StepTurnRecordShowsTheStepAsTheOnlyBlock)
{
    MemoryTurnRecord base;
    base.rode = {RodeNote{QStringLiteral("Other"), QStringLiteral("ff")}};
    // The plan, writes and suggestion are filled with other values first, so a field that was left
    // standing and not replaced would show up below.
    base.plan = QList<PlannedBlock>{PlannedBlock{}};
    base.writes = QList<MemoryWrite>{MemoryWrite{QStringLiteral("Other"), Action::created}};
    base.suggestion = SuggestionRecord{Answer::kept, QStringLiteral("f")};

    const SuggestionRecord open{Answer::kept, QStringLiteral("f"), step(false, std::nullopt)};
    MemoryTurnRecord shown = open.stepTurnRecord(base);
    EXPECT_EQ(shown.plan, QList<PlannedBlock>{*open.step});
    EXPECT_EQ(shown.writes, std::nullopt) << "not done: unsettled";
    EXPECT_EQ(shown.suggestion, std::nullopt);
    EXPECT_EQ(shown.rode, base.rode) << "the rest stays";

    const SuggestionRecord written{Answer::kept, QStringLiteral("f"), step(true, Action::created)};
    // A finished step with an outcome gives a list with that single write, so the view counts as
    // settled.
    EXPECT_EQ(written.stepTurnRecord(base).writes, QList<MemoryWrite>{*written.step->outcome});
    const SuggestionRecord nothing{Answer::kept, QStringLiteral("f"), step(true, std::nullopt)};
    // Finished without an outcome gives an empty list and not an absent one: settled, with nothing
    // written.
    EXPECT_EQ(nothing.stepTurnRecord(base).writes, QList<MemoryWrite>{});
    const SuggestionRecord dismissed{Answer::dismissed, QStringLiteral("f")};
    EXPECT_EQ(dismissed.stepTurnRecord(base).plan, QList<PlannedBlock>{});
    // Without a step there is nothing to show as done, so the plan is empty but the writes stay
    // absent.
    EXPECT_EQ(dismissed.stepTurnRecord(base).writes, std::nullopt);
}

// The time is left invalid, and the note lies in kApp. sameName marks a note that shares its name
// with another, for which no offer can be made.
MemoryNote note(const QString &title, const QString &text, bool sameName = false)
{
    return MemoryNote{title, text, QDateTime(), sameName, kApp};
}

// The offer depends on what the model saw. If the note went along with the turn exactly as it is
// now, the suggestion may replace it; if the text differs, the suggestion is added below; if the
// note was left out of a shown selection, there is no offer.
TEST(SuggestionOffer, MakesTheOfferTheNotesAllow)
{
    const QString plan = QStringLiteral("Plan");
    const QString existingText = QStringLiteral("eggs");
    // The title is in capitals although the note is "Plan", so the cases that use it also check
    // that titles match regardless of case. The hash is of the note's present text.
    const RodeNote rodeAsIs{QStringLiteral("PLAN"), sha256HexString(existingText)};
    // The hash is of text the note no longer has. The model answered to an older state, so
    // replacing could lose what was written since.
    const RodeNote rodeEarlier{plan, sha256HexString(QStringLiteral("older"))};
    struct Case
    {
        const char *name;
        std::optional<MemoryNote> existing;
        QList<RodeNote> rode;
        // When absent, the rode notes are taken as coming from the present folder; the too-long
        // case has none and still replaces.
        std::optional<QString> rodeFolder;
        std::optional<QStringList> shown; // titles of a selection shown to the model
        QString text = QStringLiteral("milk");
        // No value means that no offer is expected.
        std::optional<Change> change;
    };
    // Appending puts two line feeds between old and new text, and the result may hold 12,000
    // characters: 11,990 + 2 + 8 just fits, 11,990 + 2 + 10 does not. An empty note needs no line
    // feeds, so 12,000 fit alone. Replacing counts the new text by itself, so 100 characters may
    // replace 11,995, though 11,995 + 2 + 100 would be too long to append.
    const Case cases[] = {
        {"no note", std::nullopt, {}, std::nullopt, std::nullopt, QStringLiteral("milk"), Change::newNote},
        {"a note sharing its name", note(plan, existingText, true), {rodeAsIs}, std::nullopt, std::nullopt,
         QStringLiteral("milk"), std::nullopt},
        {"rode as it is", note(plan, existingText), {rodeAsIs}, kApp, std::nullopt, QStringLiteral("milk"),
         Change::replaces},
        {"rode as it is, too long to append", note(plan, QString(11'995, u'a')),
         {RodeNote{plan, sha256HexString(QString(11'995, u'a'))}}, std::nullopt, std::nullopt,
         QString(100, u'b'), Change::replaces},
        {"rode earlier text", note(plan, existingText), {rodeEarlier}, std::nullopt, std::nullopt,
         QStringLiteral("milk"), Change::adds},
        {"not shown in the selection", note(plan, existingText), {}, kApp, QStringList{QStringLiteral("Other")},
         QStringLiteral("milk"), std::nullopt},
        {"shown in the selection", note(plan, existingText), {}, kApp, QStringList{QStringLiteral("plan")},
         QStringLiteral("milk"), Change::adds},
        {"another store, titles shown", note(plan, existingText), {rodeAsIs}, QStringLiteral("elsewhere"),
         QStringList{plan}, QStringLiteral("milk"), std::nullopt},
        {"another store, rode as it is there", note(plan, existingText), {rodeAsIs}, QStringLiteral("elsewhere"),
         std::nullopt, QStringLiteral("milk"), Change::adds},
        {"11,990 and 10 with the line feeds is 12,002", note(plan, QString(11'990, u'a')), {}, std::nullopt,
         std::nullopt, QString(10, u'b'), std::nullopt},
        {"11,990 and 8 with the line feeds is 12,000", note(plan, QString(11'990, u'a')), {}, std::nullopt,
         std::nullopt, QString(8, u'b'), Change::adds},
        {"an empty note adds no line feeds", note(plan, QString()), {}, std::nullopt, std::nullopt,
         QString(12'000, u'b'), Change::adds},
        {"the note carries a marker (edited by hand)", note(plan, QStringLiteral("see <<<ORUFILE")), {},
         std::nullopt, std::nullopt, QStringLiteral("milk"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTurnRecord record;
        record.rode = c.rode;
        record.rodeFolder = c.rodeFolder;
        // The titles count as a selection when both fields are set; otherwise the record says
        // nothing about which notes were shown.
        if (c.shown) {
            record.selected = true;
            record.read = c.shown;
        }
        record.recurring = true;
        const std::optional<SuggestionOffer> offer = SuggestionOffer::make(plan, c.text, record, c.existing, kApp);
        // Checks that offer and expectation agree on being there, which makes both dereferences
        // after the continue valid.
        ASSERT_EQ(offer.has_value(), c.change.has_value());
        if (!offer)
            continue;
        EXPECT_EQ(offer->change, *c.change);
        EXPECT_EQ(offer->suggestion, (MemorySuggestion{plan, c.text}));
        // An existing note keeps its own spelling of the title, while the suggestion keeps the
        // model's.
        EXPECT_EQ(offer->title, c.existing ? c.existing->title : plan);
        EXPECT_EQ(offer->current, c.existing ? std::optional(c.existing->text) : std::nullopt);
        EXPECT_EQ(offer->folder, kApp);
        EXPECT_TRUE(offer->recurring);
    }
}

// Each kind of offer maps to one action, and the text shown is stored as a hash. The write can
// later compare that hash with the note and notice an edit made since.
TEST(SuggestionOffer, KeepingRecordsTheApprovedStep)
{
    struct Case
    {
        Change change;
        std::optional<QString> current;
        Action action;
    };
    const Case cases[] = {
        {Change::newNote, std::nullopt, Action::created},
        {Change::adds, QStringLiteral("eggs"), Action::appended},
        {Change::replaces, QStringLiteral("eggs"), Action::replaced},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(MemoryWrite::toRaw(c.action).toStdString());
        // The note is "plan" and the suggestion "Plan", so that the test can tell which of the two
        // titles the step takes.
        const SuggestionOffer offer{MemorySuggestion{QStringLiteral("Plan"), QStringLiteral("milk")}, c.change,
                                    QStringLiteral("plan"), c.current, false, QStringLiteral("folder-1")};
        for (const bool onItsOwn : {false, true}) {
            const SuggestionRecord record = SuggestionRecords::keeping(offer, onItsOwn);
            PlannedBlock expected;
            expected.title = QStringLiteral("Plan"); // as proposed, not the note's own case
            expected.fingerprint = sha256HexString(QStringLiteral("milk"));
            // With no present text the hash stays an empty string and is not the hash of an empty
            // text, so a new note and an existing empty one remain distinct.
            expected.approval = SuggestionApproval{c.action, c.current ? sha256HexString(*c.current) : QString(),
                                                   QStringLiteral("folder-1")};
            // A person's keep leaves onItsOwn absent, not false. The two differ in comparison and
            // in the stored JSON.
            EXPECT_EQ(record, (SuggestionRecord{Answer::kept, expected.fingerprint, expected, std::nullopt,
                                                onItsOwn ? std::optional(true) : std::nullopt}));
        }
    }
}

// Fixed values guard the stored form: records and dismissals already saved hold these hashes, and
// another encoding or separator would make them stop matching.
TEST(SuggestionOffer, HashesOfASuggestion)
{
    // Lower-case hexadecimal SHA-256 over UTF-8: the text alone, and the
    // title, a line feed and the text.
    EXPECT_EQ(SuggestionRecords::fingerprint(QStringLiteral("milk")),
              QStringLiteral("8825e76530f87ff5c737b3254c6936bc0a90bba3a10a91bbba739268208d378a"));
    EXPECT_EQ(SuggestionRecords::dismissalHash(QStringLiteral("Plan"), QStringLiteral("milk")),
              QStringLiteral("a44f73ffb47740566ef02570026190f2f57c91fe69a8a336ddd7821ecea8f8b4"));
    // The accented letter takes two bytes in UTF-8 and the check mark three, so hashing Latin-1 or
    // UTF-16 bytes would give a different result; the plain words above would not reveal Latin-1.
    EXPECT_EQ(SuggestionRecords::dismissalHash(QStringLiteral("Caf\u00e9"), QStringLiteral("\u2713")),
              QStringLiteral("0e9927deb78b8efc45663d3085320b186e7a09700d9b81c12896af3754359b98"));
}

// Works from the answer's text and its record alone, without looking at the notes. A suggestion is
// pending once the blocks are settled, no lasting decision exists, and the answer neither wrote
// nor plans a note of that title.
TEST(SuggestionOffer, PendingSuggestion)
{
    const QString answer = QStringLiteral("Noted.\n<<<ORUSUGGEST Plan>>>\nmilk\n<<<ORUENDSUGGEST>>>");
    // A stale keep wrote nothing, so it does not count as a lasting decision, and the suggestion
    // waits for the person again.
    const SuggestionRecord staleKeep{Answer::kept, QStringLiteral("f"), step(true, Action::stale)};
    const SuggestionRecord writtenKeep{Answer::kept, QStringLiteral("f"), step(true, Action::created)};
    PlannedBlock otherBlock;
    // Capitals, to show that a planned title matches the suggested one regardless of case.
    otherBlock.title = QStringLiteral("PLAN");
    struct Case
    {
        const char *name;
        QString text;
        std::optional<QList<MemoryWrite>> writes;
        std::optional<QList<PlannedBlock>> plan;
        std::optional<SuggestionRecord> suggestion;
        bool pending;
    };
    // Absent writes hold the suggestion back, while an empty list lets it through. A planned block
    // without a title cannot clash with any note, so it does not hold it back.
    const Case cases[] = {
        {"settled, undecided", answer, QList<MemoryWrite>{}, std::nullopt, std::nullopt, true},
        {"blocks not settled", answer, std::nullopt, std::nullopt, std::nullopt, false},
        {"dismissed", answer, QList<MemoryWrite>{}, std::nullopt, SuggestionRecord{Answer::dismissed, QStringLiteral("f")},
         false},
        {"kept and written", answer, QList<MemoryWrite>{}, std::nullopt, writtenKeep, false},
        {"kept but ended stale", answer, QList<MemoryWrite>{}, std::nullopt, staleKeep, true},
        {"no suggestion", QStringLiteral("Noted."), QList<MemoryWrite>{}, std::nullopt, std::nullopt, false},
        {"the answer writes that note (other case)", answer,
         QList<MemoryWrite>{MemoryWrite{QStringLiteral("pLaN"), Action::created}}, std::nullopt, std::nullopt, false},
        {"the answer plans that note", answer, QList<MemoryWrite>{}, QList<PlannedBlock>{otherBlock}, std::nullopt,
         false},
        {"an untitled planned block", answer, QList<MemoryWrite>{}, QList<PlannedBlock>{PlannedBlock{}}, std::nullopt,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTurnRecord record;
        record.writes = c.writes;
        record.plan = c.plan;
        record.suggestion = c.suggestion;
        const auto pending = SuggestionOffer::pendingSuggestion(c.text, record);
        EXPECT_EQ(pending.has_value(), c.pending);
        if (pending) {
            // The line feeds next to the markers belong to the block's form and are not part of
            // the text.
            EXPECT_EQ(*pending, (MemorySuggestion{QStringLiteral("Plan"), QStringLiteral("milk")}));
        }
    }
}

// The reason for the refusal decides what remains: a suggestion dismissed elsewhere becomes
// dismissed here too, and one merely withdrawn loses its record and can be offered again.
TEST(SuggestionRecords, WithdrawnKeepLeavesDismissedOrUndecided)
{
    MemoryTurnRecord record;
    record.writes = QList<MemoryWrite>{};
    // Undone and onItsOwn are both set, so that the comparison below would reveal either of them
    // being carried over.
    record.suggestion = SuggestionRecord{Answer::kept, QStringLiteral("f"), step(false, std::nullopt), false, true};

    const MemoryTurnRecord dismissed = SuggestionRecords::withdrawnKeep(record, AutoKeepGate::Refusal::dismissed);
    // The fingerprint stays, to tie the dismissal to its text, while the step and both marks are
    // dropped.
    EXPECT_EQ(dismissed.suggestion, (SuggestionRecord{Answer::dismissed, QStringLiteral("f")}));
    // The answer's own settled blocks are not touched; losing them would make the answer look
    // unsettled.
    EXPECT_EQ(dismissed.writes, record.writes);

    const MemoryTurnRecord undecided = SuggestionRecords::withdrawnKeep(record, AutoKeepGate::Refusal::withdrawn);
    EXPECT_EQ(undecided.suggestion, std::nullopt);
}

} // namespace

}  // namespace SuggestionRecordsTests
