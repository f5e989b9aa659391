// The main window drawn as a person sees it: the History tab with a project
// above the history, and the Memory tab. The pictures are kept with the
// run's artifacts.
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/App/ProjectIndex.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/OwnerCheck.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include "support/Interface/Kit/QuickPopups.h"
#include "support/QmlWarnings.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QDir>
#include <QFont>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace RootViewRenderTests {

using namespace AppTest;

namespace {

// Every project reads as indexed, with a few files.
class ReadyIndex : public ProjectIndex
{
public:
    QCoro::Task<ProjectStatuses> status(QList<ProjectBrainConnection> connections) override
    {
        ProjectStatuses answer;
        for (const auto &c : connections)
            answer.insert(c.key, ProjectIndexStatus{ProjectIndexStatus::Phase::ready, 3, std::nullopt});
        co_return answer;
    }
};

// An object by its name among those `item` and the items below it hold.
QObject *findHeld(QQuickItem *item, const QString &name)
{
    if (QObject *found = item->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return found;
    for (QQuickItem *child : item->childItems()) {
        if (QObject *found = findHeld(child, name))
            return found;
    }
    return nullptr;
}

// A dialog of the window by its object name: a dialog is no item, so it is
// looked for among the window's own objects and those its items hold.
QObject *findDialog(QQuickWindow &window, const QString &name)
{
    if (QObject *found = window.findChild<QObject *>(name))
        return found;
    return findHeld(window.contentItem(), name);
}

class RootViewRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto parts = testParts(doubles);
        // The lock asks this stand-in, never the system's own agent.
        parts.memoryOwnerCheck = ownerCheck;
        parts.defaults->set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
        // Memory's welcome was seen at an earlier launch: no sheet lies over the window.
        parts.defaults->set(QStringLiteral("oru-memory-welcome-v1"), DefaultsValue(true));
        services = std::make_unique<AppServices>(std::move(parts));
        services->start();
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_TRUE(services->storeReady());
        // In place of the brain the services installed: the picture needs a
        // settled "Ready" row, not a real index of a folder that does not exist.
        ProjectIndex::install(std::make_shared<ReadyIndex>());

        auto &context = services->container()->mainContext();
        project = LinkedConnection::create(QStringLiteral("Thesis"), QStringLiteral("folder"), "/home/me/Thesis");
        project->setIsProject(true);
        context.insert(project);
        auto trip = Conversation::create(QStringLiteral("Trip to Lisbon"), QUuid::createUuid());
        context.insert(trip);
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Where to eat?"), MessageStatus::Done);
        question->setConversation(trip);
        context.insert(question);
        context.save();

        shell = std::make_unique<AppShell>(LaunchOptions{}, services.get());
        shell->start();
        window = shell->mainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        shutDown(shell, services);
        ProjectIndex::install(nullptr);
        // These tests grab the window: what the scene graph cached for it goes with it.
        flushSceneGraphTextures();
    }
    ChatWindowHost *host() const { return shell->chatHost(); }
    void snapshot(const QString &name) { EXPECT_TRUE(saveSnapshot(*window, name)); }
    // Right-clicks the project row once it is drawn where it stays, and
    // answers the row's menu once open (null, with a failure, when none
    // opens). The menu is not made before the click.
    QObject *openProjectRowMenu()
    {
        QQuickItem *row = nullptr;
        if (!OruTest::spinUntil([&] {
                row = findNamed(window->contentItem(), QStringLiteral("projectRow"));
                return row && row->isVisible() && row->width() > 0;
            })) {
            ADD_FAILURE() << "no project row is drawn";
            return nullptr;
        }
        // The history list is made a slice at a time: the row is where it
        // stays once the list is whole.
        if (!OruTest::spinUntil([&] {
                const QQuickItem *list = findNamed(window->contentItem(), QStringLiteral("historyLoader"));
                return list && list->property("status").toInt() == 1; // Loader.Ready
            })) {
            ADD_FAILURE() << "the history list is never whole";
            return nullptr;
        }
        EXPECT_EQ(findDialog(*window, QStringLiteral("projectRowMenu")), nullptr) << "the row's menu was made with it";
        const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centre.toPoint());
        QObject *menu = nullptr;
        if (!OruTest::spinUntil([&] {
                menu = findDialog(*window, QStringLiteral("projectRowMenu"));
                return menu && menu->property("opened").toBool();
            })) {
            ADD_FAILURE() << "a right click on the row opens no menu";
            return nullptr;
        }
        return menu;
    }

    TempHome home;
    Doubles doubles;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppShell> shell;
    QQuickWindow *window = nullptr;
    std::shared_ptr<LinkedConnection> project;
    // As on a desktop where no authentication agent runs.
    std::shared_ptr<InMemoryOwnerCheck> ownerCheck = std::make_shared<InMemoryOwnerCheck>(
        OwnerCheck::Readiness::Ready, false, OwnerCheck::Obstacle::noAgent);
};

