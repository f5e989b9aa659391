// Linked folders: the kind, the refusals and their texts, the bookmark and
// its key, resolving, the four lists and the vault chooser's starting folder.
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Platform/Bookmark.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace LinkedConnectionTests {

namespace {

// A fixed instant for the test that gives connections their own creation times, so the order it
// expects doesn't depend on how fast it runs.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Builds a store with the application's own model types and keeps only the container from the
// result. Calling it again gives a separate container, so nothing linked in one test is seen by
// the next.
std::shared_ptr<ModelContainer> memoryStore()
{
    return StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
}

// Gives each test a temporary directory with the folders Notes, Notes/sub and Vault, and a store
// with nothing linked. Tests reach LinkedConnection::link through linked() when it should succeed
// and through refusal() when it should not.
class LinkedConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its folders.
        ASSERT_TRUE(temp.isValid());
        // Creates Notes on the way to sub. The inner folder has to exist for the spelling
        // "Notes/sub/.." to lead back to Notes.
        ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Notes/sub")));
        ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Vault")));
        notes = temp.filePath(QStringLiteral("Notes"));
    }

    QUrl url(const QString &path) const { return QUrl::fromLocalFile(path); }

    // Links and returns the connection, failing the test on a refusal.
    std::shared_ptr<LinkedConnection> linked(const QString &path, ConnectionKind kind = ConnectionKind::folder,
                                             bool isProject = false)
    {
        // Only ConnectionStoreError counts as a refusal. Another exception type passes through and
        // fails the test by itself.
        try {
            return LinkedConnection::link(url(path), kind, context(), isProject);
        } catch (const ConnectionStoreError &e) {
            // ADD_FAILURE is used because the ASSERT macros need a function that returns void. The
            // test goes on after it, so callers check the pointer before they use it.
            ADD_FAILURE() << "refused: " << e.what();
            return nullptr;
        }
    }

    // The refusal linking `path` gets; none when it was linked.
    std::optional<ConnectionStoreError> refusal(const QUrl &target, bool isProject = false)
    {
        // The kind is fixed to folder here, so a refusal against a stored obsidian connection
        // shows that the two kinds are compared with each other.
        try {
            LinkedConnection::link(target, ConnectionKind::folder, context(), isProject);
        } catch (const ConnectionStoreError &e) {
            return e;
        }
        // Reaching this point means that the target is now linked and the store has one connection
        // more.
        return std::nullopt;
    }

    int stored() { return context().fetchCount(FetchDescriptor<LinkedConnection>()); }
    ModelContext &context() { return container->mainContext(); }

    // Deletes the directory when it is destroyed. As it is declared before the container it is
    // destroyed after it, so the folders outlive the store.
    QTemporaryDir temp;
    QString notes;
    std::shared_ptr<ModelContainer> container = memoryStore();
};

} // namespace

// The raw strings are what a connection gives back as kindRaw(), so their exact spelling is
// pinned, and so is the order of all().
TEST(ConnectionKindTest, RawValuesRoundTripInDeclaredOrder)
{
    EXPECT_EQ(ConnectionKinds::all(), (QList<ConnectionKind>{ConnectionKind::obsidian, ConnectionKind::folder}));
    EXPECT_EQ(ConnectionKinds::toRaw(ConnectionKind::obsidian), QStringLiteral("obsidian"));
    EXPECT_EQ(ConnectionKinds::toRaw(ConnectionKind::folder), QStringLiteral("folder"));
    for (const ConnectionKind kind : ConnectionKinds::all())
        EXPECT_EQ(ConnectionKinds::fromRaw(ConnectionKinds::toRaw(kind)), kind);
    // Reading is exact: a null string, another letter case and an unknown word give no kind. Being
    // a project is a separate flag on the connection, so "project" is not a kind.
    for (const QString &other : {QString(), QStringLiteral("Folder"), QStringLiteral("project")})
        EXPECT_EQ(ConnectionKinds::fromRaw(other), std::nullopt) << other.toStdString();
}

