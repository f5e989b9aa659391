// The capsule's rules: phases and marks by their raw texts, the pick of the
// errand to show, the line and mark per phase, fitting text to one display
// line, and the third-person stop notes.
#include "oru/Errands/Presence/ErrandCapsule.h"

#include "oru/Errands/Runtime/TaskRunner.h"

#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

namespace ErrandCapsuleTests {

namespace {

using namespace ErrandCapsule;
using C = Candidate<int>;

// Table-driven checks that run the capsule's free functions on values built in place, with no
// errand store or runner behind them. Most tests list rows of input and expected result, then loop
// over them with a trace or message that names the failing row. The two small builders make the
// candidates that pick chooses from. Their numbers are ages in seconds, not clock times, so a
// smaller number means more recent: of two working errands aged 40 and 10, the one aged 10 counts
// as the later. A candidate from the first builder has no end age.
C live(int id, Phase phase, double started)
{
    return C{id, phase, started, std::nullopt};
}

// Fills in the age of the end as well, which decides both whether a finished errand still shows
// and which of several finished ones wins.
C ended(int id, Phase phase, double started, double endedAgo)
{
    return C{id, phase, started, endedAgo};
}

TEST(ErrandCapsuleTest, PhasesAndMarksReadAndWriteTheirRawTexts)
{
    const QList<std::pair<Phase, QString>> phases = {
        {Phase::working, "working"}, {Phase::approving, "approving"}, {Phase::waiting, "waiting"},
        {Phase::paused, "paused"},   {Phase::done, "done"},           {Phase::stopped, "stopped"},
        {Phase::failed, "failed"}};
    // Each pair is checked in both directions, so a text changed in one function but not in its
    // inverse fails here.
    for (const auto &[phase, raw] : phases) {
        EXPECT_EQ(toRaw(phase), raw);
        EXPECT_EQ(phaseFromRaw(raw), phase);
    }
    const QList<std::pair<Mark, QString>> marks = {{Mark::working, "working"}, {Mark::needs, "needs"},
                                                   {Mark::paused, "paused"},   {Mark::done, "done"},
                                                   {Mark::failed, "failed"},   {Mark::stopped, "stopped"}};
    for (const auto &[mark, raw] : marks) {
        EXPECT_EQ(toRaw(mark), raw);
        EXPECT_EQ(markFromRaw(raw), mark);
    }
    // Parsing is exact and case-sensitive: an unknown word or a capital letter gives no value
    // instead of a nearby phase.
    EXPECT_EQ(phaseFromRaw(QStringLiteral("running")), std::nullopt);
    EXPECT_EQ(phaseFromRaw(QStringLiteral("Working")), std::nullopt);
    // Phases and marks are separate vocabularies. "approving" is a phase, but the mark that goes
    // with it is "needs", so it must not parse as a mark.
    EXPECT_EQ(markFromRaw(QStringLiteral("approving")), std::nullopt);
    EXPECT_EQ(qHash(Phase::done), qHash(Phase::done));
}

// Paused is false in all three columns, so "not live" must not be read as "finished". The phases
// that need the person, approving and waiting, are live as well.
TEST(ErrandCapsuleTest, PhasePredicatesSplitLiveFinishedAndPaused)
{
    struct Row
    {
        Phase phase;
        bool live, needs, finished;
    };
    const QList<Row> rows = {{Phase::working, true, false, false}, {Phase::approving, true, true, false},
                             {Phase::waiting, true, true, false},  {Phase::paused, false, false, false},
                             {Phase::done, false, false, true},    {Phase::stopped, false, false, true},
                             {Phase::failed, false, false, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(toRaw(row.phase).toStdString());
        EXPECT_EQ(isLive(row.phase), row.live);
        EXPECT_EQ(needsPerson(row.phase), row.needs);
        EXPECT_EQ(isFinished(row.phase), row.finished);
    }
}

// The rows fix a ranking: an errand that needs the person comes before a working one, then paused,
// then recently finished. Rank is settled before age, so an approval begun 3600 seconds ago still
// beats work begun 5 seconds ago.
TEST(ErrandCapsuleTest, PickShowsTheMostUrgentRecentErrandAndCountsTheOtherLiveOnes)
{
    struct Row
    {
        const char *name;
        QList<C> candidates;
        // Holds the id to show, then the number of other live errands. In the last row three of
        // the four are live, and one of those is shown, so the count is 2; the paused one adds
        // nothing.
        Pick<int> expected;
    };
    // Edge cases sit among these rows. Equal ages keep the first listed, so a later candidate must
    // be strictly newer to replace it. A finished errand shows while its end is less than 300
    // seconds old: 299 stays, 300 is gone, and one without an end age is dropped. Finished errands
    // compare by end, not start: an end 20 seconds ago beats one 200 seconds ago, although the
    // start ages point the other way.
    const QList<Row> rows = {
        {"nothing", {}, {std::nullopt, 0}},
        {"two working: the later one", {live(1, Phase::working, 40), live(2, Phase::working, 10)}, {2, 1}},
        {"needing the person beats working",
         {live(1, Phase::working, 5), live(2, Phase::approving, 3600)},
         {2, 1}},
        {"waiting beats working", {live(1, Phase::working, 5), live(2, Phase::waiting, 60)}, {2, 1}},
        {"equal ages: the first listed", {live(1, Phase::approving, 30), live(2, Phase::approving, 30)}, {1, 1}},
        {"paused alone", {live(1, Phase::paused, 30)}, {1, 0}},
        {"paused never counts", {live(1, Phase::paused, 3), live(2, Phase::working, 30)}, {2, 0}},
        {"paused beats recently done", {ended(1, Phase::done, 50, 10), live(2, Phase::paused, 90)}, {2, 0}},
        {"done 299 s ago still shows", {ended(1, Phase::done, 400, 299)}, {1, 0}},
        {"done 300 s ago is gone", {ended(1, Phase::done, 400, 300)}, {std::nullopt, 0}},
        {"finished without an end is gone", {C{1, Phase::failed, 10, std::nullopt}}, {std::nullopt, 0}},
        {"two done: the one that ended last",
         {ended(1, Phase::done, 10, 200), ended(2, Phase::stopped, 500, 20)},
         {2, 0}},
        {"finished never counts", {ended(1, Phase::done, 10, 20), live(2, Phase::waiting, 10)}, {2, 0}},
        {"every live one counts beside the shown",
         {live(1, Phase::working, 1), live(2, Phase::waiting, 9), live(3, Phase::approving, 2),
          live(4, Phase::paused, 0)},
         {3, 2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pick(row.candidates), row.expected);
    }
}

TEST(ErrandCapsuleTest, PickWorksOverErrandIds)
{
    const QUuid older = QUuid::createUuid();
    const QUuid newer = QUuid::createUuid();
    // The older errand is listed first and the ids are random, so neither position nor id order
    // can explain the expected pick; only the ages 40 and 10 can.
    const Pick<QUuid> picked = pick(QList<Candidate<QUuid>>{{older, Phase::working, 40, std::nullopt},
                                                             {newer, Phase::working, 10, std::nullopt}});
    EXPECT_EQ(picked.shown, newer);
    EXPECT_EQ(picked.more, 1);
}

TEST(ErrandCapsuleTest, LineAndMarkFollowThePhase)
{
    struct Row
    {
        Phase phase;
        std::optional<QString> step;
        QString line;
        Mark mark;
    };
    // The step text matters only while working, where it is trimmed. A missing, empty or
    // all-whitespace step falls back to "Thinking…". The approving row carries a step to prove
    // that other phases ignore it.
    const QList<Row> rows = {
        {Phase::working, QStringLiteral("Reading the page"), QStringLiteral("Reading the page"), Mark::working},
        {Phase::working, QStringLiteral("  Reading the page\n"), QStringLiteral("Reading the page"), Mark::working},
        {Phase::working, std::nullopt, QStringLiteral("Thinking…"), Mark::working},
        {Phase::working, QString(), QStringLiteral("Thinking…"), Mark::working},
        {Phase::working, QStringLiteral(" \t\n "), QStringLiteral("Thinking…"), Mark::working},
        {Phase::approving, QStringLiteral("ignored"), QStringLiteral("Needs your OK"), Mark::needs},
        {Phase::waiting, std::nullopt, QStringLiteral("Needs your answer"), Mark::needs},
        {Phase::paused, std::nullopt, QStringLiteral("Paused. Open O.ru to continue."), Mark::paused},
        {Phase::done, std::nullopt, QStringLiteral("Done"), Mark::done},
        {Phase::stopped, std::nullopt, QStringLiteral("Stopped"), Mark::stopped},
        {Phase::failed, std::nullopt, QStringLiteral("Failed"), Mark::failed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(toRaw(row.phase).toStdString() + " / " + row.step.value_or(QStringLiteral("-")).toStdString());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(line(row.phase, row.step), (Line{row.line, row.mark}));
    }
}

TEST(ErrandCapsuleTest, CleaningBlanksControlsAndCutsLongTextsAtWholeCharacters)
{
    const QString ascii512(512, u'a');
    const QString ascii600(600, u'b');
    const QString threeByte200(200, QChar(0x20AC)); // € is three bytes in UTF-8
    // An emoji with a skin-tone modifier: 8 bytes, one character.
    const QString thumb = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    // With 505 bytes before it, the 8-byte emoji would end at 513, past the 509 left beside the
    // ellipsis. Its first code point alone would end at exactly 509, so a cut by code points would
    // keep the thumb and lose its skin tone. The expected text drops both.
    QString emojiLine(505, u'x');
    emojiLine += thumb;

    struct Row
    {
        const char *name;
        QString text;
        QString expected;
    };
    // Each control character becomes one space, so "\r\n" turns into two. The explicit length 7
    // carries the text past its embedded null. The ellipsis takes three bytes, leaving 512 - 3 =
    // 509 for text: 169 euro signs use 507 of them, and a 170th would need 510.
    const QList<Row> rows = {
        {"tab in a title", QStringLiteral("Plan\tweek"), QStringLiteral("Plan week")},
        {"line breaks are not trimmed or collapsed", QStringLiteral("\nA\r\nB "), QStringLiteral(" A  B ")},
        {"other controls", QStringView(u"a\u0000b\u007Fc\u0085d", 7).toString(), QStringLiteral("a b c d")},
        {"512 bytes stay", ascii512, ascii512},
        {"600 bytes are cut to 509 plus the ellipsis", ascii600, QString(509, u'b') + QChar(0x2026)},
        {"three-byte characters cut after 169", threeByte200, QString(169, QChar(0x20AC)) + QChar(0x2026)},
        {"a character that does not fit is left out whole", emojiLine + QStringLiteral("tail"),
         QString(505, u'x') + QChar(0x2026)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString cleaned = clean(row.text);
        EXPECT_EQ(cleaned, row.expected);
        // The limit is measured in UTF-8 bytes, not in QString units, and includes the ellipsis.
        EXPECT_LE(cleaned.toUtf8().size(), kCleanLimitBytes);
    }
    EXPECT_EQ(blankControls(QStringLiteral("a\tb")), QStringLiteral("a b"));
}

TEST(ErrandCapsuleTest, OnlyTheExactStopNotesReadInTheThirdPerson)
{
    // The note must match as a whole. A trailing space or a "Note: " in front leaves the text as
    // it was, and so do the plain stopped note and an empty one.
    const QList<std::pair<QString, QString>> rows = {
        {TaskRunner::kStepLimitNote, QStringLiteral("Oru stopped this errand at its step limit.")},
        {TaskRunner::kRepeatNote, QStringLiteral("Oru kept repeating a step, so it stopped.")},
        {QStringLiteral("I kept repeating a step, so I stopped. "), QStringLiteral("I kept repeating a step, so I stopped. ")},
        {QStringLiteral("Note: This task reached its step limit, so I stopped."),
         QStringLiteral("Note: This task reached its step limit, so I stopped.")},
        {TaskRunner::kStoppedNote, TaskRunner::kStoppedNote},
        {QString(), QString()},
    };
    for (const auto &[note, shown] : rows)
        EXPECT_EQ(thirdPersonNote(note), shown) << note.toStdString();
}

TEST(ErrandCapsuleTest, ShownRoundTripsThroughJsonAndNeedsEveryKey)
{
    // Stop and close get different values, so mixing up those two keys would break the round trip.
    const Shown shown{QStringLiteral("Plan"), QStringLiteral("Needs your OK"), Mark::needs, true, false, true};
    const Json::Value json = shown.toJson();
    EXPECT_EQ(json["mark"], "needs");
    EXPECT_EQ(Shown::fromJson(json), shown);
    EXPECT_EQ(qHash(Shown::fromJson(json)), qHash(shown));
    // Each pass erases one key from a fresh copy, so every key is proved to be required by itself,
    // with no default filled in.
    for (const char *key : {"title", "line", "mark", "stop", "close", "clockRuns"}) {
        Json::Value missing = json;
        missing.erase(key);
        EXPECT_THROW(Shown::fromJson(missing), Json::TypeError) << key;
    }
    Json::Value unknownMark = json;
    // A valid phase text that is no mark must throw the same error as a missing key, not fall back
    // to some mark.
    unknownMark["mark"] = "approving";
    EXPECT_THROW(Shown::fromJson(unknownMark), Json::TypeError);
}

} // namespace

}  // namespace ErrandCapsuleTests