// The window's dialogs are made the first time they are due, not with the
// window; each then shows and closes as its model says, and is kept. Each is
// as wide as its wrapped sentence, not as the sentence on one line, and
// lays itself out without a binding loop.
TEST_F(RootViewRender, TheDialogsAreMadeWhenFirstDueAndKept)
{
    OruTest::QmlWarnings warned;
    ProjectsSection *projects = host()->projects();
    ASSERT_NE(projects, nullptr);
    const QString projectId = project->uuid().toString(QUuid::WithoutBraces);
    const struct
    {
        const char *name;
        std::function<void()> ask;
        std::function<void()> answer;
    } rows[] = {
        {"toldAlert", [&] { host()->tell(QStringLiteral("The share failed.")); }, [&] { host()->dismissTold(); }},
        {"removeProjectDialog", [&] { projects->askRemove(projectId); }, [&] { projects->cancelRemove(); }},
        {"projectErrorAlert", [&] { projects->chooserFailed(QStringLiteral("The folder could not be opened.")); },
         [&] { projects->dismissError(); }},
    };
    for (const auto &row : rows) {
        const QString name = QString::fromLatin1(row.name);
        EXPECT_EQ(findDialog(*window, name), nullptr) << row.name << " was made with the window";
        QObject *first = nullptr;
        for (int time = 0; time < 2; ++time) {
            row.ask();
            QObject *dialog = nullptr;
            ASSERT_TRUE(OruTest::spinUntil([&] {
                dialog = findDialog(*window, name);
                return dialog && dialog->property("visible").toBool();
            })) << row.name << " did not show, time " << time;
            if (!first) {
                first = dialog;
                snapshot(QStringLiteral("root-") + name);
                EXPECT_LT(dialog->property("width").toReal(), 400) << row.name << " is wider than its sentence";
            }
            EXPECT_EQ(dialog, first) << row.name << " was made again";
            row.answer();
            ASSERT_TRUE(OruTest::spinUntil([&] { return !dialog->property("visible").toBool(); }))
                << row.name << " stayed, time " << time;
        }
    }
    EXPECT_EQ(projects->rowCount(), 1) << "a cancelled removal removes no project";
    warned.expectNone();
}

