// The first-frame report the launch benchmark reads: the start time taken
// from a stat file, the milliseconds worked out from it, and the one line a
// watched window writes on its first frame (and only when asked to).
#include "oru/App/FirstFrameReport.h"

#include "support/EventLoopHelpers.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <time.h>

namespace FirstFrameReportTests {

namespace {

// A stat line for a process named `name` whose field 22 is `startField`; the
// other fields are small distinct numbers, so a parser off by one field
// reads a different value.
QByteArray statLine(const QByteArray &name, const QByteArray &startField, int fieldsAfterName = 50)
{
    // The fixed text supplies fields 1 to 3: the number, the name in its parentheses and the state
    // letter S. The name goes in unescaped, so a case can put spaces and parentheses inside it.
    QByteArray text = "4242 (" + name + ") S";
    // The count includes the state letter, so the last field written is 2 + fieldsAfterName. The
    // default 50 ends at field 52, while 18 ends at field 20 and leaves field 22 out altogether.
    for (int field = 4; field < 3 + fieldsAfterName; ++field)
        text += ' ' + (field == 22 ? startField : QByteArray::number(field * 7));
    return text + '\n';
}

// One stat line and the start tick it should give; nullopt marks a line that must be refused.
struct StatCase
{
    const char *what;
    QByteArray stat;
    std::optional<quint64> expected;
};

class StartTicksFromStat : public ::testing::TestWithParam<StatCase>
{
};

TEST_P(StartTicksFromStat, ReadsFieldTwentyTwoAfterTheName)
{
    // The whole optional is compared, so a refused line has to give nullopt and a start of 0 would
    // not pass for it.
    EXPECT_EQ(FirstFrameReport::startTicksFromStat(GetParam().stat), GetParam().expected) << GetParam().what;
}

// The name "a) b (c) S 1 2" holds its own closing parentheses and a false state letter, so fields
// only count correctly from the last parenthesis in the line. The largest tick count is 2^64 - 1,
// which a signed 64-bit parse would reject.
INSTANTIATE_TEST_SUITE_P(
    Lines, StartTicksFromStat,
    ::testing::Values(StatCase{"a plain name", statLine("oru", "987654"), 987654},
                      StatCase{"a name with spaces and parentheses", statLine("a) b (c) S 1 2", "31337"), 31337},
                      StatCase{"the largest tick count", statLine("x", "18446744073709551615"),
                               std::numeric_limits<quint64>::max()},
                      StatCase{"too few fields", statLine("oru", "5", 18), std::nullopt},
                      StatCase{"a start that is no number", statLine("oru", "12x4"), std::nullopt},
                      StatCase{"a negative start", statLine("oru", "-5"), std::nullopt},
                      StatCase{"no name in parentheses", QByteArray("4242 oru S 1 2 3"), std::nullopt},
                      StatCase{"a closing parenthesis only", QByteArray("4242 oru) S 1 2 3"), std::nullopt},
                      StatCase{"nothing", QByteArray(), std::nullopt}));

// The start is in ticks and the present in nanoseconds, both counted from the same zero; the
// expected result is in whole milliseconds.
struct SinceCase
{
    const char *what;
    quint64 startTicks;
    long ticksPerSecond;
    qint64 nowNs;
    std::optional<qint64> expected;
};

class MillisecondsSince : public ::testing::TestWithParam<SinceCase>
{
};

TEST_P(MillisecondsSince, CountsFromTheStartTick)
{
    const SinceCase &c = GetParam();
    EXPECT_EQ(FirstFrameReport::millisecondsSince(c.startTicks, c.ticksPerSecond, c.nowNs), c.expected) << c.what;
}

// The start becomes time by dividing by the tick rate: 150 ticks at 100 a second is 1.5 s, so a
// present of 2.0 s gives 500. At 1'500'999'999 ns only 0.999999 ms have passed, which is cut to 0.
// A start equal to the present is 0, but a later one has no answer. The largest quint64 start must
// also end as nullopt, not wrap round into a plausible number.
INSTANTIATE_TEST_SUITE_P(
    Clocks, MillisecondsSince,
    ::testing::Values(SinceCase{"whole seconds", 100, 100, 2'500'000'000, 1500},
                      SinceCase{"a start within a second", 150, 100, 2'000'000'000, 500},
                      SinceCase{"parts of a millisecond are dropped", 150, 100, 1'500'999'999, 0},
                      SinceCase{"another tick rate", 3000, 1000, 3'250'000'000, 250},
                      SinceCase{"started this very moment", 250, 100, 2'500'000'000, 0},
                      SinceCase{"a start after now", 300, 100, 2'500'000'000, std::nullopt},
                      SinceCase{"a start far after now", std::numeric_limits<quint64>::max(), 100, 2'500'000'000,
                                std::nullopt},
                      SinceCase{"no tick rate", 100, 0, 2'500'000'000, std::nullopt},
                      SinceCase{"a negative tick rate", 100, -100, 2'500'000'000, std::nullopt}));

TEST(FirstFrameReport, ThisProcessHasStartedAndTimeMovesOn)
{
    QByteArray why;
    const std::optional<qint64> first = FirstFrameReport::millisecondsSinceProcessStart(&why);
    // The reason text is printed only when no time could be worked out.
    ASSERT_TRUE(first.has_value()) << why.constData();
    EXPECT_GE(*first, 0);
    // The whole test program cannot have run longer than the machine.
    timespec boot{};
    // The boot clock is read after the first measurement, so it can only be later and is a valid
    // upper bound.
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &boot), 0);
    EXPECT_LE(*first, qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1'000'000);
    OruTest::spinFor(20);
    const std::optional<qint64> later = FirstFrameReport::millisecondsSinceProcessStart();
    ASSERT_TRUE(later.has_value());
    // Both values are whole milliseconds cut the same way, so a wait of at least 20 ms moves the
    // result by at least 20.
    EXPECT_GE(*later, *first + 20);
}

TEST(FirstFrameReport, TheLineNamesTheMilliseconds)
{
    EXPECT_EQ(FirstFrameReport::line(0), QByteArray("first-frame 0\n"));
    EXPECT_EQ(FirstFrameReport::line(1234), QByteArray("first-frame 1234\n"));
}

// Sets or clears the report variable for one test, then puts it back.
class ReportVariable
{
public:
    // The old value is saved in the initializer list, before the body overwrites it. The separate
    // "is set" question is needed because qgetenv returns an empty array both for an unset
    // variable and for an empty one.
    explicit ReportVariable(std::optional<QByteArray> value)
        : m_before(qEnvironmentVariableIsSet(FirstFrameReport::kVariable)
                       ? std::optional<QByteArray>(qgetenv(FirstFrameReport::kVariable))
                       : std::nullopt)
    {
        apply(value);
    }
    ~ReportVariable() { apply(m_before); }

private:
    // An empty value still sets the variable; only nullopt removes it. The tests rely on that
    // difference, as does putting the old state back.
    static void apply(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(FirstFrameReport::kVariable, *value);
        else
            qunsetenv(FirstFrameReport::kVariable);
    }
    std::optional<QByteArray> m_before;
};

// A small window offscreen that counts the frames it swaps.
struct CountedWindow
{
    QQuickWindow window;
    // Atomic because the frame signal can come from the render thread while the test reads the
    // count on its own thread.
    std::atomic<int> frames{0};
    CountedWindow()
    {
        window.resize(120, 80);
        window.setColor(Qt::white);
        // A direct connection counts in the thread that swapped the frame, at once, without
        // waiting for this thread's event loop.
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { ++frames; },
                         Qt::DirectConnection);
    }
    // Shows the window (when hidden) and waits for `count` frames in all.
    bool framesUntil(int count)
    {
        if (!window.isVisible())
            window.show();
        // The count is the total since construction, so a caller wanting three more frames passes
        // the current count plus 3. An unchanging window draws no frames by itself, hence the
        // update request on each round until the total is reached.
        return OruTest::spinUntil([&] {
            if (frames.load() < count)
                window.update();
            return frames.load() >= count;
        });
    }
};

// What a sink received, from whichever thread swapped the frame.
struct Lines
{
    std::mutex mutex;
    QList<QByteArray> received;
    FirstFrameReport::Sink sink()
    {
        // The sink keeps a pointer to this object, which must therefore outlive any call to it.
        return [this](const QByteArray &line) {
            std::lock_guard lock(mutex);
            received.append(line);
        };
    }
    QList<QByteArray> all()
    {
        // A copy is returned under the lock, so callers can inspect it while another thread may
        // still append.
        std::lock_guard lock(mutex);
        return received;
    }
};

class FirstFrameReportWatch : public ::testing::TestWithParam<QByteArray>
{
};

TEST_P(FirstFrameReportWatch, ReportsTheFirstFrameOnceWhenAsked)
{
    ReportVariable set(GetParam());
    CountedWindow counted;
    Lines lines;
    // The watch starts while the window is still hidden, so the first frame cannot slip by before
    // it.
    ASSERT_TRUE(FirstFrameReport::watch(&counted.window, lines.sink()));
    ASSERT_TRUE(counted.framesUntil(1));
    // The frame counter and the sink are served separately, so a count of one does not yet prove
    // that the line has arrived.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !lines.all().isEmpty(); }));
    // Taken once the line is there, this is an upper limit for the time it reports.
    const std::optional<qint64> afterFirst = FirstFrameReport::millisecondsSinceProcessStart();
    // Later frames add nothing.
    ASSERT_TRUE(counted.framesUntil(counted.frames.load() + 3));
    // Anything still queued for this thread is delivered before the lines are counted, so a late
    // second report would show up.
    QCoreApplication::processEvents();

    const QList<QByteArray> received = lines.all();
    ASSERT_EQ(received.size(), 1);
    // The match covers the whole line with its newline and accepts digits only, so a negative time
    // or extra text fails.
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("^first-frame (\\d+)\n$")).match(QString::fromUtf8(received.first()));
    ASSERT_TRUE(match.hasMatch()) << received.first().constData();
    ASSERT_TRUE(afterFirst.has_value());
    EXPECT_LE(match.captured(1).toLongLong(), *afterFirst);
}

// Any value asks for the report, even an empty one.
INSTANTIATE_TEST_SUITE_P(Values, FirstFrameReportWatch, ::testing::Values(QByteArray("1"), QByteArray()));

TEST(FirstFrameReport, SaysNothingWhenNotAsked)
{
    ReportVariable unset(std::nullopt);
    CountedWindow counted;
    Lines lines;
    EXPECT_FALSE(FirstFrameReport::watch(&counted.window, lines.sink()));
    // Frames really are drawn here; without them the empty list below would prove nothing.
    ASSERT_TRUE(counted.framesUntil(3));
    QCoreApplication::processEvents();
    EXPECT_TRUE(lines.all().isEmpty());
}

TEST(FirstFrameReport, NoWindowIsNoWatch)
{
    // The variable is set so that the missing window is the only reason left for the refusal.
    ReportVariable set(QByteArray("1"));
    EXPECT_FALSE(FirstFrameReport::watch(nullptr, [](const QByteArray &) {}));
}

TEST(FirstFrameReport, AWindowGoneBeforeItsFirstFrameLeavesNothingBehind)
{
    ReportVariable set(QByteArray("1"));
    Lines lines;
    {
        // This window is never shown and is destroyed at the end of the block, with its watch
        // still waiting for a frame. The lines are declared outside and outlive it.
        CountedWindow counted;
        ASSERT_TRUE(FirstFrameReport::watch(&counted.window, lines.sink()));
    }
    // A later window is not watched by the earlier call.
    CountedWindow other;
    ASSERT_TRUE(other.framesUntil(2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(lines.all().isEmpty());
}

TEST(FirstFrameReport, TheLabelledLineNamesTheLabel)
{
    EXPECT_EQ(FirstFrameReport::line("conversation-frame", 0), QByteArray("conversation-frame 0\n"));
    EXPECT_EQ(FirstFrameReport::line("conversation-frame", 987), QByteArray("conversation-frame 987\n"));
}

// The conversation's frame is the first one drawn after the watch began: a
// window that has drawn before is reported once more, once, with the label.
TEST(FirstFrameReport, TheNextFrameIsReportedOnceWithItsLabel)
{
    ReportVariable set(QByteArray("1"));
    CountedWindow counted;
    // The window has already drawn when the watch begins, so a report that merely repeated an
    // earlier frame could be told apart below.
    ASSERT_TRUE(counted.framesUntil(2));
    QCoreApplication::processEvents();
    // Taken before the watch, this is the lower limit for the reported time; the time of one of
    // the earlier frames would normally fall below it.
    const std::optional<qint64> beforeWatch = FirstFrameReport::millisecondsSinceProcessStart();
    Lines lines;
    ASSERT_TRUE(FirstFrameReport::watchNextFrame(&counted.window, FirstFrameReport::kConversationLabel, lines.sink()));
    const int framesAtWatch = counted.frames.load();
    // The loop waits for the line, not for a frame count, and keeps asking for frames because the
    // window is otherwise idle.
    ASSERT_TRUE(OruTest::spinUntil([&] {
        if (lines.all().isEmpty())
            counted.window.update();
        return !lines.all().isEmpty();
    }));
    // The count must have risen since the watch began, which ties the report to a new frame.
    EXPECT_GT(counted.frames.load(), framesAtWatch);
    ASSERT_TRUE(counted.framesUntil(counted.frames.load() + 3));
    QCoreApplication::processEvents();
    const QList<QByteArray> received = lines.all();
    ASSERT_EQ(received.size(), 1);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^conversation-frame (\\d+)\n$"))
                                              .match(QString::fromUtf8(received.first()));
    ASSERT_TRUE(match.hasMatch()) << received.first().constData();
    ASSERT_TRUE(beforeWatch.has_value());
    EXPECT_GE(match.captured(1).toLongLong(), *beforeWatch);
}

TEST(FirstFrameReport, TheNextFrameSaysNothingWhenNotAsked)
{
    ReportVariable unset(std::nullopt);
    CountedWindow counted;
    Lines lines;
    // The refusal must come from the unset variable, since the window itself is valid.
    EXPECT_FALSE(FirstFrameReport::watchNextFrame(&counted.window, "conversation-frame", lines.sink()));
    EXPECT_FALSE(FirstFrameReport::watchNextFrame(nullptr, "conversation-frame", lines.sink()));
    ASSERT_TRUE(counted.framesUntil(3));
    QCoreApplication::processEvents();
    EXPECT_TRUE(lines.all().isEmpty());
}

} // namespace

}  // namespace FirstFrameReportTests