TEST(ConnectionStoreErrorTest, DescriptionsAreThePersonsTexts)
{
    struct Case
    {
        ConnectionStoreError error;
        QString text;
    };
    const QString name = QStringLiteral("Notes");
    const Case cases[] = {
        {ConnectionStoreError::alreadyLinked(name), QStringLiteral("\u201CNotes\u201D is already linked.")},
        {ConnectionStoreError::alreadyProject(name),
         QStringLiteral("\u201CNotes\u201D is already a sidebar project, so its chats read it directly. Remove the "
                        "project first to link it for every chat.")},
        {ConnectionStoreError::bookmark(), QStringLiteral("O.ru could not keep permission to this folder. Choose it again.")},
        {ConnectionStoreError::persistence(), QStringLiteral("O.ru could not save this folder. Nothing was linked.")},
    };
    // what() has to give the same text as description(), encoded as UTF-8. The curly quotes are
    // outside ASCII, so reading the bytes as Latin-1 would not give them back.
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.text);
    }
    // Only the errors made with a folder name have one to return. The bookmark error answers with
    // an empty string.
    EXPECT_EQ(ConnectionStoreError::alreadyProject(name).name(), name);
    EXPECT_EQ(ConnectionStoreError::bookmark().name(), QString());
}

// Links one vault and one project, and checks the defaults of a new connection: enabled, not
// shared by link, and no project unless the caller asks for it.
TEST_F(LinkedConnectionTest, LinkingSavesANewEnabledUnsharedConnection)
{
    const auto vault = linked(temp.filePath(QStringLiteral("Vault")), ConnectionKind::obsidian);
    ASSERT_TRUE(vault);
    // No name is passed to link(), so it comes from the last part of the path.
    EXPECT_EQ(vault->name(), QStringLiteral("Vault"));
    EXPECT_EQ(vault->kind(), ConnectionKind::obsidian);
    EXPECT_EQ(vault->kindRaw(), QStringLiteral("obsidian"));
    EXPECT_TRUE(vault->enabled());
    EXPECT_FALSE(vault->linkEnabled());
    EXPECT_FALSE(vault->isProject());
    EXPECT_FALSE(vault->uuid().isNull());
    // link() saves by itself. The test never calls save(), yet nothing is pending and the
    // connection is counted.
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(stored(), 1);

    const auto project = linked(notes, ConnectionKind::folder, true);
    ASSERT_TRUE(project);
    EXPECT_TRUE(project->isProject());
    EXPECT_NE(project->uuid(), vault->uuid());

    // The bookmark is this system's own: it names the folder, and reaching it
    // again gives the folder back.
    const auto bookmark = Bookmark::deserialize(project->bookmark());
    // Has to hold before the bookmark is dereferenced below.
    ASSERT_TRUE(bookmark);
    EXPECT_TRUE(bookmark->isFolder);
    EXPECT_EQ(project->resolvedPath(), QDir::cleanPath(notes));
    EXPECT_EQ(project->resolvedURL(), QUrl::fromLocalFile(QDir::cleanPath(notes)));
}

TEST_F(LinkedConnectionTest, TheBrainsViewCarriesTheBookmarkDigestAsKey)
{
    const auto connection = linked(notes);
    ASSERT_TRUE(connection);
    const BrainConnection brain = connection->brainConnection();
    // The expected key is worked out here from the stored bookmark bytes, not from the path or the
    // name. If those bytes change, the key changes with them.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(connection->bookmark(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(brain.key, expected);
    // SHA-256 gives 32 bytes and each is written as two hex digits, which makes 64 characters. The
    // next check pins lower case.
    EXPECT_EQ(brain.key.size(), 64);
    EXPECT_EQ(brain.key, brain.key.toLower());
    EXPECT_EQ(brain.name, QStringLiteral("Notes"));
    EXPECT_EQ(brain.bookmark, connection->bookmark());
}

TEST_F(LinkedConnectionTest, AnotherSpellingOfALinkedFolderIsRefusedWithTheFirstName)
{
    ASSERT_TRUE(QFile::link(notes, temp.filePath(QStringLiteral("Shortcut"))));
    // The real path is linked first, so "Notes" is the name that each later refusal has to show,
    // even for a target spelled Shortcut.
    ASSERT_TRUE(linked(notes));
    const QString spellings[] = {
        notes,
        notes + QStringLiteral("/"),
        notes + QStringLiteral("/."),
        notes + QStringLiteral("/sub/.."),
        temp.filePath(QStringLiteral("Vault/../Notes")),
        temp.filePath(QStringLiteral("Shortcut")),     // a symbolic link to it
        temp.filePath(QStringLiteral("Shortcut/")),
    };
    // A plain comparison of path strings would let these through, except for the first. They match
    // only once dots, trailing slashes and symbolic links are resolved.
    for (const QString &spelling : spellings) {
        const auto error = refusal(url(spelling));
        ASSERT_TRUE(error) << spelling.toStdString();
        EXPECT_EQ(error->kind(), ConnectionStoreError::Kind::alreadyLinked);
        EXPECT_EQ(error->description(), QStringLiteral("\u201CNotes\u201D is already linked."));
    }
    // None of the refused spellings left a second connection behind.
    EXPECT_EQ(stored(), 1);
}