// The sidebar's top row: the tab picker and the new-chat button side by side
// and the search field under the taller of them, each on whole pixels (the
// labels' glyphs fall on the pixels they were drawn on, not between them),
// the button as wide as its label, the two rows as wide as the sidebar less
// its margins. Hovered, the button shows its tip, the style's, with its
// sentence, and hides it once the pointer leaves.
TEST_F(RootViewRender, TheSidebarsTopRowSitsOnWholePixelsAndTheNewChatButtonShowsItsTip)
{
    OruTest::QmlWarnings warned;
    auto *sidebar = window->findChild<QQuickItem *>(QStringLiteral("historySidebar"));
    auto *tabs = window->findChild<QQuickItem *>(QStringLiteral("sidebarTabs"));
    auto *button = window->findChild<QQuickItem *>(QStringLiteral("newConversation"));
    auto *search = window->findChild<QQuickItem *>(QStringLiteral("sidebarSearch"));
    ASSERT_TRUE(sidebar && tabs && button && search);
    ASSERT_TRUE(OruTest::spinUntil([&] { return sidebar->isVisible() && tabs->width() > 0; }));
    const auto place = [](const QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    const QRectF side = place(sidebar);
    const QRectF tabsPlace = place(tabs);
    const QRectF buttonPlace = place(button);
    const QRectF searchPlace = place(search);
    for (const auto &[name, r] : {std::pair{"the tab picker", tabsPlace}, std::pair{"the new-chat button", buttonPlace},
                                  std::pair{"the search field", searchPlace}}) {
        EXPECT_EQ(r.x(), std::round(r.x())) << name << " lies between pixels across: " << r.x();
        EXPECT_EQ(r.y(), std::round(r.y())) << name << " lies between pixels down: " << r.y();
        EXPECT_EQ(r.width(), std::round(r.width())) << name << " ends between pixels: " << r.width();
        EXPECT_EQ(r.height(), std::round(r.height())) << name << " ends between pixels: " << r.height();
    }
    EXPECT_GE(buttonPlace.width(), button->implicitWidth()) << "the button's label is cut";
    EXPECT_LT(buttonPlace.width(), button->implicitWidth() + 1) << "the button is wider than its label";
    EXPECT_EQ(tabsPlace.right() + 6, buttonPlace.left()) << "the picker and the button are not 6 apart";
    EXPECT_EQ(searchPlace.left() - side.left(), 10);
    EXPECT_EQ(tabsPlace.left(), searchPlace.left());
    EXPECT_EQ(buttonPlace.right(), searchPlace.right());
    // The sidebar's own edge line takes its last column.
    EXPECT_EQ(side.right() - 1 - searchPlace.right(), 10);
    const qreal rowBottom = std::max(tabsPlace.bottom(), buttonPlace.bottom());
    EXPECT_EQ(std::min(tabsPlace.top(), buttonPlace.top()) - side.top(), 6);
    EXPECT_NEAR(tabsPlace.center().y(), buttonPlace.center().y(), 0.5) << "the row's controls are not centred alike";
    EXPECT_EQ(searchPlace.top(), rowBottom + 6);

    // Named as the window's file names the tip: through the controls' own
    // types, the window importing no other controls.
    QQmlProperty shared(button, QStringLiteral("T.ToolTip.toolTip"), qmlContext(button));
    ASSERT_TRUE(shared.isValid()) << "the button has no tip attached";
    const auto shownTip = [&]() -> QObject * {
        QObject *tip = shared.read().value<QObject *>();
        return tip && tip->property("visible").toBool() ? tip : nullptr;
    };
    // As on a desktop with a mouse: the test platform has the controls'
    // hovering off.
    button->setProperty("hoverEnabled", true);
    QTest::mouseMove(window, buttonPlace.center().toPoint());
    ASSERT_TRUE(OruTest::spinUntil([&] { return shownTip() != nullptr; })) << "hovered, the button shows no tip";
    QObject *tip = shownTip();
    EXPECT_EQ(tip->property("text").toString(), host()->newConversationTooltip());
    // The style's tip is a type of its own over the controls' bare one.
    EXPECT_STRNE(tip->metaObject()->className(), "QQuickToolTip") << "the tip shown is not the style's";
    QTest::mouseMove(window, QPoint(int(side.center().x()), int(side.bottom()) - 10));
    EXPECT_TRUE(OruTest::spinUntil([&] { return shownTip() == nullptr; })) << "the tip stayed once the pointer left";
    warned.expectNone();
}

// A project row's menu is made the first time a right click opens it: it
// offers a chat inside the project and the project's removal, which asks
// first.
TEST_F(RootViewRender, AProjectRowsMenuOpensOnARightClickAndAsksToRemoveTheProject)
{
    ASSERT_NE(host()->projects(), nullptr);
    ProjectsSection &section = *host()->projects();
    QObject *menu = openProjectRowMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    QQuickItem *removal = nullptr;
    for (QQuickItem *item : OruTestSupport::menuItemsOf(*menu)) {
        texts << item->property("text").toString();
        if (texts.last() == section.removeMenuLabel())
            removal = item;
    }
    EXPECT_EQ(texts, (QStringList{section.data(section.index(0), ProjectsSection::NewChatMenuRole).toString(),
                                  section.removeMenuLabel()}));
    ASSERT_NE(removal, nullptr);
    EXPECT_FALSE(section.removeAsking());
    ASSERT_TRUE(OruTest::spinUntil([&] { return removal->width() > 0 && removal->isVisible(); }));
    OruTestSupport::clickCentre(*removal);
    EXPECT_TRUE(OruTest::spinUntil([&] { return section.removeAsking(); })) << "choosing the removal does not ask";
    EXPECT_TRUE(OruTest::spinUntil([&] { return !menu->property("visible").toBool(); })) << "the menu stays open";
}

TEST_F(RootViewRender, TheHistoryTabShowsTheProjectAndItsRowStartsAChatInside)
{
    ASSERT_NE(host()->projects(), nullptr);
    ASSERT_TRUE(OruTest::spinUntil([&] {
        return host()->projects()->rowCount() == 1
            && host()->projects()->data(host()->projects()->index(0), ProjectsSection::StatusLineRole).toString()
                   == QStringLiteral("Ready · 3 files");
    }));
    ASSERT_TRUE(OruTest::spinUntil([&] { return findNamed(window->contentItem(), QStringLiteral("projectRow")); }));
    // The history list is made a slice at a time: the picture waits until it is whole.
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const QQuickItem *list = findNamed(window->contentItem(), QStringLiteral("historyLoader"));
        return list && list->property("status").toInt() == 1; // Loader.Ready
    }));
    snapshot(QStringLiteral("root-history-projects"));
    // The status line under the name is drawn at a size a person reads.
    const QQuickItem *status = findNamed(window->contentItem(), QStringLiteral("projectStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Ready · 3 files"));
    EXPECT_GE(status->property("font").value<QFont>().pixelSize(), 11);

    // A press on the row lands on an empty chat of the project (the row is
    // looked up again: drawing may have run the event loop).
    QQuickItem *row = findNamed(window->contentItem(), QStringLiteral("projectRow"));
    ASSERT_NE(row, nullptr);
    const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(OruTest::spinUntil([&] {
        return host()->chatView() && host()->chatView()->conversation()->projectId() == project->uuid();
    }));
    EXPECT_TRUE(host()->chatView()->conversation()->messages().isEmpty());
    // The chat names its project where the person looks: beside the toolbar's buttons.
    EXPECT_EQ(host()->chatView()->toolbar()->projectName(), QStringLiteral("Thesis"));
    QQuickItem *sign = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] {
        sign = findNamed(window->contentItem(), QStringLiteral("chatProject"));
        return sign && sign->isVisible() && sign->width() > 0;
    }));
    snapshot(QStringLiteral("root-project-chat"));
    // A plain new chat names none.
    host()->newChat();
    ASSERT_TRUE(OruTest::spinUntil([&] { return host()->chatView() && !host()->chatView()->conversation()->projectId(); }));
    EXPECT_EQ(host()->chatView()->toolbar()->projectName(), QString());
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const QQuickItem *none = findNamed(window->contentItem(), QStringLiteral("chatProject"));
        return !none || !none->isVisible();
    }));
}

