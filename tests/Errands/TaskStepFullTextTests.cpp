// The fullest text of a step's result: the kept whole result, else the
// transcript's "tool" message, else the preview, with whether it may be only
// the first part.
#include "oru/Errands/Runtime/TaskStepFullText.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace TaskStepFullTextTests {

namespace {

// Content is optional because a message may have a role and nothing to show; passing std::nullopt
// builds that kind.
TaskMessage message(const char *role, std::optional<QString> content)
{
    TaskMessage m;
    m.role = QString::fromLatin1(role);
    m.content = std::move(content);
    return m;
}

OruTask errandWith(QList<TaskMessage> transcript)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.transcript = std::move(transcript);
    return task;
}

// The reader ignores the path it is asked for and gives the same answer each time. A text stands
// for a kept file that could be read, std::nullopt for one that could not. The lambda holds its
// own copy of the text, so it stays valid after the argument is gone.
TaskOffloadedReader reading(std::optional<QString> text)
{
    return [text](const QString &) { return text; };
}

TEST(TaskStepFullTextTest, PrefersTheKeptResultThenTheTranscriptThenThePreview)
{
    // The cases below lean on these positions: index 1 is a "tool" message with content, 2 belongs
    // to the assistant, and 3 is a "tool" message with no content. Moving or adding a message
    // changes what the indexes in the cases mean.
    const OruTask errand = errandWith({message("user", QStringLiteral("ask")),
                                       message("tool", QStringLiteral("whole message")),
                                       message("assistant", QStringLiteral("reply")),
                                       message("tool", std::nullopt)});
    struct Case
    {
        const char *name;
        std::optional<qint64> index;
        std::optional<QString> offload;
        // The two flags speak about different texts. truncated decides whether the transcript
        // message counts as partial, cut whether the preview does. So the case with truncated true
        // and cut false expects a partial message, while truncated false and cut true expects a
        // partial preview.
        std::optional<bool> truncated;
        std::optional<bool> cut;
        std::optional<QString> kept; // what the reader gives
        TaskStepFullText expected;
    };
    // An offload path that cannot be read still matters: with truncated unset, the message at
    // index 1 is reported as partial, because a whole result was once kept elsewhere. The same
    // message without an offload path and with nothing recorded counts as whole. An index that is
    // negative, past the end, at another role or at a message without content falls through to the
    // preview instead of failing.
    const Case cases[] = {
        {"kept file wins, whole whatever truncated says", 1, QStringLiteral("offloads/a.txt"), true, true,
         QStringLiteral("kept whole"), {QStringLiteral("kept whole"), false}},
        {"unreadable kept file falls back to the message", 1, QStringLiteral("offloads/a.txt"), std::nullopt, false,
         std::nullopt, {QStringLiteral("whole message"), true}},
        {"message marked truncated", 1, std::nullopt, true, false, std::nullopt,
         {QStringLiteral("whole message"), true}},
        {"message, nothing recorded, no kept file", 1, std::nullopt, std::nullopt, false, std::nullopt,
         {QStringLiteral("whole message"), false}},
        {"index past the end", 9, std::nullopt, false, true, std::nullopt, {QStringLiteral("prev"), true}},
        {"index at another role", 2, std::nullopt, false, true, std::nullopt, {QStringLiteral("prev"), true}},
        {"index at a message without content", 3, std::nullopt, false, std::nullopt, std::nullopt,
         {QStringLiteral("prev"), false}},
        {"negative index", -1, std::nullopt, false, true, std::nullopt, {QStringLiteral("prev"), true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TaskStep step;
        step.resultPreview = QStringLiteral("prev");
        step.resultIndex = c.index;
        step.offloadPath = c.offload;
        step.resultTruncated = c.truncated;
        step.resultCut = c.cut;
        EXPECT_EQ(stepResultFullText(step, &errand, reading(c.kept)), c.expected);
    }
}

TEST(TaskStepFullTextTest, WithoutAnErrandThePreviewStands)
{
    // The step has an index but there is no transcript to look it up in, so the preview is used
    // and its partial flag comes from resultCut. No offload path is set, which is why an empty
    // reader will do.
    TaskStep step;
    step.resultPreview = QStringLiteral("prev");
    step.resultIndex = 0;
    step.resultCut = true;
    EXPECT_EQ(stepResultFullText(step, nullptr, {}), (TaskStepFullText{QStringLiteral("prev"), true}));
}

TEST(TaskStepFullTextTest, StepsWithoutAPositionAreMatchedByTheirPreview)
{
    // The two lengths sit on either side of the limit. With no matching message, a preview of 1999
    // characters is taken as the whole result, while one of 2000 may have been cut there and is
    // reported as partial.
    const QString long1999 = QString(1999, QLatin1Char('x'));
    const QString long2000 = QString(2000, QLatin1Char('x'));
    // "beta" begins both the assistant's reply and the last message, yet it counts as one match
    // because just the "tool" messages are searched. "alpha" begins two of those, so neither can
    // be chosen: the preview stands and is marked partial although it is far below the limit.
    const OruTask errand = errandWith({message("tool", QStringLiteral("alpha one")),
                                       message("tool", QStringLiteral("alpha two")),
                                       message("assistant", QStringLiteral("beta in a reply")),
                                       message("tool", QStringLiteral("beta whole"))});
    const struct
    {
        const char *name;
        std::optional<QString> preview;
        TaskStepFullText expected;
    } cases[] = {
        {"no preview", std::nullopt, {QString(), false}},
        {"one match", QStringLiteral("beta"), {QStringLiteral("beta whole"), false}},
        {"two matches", QStringLiteral("alpha"), {QStringLiteral("alpha"), true}},
        {"none, short", long1999, {long1999, false}},
        {"none, at the preview's length", long2000, {long2000, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TaskStep step;
        step.resultPreview = c.preview;
        // The reader would answer "never read" for this path. No expected text contains that, so a
        // step without an index must be settled by its preview even when it names an offloaded
        // file.
        step.offloadPath = QStringLiteral("offloads/ignored.txt");
        EXPECT_EQ(stepResultFullText(step, &errand, reading(QStringLiteral("never read"))), c.expected);
    }
}

// The length that marks a preview as possibly cut counts what a person sees
// as one character once.
TEST(TaskStepFullTextTest, ThePreviewLimitCountsCharacters)
{
    // Each round adds an "e" and a combining accent, which are two QChars but one visible
    // character. The preview is therefore 3998 QChars long and 1999 characters long; a limit
    // checked with QString::size() would wrongly call it partial.
    QString accents;
    for (int i = 0; i < 1999; ++i)
        accents += QStringLiteral("e\u0301");
    TaskStep step;
    step.resultPreview = accents;
    EXPECT_FALSE(stepResultByPreview(step, nullptr).partial);
}

// The reader the step detail uses finds a result kept apart, and one kept
// in the workspace by an older version; a path that leaves gives nothing.
TEST(TaskStepFullTextTest, TheReaderFindsKeptResultsOfOldAndNewRecords)
{
    TempHome home;
    const QString store = home.root() + QStringLiteral("/Tasks");
    const QUuid id = QUuid::createUuid();
    const TaskWorkspace workspace = TaskWorkspace::forErrand(store, id);
    // keepResult takes the path first and the text second, while write takes the text first and
    // the path second. Both are QStrings, so swapped arguments would still compile.
    workspace.keepResult(QStringLiteral("offloads/new.txt"), QStringLiteral("kept apart"));
    workspace.write(QStringLiteral("older"), QStringLiteral("legacy/r.txt"));
    EXPECT_EQ(readOffloadedResult(QStringLiteral("offloads/new.txt"), store, id), QStringLiteral("kept apart"));
    EXPECT_EQ(readOffloadedResult(QStringLiteral("legacy/r.txt"), store, id), QStringLiteral("older"));
    EXPECT_EQ(readOffloadedResult(QStringLiteral("../task.json"), store, id), std::nullopt);
    EXPECT_EQ(readOffloadedResult(QStringLiteral("offloads/none.txt"), store, id), std::nullopt);
}

} // namespace

}  // namespace TaskStepFullTextTests
