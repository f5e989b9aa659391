// The errand guide's pages built from the onboarding copy, the marks before
// their lines, what a screen reader says, and paging within the ends.
#include "oru/Interface/Errand/ErrandFeedStore.h"
#include "oru/Interface/Errand/ErrandGuidePage.h"
#include "oru/Interface/Errand/ErrandGuideView.h"

#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace ErrandGuideTests {

namespace {

// Steps are numbered from 1, so the expected titles and texts can be written out: copyWithSteps(3)
// gives "Step 1" to "Step 3". The "Do it" section gets two lines because its counting marks show
// up properly with more than one.
LearnCopy copyWithSteps(int steps)
{
    LearnCopy copy;
    for (int i = 1; i <= steps; ++i)
        copy.firstRun.append({QStringLiteral("Step %1").arg(i), QStringLiteral("Text %1").arg(i)});
    copy.doIt = {QStringLiteral("Ask."), QStringLiteral("Approve.")};
    copy.orusWork = {QStringLiteral("It works.")};
    copy.theCost = {QStringLiteral("Credits.")};
    copy.yourData = {QStringLiteral("Stays yours.")};
    copy.tips = {}; // a section with no lines still has its page
    return copy;
}

// Keeps the pages' order, so comparing the result checks the order and the number of pages at
// once.
QStringList idsOf(const QList<ErrandGuidePage> &pages)
{
    QStringList ids;
    for (const ErrandGuidePage &page : pages)
        ids.append(page.id);
    return ids;
}

// Whole pages are compared, so a change to an id, title, symbol, line, numbering flag or kind
// shows up here. The flag is true for "Do it" alone, the page whose lines are counted.
TEST(ErrandGuidePageTest, StepsThenShowMeTryOneAndTheSections)
{
    using Kind = ErrandGuidePage::Kind;
    const QList<ErrandGuidePage> pages = ErrandGuidePage::all(copyWithSteps(3), QStringLiteral("Click"));
    const QList<ErrandGuidePage> expected{
        {"step-1", "Step 1", "bubble.left", {"Text 1"}, false, Kind::step},
        {"step-2", "Step 2", "checklist", {"Text 2"}, false, Kind::step},
        {"step-3", "Step 3", "hand.raised", {"Text 3"}, false, Kind::step},
        {"show-me", "Show me", "play.circle", {"See an errand Oru ran from start to end."}, false, Kind::showMe},
        {"try-one",
         "Try one",
         "text.bubble",
         {"Click an example. Oru puts it in the chat.", "Nothing goes until you send it."},
         false,
         Kind::tryOne},
        {"section-1", "Do it", "list.number", {"Ask.", "Approve."}, true, Kind::section},
        {"section-2", "Oru\u2019s work", "gearshape.2", {"It works."}, false, Kind::section},
        {"section-3", "The cost", "dollarsign.circle", {"Credits."}, false, Kind::section},
        {"section-4", "Your data", "lock.shield", {"Stays yours."}, false, Kind::section},
        {"section-5", "Tips", "lightbulb", {}, false, Kind::section},
    };
    // This must stop the test on a mismatch: the loop runs to the size of pages and would read
    // past the end of expected if there were more pages.
    ASSERT_EQ(pages.size(), expected.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(expected[i].id.toStdString());
        EXPECT_EQ(pages[i], expected[i]);
    }

    // More steps share the third one's symbol; no steps leave the fixed pages.
    const QList<ErrandGuidePage> five = ErrandGuidePage::all(copyWithSteps(5), QStringLiteral("Tap"));
    // With five steps, indexes 3 and 4 are steps 4 and 5, show-me moves to 5 and try-one to 6. The
    // verb passed to all() opens the try-one line, hence "Tap" there.
    EXPECT_EQ(five[3].symbol, QStringLiteral("hand.raised"));
    EXPECT_EQ(five[4].symbol, QStringLiteral("hand.raised"));
    EXPECT_EQ(five[6].lines.first(), QStringLiteral("Tap an example. Oru puts it in the chat."));
    EXPECT_EQ(idsOf(ErrandGuidePage::all(LearnCopy{}, QStringLiteral("Click"))),
              (QStringList{"show-me", "try-one", "section-1", "section-2", "section-3", "section-4", "section-5"}));
}

// With three steps the indexes are 0 to 2 for the steps, 3 for show-me, 4 for try-one and 5 to 9
// for the sections. The cases below rely on that layout.
TEST(ErrandGuidePageTest, MarksAndSpokenSummaries)
{
    const QList<ErrandGuidePage> pages = ErrandGuidePage::all(copyWithSteps(3), QStringLiteral("Click"));
    struct Case
    {
        int page;
        int line;
        // No value means the line has no mark at all. The view's line maps, tested further down,
        // read as an empty string in that case.
        std::optional<QString> marker;
    };
    const Case marks[] = {
        {5, 0, QStringLiteral("1.")}, {5, 1, QStringLiteral("2.")}, // "Do it" counts
        {6, 0, QStringLiteral("•")},  {8, 0, QStringLiteral("•")},  // other sections
        {0, 0, std::nullopt},         {3, 0, std::nullopt},         {4, 1, std::nullopt},
    };
    for (const Case &c : marks) {
        SCOPED_TRACE(pages[c.page].id.toStdString());
        EXPECT_EQ(ErrandGuidePage::marker(c.line, pages[c.page]), c.marker);
    }

    // The place and total come from the arguments, not from the page itself: pages[4] with 3 and 9
    // is spoken as "Page 4 of 9". The index counts from 0 and the spoken number from 1.
    EXPECT_EQ(ErrandGuidePage::spokenLabel(pages[4], 3, 9),
              QStringLiteral("Page 4 of 9: Try one. Click an example. Oru puts it in the chat. Nothing goes until "
                             "you send it."));
    // No lines: the title and its full stop, nothing after.
    EXPECT_EQ(ErrandGuidePage::spokenLabel(pages[9], 9, 10), QStringLiteral("Page 10 of 10: Tips."));
    // Plain numbers, no grouping.
    EXPECT_EQ(ErrandGuidePage::spokenLabel(pages[9], 1233, 1234), QStringLiteral("Page 1234 of 1234: Tips."));
}

TEST(ErrandGuideViewTest, PagesWithinTheEndsAndHandsExamplesToTheHost)
{
    QStringList filled;
    // The store is given no defaults, file or loader, so there is no post for a card and the
    // show-me page offers the examples instead.
    ErrandFeedStore feed(nullptr, {}, {});
    ErrandGuideView guide(&feed, [&](const QString &ask) { filled.append(ask); },
                          ErrandGuidePage::all(copyWithSteps(3), QStringLiteral("Click")));
    // Watching starts before the first back(), so a signal sent without a real move would be
    // counted.
    QSignalSpy moved(&guide, &ErrandGuideView::currentChanged);
    ASSERT_EQ(guide.count(), 10);

    // The first page: Back does nothing.
    EXPECT_EQ(guide.current(), 0);
    EXPECT_FALSE(guide.canGoBack());
    EXPECT_TRUE(guide.canGoNext());
    guide.back();
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(guide.dotsLabel(), QStringLiteral("Page 1 of 10"));
    EXPECT_EQ(guide.spoken(), QStringLiteral("Page 1 of 10: Step 1. Text 1"));
    EXPECT_EQ(guide.accessibilityIdentifier(), QStringLiteral("errand-guide-step-1"));
    EXPECT_FALSE(guide.showsExamples());

    // Page by page to the end, with what each page offers.
    struct Stop
    {
        const char *id;
        bool examples;
        // One entry for each line of the page, empty where the line has no mark. The comparison
        // therefore checks the number of lines too: two for try-one, none for section-5.
        QStringList markers;
    };
    const Stop stops[] = {
        {"step-2", false, {""}},     {"step-3", false, {""}},         {"show-me", true, {""}},
        {"try-one", true, {"", ""}}, {"section-1", false, {"1.", "2."}}, {"section-2", false, {"•"}},
        {"section-3", false, {"•"}}, {"section-4", false, {"•"}},     {"section-5", false, {}},
    };
    // next() comes before the checks, so the table starts at the second page. Nine stops lead from
    // index 0 to index 9, which gives the nine signals expected after the loop.
    for (const Stop &stop : stops) {
        guide.next();
        SCOPED_TRACE(stop.id);
        EXPECT_EQ(guide.pageId(), QLatin1String(stop.id));
        EXPECT_EQ(guide.showsExamples(), stop.examples);
        QStringList markers;
        for (const QVariant &line : guide.lines())
            markers.append(line.toMap().value(QStringLiteral("marker")).toString());
        EXPECT_EQ(markers, stop.markers);
    }
    EXPECT_EQ(moved.count(), 9);
    EXPECT_FALSE(guide.canGoNext());
    guide.next(); // the last page: Next does nothing
    EXPECT_EQ(guide.current(), 9);
    EXPECT_EQ(moved.count(), 9);
    EXPECT_EQ(guide.dotsLabel(), QStringLiteral("Page 10 of 10"));

    // The guide stands on section-5 here, which shows no examples, yet fill() still passes the ask
    // to the host.
    guide.fill(QStringLiteral("Plan my week"));
    EXPECT_EQ(filled, QStringList{QStringLiteral("Plan my week")});

    // A guide with no host action and no pages still stands.
    ErrandGuideView bare(&feed, {}, {});
    // An empty page list still counts as one page, so the position label has a total to speak of
    // and Next has nowhere to go.
    EXPECT_EQ(bare.count(), 1);
    bare.fill(QStringLiteral("ignored"));
    EXPECT_FALSE(bare.canGoNext());
}

} // namespace

}  // namespace ErrandGuideTests
