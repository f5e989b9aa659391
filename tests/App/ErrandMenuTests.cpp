/*
 * Checks the errand lines at the top of the status menu, first in a section updated by hand, then
 * in a whole StatusMenu. A sighting of an errand travels from the installed presence, by way of a
 * notice, to the menu's title, step line and dot; the two commands travel back, opening through
 * the conversation hub and stopping through the presence. The presence, the notice and the hub are
 * shared by the process, so a test that installs a presence also takes it out. Most tests use a
 * fake presence, and the last one puts a real one over a list of facts.
 */
#include "oru/App/ErrandMenuPresenceOver.h"
#include "oru/App/ErrandMenuSection.h"
#include "oru/App/OpenConversationHub.h"
#include "oru/App/StatusMenu.h"
#include "oru/Errands/Presence/ErrandPresence.h"
#include "oru/Errands/Runtime/TaskHooks.h"
#include "StatusMenuTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ErrandMenuTests {

namespace {

// Puts a new fake presence in place for each test and leaves none behind, so no sighting carries
// over into the next.
class ErrandMenuTest : public ::testing::Test {
protected:
    void SetUp() override { ErrandMenuPresence::install(presence); }
    void TearDown() override { ErrandMenuPresence::install(nullptr); }
    std::shared_ptr<FakePresence> presence = std::make_shared<FakePresence>();
};

} // namespace

TEST_F(ErrandMenuTest, InstallPutsFiveHiddenItemsAboveTheMenu)
{
    QMenu menu;
    QAction *own = menu.addAction(QStringLiteral("O.ru is running"));
    ErrandMenuSection section;
    // insertActions places the items before `own` in their own order, so they take places 0 to 4
    // and `own` moves from 0 to 5.
    menu.insertActions(own, section.items());
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_EQ(actions[0], section.titleLine());
    EXPECT_EQ(actions[1], section.stepLine());
    EXPECT_EQ(actions[2], section.openItem());
    EXPECT_EQ(actions[3], section.stopItem());
    EXPECT_EQ(actions[4], section.separator());
    EXPECT_TRUE(actions[4]->isSeparator());
    EXPECT_EQ(actions[5], own);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(actions[i]->isVisible()) << i;
    EXPECT_EQ(section.openItem()->text(), QStringLiteral("Open Errand"));
    EXPECT_EQ(section.stopItem()->text(), QStringLiteral("Stop Errand"));
}

// One section goes through the cases in turn, so Stop is shown, hidden and shown again: an update
// has to set its visibility both ways. The count of other errands is added to the step only when
// it isn't zero, so 2 gives "Reading the calendar · +2 more" and 0 gives the step alone.
TEST_F(ErrandMenuTest, UpdateShowsTitleStepAndStopOnlyWhenOffered)
{
    struct Case { bool stop; int more; QString step; };
    const Case cases[] = {
        {true, 0, QStringLiteral("Reading the calendar")},
        {false, 2, QStringLiteral("Reading the calendar · +2 more")},
        {true, 1, QStringLiteral("Reading the calendar · +1 more")},
    };
    QMenu menu;
    ErrandMenuSection section;
    menu.addActions(section.items());
    for (const auto &c : cases) {
        section.update(makeSighting(ErrandCapsule::Mark::working, c.stop, c.more));
        EXPECT_EQ(section.titleLine()->text(), QStringLiteral("Book the dentist"));
        EXPECT_EQ(section.stepLine()->text(), c.step);
        EXPECT_TRUE(section.titleLine()->isVisible());
        EXPECT_TRUE(section.stepLine()->isVisible());
        EXPECT_TRUE(section.openItem()->isVisible());
        EXPECT_TRUE(section.separator()->isVisible());
        EXPECT_EQ(section.stopItem()->isVisible(), c.stop);
        // The two lines are text: never choosable.
        EXPECT_FALSE(section.titleLine()->isEnabled());
        EXPECT_FALSE(section.stepLine()->isEnabled());
    }
    // With no sighting the old texts must go too, not just the commands, or a finished errand's
    // title would stay in the items.
    section.update(std::nullopt);
    EXPECT_TRUE(section.titleLine()->text().isEmpty());
    EXPECT_TRUE(section.stepLine()->text().isEmpty());
    EXPECT_FALSE(section.openItem()->isVisible());
    EXPECT_FALSE(section.stopItem()->isVisible());
}

