// The step detail sheet: its pages, live page, facts, result with a kept
// file read once, and the copied mark's clock.
#include "oru/Interface/Errand/StepDetailSheet.h"

#include "ErrandStepFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/EventLoopHelpers.h"

namespace StepDetailSheetTests {

using namespace ErrandStepFixtures;

namespace {

// Drives the step detail sheet with services that the test controls. Reading a kept file and
// ending the copied mark do not happen by themselves: the callbacks are queued, and the test runs
// them when it wants the read or the clock to end. Counters and lists record what the sheet asked
// for, so a test can tell a repeated request from a remembered answer. One test leaves these
// services aside and uses the real disk reader on a temporary folder.
class StepDetailSheetTest : public ::testing::Test
{
protected:
    TaskStepDetailSheet::Services services()
    {
        TaskStepDetailSheet::Services made;
        made.readOffloaded = [this](const QString &path, std::function<void(std::optional<QString>)> done) {
            // Counts what was asked for, not what was finished, so a second request shows even
            // while the first is pending.
            ++reads;
            // The file is looked up when the queued read runs. A path that is not in the table
            // yields an empty optional, which plays the part of an unreadable file.
            pending.append([this, path, done] { done(files.value(path)); });
        };
        made.copy = [this](const QString &text) { copiedTexts << text; };
        // Nothing ends the mark until the test calls the stored function.
        made.afterCopiedMark = [this](std::function<void()> done) { timers.append(std::move(done)); };
        return made;
    }
    void finishReads()
    {
        // The queue is emptied before the reads run, so a callback that asks for another read adds
        // to a fresh list and not to the one being walked.
        const auto now = std::exchange(pending, {});
        for (const auto &read : now)
            read();
    }

