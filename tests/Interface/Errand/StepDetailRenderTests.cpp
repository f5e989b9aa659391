// The step detail sheet drawn offscreen, light and dark: the call tab, the
// result tab of a JSON result, and the live page of a running shell command.
#include "oru/Interface/Errand/StepDetailSheet.h"

#include "ErrandStepFixtures.h"
#include "ErrandStepRender.h"

namespace StepDetailRenderTests {

using namespace ErrandStepFixtures;
using namespace ErrandStepRender;

namespace {

// Draws the step detail sheet offscreen for three pages, each in light and dark, and reads the
// visible texts back. Two finished steps and one running shell command give three pages; the table
// says which page and tab to open and what its counter or badge must read. Each round builds a new
// sheet, so page and tab never carry over. The item tree is read inside the render callback and
// checked once the drawing has succeeded.
class StepDetailRenderTest : public RenderTest
{
};

TEST_F(StepDetailRenderTest, CallResultAndLivePages)
{
    TaskStep search = step(QStringLiteral("web_search"), QStringLiteral("Search tide tables"), TaskStepOutcome::done);
    search.sentSummary = QStringLiteral("Sent the query to the search service.");
    TaskStep json = step(QStringLiteral("read_page"), QStringLiteral("Read the harbour page"), TaskStepOutcome::done, 1);
    json.resultPreview = QStringLiteral("{\"high\": \"06:12\", \"low\": \"12:40\",\n \"source\": \"harbour.example\"}");
    json.resultCut = true;
    json.resultIndex = 5; // the transcript no longer holds it: the preview stands, cut
    // The steps hold indexes 0 and 1, so index 2 is the page of the running call. That page counts
    // towards the total, which is why two steps read "1 / 3" and "2 / 3".
    const struct
    {
        const char *name;
        int index;
        const char *tab;
        const char *counterOrBadge;
    } pages[] = {
        {"call", 0, "Call", "1 / 3"},
        {"result", 1, "Result", "2 / 3"},
        {"live", 2, "Call", "Live"},
    };
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const auto &page : pages) {
            SCOPED_TRACE(page.name);
            TaskStepDetailSheet::Services services;
            services.copy = [](const QString &) {};
            // The steps and the call are given directly and the errand is left empty, so there is
            // no transcript to take a result from.
            TaskStepDetailSheet sheet({}, {search, json}, shellCall(QStringLiteral("$ wc -l notes/*.md\n  52 total")),
                                      page.index, services);
            sheet.setTab(QLatin1String(page.tab));
            // Declared outside the callback so that the values can be checked after the render
            // returns.
            QString counter, badge, phrase;
            bool cutShown = false;
            const KitSnapshotResult shot = kitRenderQml(
                errandComponentUrl(QStringLiteral("StepDetailSheet")),
                {{QStringLiteral("sheet"), QVariant::fromValue<QObject *>(&sheet)}}, QSize(480, 520),
                [&](QQuickItem &root) {
                    counter = textOf(root, QStringLiteral("pageCounter"));
                    badge = textOf(root, QStringLiteral("liveBadge"));
                    phrase = textOf(root, QStringLiteral("toolPhrase"));
                    cutShown = !visibleNamed(root, QStringLiteral("cutNote")).isEmpty();
                });
            // Stops at the first failed render, since the picture and the texts below would mean
            // nothing.
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            // The live page is known by its badge, the step pages by their counter.
            EXPECT_EQ(page.index == 2 ? badge : counter, QLatin1String(page.counterOrBadge));
            EXPECT_EQ(phrase, page.index == 2 ? QStringLiteral("Oru runs a command")
                              : page.index == 1 ? QStringLiteral("Oru reads a page")
                                                : QStringLiteral("Oru searches the web"));
            // Only the second step is marked as cut, and its page is the one opened on the result
            // tab, so the note must show there and nowhere else.
            EXPECT_EQ(cutShown, page.index == 1);
            // Page name and appearance make up the name, as in sheet-live-dark.
            keep(shot.image, QStringLiteral("sheet-%1-%2").arg(QLatin1String(page.name), dark ? "dark" : "light"));
        }
    }
}

} // namespace

}  // namespace StepDetailRenderTests