TEST_F(ErrandMenuTest, LongTitlesAreKeptWhole)
{
    ErrandMenuSection section;
    auto sighting = makeSighting(ErrandCapsule::Mark::working);
    // 300 characters go in and the same 300 are expected back, so the section itself must not
    // shorten a title.
    sighting.state.shown.title = QString(300, QLatin1Char('t'));
    section.update(sighting);
    EXPECT_EQ(section.titleLine()->text(), sighting.state.shown.title);
}

TEST_F(ErrandMenuTest, OpenUsesConversationElseErrandAndStopForwardsState)
{
    ErrandMenuSection section;
    QList<QUuid> opened;
    QList<ErrandActivityState> stopped;
    section.open = [&](const QUuid &id) { opened << id; };
    section.stop = [&](const ErrandActivityState &s) { stopped << s; };

    // Nothing shown: the commands do nothing.
    section.openErrand();
    section.stopErrand();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(stopped.isEmpty());

    const auto withConversation = makeSighting(ErrandCapsule::Mark::working);
    section.update(withConversation);
    section.openItem()->trigger();
    section.stopItem()->trigger();
    // The last argument leaves out the conversation, so opening has only the errand's own id to
    // pass on.
    const auto alone = makeSighting(ErrandCapsule::Mark::needs, true, 0, std::nullopt);
    section.update(alone);
    section.openErrand();
    // One opening came through the menu item and one through the direct call, so both paths are
    // counted here.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], *withConversation.state.conversationId);
    EXPECT_EQ(opened[1], alone.state.taskId);
    // The second errand was only opened, so the single stop must carry the first one's state.
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped[0], withConversation.state);
}

// Only a working errand or one that needs the person gives a dot and a sentence before the label.
// The other marks leave the label as it was, even though there is a sighting.
TEST_F(ErrandMenuTest, DotAndLabelFollowTheMark)
{
    struct Case { std::optional<ErrandCapsule::Mark> mark; bool dot; QString label; };
    const QString base = QStringLiteral("Dictation off");
    const Case cases[] = {
        {std::nullopt, false, base},
        {ErrandCapsule::Mark::working, true, QStringLiteral("An errand runs. Dictation off")},
        {ErrandCapsule::Mark::needs, true, QStringLiteral("An errand needs you. Dictation off")},
        {ErrandCapsule::Mark::paused, false, base},
        {ErrandCapsule::Mark::done, false, base},
        {ErrandCapsule::Mark::failed, false, base},
        {ErrandCapsule::Mark::stopped, false, base},
    };
    for (const auto &c : cases) {
        ErrandMenuSection section;
        std::optional<ErrandSighting> sighting;
        if (c.mark)
            sighting = makeSighting(*c.mark);
        section.update(sighting);
        // showsDot judges the sighting it is handed, while statusLabel uses the one the section
        // was last given; both get the same one here so that they can be compared.
        EXPECT_EQ(ErrandMenuSection::showsDot(sighting), c.dot) << (c.mark ? toRaw(*c.mark).toStdString() : "none");
        EXPECT_EQ(section.statusLabel(base), c.label);
    }
}

TEST_F(ErrandMenuTest, StatusMenuFollowsPresenceOpensAndStops)
{
    StatusMenu menu;
    EXPECT_FALSE(menu.showsDot());
    // The errand section stands above the menu's own first item.
    EXPECT_EQ(shownMenu(menu)->actions().at(0), menu.errandSection().titleLine());
    // The section's five items fill places 0 to 4, so the menu's own first item is found at 5.
    EXPECT_EQ(shownMenu(menu)->actions().at(5), menu.item(QStringLiteral("linkStatusLine")));

    presence->sighting = makeSighting(ErrandCapsule::Mark::needs);
    // Changing the fake's sighting tells nobody; the announcement is what makes the menu read it.
    ErrandPresenceNotice::shared().announce();
    EXPECT_TRUE(menu.showsDot());
    EXPECT_EQ(menu.iconDescription(), QStringLiteral("O.ru three-wave mark with a dot"));
    EXPECT_TRUE(menu.accessibilityLabel().startsWith(QStringLiteral("An errand needs you. ")));
    EXPECT_EQ(menu.errandSection().titleLine()->text(), QStringLiteral("Book the dentist"));

    // Opening takes two steps, a request for the main window and a post of the conversation's id,
    // and each needs its spy before the item is triggered.
    QSignalSpy shown(&menu, &StatusMenu::openMainWindowRequested);
    QSignalSpy posted(&OpenConversationHub::shared(), &OpenConversationHub::openConversation);
    menu.errandSection().openItem()->trigger();
    EXPECT_EQ(shown.size(), 1);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted.at(0).at(0).value<QUuid>(), *presence->sighting->state.conversationId);

    menu.errandSection().stopItem()->trigger();
    ASSERT_EQ(presence->stopped.size(), 1);
    EXPECT_EQ(presence->stopped[0].taskId, presence->sighting->state.taskId);

    // Paused: still shown, but the dot goes at the next refresh.
    presence->sighting->state.shown.mark = ErrandCapsule::Mark::paused;
    const int before = presence->refreshes;
    // Emitted by hand, so the refresh made when the menu opens is tested without a popup on the
    // screen. Nothing is announced for the paused mark, so this refresh alone must bring it in.
    emit shownMenu(menu)->aboutToShow();
    EXPECT_GT(presence->refreshes, before);
    EXPECT_FALSE(menu.showsDot());
    EXPECT_TRUE(menu.errandSection().titleLine()->isVisible());
}