// A project row's menu is made the first time a person right-clicks the
// row, not with the row; it offers a new chat inside the project, a line,
// and the project's removal, and its first entry lands on an empty chat of
// the project.
TEST_F(RootViewRender, AProjectRowsMenuIsMadeOnTheFirstRightClickAndStartsAChatInside)
{
    OruTest::QmlWarnings warned;
    QObject *menu = openProjectRowMenu();
    ASSERT_NE(menu, nullptr);
    snapshot(QStringLiteral("root-project-row-menu"));
    ASSERT_EQ(menu->property("count").toInt(), 3);
    QQuickItem *entries[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entries[i]), Q_ARG(int, i)));
    ASSERT_TRUE(entries[0] && entries[2]);
    EXPECT_FALSE(entries[0]->property("text").toString().isEmpty());
    EXPECT_EQ(entries[2]->property("text").toString(), host()->projects()->property("removeMenuLabel").toString());
    const QPointF first = entries[0]->mapToScene(QPointF(entries[0]->width() / 2, entries[0]->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, first.toPoint());
    ASSERT_TRUE(OruTest::spinUntil([&] {
        return host()->chatView() && host()->chatView()->conversation()->projectId() == project->uuid();
    }));
    EXPECT_TRUE(host()->chatView()->conversation()->messages().isEmpty());
    EXPECT_FALSE(menu->property("visible").toBool());
    warned.expectNone();
}