// The same rule the other way round: the stored path is the link and the new target is the real
// folder. The connection keeps the name of the link, and the refusal repeats that name.
TEST_F(LinkedConnectionTest, AFolderLinkedThroughASymbolicLinkCoversTheRealFolder)
{
    ASSERT_TRUE(QFile::link(notes, temp.filePath(QStringLiteral("Shortcut"))));
    const auto first = linked(temp.filePath(QStringLiteral("Shortcut")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), QStringLiteral("Shortcut"));
    const auto error = refusal(url(notes));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("\u201CShortcut\u201D is already linked."));
}

// The refusal differs with what is already stored. A project asked for again as a folder for every
// chat gets alreadyProject, while a folder for every chat asked for again as a project gets
// alreadyLinked.
TEST_F(LinkedConnectionTest, ProjectsAndFoldersForEveryChatRefuseEachOther)
{
    const auto project = linked(notes, ConnectionKind::folder, true);
    ASSERT_TRUE(project);
    auto error = refusal(url(notes), false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ConnectionStoreError::Kind::alreadyProject);
    EXPECT_TRUE(error->description().endsWith(QStringLiteral("is already a sidebar project, so its chats read it "
                                                             "directly. Remove the project first to link it for "
                                                             "every chat.")));

    const QString vault = temp.filePath(QStringLiteral("Vault"));
    // Stored as obsidian but requested as a folder by refusal(), so a different kind doesn't get
    // around the check.
    ASSERT_TRUE(linked(vault, ConnectionKind::obsidian));
    error = refusal(url(vault), true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("\u201CVault\u201D is already linked."));
}

// Switching a connection off doesn't free its folder: the check has to look at disabled
// connections too, not just at those enabledConnections() returns.
TEST_F(LinkedConnectionTest, ADisabledConnectionStillCoversItsFolder)
{
    const auto connection = linked(notes);
    ASSERT_TRUE(connection);
    connection->setEnabled(false);
    context().save();
    const auto error = refusal(url(notes));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ConnectionStoreError::Kind::alreadyLinked);
}

TEST_F(LinkedConnectionTest, ABookmarkThatNoLongerResolvesCoversNothing)
{
    // One connection kept bytes that are no bookmark, another a folder since deleted.
    auto unreadable = LinkedConnection::create(QStringLiteral("Old"), ConnectionKind::folder, QByteArray(notes.toUtf8()));
    context().insert(unreadable);
    const QString gone = temp.filePath(QStringLiteral("Gone"));
    ASSERT_TRUE(QDir().mkpath(gone));
    // Has to be linked while the folder exists, because link() refuses a missing folder. Only then
    // is it deleted.
    const auto deleted = linked(gone);
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    context().save();

    EXPECT_EQ(unreadable->resolvedURL(), std::nullopt);
    EXPECT_EQ(deleted->resolvedURL(), std::nullopt);
    const auto fresh = linked(notes);
    ASSERT_TRUE(fresh);
    // Old, Gone and Notes make three: linking a new folder doesn't remove the connections that no
    // longer resolve.
    EXPECT_EQ(stored(), 3);
}

