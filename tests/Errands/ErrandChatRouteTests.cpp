// Where a conversation's new message goes, read from its latest errand, and
// the message list a chat-started errand turn sends.
#include "oru/Errands/Chat/ErrandFollowUpContext.h"

#include <gtest/gtest.h>

namespace ErrandChatRouteTests {

namespace {

using Kind = ErrandRouteChoice::Kind;

// Checks the steps that turn a conversation's state into a request, each on plain values with no
// session, store or service. The latest errand's status and version give a route; for a follow-up,
// the earlier lines are trimmed to a budget and the new text is put last. Memory notes and
// document texts can then be added to the last user message, and the system prompt goes in front
// of a list cut to size. Most tests take one step alone; the sixty-turn case chains the trimming
// and the final request. The builders here fill lines, messages and errands with just the fields
// these steps are tested on.
ErrandTurn::Line line(const char *role, qsizetype units, QChar fill = u'x')
{
    return ErrandTurn::Line{QString::fromLatin1(role), QString(units, fill)};
}

// The two optional fields stay empty, so a whole-message comparison also checks that the code
// under test left them empty.
TaskMessage message(const char *role, const QString &content)
{
    return TaskMessage{QString::fromLatin1(role), content, std::nullopt, std::nullopt};
}

// Each errand gets a fresh id, so a route that carries the wrong id cannot match by accident.
OruTask errand(TaskStatus status, std::optional<qint64> version = std::nullopt)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.status = status;
    task.version = version;
    return task;
}

TEST(ErrandChatRoute, TheLatestErrandDecidesTheRoute)
{
    struct Case
    {
        TaskStatus status;
        std::optional<qint64> version;
        Kind expected;
    };
    // The version is judged before the status. With none, 0 or 1 the status decides; with 2 or 7
    // the message becomes an ordinary turn, even where waiting would otherwise mean an answer and
    // running would mean busy.
    const Case cases[] = {
        {TaskStatus::waiting, std::nullopt, Kind::answer}, {TaskStatus::waiting, 1, Kind::answer},
        {TaskStatus::done, std::nullopt, Kind::followUp},  {TaskStatus::stopped, 0, Kind::followUp},
        {TaskStatus::failed, std::nullopt, Kind::followUp}, {TaskStatus::running, std::nullopt, Kind::busy},
        {TaskStatus::approving, std::nullopt, Kind::busy},  {TaskStatus::paused, std::nullopt, Kind::busy},
        {TaskStatus::waiting, 2, Kind::turn},               {TaskStatus::running, 7, Kind::turn},
    };
    for (const Case &c : cases) {
        const OruTask task = errand(c.status, c.version);
        const ErrandRouteChoice route = ErrandRouteChoice::forTask(task);
        EXPECT_EQ(route.kind, c.expected) << toRaw(c.status).toStdString() << " v" << c.version.value_or(-1);
        // An answer and a follow-up must name the errand they go to. Busy and turn routes carry no
        // id.
        const bool carriesId = c.expected == Kind::answer || c.expected == Kind::followUp;
        EXPECT_EQ(route.errandId, carriesId ? std::optional<QUuid>(task.id) : std::nullopt);
    }
    EXPECT_EQ(ErrandRouteChoice::forTask(std::nullopt), ErrandRouteChoice::turn());
    const QUuid id = QUuid::createUuid();
    // Equality has to cover both the kind and the id, or the comparison with a plain turn above
    // would prove little.
    EXPECT_NE(ErrandRouteChoice::answer(id), ErrandRouteChoice::followUp(id));
    EXPECT_NE(ErrandRouteChoice::answer(id), ErrandRouteChoice::answer(QUuid::createUuid()));
}

TEST(ErrandChatRoute, RecentTurnsKeepTheNewestWithinTwelvePlacesAndTheBudget)
{
    struct Case
    {
        const char *name;
        QList<ErrandTurn::Line> lines;
        QList<qsizetype> keptSizes; // oldest first
        // Left empty, this skips the role check for that row; only the row about a leading answer
        // fills it.
        QStringList keptRoles = {};
    };
    // Sizes run from 100 to 112, so each size identifies its line and the result shows which one
    // was dropped.
    QList<ErrandTurn::Line> thirteen;
    for (int i = 0; i < 13; ++i)
        thirteen.append(line("user", 100 + i));
    QList<qsizetype> lastTwelve;
    for (int i = 1; i < 13; ++i)
        lastTwelve.append(100 + i);
    // Thirteen lines: one of 5, eleven of 10 and an empty newest one. The last twelve places hold
    // the tens and the empty line, which is then left out of the result. If empty lines were
    // removed before counting, the line of 5 would wrongly return.
    QList<ErrandTurn::Line> emptyTakesAPlace{line("user", 5)};
    for (int i = 0; i < 11; ++i)
        emptyTakesAPlace.append(line("user", 10));
    emptyTakesAPlace.append(line("user", 0));
    const QList<qsizetype> elevenTens(11, 10);

    // The budget is 24,000 text units. 12,000 + 12,000 fits exactly, while 5,000 + 20,000 loses
    // the older line. Lines are taken from the newest back, stopping at the first that does not
    // fit: a newest line of 24,001 leaves nothing, even though the 10 before it would fit. Answers
    // at the front are dropped afterwards, so a list of answers alone ends up empty.
    const Case cases[] = {
        {"thirteen lines: the oldest is left out", thirteen, lastTwelve},
        {"20,000 then 5,000: only the newest", {line("user", 20000), line("user", 5000)}, {5000}},
        {"two of 12,000: exactly the budget", {line("user", 12000), line("user", 12000)}, {12000, 12000}},
        {"a newest line over the budget leaves nothing", {line("user", 10), line("user", 24001)}, {}},
        {"an empty line still takes one of the twelve places", emptyTakesAPlace, elevenTens},
        {"never starts with an answer",
         {line("assistant", 3), line("user", 4), line("assistant", 5)},
         {4, 5},
         {QStringLiteral("user"), QStringLiteral("assistant")}},
        {"only answers: nothing", {line("assistant", 3), line("assistant", 4)}, {}},
    };
    for (const Case &c : cases) {
        const QList<ErrandTurn::Line> kept = recentTurnsWithinBudget(c.lines);
        QList<qsizetype> sizes;
        QStringList roles;
        for (const ErrandTurn::Line &l : kept) {
            sizes.append(l.text.size());
            roles.append(l.role);
        }
        EXPECT_EQ(sizes, c.keptSizes) << c.name;
        if (!c.keptRoles.isEmpty()) {
            EXPECT_EQ(roles, c.keptRoles) << c.name;
        }
    }
}

TEST(ErrandChatRoute, FollowUpMessagesCarryTheLinesThenTheNewText)
{
    // The leading "Hello" is an answer with no question before it, so it is dropped and the list
    // starts with the user's message.
    const QList<ErrandTurn::Line> lines{{QStringLiteral("assistant"), QStringLiteral("Hello")},
                                        {QStringLiteral("user"), QStringLiteral("Book a table")},
                                        {QStringLiteral("assistant"), QStringLiteral("Where?")}};
    const QList<TaskMessage> messages = ErrandRouteChoice::followUpMessages(lines, QStringLiteral("Oslo"));
    const QList<TaskMessage> expected{message("user", QStringLiteral("Book a table")),
                                      message("assistant", QStringLiteral("Where?")),
                                      message("user", QStringLiteral("Oslo"))};
    EXPECT_EQ(messages, expected);

    // Sixty earlier turns: at most twelve ride, so a request holds at most 14 messages.
    QList<ErrandTurn::Line> sixty;
    // Even places are the user's. The newest twelve are 48 to 59, which start with a user line, so
    // none is trimmed from the front. With the new text and the system prompt that makes 12 + 1 +
    // 1 = 14.
    for (int i = 0; i < 60; ++i)
        sixty.append(line(i % 2 ? "assistant" : "user", 10));
    const QList<TaskMessage> many = ErrandRouteChoice::followUpMessages(sixty, QStringLiteral("next"));
    EXPECT_LE(followUpConversationMessages(QStringLiteral("prompt"), many).size(), 14);
}

TEST(ErrandChatRoute, TheContextBlockListsNotesThenRecalledConversations)
{
    // One note has a date and one has none, to show that the parentheses disappear with the date.
    // Entries and sections are separated by one blank line.
    MemoryPayload payload;
    payload.notes = QList<MemoryPayload::Note>{{QStringLiteral("Trip"), QStringLiteral("Oslo in May"),
                                                QStringLiteral("2026-05-01")},
                                               {QStringLiteral("Diet"), QStringLiteral("No fish"), std::nullopt}};
    payload.recall = QList<RecallItem>{{QStringLiteral("Flights"), QStringLiteral("2026-04-02"), QStringLiteral("SAS")}};
    EXPECT_EQ(followUpContextText(payload),
              QStringLiteral("[From the person's Memory: notes they keep]\n== Trip (2026-05-01)\nOslo in May\n\n"
                             "== Diet\nNo fish\n\n"
                             "[From the person's earlier conversations]\n== Flights (2026-04-02)\nSAS"));

    // With no notes, their heading and the blank line after it must be gone too.
    MemoryPayload recallOnly;
    recallOnly.recall = payload.recall;
    EXPECT_EQ(followUpContextText(recallOnly),
              QStringLiteral("[From the person's earlier conversations]\n== Flights (2026-04-02)\nSAS"));
    // An empty payload and a missing one both give no text at all, so no bare heading can reach
    // the model.
    EXPECT_EQ(followUpContextText(MemoryPayload{}), std::nullopt);
    EXPECT_EQ(followUpContextText(std::nullopt), std::nullopt);
}

TEST(ErrandChatRoute, ContextAndDocumentsGoOnlyOntoALastUserMessage)
{
    MemoryPayload payload;
    payload.notes = QList<MemoryPayload::Note>{{QStringLiteral("Trip"), QStringLiteral("Oslo"), std::nullopt}};
    const QList<TaskMessage> asked{message("assistant", QStringLiteral("Hi")), message("user", QStringLiteral("Go"))};

    const auto withContext = appendContextToLastUserMessage(asked, payload);
    EXPECT_EQ(withContext.last().content,
              QStringLiteral("Go\n\n[From the person's Memory: notes they keep]\n== Trip\nOslo"));
    EXPECT_EQ(withContext.first(), asked.first());
    // With nothing to add, the list must come back equal, without even a trailing blank line on
    // the last message.
    EXPECT_EQ(appendContextToLastUserMessage(asked, MemoryPayload{}), asked);
    EXPECT_EQ(appendContextToLastUserMessage(asked, std::nullopt), asked);

    EXPECT_EQ(appendAttachedDocumentNote(asked, QStringLiteral("a.pdf"), QStringLiteral("TEXT")).last().content,
              QStringLiteral("Go\n\n[Attached document: a.pdf]\nTEXT"));
    // Several names arrive in one string separated by line breaks. They are joined with commas,
    // and the heading turns plural.
    EXPECT_EQ(appendAttachedDocumentNote(asked, QStringLiteral("a.pdf\nb.txt"), QStringLiteral("T")).last().content,
              QStringLiteral("Go\n\n[Attached documents: a.pdf, b.txt]\nT"));

    // When the last message is an answer, nothing is added. The code must not search back to the
    // earlier "Go", and an empty list stays empty.
    const QList<TaskMessage> answered{message("user", QStringLiteral("Go")), message("assistant", QStringLiteral("Ok"))};
    EXPECT_EQ(appendContextToLastUserMessage(answered, payload), answered);
    EXPECT_EQ(appendAttachedDocumentNote(answered, QStringLiteral("a.pdf"), QStringLiteral("T")), answered);
    EXPECT_TRUE(appendAttachedDocumentNote({}, QStringLiteral("a.pdf"), QStringLiteral("T")).isEmpty());
}

TEST(ErrandChatRoute, TheRequestPutsTheSystemPromptBeforeTheFittedMessages)
{
    // One first message and fifty more make 51. The request keeps the first and forty others after
    // the system prompt, so ten are left out. The first and the last must both survive the cut.
    QList<TaskMessage> messages{message("user", QStringLiteral("first"))};
    for (int i = 0; i < 50; ++i)
        messages.append(message(i % 2 ? "user" : "assistant", QString::number(i)));
    const QList<TaskMessage> request = followUpConversationMessages(QStringLiteral("You are Oru."), messages);
    // Stops the test on a wrong size, because the reads by index below would go out of range on a
    // shorter list.
    ASSERT_EQ(request.size(), 1 + 1 + 40);
    EXPECT_EQ(request.at(0), message("system", QStringLiteral("You are Oru.")));
    EXPECT_EQ(request.at(1), messages.first());
    EXPECT_EQ(request.last(), messages.last());

    // With no messages at all, the request still holds the system prompt.
    const QList<TaskMessage> empty = followUpConversationMessages(QStringLiteral("P"), {});
    EXPECT_EQ(empty, QList<TaskMessage>{message("system", QStringLiteral("P"))});
}

} // namespace

}  // namespace ErrandChatRouteTests
