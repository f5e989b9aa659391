/*
 * Checks how the tool calls of one reply are prepared: equal ids are made unique, and calls past
 * the limits on number and size are refused. A refused call keeps its place and id, its arguments
 * become "{}", and a map holds the reason under that id. Since that map is keyed by id, each call
 * can have its own reason only when the ids are unique.
 */
#include "oru/Client/TaskToolAdmission.h"

#include <gtest/gtest.h>

namespace TaskToolAdmissionTests {

namespace {

TaskToolCall call(const QString &id, qsizetype argumentUnits, const QString &name = QStringLiteral("tool"))
{
    return TaskToolCall{id, name, QString(argumentUnits, QLatin1Char('x'))};
}

QStringList ids(const QList<TaskToolCall> &calls)
{
    QStringList out;
    for (const auto &c : calls)
        out << c.id;
    return out;
}

const QString kTooMuch = QString::fromUtf8(TaskAdmission::kTooMuchAtOnce);

} // namespace

// The suffix counts up from 2 on the call's own id until the result is free. In row two the last
// "a" finds "a" and "a-2" taken and becomes "a-3"; in row three the incoming "x-2" finds its id
// already given out and becomes "x-2-2", not "x-3".
TEST(TaskToolAdmission, DedupesIdsFromTheIdEachCallCameWith)
{
    struct Case
    {
        QStringList in;
        QStringList out;
    };
    const Case cases[] = {
        {{"a", "a", "a"}, {"a", "a-2", "a-3"}},
        {{"a", "a-2", "a"}, {"a", "a-2", "a-3"}},
        {{"x", "x", "x-2"}, {"x", "x-2", "x-2-2"}},
        {{"a", "b", "c"}, {"a", "b", "c"}},
        {{"", ""}, {"", "-2"}},
    };
    for (const Case &c : cases) {
        QList<TaskToolCall> calls;
        for (const QString &id : c.in)
            calls << TaskToolCall{id, "n", "{}"};
        const auto out = dedupeToolCallIds(calls);
        EXPECT_EQ(ids(out), c.out) << c.in.join(',').toStdString();
        EXPECT_EQ(out.first().name, "n");
    }
    EXPECT_EQ(uniqueToolCallId("a", {"a", "a-2"}), "a-3");
    EXPECT_EQ(uniqueToolCallId("b", {"a"}), "b");
}

// The first copy keeps the bare id, so copy number n ends in n and the last is "same-5000".
TEST(TaskToolAdmission, ManyEqualIdsStayUnique)
{
    QList<TaskToolCall> calls(5000, TaskToolCall{"same", "n", "{}"});
    const auto out = dedupeToolCallIds(calls);
    const QStringList got = ids(out);
    EXPECT_EQ(QSet<QString>(got.begin(), got.end()).size(), 5000);
    EXPECT_EQ(out.last().id, "same-5000");
}

// The 31 calls carry only 155 characters together, so it is their number that refuses the last
// one; index 29 is the thirtieth call and keeps its arguments.
TEST(TaskToolAdmission, ThirtyFirstCallIsRefused)
{
    QList<TaskToolCall> calls;
    for (int i = 0; i < 31; ++i)
        calls << call(QString::number(i), 5);
    const auto admitted = admitReplyToolCalls(calls);
    ASSERT_EQ(admitted.calls.size(), 31);
    EXPECT_EQ(admitted.calls[29].arguments, "xxxxx");
    EXPECT_EQ(admitted.calls[30].arguments, "{}");
    EXPECT_EQ(admitted.refused, (QMap<QString, QString>{{"30", kTooMuch}}));
}

// The first two calls bring 120,000 characters and pass, the third would make it 180,000. After
// that refusal even the 10 characters of "d" are turned away.
TEST(TaskToolAdmission, TotalLimitRefusesEveryLaterCall)
{
    const auto admitted = admitReplyToolCalls({call("a", 60000), call("b", 60000), call("c", 60000), call("d", 10)});
    EXPECT_EQ(admitted.calls[0].arguments.size(), 60000);
    EXPECT_EQ(admitted.calls[1].arguments.size(), 60000);
    EXPECT_EQ(admitted.calls[2].arguments, "{}");
    EXPECT_EQ(admitted.calls[3].arguments, "{}");
    EXPECT_EQ(admitted.refused, (QMap<QString, QString>{{"c", kTooMuch}, {"d", kTooMuch}}));
    EXPECT_EQ(ids(admitted.calls), (QStringList{"a", "b", "c", "d"}));
}

// A call too large by itself neither uses up the total nor stops the calls after it: 100,000
// characters pass, 100,001 do not, and the next 10 pass again. Its reason names the tool, unlike
// kTooMuch.
TEST(TaskToolAdmission, OneOversizedCallIsRefusedOnItsOwn)
{
    const auto admitted =
        admitReplyToolCalls({call("exact", 100000), call("big", 100001, "file_write"), call("small", 10)});
    EXPECT_EQ(admitted.calls[0].arguments.size(), 100000);
    EXPECT_EQ(admitted.calls[1].arguments, "{}");
    EXPECT_EQ(admitted.calls[2].arguments.size(), 10);
    EXPECT_EQ(admitted.refused.size(), 1);
    EXPECT_EQ(admitted.refused.value("big"),
              "The arguments for file_write were over 100,000 characters, so it did not run. "
              "Send less at once, or file_write the text in parts.");
}

TEST(TaskToolAdmission, EmptyReplyGivesNothing)
{
    EXPECT_EQ(admitReplyToolCalls({}), TaskAdmittedCalls{});
}

}  // namespace TaskToolAdmissionTests
