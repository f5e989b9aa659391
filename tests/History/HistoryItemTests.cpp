// The history list: merge of conversations and errands, filter, search,
// order, sections and the readings of a row.
#include "oru/History/HistoryItem.h"
#include "oru/Chat/ChatSession.h"
#include "oru/History/ErrandSummaries.h"
#include "tests/History/HistoryFixture.h"

namespace HistoryItemTests {

using namespace HistoryTest;

namespace {

// Keeps the order of the list, so comparing the result checks the sorting as well as which rows
// are there.
QStringList titles(const QList<HistoryItem> &items)
{
    QStringList out;
    for (const HistoryItem &item : items)
        out.append(item.title());
    return out;
}

class HistoryListTest : public Fixture
{
};

} // namespace

// Three errands belong to Trip, one names a conversation that is not in the list, and one has no
// conversation. They should come down to two rows: Trip carrying its newest errand, and the errand
// that stands alone.
TEST_F(HistoryListTest, NewestErrandRidesWithItsConversationAndOthersAreNotListed)
{
    const auto trip = conversation(QStringLiteral("Trip"), kNow.addDays(-3));
    const auto older = errand(QStringLiteral("old"), TaskStatus::running, kNow.addDays(-5), trip->id());
    const auto newer = errand(QStringLiteral("new"), TaskStatus::done, kNow.addDays(-4), trip->id());
    // Has the same time as the errand before it and differs by id, so the check below shows which
    // of the two was kept.
    const auto tie = errand(QStringLiteral("tie"), TaskStatus::done, kNow.addDays(-4), trip->id());
    // The conversation id is made up on the spot, so no listed conversation can match it.
    const auto orphan = errand(QStringLiteral("orphan"), TaskStatus::done, kNow, QUuid::createUuid());
    const auto alone = errand(QStringLiteral("alone"), TaskStatus::done, kNow.addDays(-1));

    const auto latest = HistoryItem::latestErrands({older, newer, tie, orphan, alone});
    EXPECT_EQ(latest.value(trip->id()).id, newer.id); // a tie keeps the first met
    // One entry is for Trip and one for the unknown conversation of the orphan. The errand without
    // a conversation has no key to be stored under.
    EXPECT_EQ(latest.size(), 2);

    const auto items = HistoryItem::items({trip}, {older, newer, tie, orphan, alone}, HistoryFilter::all, QString());
    ASSERT_EQ(items.size(), 2);
    // One day ago comes before three days ago. The orphan would have been first, at kNow, but gets
    // no row because its conversation was not passed in.
    EXPECT_EQ(titles(items), (QStringList{QStringLiteral("alone"), QStringLiteral("Trip")}));
    ASSERT_TRUE(items.at(1).errand());
    EXPECT_EQ(items.at(1).errand()->id, newer.id);
    // The older running errand does not make the conversation run.
    EXPECT_FALSE(items.at(1).isRunning());
}

TEST_F(HistoryListTest, ConversationActivityIsTheLaterOfItselfAndItsErrand)
{
    const auto trip = conversation(QStringLiteral("Trip"), kNow.addDays(-3));
    auto task = errand(QStringLiteral("e"), TaskStatus::done, kNow.addDays(-9), trip->id());
    // Created nine days ago but updated at 11:00 today, so the row moves from three days ago to
    // today. It is the update time that counts, not the creation time.
    task.updatedAt = kNow.addSecs(-3600);
    const auto item = HistoryItem::items({trip}, {task}, HistoryFilter::all, QString()).first();
    EXPECT_EQ(item.lastActivity(), task.updatedAt);
    EXPECT_EQ(HistoryItem::section(item, kNow, utcCalendar()), ListSection::today);

    // Now the errand was last updated ten days ago and the conversation three days ago, so the
    // conversation's own time wins.
    task.updatedAt = kNow.addDays(-10);
    const auto stale = HistoryItem::items({trip}, {task}, HistoryFilter::all, QString()).first();
    EXPECT_EQ(stale.lastActivity(), trip->lastActivity());
}

// B is passed before A so that an order by title would be noticed. Among rows of the same time the
// conversations come first, then the errands, each group as the caller gave it.
TEST_F(HistoryListTest, EqualActivityKeepsConversationsFirstInCallerOrder)
{
    const auto b = conversation(QStringLiteral("B"), kNow);
    const auto a = conversation(QStringLiteral("A"), kNow);
    const auto e1 = errand(QStringLiteral("E1"), TaskStatus::done, kNow);
    const auto e2 = errand(QStringLiteral("E2"), TaskStatus::done, kNow);
    // Five seconds newer and placed between the other two errands, so it has to move to the top
    // while E1 and E2 keep their order.
    const auto newest = errand(QStringLiteral("N"), TaskStatus::done, kNow.addSecs(5));
    const auto items = HistoryItem::items({b, a}, {e1, newest, e2}, HistoryFilter::all, QString());
    EXPECT_EQ(titles(items), (QStringList{QStringLiteral("N"), QStringLiteral("B"), QStringLiteral("A"),
                                          QStringLiteral("E1"), QStringLiteral("E2")}));
}

// The filter asks whether a row has an errand, not whether that errand is still at work: one here
// is done and the other failed, and both rows stay. The plain conversation drops out.
TEST_F(HistoryListTest, ErrandsFilterKeepsItemsWithAnErrandEvenFinished)
{
    const auto plain = conversation(QStringLiteral("Plain"), kNow);
    const auto withErrand = conversation(QStringLiteral("With"), kNow.addSecs(-10));
    const auto done = errand(QStringLiteral("done"), TaskStatus::done, kNow.addDays(-2), withErrand->id());
    const auto alone = errand(QStringLiteral("alone"), TaskStatus::failed, kNow.addDays(-3));
    EXPECT_EQ(titles(HistoryItem::items({plain, withErrand}, {done, alone}, HistoryFilter::errands, QString())),
              (QStringList{QStringLiteral("With"), QStringLiteral("alone")}));
    // Without the filter there are three rows, not four, since the done errand rides with its
    // conversation.
    EXPECT_EQ(HistoryItem::items({plain, withErrand}, {done, alone}, HistoryFilter::all, QString()).size(), 3);

    EXPECT_EQ(historyFilterFromRaw(QStringLiteral("errands")), HistoryFilter::errands);
    EXPECT_EQ(historyFilterFromRaw(QStringLiteral("all")), HistoryFilter::all);
    // Raw names are matched with their case, and an unknown one gives no filter at all instead of
    // falling back to a default.
    EXPECT_FALSE(historyFilterFromRaw(QStringLiteral("All")));
    EXPECT_EQ(toRaw(HistoryFilter::errands), QStringLiteral("errands"));
}

// The rows lie one second apart, which fixes the order expected when a blank query lets them all
// through.
TEST_F(HistoryListTest, QueryIsTrimmedAndMatchedIgnoringCaseButNotDiacritics)
{
    const auto paris = conversation(QStringLiteral("Weekend in PARIS"), kNow);
    const auto cafe = conversation(QStringLiteral("Best café"), kNow.addSecs(-1));
    const auto inside = conversation(QStringLiteral("Unrelated"), kNow.addSecs(-2));
    message(inside, QStringLiteral("user"), QStringLiteral("What about the Louvre museum?"), kNow.addSecs(-100));
    auto task = errand(QStringLiteral("Errand"), TaskStatus::done, kNow.addSecs(-3));
    // Replaces the ask built from the title, so that "a table" and "chez" each occur in one field
    // of the errand and a hit shows which field was read.
    task.ask = QStringLiteral("book a table");
    task.result = QStringLiteral("Reserved at Chez Nous.");
    // Contains the word that the message case looks for. That case expects the conversation alone,
    // which shows that the texts of steps are not searched.
    task.steps = {step(TaskStep::Kind::model, QStringLiteral("louvre tickets"))};
    const QList<std::shared_ptr<Conversation>> all{paris, cafe, inside};

    struct Case
    {
        const char *name;
        QString query;
        QStringList expected;
    };
    // Blanks are cut at the ends but kept inside: "  in paris " becomes "in paris" and is found in
    // "Weekend in PARIS", while "in  paris" with two blanks is not. The query "cafe" does not find
    // "café", because the accent counts.
    const QList<Case> cases{
        {"only blanks filters nothing", QStringLiteral(" \n\t "),
         {QStringLiteral("Weekend in PARIS"), QStringLiteral("Best café"), QStringLiteral("Unrelated"),
          QStringLiteral("Errand")}},
        {"case does not matter", QStringLiteral("paris"), {QStringLiteral("Weekend in PARIS")}},
        {"diacritics do", QStringLiteral("cafe"), {}},
        {"inner spaces as typed", QStringLiteral("  in paris "), {QStringLiteral("Weekend in PARIS")}},
        {"inner spaces must match", QStringLiteral("in  paris"), {}},
        {"message content", QStringLiteral("LOUVRE"), {QStringLiteral("Unrelated")}},
        {"errand ask", QStringLiteral("a table"), {QStringLiteral("Errand")}},
        {"errand result", QStringLiteral("chez"), {QStringLiteral("Errand")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titles(HistoryItem::items(all, {task}, HistoryFilter::all, c.query)), c.expected);
    }
}

// A search must not list a conversation for words its reader cannot see on opening it, so the
// title and the body of a memory block give no hit, and neither does its closing marker.
TEST_F(HistoryListTest, MessagesAreSearchedAsShownWithoutMemoryBlocks)
{
    const auto c = conversation(QStringLiteral("Chat"), kNow);
    message(c, QStringLiteral("assistant"),
            QStringLiteral("Noted, happy to help.\n<<<ORUMEMORY Gift ideas>>>\nbirthday scarf\n<<<RUDUZEREDIZO>>>"),
            kNow.addSecs(-10));
    // Here the marker is something the user typed and no block follows, so it stays visible and
    // can be found: "<<<orumemory my" matches up to the start of "myself", ignoring case.
    message(c, QStringLiteral("user"), QStringLiteral("I typed <<<ORUMEMORY myself"), kNow.addSecs(-20));
    struct Case
    {
        const char *name;
        QString query;
        bool listed;
    };
    const QList<Case> cases{
        {"visible prose", QStringLiteral("happy to"), true},
        {"note body inside a block", QStringLiteral("scarf"), false},
        {"note title inside a block", QStringLiteral("gift ideas"), false},
        {"block closer", QStringLiteral("RUDUZEREDIZO"), false},
        {"marker text a question shows", QStringLiteral("<<<orumemory my"), true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(HistoryItem::items({c}, {}, HistoryFilter::all, k.query).size(), k.listed ? 1 : 0);
    }
}

TEST_F(HistoryListTest, SearchSeesMessagesAsTheyAreNowBeforeTheyAreSaved)
{
    const auto c = conversation(QStringLiteral("Chat"), kNow);
    const auto saved = message(c, QStringLiteral("user"), QStringLiteral("about the ferry"), kNow.addSecs(-20));
    // Builds the list anew on each call, so every count reflects the messages at that moment. With
    // one conversation the count is 1 or 0.
    const auto search = [&](const char *query) {
        return HistoryItem::items({c}, {}, HistoryFilter::all, QString::fromLatin1(query)).size();
    };
    EXPECT_EQ(search("ferry"), 1);

    // An answer still streaming (inserted, not saved) and an edit not saved yet.
    auto streaming = Message::create(QStringLiteral("assistant"), QStringLiteral("The harbour opens at nine."),
                                     MessageStatus::Streaming, [] { return kNow; });
    // Left unsaved on purpose, unlike messages made by the fixture's builder. A search that read
    // just the stored rows would miss it.
    context().insert(streaming);
    streaming->setConversation(c);
    // The store still holds "about the ferry" until the save below. The new text must be found and
    // the old one must not, so the value in memory has to win over the stored one.
    saved->setContent(QStringLiteral("about the train"));
    EXPECT_EQ(search("harbour"), 1);
    EXPECT_EQ(search("train"), 1);
    EXPECT_EQ(search("ferry"), 0);

    // Saving must not change the answers: the same words are found and the old text stays gone.
    context().save();
    EXPECT_EQ(search("harbour"), 1);
    EXPECT_EQ(search("ferry"), 0);
}

// Each query word occurs in a single place: "okapi" in the result of the riding errand, "zebra" in
// the ask of the older one, "giraffe" in a title the row does not show, since the row has the
// title of the conversation.
TEST_F(HistoryListTest, RidingErrandTextsAreSearchedButNotItsTitleOrOlderErrands)
{
    const auto trip = conversation(QStringLiteral("Trip"), kNow);
    auto older = errand(QStringLiteral("hidden older"), TaskStatus::done, kNow.addDays(-2), trip->id());
    older.ask = QStringLiteral("zebra");
    auto riding = errand(QStringLiteral("giraffe title"), TaskStatus::done, kNow.addDays(-1), trip->id());
    // Must be replaced, because the builder would make it "giraffe title please" and the title
    // word would then be found through the ask.
    riding.ask = QStringLiteral("find an animal");
    riding.result = QStringLiteral("okapi found");
    EXPECT_EQ(HistoryItem::items({trip}, {older, riding}, HistoryFilter::all, QStringLiteral("okapi")).size(), 1);
    EXPECT_TRUE(HistoryItem::items({trip}, {older, riding}, HistoryFilter::all, QStringLiteral("zebra")).isEmpty());
    EXPECT_TRUE(HistoryItem::items({trip}, {older, riding}, HistoryFilter::all, QStringLiteral("giraffe")).isEmpty());
}

TEST_F(HistoryListTest, SectionsByPinRunAndCalendarDay)
{
    // Five past midnight tells calendar days from spans of 24 hours: ten minutes earlier is 23:55
    // and already yesterday, one minute earlier is 00:04 and still today.
    const QDateTime justAfterMidnight(QDate(2026, 6, 15), QTime(0, 5), Qt::UTC);
    struct Case
    {
        const char *name;
        QDateTime activity;
        ListSection expected;
    };
    // The day is Monday 15 June. Two days back is Saturday, before this calendar week began, and
    // still counts as this week, so the section looks back over days and does not start on Monday.
    // Six days back (9 June) is inside it, eight (7 June) falls to the month, and 31 May to
    // earlier. A time in the future counts as today.
    const QList<Case> cases{
        {"minutes before midnight", justAfterMidnight.addSecs(-600), ListSection::yesterday},
        {"same day", justAfterMidnight.addSecs(-60), ListSection::today},
        {"future", justAfterMidnight.addDays(3), ListSection::today},
        {"two days", justAfterMidnight.addDays(-2), ListSection::thisWeek},
        {"six days", justAfterMidnight.addDays(-6), ListSection::thisWeek},
        {"eight days same month", justAfterMidnight.addDays(-8), ListSection::thisMonth},
        {"previous month", QDateTime(QDate(2026, 5, 31), QTime(12, 0), Qt::UTC), ListSection::earlier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = HistoryItem::forConversation(conversation(QStringLiteral("c"), c.activity));
        EXPECT_EQ(HistoryItem::section(item, justAfterMidnight, utcCalendar()), c.expected);
    }

    // Three sections could claim this row: it is saved, its errand runs, and it is forty days old.
    // The pin comes first.
    const auto pinned = conversation(QStringLiteral("pinned"), kNow.addDays(-40), true);
    const auto running = errand(QStringLiteral("r"), TaskStatus::running, kNow.addDays(-40), pinned->id());
    EXPECT_EQ(HistoryItem::section(HistoryItem::forConversation(pinned, running), kNow, utcCalendar()),
              ListSection::pinned);

    const auto plain = conversation(QStringLiteral("plain"), kNow.addDays(-40));
    // The pin of a riding errand does not pin its conversation. The errand is done as well, so the
    // date alone decides, and 6 May falls in earlier.
    auto pinnedErrand = errand(QStringLiteral("p"), TaskStatus::done, kNow.addDays(-40), plain->id());
    pinnedErrand.pinned = true;
    EXPECT_EQ(HistoryItem::section(HistoryItem::forConversation(plain, pinnedErrand), kNow, utcCalendar()),
              ListSection::earlier);

    // Approving and paused errands are grouped with the running ones, but a waiting one is not and
    // goes by its date. All are forty days old, so earlier means that the status did not place the
    // row.
    const QList<std::pair<TaskStatus, ListSection>> byStatus{
        {TaskStatus::running, ListSection::running}, {TaskStatus::approving, ListSection::running},
        {TaskStatus::paused, ListSection::running},  {TaskStatus::waiting, ListSection::earlier},
        {TaskStatus::done, ListSection::earlier}};
    for (const auto &[status, section] : byStatus) {
        SCOPED_TRACE(toRaw(status).toStdString());
        const auto item = HistoryItem::forErrand(errand(QStringLiteral("x"), status, kNow.addDays(-40)));
        EXPECT_EQ(HistoryItem::section(item, kNow, utcCalendar()), section);
    }
}

TEST_F(HistoryListTest, SectionsKeepListOrderAndLeaveOutEmptyOnes)
{
    const auto a = conversation(QStringLiteral("today A"), kNow.addSecs(-10));
    const auto b = conversation(QStringLiteral("old"), kNow.addDays(-60));
    const auto c = conversation(QStringLiteral("today B"), kNow.addSecs(-20));
    const auto p = conversation(QStringLiteral("pin"), kNow.addDays(-3), true);
    // Passed out of order on purpose: items() sorts by activity, and the sections then have to
    // keep that order, with "today A" (ten seconds ago) before "today B" (twenty).
    const auto items = HistoryItem::items({b, c, a, p}, {}, HistoryFilter::all, QString());
    const auto sections = historySections(items, kNow, utcCalendar());
    // Sections without rows, such as running and yesterday, are left out and not returned empty.
    // The pinned row is three days old and appears just once, under pinned.
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections.at(0).section, ListSection::pinned);
    EXPECT_EQ(sections.at(1).section, ListSection::today);
    EXPECT_EQ(titles(sections.at(1).items), (QStringList{QStringLiteral("today A"), QStringLiteral("today B")}));
    EXPECT_EQ(sections.at(2).section, ListSection::earlier);
}

// The preview is the newest message that shows something, however many newer
// ones show nothing, and of equally new ones the one stored first, also where
// they are many (a question and its answers made in the same moment).
TEST_F(HistoryListTest, ThePreviewReachesPastManyNewerMessagesThatShowNothing)
{
    struct Case
    {
        const char *name;
        int silentAfter; // newer messages with nothing to show
        int tiedBefore;  // equally new messages stored before the shown one, showing nothing
        bool tiedShownAfter; // another equally new one, stored after it, that shows something
    };
    // The counts grow so that a reader taking messages in portions has to go on past its first
    // one. The last case puts 40 newer silent messages and 150 silent ties, 190 in all, ahead of
    // the one to show.
    const Case cases[] = {
        {"the newest shows", 0, 0, false},
        {"one silent answer after it", 1, 0, false},
        {"past the first reading", 3, 0, false},
        {"past many readings", 300, 0, false},
        {"tied, the one stored first", 0, 0, true},
        {"tied behind silent ties", 0, 5, true},
        {"tied behind many silent ties and newer silence", 40, 150, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto chat = conversation(QString::fromUtf8(c.name), kNow);
        // Has text, so it would become the preview if the search passed over the expected message.
        message(chat, QStringLiteral("user"), QStringLiteral("much older"), kNow.addSecs(-9000));
        const QDateTime shownAt = kNow.addSecs(-4000);
        // Stored before the shown message with the very same time, so the rule that the first
        // stored wins must apply among messages that show something, not among all of them.
        for (int i = 0; i < c.tiedBefore; ++i)
            message(chat, QStringLiteral("assistant"), QString(), shownAt);
        message(chat, QStringLiteral("user"), QStringLiteral("the one shown"), shownAt);
        if (c.tiedShownAfter)
            message(chat, QStringLiteral("assistant"), QStringLiteral("stored after it"), shownAt);
        // Alternates blanks with an empty text, since both count as nothing to show. The times run
        // from one second after the shown message up to 300, all still before kNow.
        for (int i = 0; i < c.silentAfter; ++i)
            message(chat, QStringLiteral("assistant"), i % 2 ? QString() : QStringLiteral("  \n "), shownAt.addSecs(1 + i));
        EXPECT_EQ(HistoryItem::forConversation(chat).summary(), QStringLiteral("the one shown"));
    }
    const auto silent = conversation(QStringLiteral("Silent"), kNow);
    // When no message has anything to show, the search has to end and give the placeholder.
    for (int i = 0; i < 20; ++i)
        message(silent, QStringLiteral("assistant"), QString(), kNow.addSecs(-i));
    EXPECT_EQ(HistoryItem::forConversation(silent).summary(), QStringLiteral("No messages yet"));
}

TEST_F(HistoryListTest, RowReadingsOfConversationsAndErrands)
{
    const auto plain = conversation(QStringLiteral("Plain"), kNow);
    message(plain, QStringLiteral("user"), QStringLiteral("first"), kNow.addSecs(-20));
    // The line break comes out as a blank in the summary, which fits on one line: "latest answer".
    message(plain, QStringLiteral("assistant"), QStringLiteral("latest\nanswer"), kNow.addSecs(-10));
    const auto bare = HistoryItem::forConversation(plain);
    EXPECT_EQ(bare.category(), QStringLiteral("chats"));
    EXPECT_EQ(bare.badge(), QStringLiteral("none"));
    EXPECT_EQ(bare.summary(), QStringLiteral("latest answer"));
    EXPECT_FALSE(bare.statusWord());
    EXPECT_FALSE(bare.activeErrandTurn());
    EXPECT_EQ(bare.accessibilityHint(), QStringLiteral("Opens the conversation"));
    EXPECT_EQ(HistoryItem::forConversation(conversation(QStringLiteral("Empty"), kNow)).summary(),
              QStringLiteral("No messages yet"));
    const auto noted = conversation(QStringLiteral("Noted"), kNow);
    // The preview leaves out the memory block, just as the search does.
    message(noted, QStringLiteral("assistant"),
            QStringLiteral("Got it.\n<<<ORUMEMORY Sizes>>>\nshoe size 42\n<<<RUDUZEREDIZO>>>"), kNow.addSecs(-5));
    EXPECT_EQ(HistoryItem::forConversation(noted).summary(), QStringLiteral("Got it."));
    const auto tied = conversation(QStringLiteral("Tied"), kNow);
    message(tied, QStringLiteral("user"), QStringLiteral("older"), kNow.addSecs(-9));
    // This one and the next have the same time, and the preview takes the one stored first, even
    // though the other is an answer.
    message(tied, QStringLiteral("user"), QStringLiteral("stored first"), kNow.addSecs(-2));
    message(tied, QStringLiteral("assistant"), QStringLiteral("stored second"), kNow.addSecs(-2));
    EXPECT_EQ(HistoryItem::forConversation(tied).summary(), QStringLiteral("stored first"));

    const QUuid turn = QUuid::createUuid();
    auto task = errand(QStringLiteral("Riding"), TaskStatus::done, kNow, plain->id());
    task.turnId = turn;
    // The category comes out as memory, from the last tool used and not from the earlier
    // web_search. The step between them has a text that looks like a tool name but no tool, so it
    // has no say.
    task.steps = {step(TaskStep::Kind::tool, std::nullopt, QStringLiteral("web_search")),
                  step(TaskStep::Kind::model, QStringLiteral("calendar_x"), std::nullopt),
                  step(TaskStep::Kind::tool, std::nullopt, QStringLiteral("memory_write"))};
    const auto riding = HistoryItem::forConversation(plain, task);
    // With an errand riding, the title is still the conversation's, while the category, summary,
    // status word and hint now come from the errand. The latest message is no longer previewed.
    EXPECT_EQ(riding.title(), QStringLiteral("Plain"));
    EXPECT_EQ(riding.category(), QStringLiteral("memory"));
    EXPECT_EQ(riding.summary(), QStringLiteral("Done"));
    EXPECT_EQ(riding.statusWord(), QStringLiteral("Done"));
    EXPECT_EQ(riding.accessibilityHint(), QStringLiteral("Opens the conversation at its errand"));
    EXPECT_FALSE(riding.activeErrandTurn()); // finished errands open nowhere special

    struct Case
    {
        TaskStatus status;
        const char *badge;
        bool running;
        bool turn;
    };
    // Badge, running and turn are separate readings: an approving errand has the waiting badge and
    // still counts as running, a paused one runs without a badge, and a waiting one does not run
    // but still has a turn to open.
    const QList<Case> cases{{TaskStatus::running, "running", true, true},  {TaskStatus::waiting, "waiting", false, true},
                            {TaskStatus::approving, "waiting", true, true}, {TaskStatus::paused, "none", true, true},
                            {TaskStatus::done, "none", false, false},       {TaskStatus::stopped, "none", false, false},
                            {TaskStatus::failed, "none", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(toRaw(c.status).toStdString());
        task.status = c.status;
        const auto item = HistoryItem::forErrand(task);
        EXPECT_EQ(item.badge(), QLatin1String(c.badge));
        EXPECT_EQ(item.isRunning(), c.running);
        EXPECT_EQ(item.activeErrandTurn(), c.turn ? std::optional(turn) : std::nullopt);
    }
    // An errand without a turn opens nowhere special.
    task.status = TaskStatus::running;
    // The status is running, which gave a turn in the table above, so the missing id alone makes
    // the difference.
    task.turnId.reset();
    EXPECT_FALSE(HistoryItem::forErrand(task).activeErrandTurn());
}

TEST_F(HistoryListTest, ARowPassesOverMessagesWithNothingToShowYet)
{
    struct Line
    {
        const char *role;
        const char *content;
        // Counts back from kNow, so a larger number is an older message, and equal numbers make a
        // tie.
        int secondsAgo;
    };
    struct Case
    {
        const char *name;
        QList<Line> lines;
        const char *summary;
    };
    // An empty answer appears as soon as a question is sent, and until its first words arrive the
    // row goes on showing the question. In the tie case the empty answer shares the time of
    // "stored first" and is passed over, and "older" must not come up in its place.
    const QList<Case> cases{
        {"a question whose answer has not begun",
         {{"user", "What time is high tide?", 2}, {"assistant", "", 1}},
         "What time is high tide?"},
        {"a follow-up whose answer has not begun",
         {{"user", "First", 9}, {"assistant", "First answer", 8}, {"user", "And\nthen?", 2}, {"assistant", "", 1}},
         "And then?"},
        {"an answer of blanks and memory blocks only",
         {{"user", "Keep my size", 2}, {"assistant", " \n<<<ORUMEMORY Sizes>>>\nshoe size 42\n<<<RUDUZEREDIZO>>>", 1}},
         "Keep my size"},
        {"an answer whose first words arrived",
         {{"user", "What time is high tide?", 2}, {"assistant", "At six", 1}},
         "At six"},
        {"an empty answer sharing its question's time",
         {{"user", "older", 9}, {"user", "stored first", 2}, {"assistant", "", 2}},
         "stored first"},
        {"only messages with nothing to show", {{"user", " ", 2}, {"assistant", "", 1}}, "No messages yet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto chat = conversation(QString::fromUtf8(c.name), kNow);
        // Stored in the order of the table, which is what settles a tie.
        for (const Line &line : c.lines)
            message(chat, QString::fromUtf8(line.role), QString::fromUtf8(line.content), kNow.addSecs(-line.secondsAgo));
        EXPECT_EQ(HistoryItem::forConversation(chat).summary(), QString::fromUtf8(c.summary));
    }
}

// A row previews the start of a long message, which may be an answer still
// streaming in: whatever part of it is read, the preview is the one of its
// whole shown text, saved or grown since the last save.
TEST_F(HistoryListTest, ALongMessagePreviewsAsItsWholeShownTextSavedOrGrownSince)
{
    const QString words = QStringLiteral("the tide turns at six and again after noon ");
    const QString block = QStringLiteral("\n<<<ORUMEMORY Tides>>>\nhigh tide at six\n<<<RUDUZEREDIZO>>>\n");
    // Taken from the code under test, so the cases at the limit and one below it move along when
    // the constant changes.
    const int least = ErrandSummaries::kPreviewStartUnits;
    struct Case
    {
        const char *name;
        QString question;
        QString answer;   // none when the question is the newest message
        bool showsAnswer; // else the question shows
    };
    // The repeated sentence has 43 units, so 80 of them put 3440 units before the block. The emoji
    // takes two units, so cutting the text at a fixed number of units could split one in half.
    const QList<Case> cases{
        {"a long plain answer", QStringLiteral("When?"), words.repeated(200), true},
        {"a memory block far past the start", QStringLiteral("When?"), words.repeated(80) + block + words.repeated(80), true},
        {"a memory block first", QStringLiteral("When?"), block + words.repeated(100), true},
        {"white space past the start, then words", QStringLiteral("When?"), QString(3000, QLatin1Char(' ')) + words, true},
        {"only white space and a block", QStringLiteral("Keep it"), QString(3000, QLatin1Char('\n')) + block, false},
        {"just the least that can settle it", QStringLiteral("When?"), QString(least, QLatin1Char('w')), true},
        {"one less than that", QStringLiteral("When?"), QString(least - 1, QLatin1Char('w')), true},
        {"characters of two units across the start", QStringLiteral("When?"), QStringLiteral("😀").repeated(least), true},
        {"a long question waiting", words.repeated(100) + block, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto chat = conversation(QString::fromUtf8(c.name), kNow);
        const auto question = message(chat, QStringLiteral("user"), c.question, kNow.addSecs(-5));
        // A null text, not an empty one, means that no answer is made, and the question is then
        // the newest message.
        const auto answer = c.answer.isNull() ? nullptr : message(chat, QStringLiteral("assistant"), c.answer, kNow.addSecs(-4));
        // The newest message with something to show, read whole.
        const auto expected = [&] {
            for (const auto &m : {answer, question})
                if (m && !ErrandSummaries::foldsToNothing(ChatSession::displayText(*m)))
                    return ErrandSummaries::historyPreviewText(ChatSession::displayText(*m));
            return ErrandSummaries::historyPreviewText(std::nullopt);
        };
        // Checks the table itself. Without it, a case that no longer showed the intended message
        // would still pass, because expected() would simply follow along.
        ASSERT_EQ(answer && !ErrandSummaries::foldsToNothing(ChatSession::displayText(*answer)), c.showsAnswer);
        EXPECT_EQ(HistoryItem::forConversation(chat).summary(), expected());
        // The newest message grows and is not saved yet.
        const auto &newest = answer ? answer : question;
        // Adds 2580 units. In the case of white space and a block this gives the answer its first
        // visible words, so the preview has to change from the question to the answer.
        newest->appendContent(words.repeated(60));
        // Makes sure the growth is still unsaved, or the next check would test the same thing as
        // the one after the save.
        ASSERT_TRUE(context().hasChanges());
        EXPECT_EQ(HistoryItem::forConversation(chat).summary(), expected());
        context().save();
        EXPECT_EQ(HistoryItem::forConversation(chat).summary(), expected());
    }
}

}  // namespace HistoryItemTests
