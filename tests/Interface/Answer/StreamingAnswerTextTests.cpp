#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/MarkdownAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswerBlocks.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Answer/StreamingAnswerText.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace StreamingAnswerTextTests {

namespace {

// A message as the view reads it: `content` and `statusRaw`.
class FakeMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString content MEMBER content NOTIFY changed)
    Q_PROPERTY(QString statusRaw MEMBER statusRaw NOTIFY changed)
public:
    QString content;
    QString statusRaw = QStringLiteral("streaming");
signals:
    void changed();
};

class StreamingText : public ::testing::Test
{
protected:
    void SetUp() override { AnswerPlatform::install(&platform); }
    void TearDown() override { AnswerPlatform::install(nullptr); }
    RecordingAnswerPlatform platform;
    FakeMessage message;
};

TEST_F(StreamingText, FinishedMessageShowsOnceAndStops)
{
    message.content = QStringLiteral("All done.");
    message.statusRaw = QStringLiteral("done");
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    EXPECT_TRUE(view.showsPlaceholder());
    view.setActive(true);
    EXPECT_EQ(view.shown(), QStringLiteral("All done."));
    EXPECT_FALSE(view.showsPlaceholder());
    EXPECT_EQ(grew.count(), 1);
    EXPECT_EQ(platform.pendingCount(), 0); // no wait after the last pass
    EXPECT_FALSE(view.refreshing());
}

TEST_F(StreamingText, EmptyFinishedMessageKeepsPlaceholder)
{
    message.statusRaw = QStringLiteral("error");
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    EXPECT_TRUE(view.showsPlaceholder());
    EXPECT_EQ(grew.count(), 0);
    EXPECT_EQ(platform.pendingCount(), 0);
}

TEST_F(StreamingText, UnknownStatusStopsLikeDone)
{
    message.content = QStringLiteral("x");
    message.statusRaw = QStringLiteral("something-new");
    StreamingAnswerText view;
    view.setMessage(&message);
    view.setActive(true);
    EXPECT_EQ(platform.pendingCount(), 0);
    EXPECT_EQ(StreamingAnswerText::statusFromRaw(QStringLiteral("queued")), StreamingAnswerText::Status::queued);
    EXPECT_EQ(StreamingAnswerText::statusFromRaw(QStringLiteral("Streaming")), StreamingAnswerText::Status::done);
}

TEST_F(StreamingText, TenEventsInOneIntervalGiveOneRefresh)
{
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    EXPECT_EQ(grew.count(), 0); // nothing yet
    EXPECT_EQ(platform.lastDelay(), 100);
    for (int i = 0; i < 10; ++i)
        message.content += QStringLiteral("word ");
    EXPECT_TRUE(view.showsPlaceholder());
    platform.advance(100);
    EXPECT_EQ(grew.count(), 1);
    EXPECT_EQ(view.shown(), message.content);
    // A pass that finds the same text changes nothing.
    platform.advance(100);
    EXPECT_EQ(grew.count(), 1);
}

// The placeholder is told of only as it comes or goes, never at every
// refresh of a text that grows.
TEST_F(StreamingText, ThePlaceholderIsToldOfOnlyWhenItComesOrGoes)
{
    StreamingAnswerText view;
    QSignalSpy placeholder(&view, &StreamingAnswerText::showsPlaceholderChanged);
    QSignalSpy shown(&view, &StreamingAnswerText::shownChanged);
    view.setMessage(&message);
    view.setActive(true);
    const struct
    {
        const char *name;
        QString content;
        bool showsPlaceholder;
        int told; // notices of the placeholder so far
    } steps[] = {
        {"nothing yet", QString(), true, 0},
        {"the first words", QStringLiteral("First"), false, 1},
        {"more words", QStringLiteral("First words"), false, 1},
        {"more again", QStringLiteral("First words and more"), false, 1},
        {"rewritten empty", QString(), true, 2},
        {"words again", QStringLiteral("Again"), false, 3},
    };
    int refreshes = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const bool changes = step.content != message.content;
        message.content = step.content;
        platform.advance(100);
        refreshes += changes ? 1 : 0;
        EXPECT_EQ(view.showsPlaceholder(), step.showsPlaceholder);
        EXPECT_EQ(placeholder.count(), step.told);
        EXPECT_EQ(shown.count(), refreshes);
    }
}