    QHash<QString, std::optional<QString>> files;
    QList<std::function<void()>> pending;
    QList<std::function<void()>> timers;
    QStringList copiedTexts;
    int reads = 0;
};

TEST_F(StepDetailSheetTest, ALiveCallWithoutStepsIsOnePage)
{
    // With no steps, index 0 is already past the last one and so belongs to the running call.
    TaskStepDetailSheet sheet({}, {}, shellCall(), 0, services());
    EXPECT_EQ(sheet.pageCount(), 1);
    EXPECT_TRUE(sheet.isLive());
    EXPECT_TRUE(sheet.showsLiveBadge());
    EXPECT_FALSE(sheet.previousEnabled());
    EXPECT_FALSE(sheet.nextEnabled());
    // A live page has no finished step to copy. The direct copyDetails call below must also do
    // nothing, not just the button.
    EXPECT_FALSE(sheet.copyEnabled());
    EXPECT_EQ(sheet.outcomeMark(), QStringLiteral("progress"));
    EXPECT_EQ(sheet.outcomeAccessibility(), QStringLiteral("Running"));
    EXPECT_EQ(sheet.toolPhrase(), QStringLiteral("Oru runs a command"));
    EXPECT_EQ(sheet.toolTitle(), QStringLiteral("Count the lines"));
    EXPECT_FALSE(sheet.startTimeText().isEmpty());
    EXPECT_TRUE(sheet.durationText().isEmpty());
    EXPECT_TRUE(sheet.liveOutput().isEmpty());
    sheet.copyDetails();
    EXPECT_TRUE(copiedTexts.isEmpty());
    EXPECT_FALSE(sheet.copied());
    // Output arrives.
    sheet.update({}, {}, shellCall(QStringLiteral("3 files")));
    EXPECT_EQ(sheet.liveOutput(), QStringLiteral("3 files"));
}

TEST_F(StepDetailSheetTest, FactsAndFooterOfAStep)
{
    TaskStep skipped = step(QStringLiteral("web_search"), QStringLiteral("Search"), TaskStepOutcome::unknown);
    skipped.resultPreview = QString::fromLatin1(ErrandStepTexts::kSkipMarker);
    skipped.costMicro = 0;
    TaskStepDetailSheet sheet({}, {skipped}, std::nullopt, 0, services());
    EXPECT_EQ(sheet.outcomeMark(), QStringLiteral("skipped"));
    EXPECT_EQ(sheet.outcomeAccessibility(), QStringLiteral("Outcome: Skipped"));
    const QVariantList facts = sheet.facts();
    // Four rows are indexed below, so a shorter list must end the test first.
    ASSERT_EQ(facts.size(), 4);
    auto fact = [&](int i) {
        const QVariantMap row = facts[i].toMap();
        return row[QStringLiteral("label")].toString() + QLatin1Char('=') + row[QStringLiteral("value")].toString();
    };
    EXPECT_EQ(fact(0), QStringLiteral("Outcome=Skipped"));
    EXPECT_EQ(fact(1), QStringLiteral("Tool=web_search"));
    EXPECT_EQ(fact(2), QStringLiteral("Took=1.2s"));
    // The facts spell out a cost of zero, where the capsule and the copied details leave it out.
    EXPECT_EQ(fact(3), QStringLiteral("Cost=$0.00"));
    EXPECT_EQ(sheet.counterText(), QStringLiteral("1 / 1"));
    EXPECT_EQ(sheet.counterAccessibility(), QStringLiteral("Step 1 of 1"));
    EXPECT_FALSE(sheet.nextEnabled());
    EXPECT_EQ(sheet.durationText(), QStringLiteral("1.2s"));
    EXPECT_EQ(sheet.toolPhrase(), QStringLiteral("Oru searches the web"));
}

TEST_F(StepDetailSheetTest, ResultLooksAndTheEmptyResult)
{
    TaskStep json = step(QStringLiteral("web_search"), QStringLiteral("a"), TaskStepOutcome::done);
    json.resultPreview = QStringLiteral("[1,2]");
    TaskStep plain = json;
    // The copy would otherwise share its id with the first step; the three need to be told apart.
    plain.id = QUuid::createUuid();
    plain.resultPreview = QStringLiteral("ok");
    TaskStep empty = json;
    empty.id = QUuid::createUuid();
    empty.resultPreview.reset();
    TaskStepDetailSheet sheet({}, {json, plain, empty}, std::nullopt, 0, services());
    // The preview "[1,2]" looks like JSON and is set in a fixed width, while "ok" on the next page
    // is not.
    EXPECT_TRUE(sheet.resultMonospaced());
    sheet.next();
    EXPECT_EQ(sheet.resultText(), QStringLiteral("ok"));
    EXPECT_FALSE(sheet.resultMonospaced());
    sheet.copyResult();
    EXPECT_EQ(copiedTexts, QStringList{QStringLiteral("ok")});
    sheet.next();
    EXPECT_TRUE(sheet.resultText().isEmpty());
    // An empty result leaves the clipboard alone, so the count stays at the one text copied
    // before.
    sheet.copyResult();
    EXPECT_EQ(copiedTexts.size(), 1);
    EXPECT_FALSE(sheet.nextEnabled());
}

TEST_F(StepDetailSheetTest, AKeptResultIsReadOnceAndThenShownWhole)
{
    OruTask task;
    // This is the shortened text; the index 0 given to the step below points at it.
    task.transcript = {TaskMessage{QStringLiteral("tool"), QStringLiteral("cut copy for the model"), std::nullopt,
                                   QStringLiteral("c1")}};
    TaskStep kept = step(QStringLiteral("file_read"), QStringLiteral("Read notes"), TaskStepOutcome::done);
    kept.resultIndex = 0;
    kept.offloadPath = QStringLiteral("offloads/file_read_1.txt");
    kept.resultTruncated = true;
    files.insert(*kept.offloadPath, QStringLiteral("the whole text"));
    task.steps = {kept};
    TaskStepDetailSheet sheet(task, {kept}, std::nullopt, 0, services());
    // Until the read ends the transcript's copy shows, marked as cut.
    EXPECT_EQ(sheet.resultText(), QStringLiteral("cut copy for the model"));
    EXPECT_TRUE(sheet.resultCut());
    EXPECT_EQ(reads, 1);
    // Redraws and fresh errand values while the read runs do not ask again.
    task.title = QStringLiteral("renamed");
    // Passing a running call adds a live page behind the step, so this changes both the errand and
    // the page count while the read is pending.
    sheet.update(task, {kept}, shellCall());
    sheet.setTab(QStringLiteral("Result"));
    EXPECT_EQ(reads, 1);
    // Only now does the answer arrive; the whole text replaces the transcript's copy and the cut
    // mark goes.
    finishReads();
    EXPECT_EQ(sheet.resultText(), QStringLiteral("the whole text"));
    EXPECT_FALSE(sheet.resultCut());
    // The live page added above makes room to move forward, so the sheet leaves the step and comes
    // back without reading the file again.
    sheet.next();
    sheet.previous();
    sheet.update(task, {kept}, std::nullopt);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(sheet.resultText(), QStringLiteral("the whole text"));

    // An unreadable file falls back for good, without asking again.
    TaskStep missing = kept;
    missing.id = QUuid::createUuid();
    missing.offloadPath = QStringLiteral("offloads/gone.txt");
    TaskStepDetailSheet other(task, {missing}, std::nullopt, 0, services());
    // This path was never put in the table, so the read answers with nothing.
    finishReads();
    EXPECT_EQ(other.resultText(), QStringLiteral("cut copy for the model"));
    other.update(task, {missing}, shellCall());
    // The counter is shared by both sheets: one read for each, and none for the update after the
    // failed one.
    EXPECT_EQ(reads, 2);
}

TEST_F(StepDetailSheetTest, TheDiskReaderReadsOffTheInterfaceThread)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QUuid id = QUuid::createUuid();
    // The folder is named by the id in capitals without braces, and has to be written exactly so
    // for the reader to find it where case matters.
    const QString folder = root.path() + QLatin1Char('/') + id.toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/offloads")));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/workspace")));
    QFile file(folder + QStringLiteral("/offloads/r.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept whole");
    file.close();
    // The outer optional says whether the callback has run, the inner one whether there was a
    // text. With a single layer a failed read would look like no answer yet.
    std::optional<std::optional<QString>> got;
    TaskStepDetailSheet::diskReader(root.path(), id)(QStringLiteral("offloads/r.txt"),
                                                      [&](std::optional<QString> text) { got = text; });
    // The callback comes later through the event loop, so the test has to keep it turning.
    ASSERT_TRUE(OruTest::spinUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, QStringLiteral("kept whole"));
    // Without this the next wait would end at once on the first answer.
    got.reset();
    // A path that climbs out of the errand's folder is still answered, but with no text.
    TaskStepDetailSheet::diskReader(root.path(), id)(QStringLiteral("../../etc/passwd"),
                                                      [&](std::optional<QString> text) { got = text; });
    ASSERT_TRUE(OruTest::spinUntil([&] { return got.has_value(); }));
    EXPECT_FALSE(*got);
}

