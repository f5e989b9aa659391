#include "oru/Interface/Answer/AnswerFontWarmup.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Answer/StreamingAnswerText.h"
#include "support/EventLoopHelpers.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

// Font matches this program's interface thread asks fontconfig for: each
// makes a font engine. This definition is the one the libraries call, and it
// passes each call on.
namespace AnswerFontWarmupTests {
std::atomic<int> g_matches{0};
pthread_t g_testThread = pthread_self();
} // namespace AnswerFontWarmupTests

extern "C" void *FcFontMatch(void *config, void *pattern, int *result)
{
    using Match = void *(*)(void *, void *, int *);
    static const Match real = reinterpret_cast<Match>(dlsym(RTLD_NEXT, "FcFontMatch"));
    if (pthread_equal(pthread_self(), AnswerFontWarmupTests::g_testThread))
        ++AnswerFontWarmupTests::g_matches;
    return real(config, pattern, result);
}

namespace AnswerFontWarmupTests {

namespace {

// An answer as a person gets one, in other words than the warm-up's own,
// with the styles an answer mixes.
const QString kAnswer = QStringLiteral(
    "# Setting up the build\n\n"
    "The **first step** is to fetch the *sources*, then run `make` in the folder.\n\n"
    "## What you need\n\n"
    "- A compiler with **C++20**\n"
    "- About *two gigabytes* of space\n\n"
    "1. Open a terminal\n"
    "2. Type the command below\n\n"
    "### The command\n\n"
    "```python\n"
    "# fetch and build\n"
    "def build(target: str) -> int:\n"
    "    return run(\"make \" + target)\n"
    "```\n\n"
    "> Note: it takes **a while** the *first* time.\n\n"
    "| Step | Time | Notes |\n"
    "|---|---:|:---:|\n"
    "| **fetch** | 2 min | `git` |\n"
    "| build | 9 min | *slow* |\n\n"
    "That is ~~all~~ most of it; see [the guide](https://example.com/guide).\n");

struct Look
{
    const char *name;
    bool systemFace;
    double bodySize;
    // A scale no other test draws at, so that no font it asks for was made
    // on this thread before the test.
    double textScale;
};

class FontWarmup : public ::testing::TestWithParam<Look>
{
protected:
    void SetUp() override { AnswerPlatform::install(&platform); }
    void TearDown() override { AnswerPlatform::install(nullptr); }
    static void give(MarkdownAnswerModel &model, const Look &look)
    {
        model.setSystemFace(look.systemFace);
        model.setBodySize(look.bodySize);
        model.setTextScale(look.textScale);
    }
    // The font matches laying out `answer`'s texts as a model of `look` hands them.
    static int matchesLayingOut(const Look &look, const QString &answer)
    {
        MarkdownAnswerModel model;
        give(model, look);
        model.setProse(answer);
        const QList<AnswerFontWarmup::Text> texts = AnswerFontWarmup::textsOf(model);
        EXPECT_FALSE(texts.isEmpty());
        const int before = g_matches;
        for (const AnswerFontWarmup::Text &text : texts)
            AnswerFontWarmup::layOut(text);
        return g_matches - before;
    }
    RecordingAnswerPlatform platform;
};

TEST_P(FontWarmup, AWarmedLookLaysOutAnAnswerWithoutMakingAFont)
{
    const Look look = GetParam();
    // Another scale of the same face, never warmed: the same answer makes
    // fonts there (the count sees them).
    const Look cold{look.name, look.systemFace, look.bodySize, look.textScale + 0.07};
    EXPECT_GT(matchesLayingOut(cold, kAnswer), 0);

    MarkdownAnswerModel view;
    give(view, look);
    ASSERT_FALSE(AnswerFontWarmup::warmedFor(view));
    AnswerFontWarmup::warmFor(view);
    EXPECT_TRUE(AnswerFontWarmup::warmedFor(view));
    // Nothing is made at once: the work waits for the turns after.
    EXPECT_EQ(platform.lastDelay(), AnswerFontWarmup::kStepDelayMs);
    int turns = 0;
    int mostInATurn = 0;
    while (platform.pendingCount() > 0) {
        const int before = g_matches;
        ASSERT_TRUE(platform.fireNext());
        mostInATurn = std::max(mostInATurn, g_matches - before);
        ASSERT_LT(++turns, 200);
    }
    // A turn makes a few fonts at most, never the whole answer's (the most:
    // a styled table's arrival, which measures its cells' strong, code and
    // emphasis in their fonts).
    EXPECT_LE(mostInATurn, 3);
    EXPECT_GT(turns, 10);

    // The fonts stay made while the answer is on its way: the thread's font
    // cache, which lets go of fonts nobody holds when it grows, keeps them
    // through its own rounds (a tenth of a second apart).
    OruTest::spinFor(350);
    EXPECT_EQ(matchesLayingOut(look, kAnswer), 0);

    // Asked again for that look, nothing more is done.
    AnswerFontWarmup::warmFor(view);
    EXPECT_EQ(platform.pendingCount(), 0);
}

// The warm-up is for the wait before an answer: once the answer it was
// started for shows text, its next turn ends it, so that no warm-up turn
// comes between the answer's refreshes; the next answer that waits warms
// the look again.
TEST_P(FontWarmup, EndsOnceTheAnswerShowsText)
{
    Look look = GetParam();
    look.textScale += 0.13;
    MarkdownAnswerModel view;
    give(view, look);
    AnswerFontWarmup::warmFor(view);
    ASSERT_TRUE(platform.fireNext());
    ASSERT_GT(platform.pendingCount(), 0);
    view.setProse(QStringLiteral("The answer begins"));
    int turns = 0;
    while (platform.pendingCount() > 0) {
        ASSERT_TRUE(platform.fireNext());
        ASSERT_LT(++turns, 200);
    }
    EXPECT_EQ(turns, 1);
    EXPECT_FALSE(AnswerFontWarmup::warmedFor(view));
    view.setProse(QString());
    AnswerFontWarmup::warmFor(view);
    EXPECT_TRUE(AnswerFontWarmup::warmedFor(view));
    EXPECT_GT(platform.pendingCount(), 0);
    while (platform.pendingCount() > 0 && turns < 400) {
        ASSERT_TRUE(platform.fireNext());
        ++turns;
    }
}

// An answer's stream shows its message's text at most once every 100 ms:
// the first parts of an answer arrive before its view shows anything. The
// warm-up ends at its first turn after they arrived, without laying out
// anything more, so that its turns do not come between the arriving parts
// and the refresh that first shows them.
TEST_P(FontWarmup, EndsOnceTheAnswersTextArrivesBeforeItShows)
{
    Look look = GetParam();
    look.textScale += 0.29;
    // A message as the stream reads it, by its properties' names.
    QObject message;
    message.setProperty("content", QString());
    message.setProperty("statusRaw", QStringLiteral("streaming"));
    StreamingAnswerText stream;
    stream.setMessage(&message);
    stream.setActive(true);
    MarkdownAnswerModel view;
    give(view, look);
    view.setStream(&stream);
    ASSERT_FALSE(view.answerBegun());
    AnswerFontWarmup::warmFor(view);
    // The warm-up's first turn, long before the stream's next refresh.
    platform.advance(AnswerFontWarmup::kStepDelayMs);
    ASSERT_TRUE(AnswerFontWarmup::warmedFor(view));
    ASSERT_GT(platform.pendingCount(), 1);

    message.setProperty("content", QStringLiteral("The answer begins"));
    EXPECT_TRUE(view.answerBegun());
    EXPECT_TRUE(view.prose().isEmpty());
    const int before = g_matches;
    // Every turn until just before the stream's refresh: the warm-up makes
    // no font more, and ends.
    platform.advance(StreamingAnswerText::kRefreshMs - 2 * AnswerFontWarmup::kStepDelayMs);
    EXPECT_EQ(g_matches - before, 0);
    EXPECT_FALSE(AnswerFontWarmup::warmedFor(view));
    EXPECT_TRUE(view.prose().isEmpty());
    // Only the stream's refresh is left, and it shows the text.
    EXPECT_EQ(platform.pendingCount(), 1);
    platform.advance(StreamingAnswerText::kRefreshMs);
    EXPECT_EQ(view.prose(), QStringLiteral("The answer begins"));
    stream.setActive(false);
}

INSTANTIATE_TEST_SUITE_P(Looks, FontWarmup,
                         ::testing::Values(Look{"brand", false, 18, 1.37}, Look{"system", true, 18, 1.41},
                                           Look{"brandSmall", false, 15, 1.23}),
                         [](const auto &info) { return std::string(info.param.name); });

// What starts the warm-up: a streaming answer's model, complete with
// nothing shown; not a finished answer, nor one whose text already shows or
// has come to be shown at the next refresh.
TEST(FontWarmupStart, OnlyAStreamingAnswerWithNothingShownStartsIt)
{
    struct Case
    {
        const char *name;
        bool streaming;
        QString prose;
        // The text the stream's message holds, not shown yet.
        QString arrived;
        bool starts;
    };
    const Case cases[] = {
        {"streaming, empty", true, QString(), QString(), true},
        {"streaming, text shown", true, QStringLiteral("Some **text** already."), QString(), false},
        {"streaming, text come and not shown yet", true, QString(), QStringLiteral("Some text"), false},
        {"finished", false, QStringLiteral("The whole answer."), QString(), false},
        {"finished, empty", false, QString(), QString(), false},
    };
    double scale = 1.71;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingAnswerPlatform platform;
        AnswerPlatform::install(&platform);
        {
            QObject message;
            message.setProperty("content", c.arrived);
            message.setProperty("statusRaw", QStringLiteral("streaming"));
            // Not refreshing: it has copied nothing of the message.
            StreamingAnswerText stream;
            stream.setMessage(&message);
            MarkdownAnswerModel model;
            model.classBegin();
            model.setStream(&stream);
            model.setTextScale(scale);
            model.setIsStreaming(c.streaming);
            model.setProse(c.prose);
            // Nothing starts before the model is complete (its look may be
            // set after its streaming).
            EXPECT_FALSE(AnswerFontWarmup::warmedFor(model));
            model.componentComplete();
            EXPECT_EQ(AnswerFontWarmup::warmedFor(model), c.starts);
        }
        AnswerPlatform::install(nullptr);
        scale += 0.01;
    }
}

} // namespace

} // namespace AnswerFontWarmupTests
