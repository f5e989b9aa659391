// The projects section: its rows and their status lines, linking a folder
// (and the texts of the folders it refuses), and removing a project, which
// keeps its chats and puts everything back when the brain cannot let go.
#include "oru/App/ProjectFolders.h"
#include "oru/App/ProjectIndex.h"
#include "oru/App/ProjectsSection.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Platform/ModelStore.h"

#include "support/EventLoopHelpers.h"
#include "support/ModelTester.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ProjectsSectionTests {

namespace {

// The brain as the section sees it: answers the statuses it is given, records
// what it was asked, and fails a removal when told to.
class RecordingIndex : public ProjectIndex
{
public:
    // Keyed by ProjectBrainConnection::key. A key left out stands for a project the brain has no
    // status for yet, which the row shows as “Preparing index…”.
    ProjectStatuses statuses;
    // Makes remove() throw after it has recorded the call, so a failed attempt still appears in
    // removed.
    bool failRemoval = false;
    QList<ProjectBrainConnection> refreshed;
    QList<ProjectBrainConnection> removed;
    // The keys passed to stopSharing(). The tests read this to tell a removal that went through
    // (one key) from one that failed (empty).
    QStringList unshared;

    // The list is taken by value, so the coroutine frame owns its copy and the caller's list may
    // go away while the task is pending.
    QCoro::Task<ProjectStatuses> status(QList<ProjectBrainConnection> connections) override
    {
        ProjectStatuses answer;
        for (const auto &c : connections) {
            // Unknown keys are skipped instead of being answered with a default status, so “no
            // status yet” stays distinct from any real phase.
            if (statuses.contains(c.key))
                answer.insert(c.key, statuses.value(c.key));
        }
        co_return answer;
    }
    void refreshNow(const ProjectBrainConnection &connection) override { refreshed.append(connection); }
    QCoro::Task<void> remove(ProjectBrainConnection connection) override
    {
        removed.append(connection);
        // Thrown inside a coroutine, the exception is stored in the task and reaches the section
        // when it awaits the result, not at the call to remove().
        if (failRemoval)
            throw std::runtime_error("index is busy");
        // The only coroutine keyword in this body. Without it the function would be an ordinary
        // one that returns no task.
        co_return;
    }
    void stopSharing(const QString &key) override { unshared.append(key); }
};

// Gives each test its own store, recording index and temporary directory. The test and the section
// share one RecordingIndex through ProjectIndex::install(), so a test can set answers and read the
// calls on the very object the section talks to.
class ProjectsSectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        index = std::make_shared<RecordingIndex>();
        ProjectIndex::install(index);
        // A fatal failure here skips the test body, but TearDown() still runs and takes the
        // installed index out again.
        ASSERT_TRUE(folders.isValid());
    }
    // The installed index is shared beyond the fixture, so it is cleared here to keep one test's
    // recorder from serving the next.
    void TearDown() override { ProjectIndex::install(nullptr); }
    ModelContext &context() { return container->mainContext(); }
    // Creates a real directory, since linking needs a folder that exists on disk; it goes away
    // with the temporary directory. EXPECT is used because googletest's ASSERT macros cannot be
    // used in a function that returns a value.
    QString makeFolder(const QString &name)
    {
        const QString path = folders.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // Row numbers and positions in projects() are the same. The row must exist, as no bounds are
    // checked here.
    std::shared_ptr<LinkedConnection> project(ProjectsSection &section, int row)
    {
        return section.projects().at(row);
    }
    // Stores a chat in the given project, or in none for nullopt. Saving at once leaves the chat
    // without pending changes, so a later hasChanges() check speaks only about what the section
    // did to it.
    std::shared_ptr<Conversation> chatIn(const std::optional<QUuid> &project)
    {
        auto chat = Conversation::create(QStringLiteral("Plans"), QUuid::createUuid());
        chat->setProjectId(project);
        context().insert(chat);
        context().save();
        return chat;
    }
    // Counts every linked record, projects and ordinary linked folders alike, because the
    // descriptor carries no filter.
    int linkedCount() { return context().fetchCount(FetchDescriptor<LinkedConnection>()); }

    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<RecordingIndex> index;
    QTemporaryDir folders;
};