// The message's properties are found once per message: a message whose
// text is a dynamic property is read by name, and a view handed messages
// of other kinds in turn reads each through its own properties, through
// streaming and the end of it.
TEST_F(StreamingText, EachMessageIsReadThroughItsOwnProperties)
{
    struct Case
    {
        const char *name;
        std::function<std::unique_ptr<QObject>()> make;
    };
    const auto dynamic = [] {
        auto object = std::make_unique<QObject>();
        object->setProperty("content", QString());
        object->setProperty("statusRaw", QStringLiteral("streaming"));
        return object;
    };
    const auto declared = [] {
        auto object = std::make_unique<FakeMessage>();
        return std::unique_ptr<QObject>(std::move(object));
    };
    const Case cases[] = {
        {"declared properties", declared},
        {"dynamic properties", dynamic},
        {"declared properties again", declared},
    };
    StreamingAnswerText view;
    view.setActive(true);
    for (const Case &c : cases) {
        const std::unique_ptr<QObject> made = c.make();
        view.setMessage(made.get());
        made->setProperty("content", QStringLiteral("first words of %1").arg(QLatin1String(c.name)));
        platform.advance(100);
        EXPECT_EQ(view.shown(), QStringLiteral("first words of %1").arg(QLatin1String(c.name))) << c.name;
        EXPECT_TRUE(view.refreshing()) << c.name;
        made->setProperty("content", QStringLiteral("first words of %1, and the last").arg(QLatin1String(c.name)));
        made->setProperty("statusRaw", QStringLiteral("done"));
        platform.advance(100);
        EXPECT_EQ(view.shown(), QStringLiteral("first words of %1, and the last").arg(QLatin1String(c.name)))
            << c.name;
        EXPECT_FALSE(view.refreshing()) << c.name;
        view.setMessage(nullptr);
        view.setActive(false);
        view.setActive(true);
    }
}

TEST_F(StreamingText, LastTextShownWhenStreamingEnds)
{
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    message.content = QStringLiteral("partial");
    platform.advance(100);
    message.content = QStringLiteral("partial and final");
    message.statusRaw = QStringLiteral("done");
    platform.advance(100);
    EXPECT_EQ(view.shown(), QStringLiteral("partial and final"));
    EXPECT_EQ(grew.count(), 2);
    EXPECT_EQ(platform.pendingCount(), 0);
}

TEST_F(StreamingText, ReplacedContentIsShownInFull)
{
    message.content = QStringLiteral("A long first attempt");
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    message.content = QStringLiteral("Retry");
    platform.advance(100);
    EXPECT_EQ(view.shown(), QStringLiteral("Retry"));
    EXPECT_EQ(grew.count(), 2);
}

TEST_F(StreamingText, LeavingTheScreenStopsAndComingBackCopiesAtOnce)
{
    StreamingAnswerText view;
    view.setMessage(&message);
    view.setActive(true);
    view.setActive(false);
    message.content = QStringLiteral("while away");
    platform.advance(1000);
    EXPECT_TRUE(view.showsPlaceholder()); // the cancelled wait did nothing
    view.setActive(true);
    EXPECT_EQ(view.shown(), QStringLiteral("while away"));
}

TEST_F(StreamingText, DeletedMessageStopsTheRefresh)
{
    auto *gone = new FakeMessage;
    StreamingAnswerText view;
    view.setMessage(gone);
    view.setActive(true);
    delete gone;
    platform.advance(100);
    EXPECT_FALSE(view.refreshing());
    EXPECT_EQ(platform.pendingCount(), 0);
}