// The folder dialog of "New Project…" is read when first pressed: the
// window starts without it, and the press opens it.
TEST_F(RootViewRender, NewProjectReadsAndOpensItsFolderDialogOnTheFirstPress)
{
    QQuickItem *button = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] {
        button = findNamed(window->contentItem(), QStringLiteral("newProject"));
        return button && button->isVisible() && button->width() > 0;
    }));
    EXPECT_EQ(findNamed(window->contentItem(), QStringLiteral("projectFolderChooser")), nullptr);

    // The button's own press (the sidebar may scroll it under the pointer's spot).
    ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
    QObject *dialog = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] {
        QQuickItem *chooser = findNamed(window->contentItem(), QStringLiteral("projectFolderChooser"));
        dialog = chooser ? chooser->findChild<QObject *>(QStringLiteral("projectFolderDialog")) : nullptr;
        return dialog && dialog->property("visible").toBool();
    }));
    QMetaObject::invokeMethod(dialog, "reject");
    ASSERT_TRUE(OruTest::spinUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(host()->projects()->rowCount(), 1) << "a cancelled choice adds no project";
}

// A history of a few hundred conversations: the sidebar reads it on its own
// thread after the save and the window shows the newest under their headings.
TEST_F(RootViewRender, AFewHundredConversationsListUnderTheirHeadings)
{
    auto &context = services->container()->mainContext();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 300; ++i) {
        const QDateTime at = now.addSecs(-120 - qint64(i) * 3 * 3600);
        auto conversation =
            Conversation::create(QStringLiteral("Conversation %1").arg(i), QUuid::createUuid(), [at] { return at; });
        context.insert(conversation);
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Question %1").arg(i),
                                        MessageStatus::Done, [at] { return at; });
        question->setConversation(conversation);
        context.insert(question);
    }
    context.save();
    const HistorySidebarModel *sidebar = host()->sidebar();
    ASSERT_NE(sidebar, nullptr);
    ASSERT_TRUE(
        OruTest::spinUntil([&] { return !sidebar->building() && sidebar->rows()->listRows().size() > 300; }));
    // Today's heading comes first, the older days' follow; the window's list
    // is handed the rows a page at a time.
    const HistoryRowsModel &rows = *sidebar->rows();
    EXPECT_LE(rows.rowCount(), 2 * HistoryRowsModel::kPageRows);
    QStringList headings;
    for (const HistoryListRow &row : rows.listRows())
        if (!row.entry)
            headings.append(listSectionHeading(row.section));
    EXPECT_GE(headings.size(), 3);
    EXPECT_EQ(headings.value(0), QStringLiteral("Today"));
    snapshot(QStringLiteral("root-history-long"));
}

