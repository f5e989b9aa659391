// The words a step is shown with: its effective outcome, money, JSON look,
// copied details and tool phrase.
#include "oru/Interface/Errand/ErrandStepTexts.h"

#include <gtest/gtest.h>

namespace StepDetailTextsTests {

namespace {

// Pins down the words derived from a step, mostly with tables of input and expected text. The
// functions under test take a step or a plain value and return a text or an outcome, so the cases
// need no set-up beyond this builder, which gives each step a new id. The boundaries matter most:
// where a preview counts as an error, where a cost rounds up, and which parts drop out when the
// step lacks them. The last test pairs delivery steps with the errand's list of deliveries.
TaskStep toolStep(std::optional<TaskStepOutcome> outcome, std::optional<QString> preview)
{
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::tool;
    step.outcome = outcome;
    step.resultPreview = std::move(preview);
    return step;
}

TEST(StepDetailTexts, EffectiveOutcomeReadsThePreviewOnlyWhenTheStoredOneIsUnknown)
{
    const QString marker = QLatin1String(ErrandStepTexts::kSkipMarker);
    // A missing outcome and a stored unknown are treated alike; any other stored outcome stands,
    // even against a preview that says "Error:". The skip marker must be the whole preview, so one
    // trailing space makes the step done, and an error is known only by how the text begins, so a
    // leading blank hides it.
    const struct
    {
        std::optional<TaskStepOutcome> stored;
        std::optional<QString> preview;
        TaskStepOutcome expected;
    } cases[] = {
        {TaskStepOutcome::unknown, QStringLiteral("Error: no network"), TaskStepOutcome::failed},
        {std::nullopt, std::nullopt, TaskStepOutcome::done},
        {TaskStepOutcome::failed, QStringLiteral("fine"), TaskStepOutcome::failed},
        {TaskStepOutcome::running, QStringLiteral("Error:"), TaskStepOutcome::running},
        {std::nullopt, marker, TaskStepOutcome::skipped},
        {std::nullopt, marker + QLatin1Char(' '), TaskStepOutcome::done},
        {std::nullopt, QStringLiteral("{\"refused\":true}"), TaskStepOutcome::failed},
        {std::nullopt, QStringLiteral("The arguments for x were wrong"), TaskStepOutcome::failed},
        {std::nullopt, QStringLiteral("Interrupted after the request was sent."), TaskStepOutcome::failed},
        {std::nullopt, QStringLiteral(" Error: leading blank"), TaskStepOutcome::done},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.preview.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(ErrandStepTexts::effectiveOutcome(toolStep(c.stored, c.preview)), c.expected);
    }
    // The marker is compared as a whole, so a changed length would no longer match steps already
    // stored with it.
    EXPECT_EQ(QString::fromLatin1(ErrandStepTexts::kSkipMarker).size(), 47);
}

TEST(StepDetailTexts, MoneyTextsDifferOnlyForNothing)
{
    // Amounts are millionths of a dollar: 5000 is half a cent and the first to round up to
    // "$0.01". The two texts part for zero and below, where the details have no line but the facts
    // still show an amount.
    const struct
    {
        qint64 micro;
        const char *fact;
        const char *details; // nullptr: no line
    } cases[] = {
        {0, "$0.00", nullptr},       {-3, "< $0.01", nullptr}, {1, "< $0.01", "< $0.01"},
        {4999, "< $0.01", "< $0.01"}, {5000, "$0.01", "$0.01"}, {1'234'567, "$1.23", "$1.23"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.micro);
        EXPECT_EQ(ErrandStepTexts::factCostText(c.micro), QLatin1String(c.fact));
        EXPECT_EQ(ErrandStepTexts::detailsCostText(c.micro),
                  c.details ? std::optional<QString>(QLatin1String(c.details)) : std::nullopt);
    }
}

TEST(StepDetailTexts, LooksLikeJsonAfterTrimming)
{
    EXPECT_TRUE(ErrandStepTexts::looksLikeJSON(QStringLiteral("  \n[1]")));
    EXPECT_TRUE(ErrandStepTexts::looksLikeJSON(QStringLiteral("{\"a\":1}")));
    EXPECT_FALSE(ErrandStepTexts::looksLikeJSON(QStringLiteral("x{")));
    EXPECT_FALSE(ErrandStepTexts::looksLikeJSON(QStringLiteral("ok")));
    // Nothing is left after trimming, and an empty text is not JSON.
    EXPECT_FALSE(ErrandStepTexts::looksLikeJSON(QStringLiteral(" \n ")));
}

TEST(StepDetailTexts, DetailsTextListsWhatTheStepHas)
{
    TaskStep step = toolStep(TaskStepOutcome::done, QStringLiteral("ok"));
    step.toolTitle = QStringLiteral("Search the web");
    step.toolName = QStringLiteral("web_search");
    step.durationMs = 1234;
    // 12000 is 1.2 cents and shows as $0.01.
    step.costMicro = 12000;
    step.arguments = QStringLiteral("q=tide");
    // Title and facts stand on single lines, while arguments and result each form a block set off
    // by an empty line.
    EXPECT_EQ(ErrandStepTexts::detailsText(step),
              QStringLiteral("Search the web\nTool: web_search\nTook: 1.2s\nCost: $0.01\n\nArguments:\nq=tide\n\n"
                             "Result:\nok"));

    step.sentSummary = QStringLiteral("Sent the query to the search service.");
    // A cost of zero drops its line, and the missing arguments drop their whole block with its
    // heading. The summary of what was sent closes the first block.
    step.costMicro = 0;
    step.arguments.reset();
    EXPECT_EQ(ErrandStepTexts::detailsText(step),
              QStringLiteral("Search the web\nTool: web_search\nTook: 1.2s\nSent the query to the search service.\n\n"
                             "Result:\nok"));

    // With no title, tool or result, only the general word remains, without trailing empty lines.
    EXPECT_EQ(ErrandStepTexts::detailsText(toolStep(std::nullopt, std::nullopt)), QStringLiteral("Step"));
}

TEST(StepDetailTexts, ToolPhraseByKindOfTool)
{
    // A tool that is not known gets the same bare "Oru" as a step without a tool name.
    const struct
    {
        std::optional<QString> name;
        const char *phrase;
    } cases[] = {
        {std::nullopt, "Oru"},
        {QStringLiteral("run_shell"), "Oru runs a command"},
        {QStringLiteral("deliver_file"), "Oru hands you a file"},
        {QStringLiteral("web_search"), "Oru searches the web"},
        {QStringLiteral("read_page"), "Oru reads a page"},
        {QStringLiteral("no_such_tool"), "Oru"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrandStepTexts::toolPhrase(c.name), QLatin1String(c.phrase)) << c.phrase;
}

TEST(StepDetailTexts, DeliveryOfStepCountsOnlyFinishedDeliverSteps)
{
    OruTask task;
    auto deliver = [](TaskStepOutcome outcome) {
        TaskStep step = toolStep(outcome, std::nullopt);
        step.toolName = QStringLiteral("deliver_file");
        return step;
    };
    const TaskStep failed = deliver(TaskStepOutcome::failed);
    const TaskStep first = deliver(TaskStepOutcome::done);
    const TaskStep second = deliver(TaskStepOutcome::done);
    // The failed attempt comes first on purpose: if it were counted, the first finished step would
    // be paired with the second delivery, which does not exist.
    task.steps = {failed, first, second};
    TaskDelivery a;
    a.name = QStringLiteral("a.txt");
    // Two finished steps share one delivery, so the second has no counterpart in the list and must
    // give nothing.
    task.deliveries = QList<TaskDelivery>{a};
    EXPECT_EQ(ErrandStepTexts::deliveryOfStep(task, first)->name, QStringLiteral("a.txt"));
    EXPECT_FALSE(ErrandStepTexts::deliveryOfStep(task, second));
    EXPECT_FALSE(ErrandStepTexts::deliveryOfStep(task, failed));
}

} // namespace

}  // namespace StepDetailTextsTests