TEST_F(StreamingText, AnswerModelFollowsTheShownText)
{
    message.content = QStringLiteral("# Title\n\nFirst");
    StreamingAnswerText view;
    view.setMessage(&message);
    MarkdownAnswerModel answer;
    answer.setStream(&view);
    EXPECT_EQ(answer.rowCount(), 0); // nothing shown yet
    view.setActive(true);
    EXPECT_EQ(answer.rowCount(), 2);
    message.content += QStringLiteral(" words\n\n- item");
    EXPECT_EQ(answer.rowCount(), 2); // not before the next refresh
    platform.advance(100);
    EXPECT_EQ(answer.rowCount(), 3);
    EXPECT_EQ(answer.prose(), message.content);
}

// Shows the content in capitals, and remembers what it was given.
class CapitalsFilter : public StreamingTextFilter
{
public:
    QStringList given;
    QList<qsizetype> kepts; // what each was said to keep of the one before
    int grown = 0;          // how often what it gave was shown, grown
    QString shownFor(const QString &content, qsizetype kept) override
    {
        given.append(content);
        kepts.append(kept);
        return content.toUpper();
    }
    void shownGrew() override { ++grown; }
};

// Hides everything: the text exists but none of it is shown.
class HideAllFilter : public StreamingTextFilter
{
public:
    QString shownFor(const QString &, qsizetype) override { return QString(); }
};

TEST_F(StreamingText, FilterDecidesWhatIsShownOncePerNewText)
{
    message.content = QStringLiteral("first");
    StreamingAnswerText view;
    CapitalsFilter filter;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    EXPECT_EQ(view.shown(), QStringLiteral("first"));
    // A filter given later applies to the text already copied.
    view.setFilter(&filter);
    EXPECT_EQ(view.filter(), &filter);
    EXPECT_EQ(view.shown(), QStringLiteral("FIRST"));
    EXPECT_EQ(filter.given, QStringList{QStringLiteral("first")});

    platform.advance(100); // nothing new: the filter is not asked again
    EXPECT_EQ(filter.given.size(), 1);
    EXPECT_EQ(filter.grown, 0);
    message.content = QStringLiteral("first and more");
    platform.advance(100);
    EXPECT_EQ(view.shown(), QStringLiteral("FIRST AND MORE"));
    EXPECT_EQ(filter.given, (QStringList{QStringLiteral("first"), QStringLiteral("first and more")}));
    EXPECT_EQ(grew.count(), 2);
    // Told, as the view's owner is, when the text it gave was shown grown.
    EXPECT_EQ(filter.grown, 1);

    // Taking the filter away shows the text as it is.
    view.setFilter(nullptr);
    EXPECT_EQ(view.shown(), QStringLiteral("first and more"));
}

TEST_F(StreamingText, TextTheFilterHidesStillEndsThePlaceholder)
{
    StreamingAnswerText view;
    HideAllFilter filter;
    view.setFilter(&filter);
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    EXPECT_TRUE(view.showsPlaceholder());
    message.content = QStringLiteral("only hidden text so far");
    platform.advance(100);
    EXPECT_FALSE(view.showsPlaceholder());
    EXPECT_EQ(view.shown(), QString());
    EXPECT_EQ(grew.count(), 1);
}

TEST_F(StreamingText, AnswerModelFollowsTheFilteredText)
{
    message.content = QStringLiteral("# title");
    StreamingAnswerText view;
    CapitalsFilter filter;
    view.setFilter(&filter);
    view.setMessage(&message);
    MarkdownAnswerModel answer;
    answer.setStream(&view);
    view.setActive(true);
    EXPECT_EQ(answer.prose(), QStringLiteral("# TITLE"));
    message.content += QStringLiteral("\n\nbody");
    platform.advance(100);
    EXPECT_EQ(answer.prose(), QStringLiteral("# TITLE\n\nBODY"));
}

// A message that counts the changes of its text that were not appends, as
// the chat's Message does.
class CountingMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString content MEMBER content NOTIFY changed)
    Q_PROPERTY(QString statusRaw MEMBER statusRaw NOTIFY changed)
    Q_PROPERTY(qint64 contentRewrites MEMBER rewrites NOTIFY changed)
public:
    QString content;
    QString statusRaw = QStringLiteral("streaming");
    qint64 rewrites = 0;
    void append(const QString &piece) { content += piece; }
    void rewrite(const QString &text)
    {
        content = text;
        ++rewrites;
    }
signals:
    void changed();
};