TEST_F(RootViewRender, TheMemoryTabListsTheSkillsAndKeepsTheSearchPrompt)
{
    EXPECT_EQ(host()->skillsSection(), nullptr) << "made only when Memory is first shown";
    host()->setSearch(QStringLiteral("lisbon"));
    host()->setSidebarTabRaw(QStringLiteral("memory"));
    ASSERT_NE(host()->skillsSection(), nullptr);
    // Locked Memory shows its lock, not its skills.
    UserDefaults::standard().set(MemoryLock::kLockSettingKey, DefaultsValue(true));
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const QQuickItem *locked = findNamed(window->contentItem(), QStringLiteral("memoryLocked"));
        return locked && locked->isVisible();
    }));
    EXPECT_EQ(findNamed(window->contentItem(), QStringLiteral("memorySkills")), nullptr);

    UserDefaults::standard().set(MemoryLock::kLockSettingKey, DefaultsValue(false));
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const QQuickItem *skills = findNamed(window->contentItem(), QStringLiteral("memorySkills"));
        const QQuickItem *detail = findNamed(window->contentItem(), QStringLiteral("memoryDetail"));
        return skills && skills->isVisible() && detail
            && detail->isVisible();
    }));
    const QQuickItem *search = findNamed(window->contentItem(), QStringLiteral("sidebarSearch"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->property("placeholderText").toString(), QStringLiteral("Search Memory"));
    EXPECT_EQ(search->property("text").toString(), QStringLiteral("lisbon"));
    snapshot(QStringLiteral("root-memory"));
}

// With no agent to ask, the lock says so and how to get one; once the system
// can ask and the person passes, Memory opens.
TEST_F(RootViewRender, LockedMemorySaysWhyItCouldNotAskAndOpensOnceThePersonPasses)
{
    UserDefaults::standard().set(MemoryLock::kLockSettingKey, DefaultsValue(true));
    host()->setSidebarTabRaw(QStringLiteral("memory"));
    const auto press = [&](const QString &text) {
        QQuickItem *button = nullptr;
        QList<QQuickItem *> items{window->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeLast();
            items.append(item->childItems());
            if (item->inherits("QQuickAbstractButton") && item->isVisible() && item->property("text").toString() == text)
                button = item;
        }
        ASSERT_NE(button, nullptr) << text.toStdString();
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    };
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const QQuickItem *locked = findNamed(window->contentItem(), QStringLiteral("memoryLocked"));
        return locked && locked->isVisible();
    }));
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Unlock Memory")));
    QQuickItem *detail = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] {
        detail = findNamed(window->contentItem(), QStringLiteral("memoryLockDetail"));
        return detail && detail->isVisible();
    }));
    EXPECT_EQ(host()->memoryLockFailure(), MemoryLock::kCannotCheckText);
    EXPECT_EQ(detail->property("text").toString(), MemoryLock::obstacleDetail(OwnerCheck::Obstacle::noAgent));
    EXPECT_TRUE(detail->property("text").toString().contains(QStringLiteral("No authentication agent")));
    EXPECT_EQ(ownerCheck->asks(), 1);
    EXPECT_TRUE(host()->memoryLocked());
    snapshot(QStringLiteral("root-memory-no-agent"));

    // An agent started: the person is asked and passes.
    ownerCheck->setObstacle(OwnerCheck::Obstacle::none);
    ownerCheck->setPasses(true);
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Unlock Memory")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !host()->memoryLocked(); }));
    EXPECT_EQ(host()->memoryLockFailure(), QString());
    EXPECT_EQ(host()->memoryLockDetail(), QString());
    ASSERT_TRUE(OruTest::spinUntil([&] {
        const QQuickItem *skills = findNamed(window->contentItem(), QStringLiteral("memorySkills"));
        return skills && skills->isVisible();
    }));
}

TEST_F(RootViewRender, TheStartScreenShowsWhenTheShownChatIsGoneAndReturnStartsOne)
{
    ASSERT_NE(host()->chatView(), nullptr);
    const QUuid shown = host()->chatView()->conversationId();
    settleChatOpening(host());
    auto &context = services->container()->mainContext();
    for (const auto &c : context.fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(shown))))
        context.remove(c);
    context.save();
    QQuickItem *start = nullptr;
    ASSERT_TRUE(OruTest::spinUntil([&] {
        start = findNamed(window->contentItem(), QStringLiteral("startScreen"));
        return start && start->isVisible();
    }));
    snapshot(QStringLiteral("root-start-screen"));

    window->requestActivate();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(OruTest::spinUntil([&] { return host()->chatView() != nullptr; }));
    EXPECT_EQ(host()->chatView()->title(), QStringLiteral("New conversation"));
    EXPECT_FALSE(start->isVisible());
}

} // namespace

}  // namespace RootViewRenderTests
