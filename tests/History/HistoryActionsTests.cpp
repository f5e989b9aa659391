// What the row menu and the dialogs do: share text, schedule draft, pin,
// rename and delete, and what a failed save leaves behind.
#include "oru/History/HistoryActions.h"
#include "oru/History/HistoryRowMenu.h"
#include "tests/History/HistoryFixture.h"

#include <gmock/gmock.h>

namespace HistoryActionsTests {

using namespace HistoryTest;

namespace {

// Adds to the shared fixture an errand list and a replacement for the side-data clean-up, so that
// a test can see which conversations were passed to it and at what moment.
class HistoryActionsTest : public Fixture
{
protected:
    // The returned function holds this, so it must not outlive the test. It counts messages
    // through the context it is given, which shows whether they were still there when it was
    // called.
    HistoryActions::SideDataForget recordingForget()
    {
        return [this](const QSet<QUuid> &ids, ModelContext &ctx) {
            forgotten.append(ids);
            // The messages are still there when the side data goes.
            forgottenWithMessages = ctx.fetchCount(FetchDescriptor<Message>());
        };
    }
    QList<QSet<QUuid>> forgotten;
    // -1 means that the function has not run, so it cannot be mistaken for a count of zero.
    int forgottenWithMessages = -1;
    FakeErrands errands;
};

} // namespace

TEST_F(HistoryActionsTest, ConversationSharesTitleLinesAndErrandStepsInTimeOrder)
{
    const auto c = conversation(QStringLiteral("Trip"), kNow);
    auto task = errand(QStringLiteral("Book"), TaskStatus::done, kNow);
    // Model text, question and answer appear in the shared text; the tool and note steps do not.
    task.steps = {step(TaskStep::Kind::model, QStringLiteral("Looking")),
                  step(TaskStep::Kind::tool, QStringLiteral("ignored"), QStringLiteral("web_search")),
                  step(TaskStep::Kind::question, QStringLiteral("Which day?")),
                  step(TaskStep::Kind::answer, QStringLiteral("Friday")),
                  step(TaskStep::Kind::note, QStringLiteral("note"))};
    task.result = QStringLiteral("Booked.");
    // Has the same id as task but comes earlier in the list passed to shareText(), so its result
    // must not appear.
    auto stale = task;
    stale.result = QStringLiteral("stale record");

    // Messages are added out of order: this answer is ten seconds later than the question added
    // after it, so sorting has to go by date. The memory block between the markers is left out of
    // the shared text.
    message(c, QStringLiteral("assistant"),
            QStringLiteral("Sure.<<<ORUMEMORY Trip>>>\nlikes trains\n<<<RUDUZEREDIZO>>>"), kNow.addSecs(-50));
    message(c, QStringLiteral("user"), QStringLiteral("Plan it"), kNow.addSecs(-60));
    // An empty text is skipped, while the next message, two spaces, is kept and gives "You: "
    // followed by those spaces.
    message(c, QStringLiteral("assistant"), QString(), kNow.addSecs(-40));
    message(c, QStringLiteral("user"), QStringLiteral("  "), kNow.addSecs(-35));
    // A message that carries an errand id is replaced by that errand's steps and result, and its
    // own text x is dropped. The id is accepted in lower and in upper case.
    message(c, QStringLiteral("assistant"), QStringLiteral("x"), kNow.addSecs(-30), task.id.toString(QUuid::WithoutBraces));
    message(c, QStringLiteral("assistant"), QStringLiteral("again"), kNow.addSecs(-20),
            task.id.toString(QUuid::WithoutBraces).toUpper());
    // toString() without a format adds braces. That form is not taken as an errand id, so the
    // message falls back to its own text, as it does for an id without a record and for one that
    // is no id.
    message(c, QStringLiteral("assistant"), QStringLiteral("braced"), kNow.addSecs(-15), task.id.toString());
    message(c, QStringLiteral("assistant"), QStringLiteral("gone errand"), kNow.addSecs(-10),
            QUuid::createUuid().toString(QUuid::WithoutBraces));
    message(c, QStringLiteral("assistant"), QStringLiteral("bad id"), kNow.addSecs(-5), QStringLiteral("nope"));

    const QString steps = QStringLiteral("Oru: Looking\n\nOru asks: Which day?\n\nYou: Friday\n\nOru: Booked.");
    const QString expected = QStringLiteral("Trip\n\nYou: Plan it\n\nOru: Sure.\n\nYou:   \n\n") + steps
                             + QStringLiteral("\n\n") + steps
                             + QStringLiteral("\n\nOru: braced\n\nOru: gone errand\n\nOru: bad id");
    // The later of two records with one id counts.
    EXPECT_EQ(HistoryActions::shareText(HistoryItem::forConversation(c), {stale, task}).toStdString(),
              expected.toStdString());

    // Without messages just the title is left, with no blank lines after it.
    const auto empty = conversation(QStringLiteral("Quiet"), kNow);
    EXPECT_EQ(HistoryActions::shareText(HistoryItem::forConversation(empty), {}), QStringLiteral("Quiet"));
}

TEST_F(HistoryActionsTest, ErrandSharesTitleAskAndSteps)
{
    auto task = errand(QStringLiteral("Find"), TaskStatus::done, kNow);
    task.ask = QString();
    // An errand shared on its own starts with its title and its ask, which the conversation text
    // above leaves out. An empty ask still gets its "You: " line.
    EXPECT_EQ(HistoryActions::shareText(HistoryItem::forErrand(task), {}), QStringLiteral("Find\n\nYou: "));
    task.steps = {step(TaskStep::Kind::model, QStringLiteral("Done looking"))};
    EXPECT_EQ(HistoryActions::shareText(HistoryItem::forErrand(task), {}),
              QStringLiteral("Find\n\nYou: \n\nOru: Done looking"));
}

TEST_F(HistoryActionsTest, ScheduleDraftTakesTheEarliestQuestion)
{
    const QString title = QString(75, QLatin1Char('t'));
    const auto c = conversation(title, kNow);
    // Neither the order of adding nor the first message decides: the morning news question is
    // added last but is the earliest from the user, and the older assistant message is passed
    // over.
    message(c, QStringLiteral("assistant"), QStringLiteral("answer first"), kNow.addSecs(-100));
    message(c, QStringLiteral("user"), QStringLiteral("  later question  "), kNow.addSecs(-10));
    message(c, QStringLiteral("user"), QStringLiteral("  morning news \n"), kNow.addSecs(-50));

    const auto draft = HistoryActions::scheduleDraft(*c, kNow);
    ASSERT_TRUE(draft);
    EXPECT_FALSE(draft->id.isNull());
    // The title of 75 letters is cut to 60 for the label, without an ellipsis.
    EXPECT_EQ(draft->label, QString(60, QLatin1Char('t')));
    EXPECT_EQ(draft->ask, QStringLiteral("  morning news \n")); // as stored
    EXPECT_EQ(draft->hour, 8);
    EXPECT_EQ(draft->minute, 0);
    EXPECT_EQ(draft->repeat, Schedule::Repeat::daily);
    EXPECT_TRUE(draft->days.isEmpty());
    EXPECT_TRUE(draft->enabled);
    EXPECT_EQ(draft->createdAt, kNow);
    EXPECT_FALSE(draft->lastRun || draft->armedAt || draft->claimedAt);
    EXPECT_NE(HistoryActions::scheduleDraft(*c, kNow)->id, draft->id); // a fresh id each time

    const auto blank = conversation(QStringLiteral("Blank"), kNow);
    message(blank, QStringLiteral("user"), QStringLiteral(" \n "), kNow.addSecs(-50));
    message(blank, QStringLiteral("user"), QStringLiteral("real"), kNow.addSecs(-10));
    message(blank, QStringLiteral("assistant"), QStringLiteral("text"), kNow.addSecs(-5));
    // The earliest user message is blank, and the later real one is not tried in its place.
    EXPECT_FALSE(HistoryActions::scheduleDraft(*blank, kNow));
    EXPECT_FALSE(HistoryActions::scheduleDraft(*conversation(QStringLiteral("None"), kNow), kNow));
}

TEST_F(HistoryActionsTest, PinAndUnpinBothGiveAWeekFromNow)
{
    struct Case
    {
        const char *name;
        bool pinned;
        int lastUsedDaysAgo;
    };
    // Expiry counts from now, not from the last use: for the second case, 40 days ago plus a week
    // would be 33 days in the past.
    const QList<Case> cases{
        {"pinning an expired conversation", false, 30},
        {"unpinning one pinned and last used long ago", true, 40},
        {"unpinning one used today", true, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const auto c = conversation(QStringLiteral("c"), kNow.addDays(-k.lastUsedDaysAgo), k.pinned);
        // An empty result means success; on failure the text for the user comes back.
        EXPECT_FALSE(HistoryActions::togglePin(*c, context(), kNow));
        EXPECT_EQ(c->saved(), !k.pinned);
        // Never a date already past: the launch clean-up would delete it.
        EXPECT_EQ(c->expiresAt(), kNow.addSecs(604800));
        EXPECT_FALSE(context().hasChanges());
        // Rolling back drops unsaved values, so a date that was set but not saved would change
        // back here.
        context().rollback();
        EXPECT_EQ(c->expiresAt(), kNow.addSecs(604800)); // it was stored
    }
}

TEST_F(HistoryActionsTest, RenameTrimsCutsSavesAndTellsTheIndex)
{
    const auto c = conversation(QStringLiteral("Old"), kNow);
    struct Case
    {
        const char *name;
        QString typed;
        QString stored;
    };
    // The cases run on one conversation and depend on their order: the blank name leaves the 60
    // letters from the case before it.
    const QList<Case> cases{
        {"trimmed", QStringLiteral("  \n New title \t"), QStringLiteral("New title")},
        {"cut to 60", QString(80, QLatin1Char('n')), QString(60, QLatin1Char('n'))},
        {"blank changes nothing", QStringLiteral(" \n "), QString(60, QLatin1Char('n'))},
    };
    for (const Case &c2 : cases) {
        SCOPED_TRACE(c2.name);
        // The index must hear the stored title, not the typed one, and nothing at all for a blank
        // name. Clearing first keeps the previous case's entry out of the comparison.
        index->retitles.clear();
        EXPECT_FALSE(HistoryActions::renameConversation(*c, c2.typed, context()));
        EXPECT_EQ(c->title(), c2.stored);
        EXPECT_FALSE(context().hasChanges());
        if (c2.typed.trimmed().isEmpty())
            EXPECT_TRUE(index->retitles.isEmpty());
        else
            EXPECT_EQ(index->retitles, (QList<std::pair<QUuid, QString>>{{c->id(), c2.stored}}));
    }
}

TEST_F(HistoryActionsTest, FailedSaveRollsBackAndReportsNotSaved)
{
    const auto c = conversation(QStringLiteral("Keep me"), kNow);
    const QDateTime expiry = c->expiresAt();
    // The conversation has to be made before this call, so that a rollback has a stored state to
    // return to.
    failSaves();

    EXPECT_EQ(HistoryActions::renameConversation(*c, QStringLiteral("Other"), context()),
              QStringLiteral("O.ru could not save this change on your device. Try again."));
    EXPECT_EQ(c->title(), QStringLiteral("Keep me"));
    EXPECT_TRUE(index->retitles.isEmpty());

    // The time is three days later, so an expiry left over from the failed pin would be ten days
    // after kNow instead of the one read above.
    EXPECT_TRUE(HistoryActions::togglePin(*c, context(), kNow.addDays(3)));
    EXPECT_FALSE(c->saved());
    EXPECT_EQ(c->expiresAt(), expiry);
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(HistoryActionsTest, DeletingAConversationRemovesAllItsErrandsAfterTheStoreSaved)
{
    const auto c = conversation(QStringLiteral("Gone"), kNow);
    const auto other = conversation(QStringLiteral("Stays"), kNow);
    message(c, QStringLiteral("user"), QStringLiteral("q"), kNow);
    // Three errands belong to c, with different states and ages, and keep sits among them in the
    // list with another conversation's id.
    const auto e1 = errand(QStringLiteral("older"), TaskStatus::done, kNow.addDays(-2), c->id());
    const auto keep = errand(QStringLiteral("other"), TaskStatus::running, kNow, other->id());
    const auto e2 = errand(QStringLiteral("riding"), TaskStatus::running, kNow, c->id());
    const auto e3 = errand(QStringLiteral("oldest"), TaskStatus::failed, kNow.addDays(-9), c->id());
    errands.list = {e1, keep, e2, e3};

    const auto items = HistoryItem::items({c, other}, errands.list, HistoryFilter::all, QString());
    const auto found = std::find_if(items.cbegin(), items.cend(), [&](const HistoryItem &i) { return i.id() == c->id(); });
    ASSERT_NE(found, items.cend());
    const HistoryItem item = *found;
    EXPECT_FALSE(HistoryActions::deleteItem(item, &context(), errands, recordingForget()));

    // Errands go in the order of the list, whatever their state, and keep is not among them.
    EXPECT_EQ(errands.removed, (QList<QUuid>{e1.id, e2.id, e3.id}));
    EXPECT_EQ(forgotten, (QList<QSet<QUuid>>{{c->id()}}));
    // One rather than -1 or zero: the function ran, and it ran before the message was deleted.
    EXPECT_EQ(forgottenWithMessages, 1);
    EXPECT_TRUE(context().fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(c->id()))).isEmpty());
    EXPECT_EQ(context().fetchCount(FetchDescriptor<Message>()), 0);
    EXPECT_EQ(context().fetch(FetchDescriptor<Conversation>()).size(), 1);
}

TEST_F(HistoryActionsTest, DeletingAConversationForgetsItsAnswersMemoryBookkeepingAndIndexRows)
{
    const auto c = conversation(QStringLiteral("Gone"), kNow);
    const auto other = conversation(QStringLiteral("Stays"), kNow);
    message(c, QStringLiteral("user"), QStringLiteral("remember my size"), kNow.addSecs(-30));
    const auto first = message(c, QStringLiteral("assistant"),
                               QStringLiteral("Saved.\n<<<ORUMEMORY Sizes>>>\nM\n<<<RUDUZEREDIZO>>>"), kNow.addSecs(-20));
    const auto second = message(c, QStringLiteral("assistant"), QStringLiteral("Anything else?"), kNow.addSecs(-10));
    message(other, QStringLiteral("assistant"), QStringLiteral("untouched"), kNow);
    // The ids are copied now because the messages are gone once the conversation is deleted.
    const QUuid firstId = first->id();
    const QUuid secondId = second->id();

    // The chat's own clean-up, as the sidebar uses it.
    EXPECT_FALSE(HistoryActions::deleteItem(HistoryItem::forConversation(c), &context(), errands));

    // The two assistant messages are collected, while the user message of the same conversation is
    // not. Their order is left open.
    EXPECT_THAT(notes->collected, ::testing::UnorderedElementsAre(firstId, secondId));
    EXPECT_EQ(index->forgottenConversations, (QList<QSet<QUuid>>{{c->id()}}));
    EXPECT_EQ(context().fetchCount(FetchDescriptor<Message>()), 1);
}

TEST_F(HistoryActionsTest, FailedDeleteKeepsTheConversationAndItsErrands)
{
    const auto c = conversation(QStringLiteral("Precious"), kNow);
    message(c, QStringLiteral("user"), QStringLiteral("q"), kNow);
    errands.list = {errand(QStringLiteral("e"), TaskStatus::done, kNow, c->id())};
    failSaves();

    EXPECT_EQ(HistoryActions::deleteItem(HistoryItem::forConversation(c), &context(), errands, recordingForget()),
              HistoryErrands::notSavedText());
    // Errands may be removed only once the save has succeeded; otherwise a failed delete would
    // keep the conversation but lose its errands.
    EXPECT_TRUE(errands.removed.isEmpty());
    EXPECT_EQ(errands.list.size(), 1);
    EXPECT_FALSE(c->isDeleted());
    EXPECT_EQ(context().fetchCount(FetchDescriptor<Message>()), 1);
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(HistoryActionsTest, DeletingAStandaloneErrandTouchesNoConversation)
{
    const auto c = conversation(QStringLiteral("Untouched"), kNow);
    const auto alone = errand(QStringLiteral("alone"), TaskStatus::done, kNow);
    errands.list = {alone};
    failSaves(); // no save is needed, so none can fail
    EXPECT_FALSE(HistoryActions::deleteItem(HistoryItem::forErrand(alone), &context(), errands, recordingForget()));
    EXPECT_EQ(errands.removed, QList<QUuid>{alone.id});
    EXPECT_TRUE(forgotten.isEmpty());
    EXPECT_FALSE(c->isDeleted());
}

TEST_F(HistoryActionsTest, MenuEntriesAndTheirOrder)
{
    using Kind = HistoryRowMenu::Entry::Kind;
    const auto kinds = [](const QList<HistoryRowMenu::Entry> &entries) {
        QList<Kind> out;
        for (const auto &e : entries)
            out.append(e.kind);
        return out;
    };
    // Pinned, so the first entry reads Unpin, and with a user message, so there is something to
    // schedule.
    const auto asked = conversation(QStringLiteral("Asked"), kNow, true);
    message(asked, QStringLiteral("user"), QStringLiteral("news"), kNow);
    const auto conversationItem = HistoryItem::forConversation(asked);

    // The first flag says whether scheduling is offered; the second decides, for an errand,
    // whether its pin entry is enabled.
    const auto entries = HistoryRowMenu::entries(conversationItem, true, true);
    EXPECT_EQ(kinds(entries),
              (QList<Kind>{Kind::pin, Kind::share, Kind::rename, Kind::schedule, Kind::divider, Kind::remove}));
    EXPECT_EQ(entries.at(0).label, QStringLiteral("Unpin"));
    EXPECT_EQ(entries.at(0).symbol, QStringLiteral("pin.slash"));
    EXPECT_EQ(entries.at(1).label, QStringLiteral("Share"));
    EXPECT_EQ(entries.at(1).symbol, QStringLiteral("square.and.arrow.up"));
    EXPECT_EQ(entries.at(2).label, QStringLiteral("Rename…"));
    EXPECT_EQ(entries.at(2).symbol, QStringLiteral("pencil"));
    EXPECT_EQ(entries.at(3).label, QStringLiteral("Schedule…"));
    EXPECT_EQ(entries.at(3).symbol, QStringLiteral("clock"));
    EXPECT_EQ(entries.at(5).label, QStringLiteral("Delete…"));
    EXPECT_EQ(entries.at(5).symbol, QStringLiteral("trash"));
    EXPECT_TRUE(entries.at(5).destructive);
    EXPECT_FALSE(entries.at(0).destructive);

    // No scheduling offered, or nothing to draft: no "Schedule…".
    EXPECT_FALSE(kinds(HistoryRowMenu::entries(conversationItem, false, true)).contains(Kind::schedule));
    // Without messages scheduleDraft() has nothing to start from, so the entry is left out even
    // though scheduling is offered.
    const auto silent = HistoryItem::forConversation(conversation(QStringLiteral("Silent"), kNow));
    EXPECT_FALSE(kinds(HistoryRowMenu::entries(silent, true, true)).contains(Kind::schedule));
    EXPECT_EQ(HistoryRowMenu::entries(silent, true, true).first().label, QStringLiteral("Pin"));

    // An errand has its own pin and never a schedule.
    auto task = errand(QStringLiteral("E"), TaskStatus::done, kNow);
    // Scheduling is offered here, yet the errand gets no such entry. The last argument disables
    // its pin but does not remove it from the menu.
    const auto errandEntries = HistoryRowMenu::entries(HistoryItem::forErrand(task), true, false);
    EXPECT_EQ(kinds(errandEntries), (QList<Kind>{Kind::errandPin, Kind::share, Kind::rename, Kind::divider, Kind::remove}));
    EXPECT_EQ(errandEntries.first().label, QStringLiteral("Pin"));
    EXPECT_FALSE(errandEntries.first().enabled);
    task.pinned = true;
    // The item is built again from the changed task, so the label follows the errand's own pinned
    // field.
    EXPECT_EQ(HistoryRowMenu::entries(HistoryItem::forErrand(task), true, true).first().label, QStringLiteral("Unpin"));
}

}  // namespace HistoryActionsTests