// The filter is told what is known kept of each new text: all of the last
// one while the message only grew, nothing after a rewrite, after another
// message was given, or for a message that keeps no count.
TEST_F(StreamingText, FilterIsToldWhatTheMessageKept)
{
    CountingMessage counting;
    StreamingAnswerText view;
    CapitalsFilter filter;
    view.setFilter(&filter);
    view.setMessage(&counting);
    view.setActive(true);
    const struct
    {
        const char *name;
        std::function<void()> change;
        qsizetype kept;
    } steps[] = {
        {"a first piece", [&] { counting.append(QStringLiteral("one")); }, 0},
        {"two more", [&] { counting.append(QStringLiteral(" two")); counting.append(QStringLiteral(" three")); }, 3},
        {"a rewrite that only looks like growth", [&] { counting.rewrite(counting.content + QStringLiteral("!")); }, -1},
        {"growth again", [&] { counting.append(QStringLiteral(" four")); }, 14},
        {"a rewrite of the same length", [&] { counting.rewrite(QStringLiteral("ONE two three! four")); }, -1},
        {"another message", [&] { counting.append(QStringLiteral(" five")); message.content = QStringLiteral("plain"); view.setMessage(&message); }, -1},
        {"a message that keeps no count, grown", [&] { message.content += QStringLiteral(" more"); }, -1},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        filter.kepts.clear();
        step.change();
        platform.advance(StreamingAnswerText::kRefreshMs);
        ASSERT_EQ(filter.kepts.size(), 1);
        EXPECT_EQ(filter.kepts.last(), step.kept);
        EXPECT_EQ(view.shown(), filter.given.last().toUpper());
    }
}

// Whatever the message does to its text between refreshes (pieces of any
// size, rewrites that keep or change its length, a shorter text), the answer
// model ends each refresh with the blocks of the whole text prepared and
// parsed afresh.
TEST_F(StreamingText, AnswerModelToldWhatWasKeptEqualsAFreshParseAtEveryRefresh)
{
    const QString answer = QStringLiteral(
        "# Guide [1]\n\nSome prose with `code [2]` and a [link](https://x.org).\n\n"
        "| a | b | c | d |\n|---|---|---|---|\n| 1 | [2] | 3 | 4 |\n\n"
        "```python\nprint('x[1]')\n```\n\n- one\n- two [3]\n\n> quoted\n> more\n\n"
        "1. first\n2. second\n\nThe end, with a line\nbroken in two.\n");
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pieceSize(1, 30);
    std::uniform_int_distribution<int> action(0, 19);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CountingMessage counting;
        StreamingAnswerText view;
        view.setMessage(&counting);
        MarkdownAnswerModel model;
        model.setStream(&view);
        view.setActive(true);
        qsizetype at = 0;
        while (at < answer.size()) {
            const int what = action(random);
            if (what == 0) {
                // A rewrite that keeps the length but changes an early unit.
                QString changed = counting.content;
                if (!changed.isEmpty())
                    changed[0] = changed[0] == u'#' ? u'X' : u'#';
                counting.rewrite(changed);
            } else if (what == 1) {
                at = at / 2; // the answer started again, shorter
                counting.rewrite(answer.left(at));
            } else {
                const qsizetype n = qMin<qsizetype>(pieceSize(random), answer.size() - at);
                counting.append(answer.mid(at, n));
                at += n;
            }
            platform.advance(StreamingAnswerText::kRefreshMs);
            ASSERT_EQ(model.prose(), counting.content);
            const QList<MarkdownBlock> fresh = parseMarkdownBlocks(MarkdownAnswerText::prepare(counting.content, false));
            ASSERT_EQ(model.parser().blocks().size(), fresh.size()) << "at " << at;
            for (qsizetype i = 0; i < fresh.size(); ++i)
                ASSERT_TRUE(model.parser().blocks()[i] == fresh[i]) << "block " << i << " at " << at;
            ASSERT_EQ(model.rowCount(), int(fresh.size()));
        }
    }
}

} // namespace

}  // namespace StreamingAnswerTextTests

#include "StreamingAnswerTextTests.moc"
