/*
 * Checks how a stored conversation is shrunk to what one request may carry: a limited number of
 * messages after the first, and a limited total size in UTF-16 units. Small builders produce
 * transcripts in which index 0 stands for the ask, and each table case names the input positions
 * that should survive and which of them arrive cut. One parameterized body turns those positions
 * back into messages and compares them with the result. The later tests call the parts directly:
 * dropping system messages, cutting tool results and measuring a single message, the unit in which
 * the budget is spent.
 */
#include "oru/Errands/Runtime/TaskTranscriptFitting.h"

#include "oru/Client/OruTask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TaskTranscriptFittingTests {

using namespace TaskTranscriptFitting;

namespace {

TaskMessage message(const char *role, const QString &content)
{
    TaskMessage m;
    m.role = QString::fromLatin1(role);
    m.content = content;
    return m;
}

// The default size of one unit keeps the cases about message counts far below the budget, so only
// the limit can drop anything there. Passing a size makes the budget the deciding rule instead.
TaskMessage user(qsizetype size = 1) { return message("user", QString(size, QLatin1Char('u'))); }
TaskMessage system(qsizetype size = 1) { return message("system", QString(size, QLatin1Char('s'))); }
TaskMessage tool(qsizetype size = 1) { return message("tool", QString(size, QLatin1Char('t'))); }
TaskMessage assistant(qsizetype size = 1) { return message("assistant", QString(size, QLatin1Char('a'))); }

// The ask followed by `rest`.
QList<TaskMessage> transcript(const QList<TaskMessage> &rest, qsizetype askSize = 1)
{
    // The ask takes index 0, so element k of `rest` sits at index k + 1, which is how the expected
    // positions below are counted.
    QList<TaskMessage> all{user(askSize)};
    all += rest;
    return all;
}

// Assistant and tool result in turn, starting with an assistant message.
QList<TaskMessage> alternating(int count)
{
    QList<TaskMessage> rest;
    for (int k = 0; k < count; ++k)
        rest.append(k % 2 == 0 ? assistant() : tool());
    return rest;
}

QList<TaskMessage> repeated(const TaskMessage &one, int count)
{
    return QList<TaskMessage>(count, one);
}

// What one request should carry: positions in the input, and whether that
// message arrives with its content cut.
struct Kept
{
    qsizetype index;
    bool cut = false;
};

// Both ends are included: range(3, 41) gives 39 positions, and range(0, 0) is the ask alone.
std::vector<Kept> range(qsizetype from, qsizetype to)
{
    std::vector<Kept> kept;
    for (qsizetype k = from; k <= to; ++k)
        kept.push_back({k});
    return kept;
}

std::vector<Kept> operator+(std::vector<Kept> a, const std::vector<Kept> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FitCase
{
    std::string name;
    QList<TaskMessage> messages;
    // Counts messages after the ask, not the ask itself. The latest assistant message and its
    // results may exceed it.
    qsizetype limit;
    // Bounds the summed sizes of the messages sent, the ask included. An ask larger than this is
    // still sent whole.
    qsizetype budget;
    std::vector<Kept> expected;
};

// GoogleTest prints a failing parameter through this operator, so a report shows the case name
// rather than the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const FitCase &c) { return out << c.name; }

class TaskTranscriptFittingCases : public testing::TestWithParam<FitCase>
{
};

TEST_P(TaskTranscriptFittingCases, CarriesTheExpectedMessages)
{
    const FitCase &c = GetParam();
    const QList<TaskMessage> before = c.messages;

    const QList<TaskMessage> fitted = fitTranscript(c.messages, c.limit, c.budget);

    QList<TaskMessage> expected;
    for (const Kept &kept : c.expected) {
        TaskMessage m = c.messages.at(kept.index);
        // Only the content is replaced, so the comparison also demands that the role and call data
        // come through unchanged.
        if (kept.cut)
            m.content = QString::fromLatin1(kCutMarker);
        expected.append(m);
    }
    EXPECT_EQ(fitted.size(), expected.size());
    EXPECT_EQ(fitted, expected);
    EXPECT_EQ(c.messages, before) << "fitting works on a copy";
}

// Sizes chosen around the default budget: an ask of 200,000 units and two
// messages of 25,000 fill it exactly.
QList<TaskMessage> atTheBudget(qsizetype askSize)
{
    // The closing assistant message is empty and costs nothing, so the total is askSize + 50,000
    // and the ask alone decides on which side of the budget it falls.
    return transcript({user(25'000), user(25'000), assistant(0)}, askSize);
}

// The window is taken from the end. With 45 messages after the ask, the last 40 begin at index 6,
// a tool result whose assistant message at 5 is gone, so the window opens at 7. In the user-only
// case a budget of 260 leaves 250 beside the ask, room for two messages of 100 but not three. The
// cut marker is 31 units long, so cutting one of three results brings 320 units down to 251,
// exactly the budget.
INSTANTIATE_TEST_SUITE_P(
    Fitting, TaskTranscriptFittingCases,
    testing::Values(
        FitCase{"Empty", {}, 40, kBudget, {}},
        FitCase{"OnlyTheAsk", transcript({}), 40, kBudget, range(0, 0)},
        FitCase{"FortyAfterTheAskAllCarried", transcript(alternating(40)), 40, kBudget, range(0, 40)},
        // 41 after the ask: the oldest (an assistant message) falls out, and
        // the tool result that answered it goes with it.
        FitCase{"FortyOneAfterTheAsk", transcript(alternating(41)), 40, kBudget, range(0, 0) + range(3, 41)},
        FitCase{"FortyFiveAfterTheAsk", transcript(alternating(45)), 40, kBudget, range(0, 0) + range(7, 45)},
        // The latest assistant message asked for 50 calls: it and all 50
        // results travel together, beyond the limit.
        FitCase{"OldLatestAssistantMessageKeptWithItsResults",
                transcript(repeated(user(), 9) + QList<TaskMessage>{assistant()} + repeated(tool(), 50)), 40, kBudget,
                range(0, 0) + range(10, 60)},
        FitCase{"TwoOrphanedToolResultsDropped", transcript({assistant(), tool(), tool(), user(), assistant(), tool()}),
                5, kBudget, range(0, 0) + range(4, 6)},
        FitCase{"UserMessagesOverBudgetDroppedOldestFirst", transcript(repeated(user(100), 5), 10), 40, 10 + 250,
                range(0, 0) + range(4, 5)},
        FitCase{"EverythingButTheAskDroppedWhenNothingFits", transcript(repeated(user(100), 3), 10), 40, 50,
                range(0, 0)},
        FitCase{"ExactlyAtTheBudgetNothingDropped", atTheBudget(200'000), 40, kBudget, range(0, 3)},
        FitCase{"OneUnitOverTheBudgetDropsTheOldest", atTheBudget(200'001), 40, kBudget, range(0, 0) + range(2, 3)},
        // The latest assistant message opens the window, so only cutting is
        // left: the oldest results are cut until the rest fits.
        FitCase{"OldestToolResultsCutUntilItFits",
                transcript({assistant(10), tool(100), tool(100), tool(100)}, 10), 40, 10 + 10 + 31 + 100 + 100,
                {{0}, {1}, {2, true}, {3}, {4}}},
        FitCase{"HugeAskSentWholeAndEveryResultCut",
                transcript({assistant(10), tool(100), tool(100)}, kBudget + 1), 40, kBudget,
                {{0}, {1}, {2, true}, {3, true}}}),
    [](const testing::TestParamInfo<FitCase> &info) { return info.param.name; });

// The ask is the first message that is not a system message, here index 1. With so few messages
// neither the limit nor the budget drops anything, so fitting and plain filtering must agree.
TEST(TaskTranscriptFittingTest, SystemMessagesPassedInAreNeverCarriedAndNeverReplaceTheAsk)
{
    QList<TaskMessage> messages{system(), user(), system(), assistant(), tool()};
    const QList<TaskMessage> fitted = fitTranscript(messages);

    const QList<TaskMessage> expected{messages[1], messages[3], messages[4]};
    EXPECT_EQ(fitted, expected);
    EXPECT_EQ(withoutSystemMessages(messages), expected);
}

TEST(TaskTranscriptFittingTest, TheRecordFileNeverKeepsASystemMessage)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.ask = QStringLiteral("Plan my week");
    task.title = task.ask;
    task.createdAt = task.updatedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    task.transcript = {system(), user(), assistant(), system(), tool()};

    // Goes through JSON text and back, so the check covers the whole round trip and not which side
    // of it drops the system messages.
    const OruTask stored = OruTask::fromJson(Json::parse(Json::write(task.toJson())));
    EXPECT_EQ(stored.transcript, (QList<TaskMessage>{task.transcript[1], task.transcript[2], task.transcript[4]}));
}

TEST(TaskTranscriptFittingTest, SystemMessagesDoNotCountAgainstTheBudget)
{
    // A huge system message in front would otherwise crowd out the rest.
    const QList<TaskMessage> messages{system(kBudget), user(10), user(10), assistant(10)};
    // The budget of 30 is exactly the sum of the three messages behind the system message.
    EXPECT_EQ(fitTranscript(messages, 40, 30), messages.mid(1));
}

TEST(TaskTranscriptFittingTest, TheAskIsKeptEvenWhenItIsNoUserMessage)
{
    // Whatever the first stored message is, it stands for the ask and stays.
    const QList<TaskMessage> messages{tool(500), user(10), assistant(10)};
    // The first message takes 500 units against a budget of 100, so the user message goes while
    // the latest assistant message stays. The first message is left uncut although its role is
    // "tool".
    EXPECT_EQ(fitTranscript(messages, 40, 100), (QList<TaskMessage>{messages[0], messages[2]}));
}

TEST(TaskTranscriptFittingTest, CutToolResultsStopsOnceWithinBudgetAndNeverCutsOtherRoles)
{
    const QList<TaskMessage> messages{user(50), tool(50), assistant(50), tool(50)};
    // Replacing 50 units with the 31 of the marker saves 19. The budget is then met exactly, so
    // the second tool result must stay whole.
    const QList<TaskMessage> cut = cutToolResults(messages, 181); // 200 units, one cut brings 181
    ASSERT_EQ(cut.size(), 4);
    EXPECT_EQ(cut[0], messages[0]);
    EXPECT_EQ(cut[1].content, QString::fromLatin1(kCutMarker));
    EXPECT_EQ(cut[2], messages[2]);
    EXPECT_EQ(cut[3], messages[3]);

    // Only non-tool messages left over the budget: nothing can be cut.
    const QList<TaskMessage> untouchable{user(50), assistant(50)};
    EXPECT_EQ(cutToolResults(untouchable, 10), untouchable);
}

TEST(TaskTranscriptFittingTest, CutResultKeepsItsCallId)
{
    TaskMessage result = tool(100);
    result.toolCallID = QStringLiteral("call-7");
    // The marker is itself longer than this budget, yet the result is still cut. The id has to
    // survive because it ties the result to the call it answers.
    const QList<TaskMessage> cut = cutToolResults({result}, 10);
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(cut[0].toolCallID, QStringLiteral("call-7"));
    EXPECT_EQ(cut[0].content, QString::fromLatin1(kCutMarker));
}

struct SizeCase
{
    std::string name;
    TaskMessage message;
    qsizetype expected;
};

std::ostream &operator<<(std::ostream &out, const SizeCase &c) { return out << c.name; }

class TaskTranscriptFitSize : public testing::TestWithParam<SizeCase>
{
};

TEST_P(TaskTranscriptFitSize, CountsUtf16Units)
{
    EXPECT_EQ(fitSize(GetParam().message), GetParam().expected);
}

// Passing nullopt leaves a field absent, which is a different input from empty content or an empty
// call list.
TaskMessage withCalls(std::optional<QString> content, std::optional<QList<TaskToolCall>> calls)
{
    TaskMessage m;
    m.role = QStringLiteral("assistant");
    m.content = std::move(content);
    m.toolCalls = std::move(calls);
    return m;
}

// The JSON of the role and the calls, written out by hand.
qsizetype callsJsonLength(const QString &arguments)
{
    // The arguments are inserted as they are, so callers pass them already escaped for a JSON
    // string. Only the length is used, which makes the order of the keys irrelevant.
    QString json = QStringLiteral(R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function",)"
                                  R"("function":{"name":"read_page","arguments":"%1"}}]})")
                       .arg(arguments);
    return json.size();
}

// In the content case h and é take one unit each and the emoji a surrogate pair, giving 4. Content
// and calls add up: "ab" contributes 2 beside the length of the JSON. Without calls the role costs
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Fitting, TaskTranscriptFitSize,
    testing::Values(
        SizeCase{"NoContent", withCalls(std::nullopt, std::nullopt), 0},
        SizeCase{"ContentInUtf16Units", message("user", QStringLiteral("h\u00e9\U0001F600")), 4},
        SizeCase{"EmptyCallListCountsNothing", withCalls(QStringLiteral("abc"), QList<TaskToolCall>{}), 3},
        // Slashes are written as they are; quotes in the arguments are escaped.
        SizeCase{"CallsWrittenAsJson",
                 withCalls(QStringLiteral("ab"),
                           QList<TaskToolCall>{{QStringLiteral("c1"), QStringLiteral("read_page"),
                                                QStringLiteral(R"({"u":"a/b"})")}}),
                 2 + callsJsonLength(QStringLiteral(R"({\"u\":\"a/b\"})"))},
        SizeCase{"NonAsciiArgumentsCountedInUtf16Units",
                 withCalls(std::nullopt, QList<TaskToolCall>{{QStringLiteral("c1"), QStringLiteral("read_page"),
                                                              QStringLiteral("\U0001F600")}}),
                 callsJsonLength(QStringLiteral("\U0001F600"))}),
    [](const testing::TestParamInfo<SizeCase> &info) { return info.param.name; });

} // namespace

}  // namespace TaskTranscriptFittingTests
