// The step strip: which step it shows when, what it says, the pager, and
// that its tick neither rebuilds the open sheet nor reads the disk.
#include "oru/Interface/Errand/OruWorkHost.h"
#include "oru/Interface/Errand/StepStrip.h"

#include "ErrandStepFixtures.h"

#include <gtest/gtest.h>

namespace StepStripTests {

using namespace ErrandStepFixtures;

namespace {

// Drives the strip with no QML at all, feeding it values through update() and moving time by hand.
// make() ties a strip to the fixture's clock and counters, so a test moves the clock, calls tick()
// and reads back the focus, the texts or the sheet, while the counters tell how often the stop
// action and the result reader ran. Those lambdas capture the fixture, which outlives the strip in
// the test body. The cases go from an errand with no steps, through the five-second hold and the
// one-minute pick, to the open sheet and a host that takes its place.
class StepStripTest : public ::testing::Test
{
protected:
    TaskStepStrip make()
    {
        TaskStepDetailSheet::Services services;
        // Answers inside the call itself, so a read is complete when the sheet's setter returns
        // and the tests need no event loop.
        services.readOffloaded = [this](const QString &, std::function<void(std::optional<QString>)> done) {
            ++reads;
            done(QStringLiteral("whole"));
        };
        // Returned straight from the constructor call, which builds it in the caller's variable; a
        // QObject can be neither copied nor moved, so a named local could not be returned here.
        return TaskStepStrip([this] { ++stops; }, services, [this] { return now; });
    }

    // Titles count from 1 while slots count from 0, so slot 5 is "Search 6". A running call adds
    // one slot after the steps: values(6, true) has slots 0 to 6 and counts as 7.
    TaskStepStrip::Values values(int stepCount, bool withCall, bool running = true)
    {
        TaskStepStrip::Values made;
        for (int i = 0; i < stepCount; ++i)
            made.steps << step(QStringLiteral("web_search"), QStringLiteral("Search %1").arg(i + 1),
                               TaskStepOutcome::done, i);
        made.task.steps = made.steps;
        made.running = running;
        if (withCall)
            made.runningCall = shellCall();
        return made;
    }

