/*
 * Checks how a command's output is collected, cut to size, cleared of secrets and turned into the
 * text of a result. Bytes arrive in chunks through append, while the exit, timeout and
 * interruption facts are set beside them; render puts a status line before the text, and tail
 * gives the last characters. Chunks may split a secret or a UTF-8 character anywhere, so several
 * tests cut them in awkward places. The buffer test feeds the same output through events and reads
 * the resulting state.
 */
#include "oru/Shell/Process/TaskShellBuffer.h"
#include "oru/Shell/Process/TaskShellOutput.h"

#include <gtest/gtest.h>

#include <chrono>

namespace TaskShellOutputTests {

using namespace std::chrono_literals;

namespace {

// A finished output whose bytes came in one append, with a normal exit and no secrets to hide.
TaskShellOutput exitedWith(const QByteArray &bytes, int code = 0)
{
    TaskShellOutput output;
    output.append(bytes);
    output.exit = TaskShellExit{code, std::nullopt};
    output.closed = true;
    return output;
}

} // namespace

TEST(TaskShellExitTest, SignalMakesExitsDiffer)
{
    // The extra parentheses are needed because the macro would take the commas inside the braces
    // as argument separators.
    EXPECT_NE((TaskShellExit{0, std::nullopt}), (TaskShellExit{0, 9}));
    EXPECT_EQ((TaskShellExit{0, 9}), (TaskShellExit{0, 9}));
    EXPECT_EQ((TaskShellExit{3, std::nullopt}), (TaskShellExit{3, std::nullopt}));
}

// Interruption comes before timeout, and timeout before the exit. Among exits a signal hides the
// code, so code 0 with signal 9 reads as ended by signal 9.
TEST(TaskShellOutputTest, StatusLineFollowsTheFirstFactThatApplies)
{
    struct Case
    {
        const char *name;
        std::optional<TaskShellExit> exit;
        std::optional<std::chrono::nanoseconds> timedOut;
        std::optional<std::chrono::nanoseconds> interrupted;
        QString expected;
    };
    // Durations are cut to whole seconds, not rounded: 3900 ms is shown as 3 seconds.
    const Case cases[] = {
        {"exit 0", TaskShellExit{0, std::nullopt}, {}, {}, QStringLiteral("[exit code 0]")},
        {"negative code", TaskShellExit{-2, std::nullopt}, {}, {}, QStringLiteral("[exit code -2]")},
        {"signal", TaskShellExit{0, 9}, {}, {}, QStringLiteral("[Ended by signal 9.]")},
        {"unknown", std::nullopt, {}, {}, QStringLiteral("[The command did not report how it ended.]")},
        {"timed out beats exit", TaskShellExit{0, std::nullopt}, 1s, {},
         QStringLiteral("[Stopped after 1 seconds: the command ran past its timeout.]")},
        {"interrupted beats all", TaskShellExit{0, std::nullopt}, 1s, 3900ms,
         QStringLiteral("[Interrupted after 3 seconds; the command may have finished or not.]")},
    };
    for (const Case &c : cases) {
        TaskShellOutput output;
        output.exit = c.exit;
        output.timedOutAfter = c.timedOut;
        output.interruptedAfter = c.interrupted;
        EXPECT_EQ(output.statusLine(), c.expected) << c.name;
    }
}

// Only line breaks at either end go, including carriage returns. From "\n\n  hi\t\n\n" the two
// leading spaces and the tab survive. If nothing is left, the placeholder is shown.
TEST(TaskShellOutputTest, RenderTrimsLineBreaksButKeepsSpaces)
{
    EXPECT_EQ(exitedWith("").render(), QStringLiteral("[exit code 0]\n(no output)"));
    EXPECT_EQ(exitedWith("\n\n  hi\t\n\n", 2).render(), QStringLiteral("[exit code 2]\n  hi\t"));
    EXPECT_EQ(exitedWith("\r\n\n").render(), QStringLiteral("[exit code 0]\n(no output)"));
}

// The shown text is the last 1,000,000 bytes. One byte more drops 1, and 2,000,001 bytes drop
// 1,000,001.
TEST(TaskShellOutputTest, OutputBeyondTheShownLimitIsDroppedAndCounted)
{
    struct Case
    {
        qsizetype total;
        std::int64_t dropped;
    };
    for (const Case c : {Case{1'000'000, 0}, Case{1'000'001, 1}, Case{2'000'001, 1'000'001}}) {
        const TaskShellOutput output = exitedWith(QByteArray(c.total, 'a'));
        EXPECT_EQ(output.droppedCount(), c.dropped) << c.total;
        const QString rendered = output.render();
        const QString note = QStringLiteral("[The first %1 bytes of output were dropped; the last 1000000 are kept.]")
                                 .arg(c.dropped);
        // Checked both ways: the note must be absent when nothing was dropped, not appear with a
        // count of 0.
        EXPECT_EQ(rendered.contains(note), c.dropped > 0) << c.total;
        EXPECT_EQ(output.text().size(), 1'000'000) << c.total;
    }
    // Collected past two million bytes, the front is cut to one million.
    const TaskShellOutput trimmed = exitedWith(QByteArray(2'000'001, 'a'));
    EXPECT_EQ(trimmed.bytes.size(), 1'000'000);
    EXPECT_EQ(trimmed.droppedBytes, 1'000'001);
}

// 400 chunks of 16,384 bytes make 6,553,600, so 5,553,600 must be counted as dropped. The limit is
// checked after each append because it has to hold while output is still arriving, not just at the
// end.
TEST(TaskShellOutputTest, CollectionStaysBoundedAcrossManyChunks)
{
    TaskShellOutput output;
    std::int64_t total = 0;
    for (int i = 0; i < 400; ++i) {
        output.append(QByteArray(16'384, 'x'));
        total += 16'384;
        ASSERT_LE(output.bytes.size(), TaskShellOutput::kCollectLimit);
    }
    EXPECT_EQ(output.droppedCount(), total - 1'000'000);
}

// The secret occurs twice, cut after "s3cr3t-va" and again after "s3cr3t". Neither chunk holds it
// whole, so searching each chunk by itself would miss both.
TEST(TaskShellOutputTest, SecretSplitAcrossChunksNeverShows)
{
    const QString secret = QStringLiteral("s3cr3t-value-123");
    TaskShellOutput output{SecretScrubber(QStringList{secret})};
    output.append("token=s3cr3t-va");
    output.append("lue-123 and s3cr3t");
    output.append("-value-123");
    output.exit = TaskShellExit{0, std::nullopt};
    const QString rendered = output.render();
    EXPECT_FALSE(rendered.contains(secret)) << rendered.toStdString();
    // The first part alone must not show either, which rules out printing the front of a secret
    // before its rest arrives.
    EXPECT_FALSE(rendered.contains(QStringLiteral("s3cr3t")));
    EXPECT_TRUE(rendered.contains(QString::fromUtf8(SecretScrubber::mask())));
    EXPECT_FALSE(output.tail(100).contains(QStringLiteral("s3cr3t-value")));
}

TEST(TaskShellOutputTest, TailKeepsTheLastCharactersAndRepairsACutCharacter)
{
    TaskShellOutput output;
    // The literal is split because d, e and f are hex digits and would be read as part of the \xA9
    // escape.
    output.append("abc\xC3\xA9" "def");
    // The limit counts characters, not bytes: these four characters take five bytes.
    EXPECT_EQ(output.tail(4), QString::fromUtf8("\xC3\xA9" "def"));
    EXPECT_EQ(output.tail(100), QString::fromUtf8("abc\xC3\xA9" "def"));
    EXPECT_EQ(output.tail(0), QString());

    TaskShellOutput cut;
    cut.append("ok \xE2\x82"); // the first two bytes of a three-byte character
    EXPECT_TRUE(cut.tail(20).endsWith(QChar(0xFFFD)));

    // A tail that starts inside a character skips to the next boundary.
    TaskShellOutput wide;
    wide.append(QByteArray("\xE2\x82\xAC").repeated(10));
    // Each character takes three bytes, so two of them need the last six of the 30.
    EXPECT_EQ(wide.tail(2), QString::fromUtf8("\xE2\x82\xAC\xE2\x82\xAC"));
}

// Only the first failure is kept, but later events still apply. An unknown exit sets its own flag
// and leaves the exit reported earlier in place.
TEST(TaskShellBufferTest, EventsChangeTheOutputAndFirstFailureWins)
{
    TaskShellBuffer buffer;
    buffer.apply(TaskShellEvent::output("hello"));
    buffer.apply(TaskShellEvent::failed(QStringLiteral("first")));
    buffer.apply(TaskShellEvent::failed(QStringLiteral("second")));
    buffer.apply(TaskShellEvent::exited(TaskShellExit{0, 9}));
    buffer.apply(TaskShellEvent::unknownExit());
    buffer.apply(TaskShellEvent::closedOutput());
    // The lambda returns the state by value, so the checks below work on a copy.
    const auto state = buffer.read([](const TaskShellBuffer::State &s) { return s; });
    EXPECT_EQ(state.output.bytes, QByteArray("hello"));
    EXPECT_TRUE(state.unseen);
    EXPECT_EQ(state.failure, QStringLiteral("first"));
    EXPECT_EQ(state.output.exit, (TaskShellExit{0, 9}));
    EXPECT_TRUE(state.output.exitUnknown);
    EXPECT_TRUE(state.output.closed);
}

}  // namespace TaskShellOutputTests