// A missing path, a plain file, a web address and an empty URL all end in the bookmark refusal,
// whose text asks the person to choose again.
TEST_F(LinkedConnectionTest, WhatCannotBeKeptAsAFolderIsAskedForAgain)
{
    QFile file(temp.filePath(QStringLiteral("note.md")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QUrl targets[] = {
        url(temp.filePath(QStringLiteral("missing"))),
        url(file.fileName()),
        QUrl(QStringLiteral("https://example.com/folder")),
        QUrl(),
    };
    for (const QUrl &target : targets) {
        const auto error = refusal(target);
        ASSERT_TRUE(error) << target.toString().toStdString();
        EXPECT_EQ(error->kind(), ConnectionStoreError::Kind::bookmark);
    }
    EXPECT_EQ(stored(), 0);
    // The refusal leaves nothing pending either, so a later save can't store a half-made
    // connection.
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(LinkedConnectionTest, AFailedSaveLeavesNothingLinked)
{
    // Makes the commit fail with a plain runtime_error. refusal() catches only
    // ConnectionStoreError, so the test passes only if link() turns the failure into its own
    // persistence error.
    context().setBeforeCommitHook([] { throw std::runtime_error("disk full"); });
    const auto error = refusal(url(notes));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ConnectionStoreError::Kind::persistence);
    // The inserted connection has to be taken back after the failed save. Otherwise the next
    // successful save would store it after all.
    EXPECT_FALSE(context().hasChanges());
    context().setBeforeCommitHook({});
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(linked(notes)); // and the folder can be linked once the store works
}

// First checks the lists on an empty store, then fills it with six connections that differ in
// their flags and times.
TEST_F(LinkedConnectionTest, TheFourListsKeepTheirConnectionsOldestFirst)
{
    for (auto *list : {&LinkedConnection::enabledConnections, &LinkedConnection::globalConnections,
                       &LinkedConnection::projectConnections, &LinkedConnection::linkSharedConnections})
        EXPECT_TRUE(list(context()).isEmpty());

    struct Row
    {
        const char *name;
        int minutesAfter;
        bool enabled;
        bool linkEnabled;
        bool isProject;
    };
    // Inserted out of order: the lists sort by the time of linking.
    const Row rows[] = {
        {"shared", 3, true, true, false},       {"plain", 1, true, false, false},
        {"off", 2, false, true, false},         {"project", 0, true, false, true},
        {"sharedProject", 4, true, true, true}, {"offProject", 5, false, false, true},
    };
    for (const Row &row : rows) {
        // Minutes become seconds after kNow: "shared" with 3 is linked 180 seconds after it,
        // "project" with 0 exactly at it.
        const QDateTime at = kNow.addSecs(60 * row.minutesAfter);
        // The bookmark is just the row's name in bytes and resolves to no folder. The lists go by
        // flags and time alone, so these connections still appear.
        auto c = LinkedConnection::create(QString::fromLatin1(row.name), ConnectionKind::folder,
                                          QByteArray(row.name), [at] { return at; });
        c->setEnabled(row.enabled);
        c->setLinkEnabled(row.linkEnabled);
        c->setIsProject(row.isProject);
        context().insert(c);
    }
    context().save();

    const auto names = [](const QList<std::shared_ptr<LinkedConnection>> &list) {
        QStringList out;
        for (const auto &c : list)
            out << c->name();
        return out;
    };
    // Sorted by minutes this is 0, 1, 3, 4. "off" at 2 and "offProject" at 5 are disabled and drop
    // out.
    EXPECT_EQ(names(LinkedConnection::enabledConnections(context())),
              (QStringList{"project", "plain", "shared", "sharedProject"}));
    // Enabled and not a project: "plain" at 1 comes before "shared" at 3.
    EXPECT_EQ(names(LinkedConnection::globalConnections(context())), (QStringList{"plain", "shared"}));
    EXPECT_EQ(names(LinkedConnection::projectConnections(context())), (QStringList{"project", "sharedProject"}));
    // Needs all three conditions. "off" is shared but disabled and "sharedProject" is a project,
    // which leaves one.
    EXPECT_EQ(names(LinkedConnection::linkSharedConnections(context())), (QStringList{"shared"}));
}

// Adds the folders one at a time, so each step shows the better choice taking over from the one
// before it.
TEST(ObsidianChooserTest, StartsInTheVaultFolderThenDocumentsThenHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The expected URL ends in a slash, and a URL without it would not compare equal.
    const auto folder = [&](const QString &name) { return QUrl::fromLocalFile(home.filePath(name) + '/'); };

    EXPECT_EQ(obsidianChooserDirectory(home.path()), QUrl::fromLocalFile(home.path() + '/'));
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    EXPECT_EQ(obsidianChooserDirectory(home.path()), folder(QStringLiteral("Documents")));
    // Documents still exists at this point, so Obsidian wins by preference and not because the
    // other is missing.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Obsidian")));
    EXPECT_EQ(obsidianChooserDirectory(home.path()), folder(QStringLiteral("Obsidian")));
    EXPECT_EQ(obsidianChooserDirectory(QString()), std::nullopt);

    // The account's own home: whatever it is, the answer is a local folder.
    if (const auto own = obsidianChooserDirectory()) {
        EXPECT_TRUE(own->isLocalFile());
    }
}

}  // namespace LinkedConnectionTests