TEST(OpenConversationHub, DropsANullIdentifier)
{
    QSignalSpy posted(&OpenConversationHub::shared(), &OpenConversationHub::openConversation);
    OpenConversationHub::post(QUuid());
    EXPECT_EQ(posted.size(), 0);
    const QUuid id = QUuid::createUuid();
    OpenConversationHub::post(id);
    // The same spy has watched both posts, so a count of one means the null id never came through.
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted.at(0).at(0).value<QUuid>(), id);
}

namespace {

// The errand presence over a list of facts the test edits.
struct PresenceOverFacts
{
    // The sources capture this object's address, so it must stay where it was built; a moved one
    // would leave them reading the old place.
    PresenceOverFacts()
    {
        ErrandPresence::Sources sources;
        sources.read = [this] { return facts; };
        // The clock stands still, 60 seconds after the time `waiting` gives its errands, so no
        // result depends on when the test runs.
        sources.now = [] { return QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC); };
        sources.stopTask = [this](const QUuid &id) { stopped << id; };
        presence = std::make_unique<ErrandPresence>(std::move(sources));
    }

    ErrandFacts waiting(const QString &title)
    {
        ErrandFacts f;
        f.id = QUuid::createUuid();
        f.conversationId = QUuid::createUuid();
        f.title = title;
        f.status = TaskStatus::waiting;
        f.createdAt = QDateTime::fromSecsSinceEpoch(1'900'000'000 - 60, Qt::UTC);
        f.updatedAt = f.createdAt;
        return f;
    }

    QList<ErrandFacts> facts;
    QList<QUuid> stopped;
    std::unique_ptr<ErrandPresence> presence;
};

} // namespace

TEST(ErrandMenuPresenceOverTest, TheMenuFollowsTheErrandPresenceAndStopsThroughIt)
{
    PresenceOverFacts source;
    StatusMenu menu;
    // The menu is built before this presence is installed, so it must not depend on what was in
    // place at its construction.
    ErrandMenuPresenceOver::installOver(*source.presence);
    EXPECT_FALSE(menu.errandSection().sighting());

    source.facts = {source.waiting(QStringLiteral("Book the dentist"))};
    // Editing the list changes nothing until the presence reads it again.
    source.presence->refresh();
    ASSERT_TRUE(menu.errandSection().sighting()) << "the presence's change reached the menu";
    EXPECT_EQ(menu.errandSection().titleLine()->text(), QStringLiteral("Book the dentist"));
    EXPECT_EQ(menu.errandSection().stepLine()->text(), QStringLiteral("Needs your answer"));
    EXPECT_TRUE(menu.showsDot());

    menu.errandSection().stopItem()->trigger();
    EXPECT_EQ(source.stopped, QList<QUuid>{source.facts.first().id});

    source.facts.clear();
    // The id belongs to no known errand: a pause from any runner makes the presence read its facts
    // again, and it now finds none.
    TaskRunnerHooks::paused(QUuid::createUuid());
    EXPECT_FALSE(menu.errandSection().sighting()) << "a runner's pause refreshes the presence";

    // The presence ends while it is still installed, so the menu's side must answer with nothing
    // and a later pause must not reach the destroyed object.
    source.presence.reset();
    EXPECT_FALSE(ErrandMenuPresence::shared()->current());
    TaskRunnerHooks::paused(QUuid::createUuid());
    // There is no fixture here to clean up, so the shared hook and the installed presence are
    // taken out by hand.
    TaskRunnerHooks::setPauseHook({});
    ErrandMenuPresence::install(nullptr);
}

}  // namespace ErrandMenuTests