TEST(ProjectStatusLine, SaysWhatTheIndexIsDoing)
{
    using Phase = ProjectIndexStatus::Phase;
    // Waiting ignores both its count (4) and its message, while indexing and ready print the
    // count, with “files” even for 1. Unavailable and failed show their message when there is one
    // and a fixed text otherwise; the count 3 of a failed index never appears.
    const struct
    {
        std::optional<ProjectIndexStatus> status;
        QString line;
    } cases[] = {
        {std::nullopt, QStringLiteral("Preparing index…")},
        {ProjectIndexStatus{Phase::waiting, 4, QStringLiteral("ignored")}, QStringLiteral("Waiting to index")},
        {ProjectIndexStatus{Phase::indexing, 12, std::nullopt}, QStringLiteral("Indexing 12 files…")},
        {ProjectIndexStatus{Phase::ready, 1, std::nullopt}, QStringLiteral("Ready · 1 files")},
        {ProjectIndexStatus{Phase::unavailable, 0, std::nullopt}, QStringLiteral("Folder permission needed")},
        {ProjectIndexStatus{Phase::unavailable, 0, QStringLiteral("Folder moved")}, QStringLiteral("Folder moved")},
        {ProjectIndexStatus{Phase::failed, 3, std::nullopt}, QStringLiteral("Index needs attention")},
        {ProjectIndexStatus{Phase::failed, 3, QStringLiteral("Disk full")}, QStringLiteral("Disk full")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(projectStatusLine(c.status), c.line) << c.line.toStdString();
}

TEST_F(ProjectsSectionTest, TheBrainKeyIsTheHashOfTheBookmark)
{
    const auto linked = ProjectFolders::link(makeFolder(QStringLiteral("Thesis")), context());
    const auto connection = ProjectBrainConnection::of(*linked);
    // SHA-256 gives 256 bits, and a hex digit holds 4, so the key has 64 characters. toHex()
    // writes lower case, hence the check below.
    EXPECT_EQ(connection.key.size(), 64);
    EXPECT_EQ(connection.key, connection.key.toLower());
    EXPECT_EQ(connection.key.toLatin1(),
              QCryptographicHash::hash(linked->bookmark(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(connection.name, QStringLiteral("Thesis"));
}

TEST_F(ProjectsSectionTest, AddingAFolderListsItQueuesItsIndexAndShowsItsStatus)
{
    ProjectsSection section(&context());
    OruTest::ModelTester checked(&section);
    const QString path = makeFolder(QStringLiteral("Thesis"));
    section.addFolders({QUrl::fromLocalFile(path)});
    ASSERT_EQ(section.rowCount(), 1);
    const auto added = project(section, 0);
    EXPECT_TRUE(added->isProject());
    EXPECT_EQ(added->kindRaw(), QStringLiteral("folder"));
    EXPECT_EQ(ProjectFolders::pathOf(added->bookmark()), QDir::cleanPath(path));
    // Adding must queue exactly one indexing, for the same key, name and bookmark the stored
    // record yields.
    ASSERT_EQ(index->refreshed.size(), 1);
    EXPECT_EQ(index->refreshed.first(), ProjectBrainConnection::of(*added));
    EXPECT_FALSE(section.showsError());

    // A plain model index is valid only while the rows stay in place. It is reused below across a
    // status change, which must update the row without moving it.
    const QModelIndex row = section.index(0);
    EXPECT_EQ(section.data(row, ProjectsSection::NameRole).toString(), QStringLiteral("Thesis"));
    EXPECT_EQ(section.data(row, ProjectsSection::NewChatLabelRole).toString(), QStringLiteral("New chat in Thesis"));
    EXPECT_EQ(section.data(row, ProjectsSection::NewChatMenuRole).toString(), QStringLiteral("New Chat in “Thesis”"));
    EXPECT_EQ(section.data(row, ProjectsSection::RemoveLabelRole).toString(), QStringLiteral("Remove project Thesis"));

    // The brain announces a change; the row follows its new answer.
    EXPECT_EQ(section.data(row, ProjectsSection::StatusLineRole).toString(), QStringLiteral("Preparing index…"));
    // The answer is set before the signal, because the section may ask for statuses as soon as it
    // is told of a change.
    index->statuses.insert(ProjectBrainConnection::of(*added).key,
                           ProjectIndexStatus{ProjectIndexStatus::Phase::ready, 7, std::nullopt});
    emit ProjectIndexEvents::shared().indexDidChange();
    // status() is a coroutine, so the new line may arrive only after events have run; the test
    // polls instead of reading once.
    ASSERT_TRUE(OruTest::spinUntil([&] {
        return section.data(row, ProjectsSection::StatusLineRole).toString() == QStringLiteral("Ready · 7 files");
    }));
}

TEST_F(ProjectsSectionTest, ACancelledChooserLeavesNoAlertAndNoRecord)
{
    ProjectsSection section(&context());
    // An empty list is what a cancelled chooser hands over. It must not be treated as a folder
    // that failed to link.
    section.addFolders({});
    EXPECT_FALSE(section.showsError());
    EXPECT_EQ(linkedCount(), 0);
    EXPECT_TRUE(index->refreshed.isEmpty());
}

TEST_F(ProjectsSectionTest, FoldersThatCannotBeLinkedSayWhyAndAddNothing)
{
    // Two records of the same kind that differ in isProject: that flag decides which of the two
    // “already” texts the refusal gives.
    const QString linkedForAll = makeFolder(QStringLiteral("Notes"));
    auto everyChat = LinkedConnection::create(QStringLiteral("Notes"), QStringLiteral("folder"),
                                              ProjectFolders::bookmarkOf(linkedForAll));
    context().insert(everyChat);
    const QString asProject = makeFolder(QStringLiteral("Thesis"));
    auto existingProject = LinkedConnection::create(QStringLiteral("Thesis"), QStringLiteral("folder"),
                                                    ProjectFolders::bookmarkOf(asProject));
    existingProject->setIsProject(true);
    context().insert(existingProject);
    context().save();

    const struct
    {
        QUrl url;
        QString text;
    } cases[] = {
        // A path spelled differently still names the same folder.
        {QUrl::fromLocalFile(linkedForAll + QStringLiteral("/./")), QStringLiteral("“Notes” is already linked.")},
        {QUrl::fromLocalFile(asProject),
         QStringLiteral("“Thesis” is already a sidebar project, so its chats read it directly. Remove the project "
                        "first to link it for every chat.")},
        {QUrl::fromLocalFile(folders.path() + QStringLiteral("/missing")),
         QStringLiteral("O.ru could not keep permission to this folder. Choose it again.")},
        {QUrl(QStringLiteral("https://example.com/folder")),
         QStringLiteral("O.ru could not keep permission to this folder. Choose it again.")},
    };
    for (const auto &c : cases) {
        // A new section for each case, so an error left by one case cannot satisfy the checks of
        // the next.
        ProjectsSection section(&context());
        section.addFolders({c.url});
        EXPECT_TRUE(section.showsError()) << c.url.toString().toStdString();
        EXPECT_EQ(section.errorTitle(), QStringLiteral("Project Couldn’t Be Updated"));
        EXPECT_EQ(section.errorText(), c.text);
        // The two records inserted above; a refused folder must not add a third.
        EXPECT_EQ(linkedCount(), 2);
        section.dismissError();
        EXPECT_FALSE(section.showsError());
    }
    EXPECT_TRUE(index->refreshed.isEmpty());
}

TEST_F(ProjectsSectionTest, AChooserFailureShowsItsOwnTextAndAnEmptyOneAsksToTryAgain)
{
    ProjectsSection section(&context());
    section.chooserFailed(QStringLiteral("The folder could not be opened."));
    EXPECT_EQ(section.errorText(), QStringLiteral("The folder could not be opened."));
    // The first error is still showing here, so the empty text must replace it with the fallback
    // and not leave the old words standing.
    section.chooserFailed(QString());
    EXPECT_TRUE(section.showsError());
    EXPECT_EQ(section.errorText(), QStringLiteral("Try again."));
}

TEST_F(ProjectsSectionTest, RowsAreOldestFirstAndStartChatsInTheirProject)
{
    const QDateTime base = QDateTime::currentDateTimeUtc();
    const QStringList names{QStringLiteral("Later"), QStringLiteral("Earlier")};
    for (int i = 0; i < names.size(); ++i) {
        // The last argument supplies the creation time: “Later” gets base + 60 s and “Earlier”
        // gets base. The newer one is inserted first, so plain insertion order would fail the
        // check on the rows.
        auto p = LinkedConnection::create(names[i], QStringLiteral("folder"), names[i].toUtf8(),
                                          [=] { return base.addSecs(i == 0 ? 60 : 0); });
        p->setIsProject(true);
        context().insert(p);
    }
    // An ordinary linked folder is not a project.
    context().insert(LinkedConnection::create(QStringLiteral("Plain"), QStringLiteral("folder"), "/plain"));
    context().save();

    ProjectsSection section(&context());
    OruTest::ModelTester checked(&section);
    ASSERT_EQ(section.rowCount(), 2);
    EXPECT_EQ(project(section, 0)->name(), QStringLiteral("Earlier"));
    EXPECT_EQ(project(section, 1)->name(), QStringLiteral("Later"));

    QSignalSpy asked(&section, &ProjectsSection::newChatRequested);
    section.startChat(project(section, 1)->uuid().toString(QUuid::WithoutBraces));
    // An id that belongs to no project is ignored, so two calls give one signal.
    section.startChat(QUuid::createUuid().toString(QUuid::WithoutBraces));
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.first().first().toUuid(), project(section, 1)->uuid());
}

TEST_F(ProjectsSectionTest, RemovingAProjectKeepsItsChatsWithoutIt)
{
    ProjectsSection section(&context());
    OruTest::ModelTester checked(&section);
    section.addFolders({QUrl::fromLocalFile(makeFolder(QStringLiteral("Thesis")))});
    ASSERT_EQ(section.rowCount(), 1);
    const auto removed = project(section, 0);
    // Taken before the removal, so the later checks compare against values that do not depend on
    // the deleted record.
    const auto connection = ProjectBrainConnection::of(*removed);
    const auto inside = chatIn(removed->uuid());
    // A chat outside the project, to show that the removal neither deletes nor alters it.
    const auto outside = chatIn(std::nullopt);

    section.askRemove(removed->uuid().toString(QUuid::WithoutBraces));
    ASSERT_TRUE(section.removeAsking());
    EXPECT_EQ(section.removeTitle(), QStringLiteral("Remove project “Thesis”?"));
    // The spy must be connected before confirmRemove(), or a removal that finishes at once would
    // go unseen and the wait would fail.
    QSignalSpy finished(&section, &ProjectsSection::removalFinished);
    section.confirmRemove();
    // The question closes on confirmation, before the wait for the brain to finish.
    EXPECT_FALSE(section.removeAsking());
    ASSERT_TRUE(OruTest::spinUntil([&] { return finished.count() == 1; }));

    EXPECT_EQ(section.rowCount(), 0);
    EXPECT_EQ(linkedCount(), 0);
    EXPECT_EQ(index->removed, QList<ProjectBrainConnection>{connection});
    EXPECT_EQ(index->unshared, QStringList{connection.key});
    EXPECT_EQ(inside->projectId(), std::nullopt);
    // The chat's detachment must already be saved when removalFinished arrives, not left pending
    // in the context.
    EXPECT_FALSE(inside->hasChanges());
    EXPECT_EQ(outside->title(), QStringLiteral("Plans"));
    EXPECT_EQ(context().fetchCount(FetchDescriptor<Conversation>()), 2);
    EXPECT_FALSE(section.showsError());
    // The folder on disk stays.
    EXPECT_TRUE(QDir(ProjectFolders::pathOf(connection.bookmark)).exists());
}

TEST_F(ProjectsSectionTest, WhenTheBrainCannotRemoveTheIndexTheProjectStaysAndTheAlertSaysSo)
{
    ProjectsSection section(&context());
    OruTest::ModelTester checked(&section);
    section.addFolders({QUrl::fromLocalFile(makeFolder(QStringLiteral("Thesis")))});
    const auto kept = project(section, 0);
    const auto inside = chatIn(kept->uuid());
    // Adding the folder queued one refresh. Clearing it means the entry checked below can only
    // come from the failed removal.
    index->refreshed.clear();
    index->failRemoval = true;

    section.askRemove(kept->uuid().toString(QUuid::WithoutBraces));
    QSignalSpy finished(&section, &ProjectsSection::removalFinished);
    section.confirmRemove();
    ASSERT_TRUE(OruTest::spinUntil([&] { return finished.count() == 1; }));

    EXPECT_EQ(section.rowCount(), 1);
    // The chat must still point to its project after the failure, as if the removal had never
    // begun.
    EXPECT_EQ(inside->projectId(), std::optional<QUuid>(kept->uuid()));
    // After a failed removal the section asks for the index to be refreshed again, once, for the
    // same connection.
    EXPECT_EQ(index->refreshed, QList<ProjectBrainConnection>{ProjectBrainConnection::of(*kept)});
    EXPECT_TRUE(index->unshared.isEmpty());
    EXPECT_EQ(section.errorText(),
              QStringLiteral("O.ru could not remove this project. Its index and folder access are unchanged."));
}

TEST_F(ProjectsSectionTest, ConfirmingWithNothingAskedAndCancellingRemoveNothing)
{
    ProjectsSection section(&context());
    section.addFolders({QUrl::fromLocalFile(makeFolder(QStringLiteral("Thesis")))});
    // Nothing has been asked yet, so this must do nothing. The second confirmation below comes
    // after a cancel, which must have forgotten the project that was asked about.
    section.confirmRemove();
    section.askRemove(project(section, 0)->uuid().toString(QUuid::WithoutBraces));
    section.cancelRemove();
    EXPECT_FALSE(section.removeAsking());
    section.confirmRemove();
    // A removal runs asynchronously, so pending events are run first; otherwise one started by
    // mistake might not have reached the recorder yet.
    OruTest::drainEvents();
    EXPECT_TRUE(index->removed.isEmpty());
    EXPECT_EQ(section.rowCount(), 1);
}

} // namespace

}  // namespace ProjectsSectionTests