TEST_F(StepDetailSheetTest, TheCopiedMarkEndsWithTheFirstClock)
{
    const TaskStep a = step(QStringLiteral("web_search"), QStringLiteral("A"), TaskStepOutcome::done);
    const TaskStep b = step(QStringLiteral("web_search"), QStringLiteral("B"), TaskStepOutcome::done, 1);
    TaskStepDetailSheet sheet({}, {a, b}, std::nullopt, 0, services());
    sheet.copyDetails();
    // A second copy while the mark is up starts a clock of its own, hence the two timers below.
    sheet.copyDetails();
    EXPECT_TRUE(sheet.copied());
    EXPECT_EQ(copiedTexts.first(), ErrandStepTexts::detailsText(a));
    // The mark belongs to the sheet: it stays while the person pages.
    sheet.next();
    EXPECT_TRUE(sheet.copied());
    ASSERT_EQ(timers.size(), 2);
    // The earlier clock ends the mark although a later copy was made; the second clock then finds
    // nothing left to end.
    timers.takeFirst()();
    EXPECT_FALSE(sheet.copied());
    timers.takeFirst()();
    EXPECT_FALSE(sheet.copied());
}

TEST_F(StepDetailSheetTest, AnIndexPastTheStepsIsALivePageWithNothingToCopy)
{
    const TaskStep a = step(QStringLiteral("web_search"), QStringLiteral("A"), TaskStepOutcome::done);
    // The index is kept as given, not pulled back to the last step: 3 with one step reads "4 / 1".
    // There is no running call, so the page counts as live but bears no badge.
    TaskStepDetailSheet sheet({}, {a}, std::nullopt, 3, services());
    EXPECT_TRUE(sheet.isLive());
    EXPECT_FALSE(sheet.showsLiveBadge());
    EXPECT_FALSE(sheet.copyEnabled());
    EXPECT_EQ(sheet.counterText(), QStringLiteral("4 / 1"));
    sheet.previous();
    // Going back moves a single page, from 3 to 2, which is still past the only step.
    EXPECT_EQ(sheet.index(), 2);
}

} // namespace

}  // namespace StepDetailSheetTests