    QDateTime now = epoch();
    int stops = 0;
    int reads = 0;
};

TEST_F(StepStripTest, NothingYetShowsTheActivityAndOnlyTheStop)
{
    TaskStepStrip strip = make();
    TaskStepStrip::Values v = values(0, false);
    strip.update(v);
    // A running errand with neither a step nor a call has no slot to focus, so the title falls
    // back to the activity, or to "Working…" while that is empty.
    EXPECT_FALSE(strip.hasFocus());
    EXPECT_EQ(strip.title(), QStringLiteral("Working…"));
    EXPECT_EQ(strip.mark(), QStringLiteral("progress"));
    EXPECT_FALSE(strip.showsPager());
    EXPECT_FALSE(strip.showsThumbnail());
    EXPECT_EQ(strip.leadingPadding(), 10);
    EXPECT_EQ(strip.topPadding(), 0);
    EXPECT_TRUE(strip.showsStop());
    v.activity = QStringLiteral("Thinking about the tides");
    strip.update(v);
    EXPECT_EQ(strip.title(), QStringLiteral("Thinking about the tides"));
    // With no focused slot there is no page to open, so the request is dropped.
    strip.openSheet();
    EXPECT_FALSE(strip.work()->sheetShown());
    strip.stop();
    EXPECT_EQ(stops, 1);
}

TEST_F(StepStripTest, AFinishedStepHoldsFiveSecondsThenTheRunningCallShows)
{
    TaskStepStrip strip = make();
    TaskStepStrip::Values v = values(6, true);
    // The last step ended 3 seconds ago.
    now = v.steps.last().startedAt->addMSecs(*v.steps.last().durationMs + 3000);
    // Three of the five seconds have passed, so the last step, slot 5, still holds the strip
    // although a call is running.
    strip.update(v);
    EXPECT_EQ(strip.focus(), 5);
    EXPECT_EQ(strip.accessibilityLabel(), QStringLiteral("Search 6, Done"));
    EXPECT_EQ(strip.leadingPadding(), 118);
    EXPECT_EQ(strip.topPadding(), 27);
    // 3 + 2 makes exactly 5 seconds: the hold is already over at its limit, and the tick alone
    // moves the focus to the call in slot 6.
    now = now.addSecs(2);
    strip.tick();
    EXPECT_EQ(strip.focus(), 6);
    EXPECT_EQ(strip.mark(), QStringLiteral("progress"));
    EXPECT_EQ(strip.accessibilityLabel(), QStringLiteral("Running: Count the lines"));
    EXPECT_EQ(strip.counterText(), QStringLiteral("7/7"));
    EXPECT_EQ(strip.thumbnailSymbol(), QStringLiteral("terminal"));

    // Without a known duration the strip goes straight to the call.
    v.steps.last().durationMs.reset();
    // The hold is counted from the step's end, which is its start plus its duration; without a
    // duration there is no end to count from.
    strip.update(v);
    EXPECT_EQ(strip.focus(), 6);
}

TEST_F(StepStripTest, APickHoldsAMinuteAndIsClamped)
{
    TaskStepStrip strip = make();
    TaskStepStrip::Values v = values(6, true);
    now = epoch().addSecs(1000);
    strip.update(v);
    // The focus starts on the call in slot 6, so three steps back land on slot 3, shown as 4 of 7.
    strip.previous();
    strip.previous();
    strip.previous();
    EXPECT_EQ(strip.focus(), 3);
    EXPECT_EQ(strip.counterText(), QStringLiteral("4/7"));
    EXPECT_EQ(strip.counterAccessibility(), QStringLiteral("Tool call 4 of 7: Search 4"));
    // New steps arrive; the pick still holds.
    v = values(8, true);
    // The pick is kept as a slot number, so two more steps move the call from slot 6 to slot 8 but
    // leave the picked slot 3 where it was.
    strip.update(v);
    EXPECT_EQ(strip.focus(), 3);
    now = now.addSecs(59);
    strip.tick();
    EXPECT_EQ(strip.focus(), 3);
    // 59 seconds keep the pick and 60 end it, after which the focus returns to the running call,
    // now slot 8.
    now = now.addSecs(1);
    strip.tick();
    EXPECT_EQ(strip.focus(), 8);

    // A held press goes to the end; a disabled chevron changes nothing.
    strip.previousHeld();
    EXPECT_EQ(strip.focus(), 0);
    EXPECT_FALSE(strip.previousEnabled());
    const auto pick = strip.manual();
    strip.previous();
    EXPECT_EQ(strip.manual(), pick);
    strip.nextHeld();
    EXPECT_EQ(strip.focus(), 8);

    // A stale pick beyond the steps is clamped by the focus rule.
    EXPECT_EQ(TaskStepStrip::focusAt(values(2, false), TaskToolBarFocus::Pick{9, now}, now), 1);
    // Two steps without a call leave slots 0 and 1, so a pick of 9 becomes 1 and a pick of -4
    // becomes 0.
    EXPECT_EQ(TaskStepStrip::focusAt(values(2, false), TaskToolBarFocus::Pick{-4, now}, now), 0);
}

TEST_F(StepStripTest, MarksAndTitlesOfStoredSteps)
{
    TaskStepStrip strip = make();
    TaskStepStrip::Values v = values(1, false, false);
    // Mark and word are worked out separately: a stored step still marked running in an errand
    // that has stopped gets the failed mark but reads "Running". Where the outcome is missing or
    // unknown, the preview decides: the skip marker gives "Skipped" and a text starting with
    // "Error:" gives "Failed".
    const struct
    {
        std::optional<TaskStepOutcome> outcome;
        std::optional<QString> preview;
        const char *mark;
        const char *word;
    } cases[] = {
        {TaskStepOutcome::running, std::nullopt, "failed", "Running"},
        {TaskStepOutcome::skipped, std::nullopt, "skipped", "Skipped"},
        {std::nullopt, QString::fromLatin1(ErrandStepTexts::kSkipMarker), "skipped", "Skipped"},
        {TaskStepOutcome::unknown, QStringLiteral("Error: offline"), "failed", "Failed"},
        {TaskStepOutcome::done, std::nullopt, "done", "Done"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        v.steps[0].outcome = c.outcome;
        v.steps[0].resultPreview = c.preview;
        strip.update(v);
        EXPECT_EQ(strip.mark(), QLatin1String(c.mark));
        EXPECT_EQ(strip.accessibilityLabel(), QStringLiteral("Search 1, ") + QLatin1String(c.word));
        EXPECT_FALSE(strip.showsPager());
        EXPECT_TRUE(strip.showsThumbnail());
        EXPECT_FALSE(strip.showsStop());
    }
    v.steps[0].toolTitle.reset();
    v.steps[0].toolName.reset();
    strip.update(v);
    EXPECT_EQ(strip.title(), QStringLiteral("Step"));
    EXPECT_EQ(strip.thumbnailSymbol(), QStringLiteral("sparkles"));
    EXPECT_EQ(strip.thumbnailTint(), QStringLiteral("gray"));
}

TEST_F(StepStripTest, ThumbnailPreviewKeepsTheLastNineLines)
{
    // The new variable already hides the fixture function of the same name in its own initialiser,
    // so the call has to be qualified.
    TaskStep step = ErrandStepFixtures::step(QStringLiteral("web_search"), QStringLiteral("t"), TaskStepOutcome::done);
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QStringLiteral("line %1").arg(i) << QString();
    step.resultPreview = lines.join(QChar(0x2028));
    EXPECT_EQ(TaskStepThumbnail::previewText(&step, std::nullopt),
              QStringLiteral("line 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12"));
    step.resultPreview.reset();
    EXPECT_EQ(TaskStepThumbnail::previewText(&step, std::nullopt), *step.arguments);
    EXPECT_EQ(TaskStepThumbnail::previewText(nullptr, shellCall(QStringLiteral("a\r\nb"))), QStringLiteral("a\nb"));
    EXPECT_EQ(TaskStepThumbnail::previewText(nullptr, shellCall()), QStringLiteral("…"));
}

TEST_F(StepStripTest, TheOpenSheetFollowsTheErrandButTheTickNeverTouchesIt)
{
    TaskStepStrip strip = make();
    TaskStepStrip::Values v = values(2, true);
    v.steps[1].offloadPath = QStringLiteral("offloads/web_search_1.txt");
    v.steps[1].resultIndex = 0;
    now = epoch().addSecs(1000);
    strip.update(v);
    // The running slot opens the sheet's live page.
    strip.openSheet();
    ASSERT_NE(strip.sheet(), nullptr);
    // Two steps fill slots 0 and 1, so the running call is page 2, the live one.
    EXPECT_EQ(strip.sheetIndex(), 2);
    EXPECT_TRUE(strip.sheet()->isLive());
    TaskStepDetailSheet *sheet = strip.sheet();
    // One page back is step 1, the only one with an offloaded result; choosing its Result tab is
    // what causes the single read.
    sheet->previous();
    sheet->setTab(QStringLiteral("Result"));
    EXPECT_EQ(reads, 1);
    // Connected only after the page and tab were chosen, so the counters see nothing but what the
    // ticks cause.
    int resultChanges = 0, pageChanges = 0;
    QObject::connect(sheet, &TaskStepDetailSheet::resultChanged, [&] { ++resultChanges; });
    QObject::connect(sheet, &TaskStepDetailSheet::pageChanged, [&] { ++pageChanges; });
    // Two minutes of ticks outlast both the five-second hold and the one-minute pick, so neither
    // running out may disturb the sheet.
    for (int i = 0; i < 120; ++i) {
        now = now.addSecs(1);
        strip.tick();
    }
    EXPECT_EQ(strip.sheet(), sheet);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(resultChanges, 0);
    EXPECT_EQ(pageChanges, 0);

    // The call ends: its step arrives and the sheet keeps its page and tab.
    v = values(3, false);
    // values() builds its steps afresh, so the offload fields are set again to keep step 1 the
    // same step as before.
    v.steps[1].offloadPath = QStringLiteral("offloads/web_search_1.txt");
    v.steps[1].resultIndex = 0;
    strip.update(v);
    EXPECT_EQ(strip.sheet(), sheet);
    EXPECT_EQ(sheet->index(), 1);
    EXPECT_EQ(sheet->tabValue(), TaskStepDetailSheet::Tab::result);
    EXPECT_EQ(sheet->pageCount(), 3);
    sheet->dismiss();
    EXPECT_FALSE(strip.work()->sheetShown());
    EXPECT_FALSE(strip.sheetIndex());
}

} // namespace

namespace {

TEST_F(StepStripTest, AHostAboveTakesTheWorkInsteadOfASheet)
{
    TaskStepStrip strip = make();
    TaskStepStrip::Values v = values(3, true);
    now = epoch().addSecs(1000);
    strip.update(v);
    OruWorkHost host;
    strip.work()->setHost(&host);
    strip.openSheet();
    EXPECT_FALSE(strip.work()->sheetShown());
    EXPECT_FALSE(strip.sheetIndex());
    ASSERT_TRUE(host.request());
    // Three steps fill slots 0 to 2, so the request starts at slot 3, the running call, and is
    // marked to follow it.
    EXPECT_EQ(host.request()->start, 3);
    EXPECT_TRUE(host.request()->followsRunningCall);
    EXPECT_EQ(host.request()->task, v.task);
}

} // namespace

}  // namespace StepStripTests
