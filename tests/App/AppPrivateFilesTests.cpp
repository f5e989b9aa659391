// What the running program writes in its own folders is the person's alone:
// the composition root is started over a fresh home with the usual open
// creation mask (022), a conversation, a note, a linked folder's index, the
// chat index, the settings, an errand and a cached transcript are written,
// and a walk of the home then finds no file or folder that anyone but the
// owner may use. What an older version left open is narrowed when the
// program next uses it, and the person's own linked folder is left as it was.
#include "oru/App/AppServices.h"
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainLiveRefresh.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainStatusRegistry.h"
#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/History/ChatIndexDatabase.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/FileModes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace AppPrivateFilesTests {

using namespace AppTest;

using OruTest::CreationMask;
using OruTest::modeOf;
using OruTest::setMode;

namespace {

// Every file and folder below `root` that anyone but its owner may read,
// write or enter, with its mode; an item that goes while the walk runs is
// no finding.
QStringList openToOthers(const QString &root)
{
    QStringList found;
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        if ((st.st_mode & 077) != 0)
            found << QStringLiteral("%1 (%2)").arg(QDir(root).relativeFilePath(path),
                                                   QString::number(st.st_mode & 07777, 8));
    }
    return found;
}

// Every name below `root`, sorted.
QStringList namesBelow(const QString &root)
{
    QStringList names;
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        names << QDir(root).relativeFilePath(walk.next());
    names.sort();
    return names;
}

std::unique_ptr<AppServices> startProgram()
{
    Doubles d;
    AppServices::Parts parts = testParts(d);
    // The settings file, not the in-memory double: its writes count too.
    parts.defaults = std::make_unique<FileUserDefaults>(FileUserDefaults::standardPath());
    auto services = std::make_unique<AppServices>(std::move(parts));
    services->start();
    return services;
}

// The person's folder, linked for the brain, with one note in it.
BrainConnection linkFolder(ModelContainer &container, const QString &path)
{
    QFile note(path + QStringLiteral("/tides.md"));
    EXPECT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("# Tides\n\nHigh water at six.");
    note.close();
    ModelContext &context = container.mainContext();
    auto record = LinkedConnection::create(QStringLiteral("Vault"), QStringLiteral("folder"),
                                           Bookmark::make(path)->serialize());
    record->setEnabled(true);
    context.insert(record);
    context.save();
    return record->brainConnection();
}

bool chatIndexSettled()
{
    const std::shared_ptr<ChatIndex> index = ChatIndex::shared();
    if (!index)
        return false;
    const ChatIndexState state = index->state();
    const std::optional<QString> path = index->databasePath();
    return !state.awaitingBind && state.pending == 0 && path && QFileInfo::exists(*path);
}

// A conversation with one finished exchange, saved and indexed, and
// another conversation forgotten (the index keeps tombstones for a while).
void saveAConversation(ModelContainer &container)
{
    ModelContext &context = container.mainContext();
    auto conversation = Conversation::create(QStringLiteral("Tides"), QUuid::createUuid());
    context.insert(conversation);
    auto question = Message::create(QStringLiteral("user"), QStringLiteral("When is high water?"), MessageStatus::Done);
    question->setConversation(conversation);
    context.insert(question);
    auto answer = Message::create(QStringLiteral("assistant"), QStringLiteral("At six."), MessageStatus::Done);
    answer->setConversation(conversation);
    context.insert(answer);
    context.save();
    ASSERT_TRUE(OruTest::spinUntil([] {
        const std::shared_ptr<ChatIndex> index = ChatIndex::shared();
        return index && !index->state().awaitingBind;
    }));
    ChatIndex::shared()->indexFinishedMessage(*answer);
    ChatIndex::shared()->forgetConversations({QUuid::createUuid()});
    ASSERT_TRUE(OruTest::spinUntil(chatIndexSettled));
}

void writeANote()
{
    MemoryStore &notes = MemoryStore::shared();
    const QString title = QStringLiteral("Tides %1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    notes.saveNote(title, QStringLiteral("High water at six."), std::optional<QString>{}, notes.washGeneration(),
                   false);
    ASSERT_TRUE(notes.withNotes(title).has_value());
}

void saveAnErrand(AppServices &services)
{
    ASSERT_NE(services.taskRunners(), nullptr);
    TaskStore *store = services.taskRunners()->store();
    ASSERT_NE(store, nullptr);
    OruTask task;
    task.id = QUuid::createUuid();
    task.ask = QStringLiteral("Find the tide tables");
    task.title = OruTask::makeTitle(task.ask);
    task.status = TaskStatus::done;
    task.createdAt = QDateTime::currentDateTimeUtc();
    task.updatedAt = task.createdAt;
    task.version = OruTask::kCurrentVersion;
    OruTest::run(store->whenLoaded());
    ASSERT_TRUE(OruTest::run(store->save(task)));
    store->waitForDisk();
    TaskWorkspace::forErrand(TaskStore::defaultRoot(), task.id)
        .write(QStringLiteral("High water at six."), QStringLiteral("notes/tides.txt"));
}

void writeSettingsAndCaches()
{
    ASSERT_TRUE(UserDefaults::standard().setDurably(QStringLiteral("privateFilesProbe"), true));
    ASSERT_TRUE(AttachmentTranscription::writeCachedText(QStringLiteral("job"), QStringLiteral("spoken words")));
}

// Every kind of write the program makes in its folders, once.
void useEverything(AppServices &services)
{
    ASSERT_NO_FATAL_FAILURE(writeSettingsAndCaches());
    ASSERT_NO_FATAL_FAILURE(saveAConversation(*services.container()));
    ASSERT_NO_FATAL_FAILURE(writeANote());
    ASSERT_NO_FATAL_FAILURE(saveAnErrand(services));
}

bool brainReady(const QString &key)
{
    const std::optional<BrainIndexStatus> status = BrainStatusRegistry::shared().status(key);
    return status && status->phase == BrainIndexStatus::Phase::ready && status->documentCount > 0;
}

// What quitting leaves behind: no linked folder watched and no status known,
// so that the next start in this process indexes its folders afresh, as a
// new process does.
void stopWatchingLinkedFolders()
{
    BrainEntryPoints::activateConnections({});
    OruTest::run(BrainQueues::brain().run([] {}));
    BrainStatusRegistry::shared().clear();
}

void expectNothingOpenToOthers(const QString &home)
{
    const QStringList found = openToOthers(home);
    EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("\n")).toStdString();
}

// A start that indexes the linked folder, as every launch does, and then
// writes everywhere once more; the walk runs while the program does, when
// the databases' journal files are there too.
void runIndexAndUse(const QString &home, const BrainConnection &linked)
{
    std::unique_ptr<AppServices> services = startProgram();
    ASSERT_TRUE(waitForStore(*services));
    ASSERT_TRUE(services->storeReady()) << services->storeNotice().toStdString();
    ASSERT_TRUE(OruTest::spinUntil([&] { return brainReady(linked.key); }));
    ASSERT_TRUE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(linked.key) + QStringLiteral("/index.sqlite3")));
    ASSERT_NO_FATAL_FAILURE(useEverything(*services));
    expectNothingOpenToOthers(home);
    services.reset();
    OruTest::drainEvents();
    stopWatchingLinkedFolders();
}

} // namespace

TEST(AppPrivateFiles, EverythingWrittenInTheProgramsFoldersIsPrivateUnderAnOpenCreationMask)
{
    const CreationMask mask(022);
    TempHome home;
    QTemporaryDir personal;
    ASSERT_TRUE(personal.isValid());
    const QString vault = personal.path() + QStringLiteral("/Vault");
    ASSERT_TRUE(QDir().mkpath(vault));
    setMode(vault, 0755);

    BrainConnection linked;
    {
        std::unique_ptr<AppServices> services = startProgram();
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_TRUE(services->storeReady()) << services->storeNotice().toStdString();
        ASSERT_NO_FATAL_FAILURE(useEverything(*services));
        linked = linkFolder(*services->container(), vault);
        expectNothingOpenToOthers(home.root());
    }
    OruTest::drainEvents();
    ASSERT_NO_FATAL_FAILURE(runIndexAndUse(home.root(), linked));

    // Nothing left behind is open to others either.
    expectNothingOpenToOthers(home.root());
    // The person's folder is theirs: nothing added, nothing narrowed.
    EXPECT_EQ(namesBelow(vault), QStringList{QStringLiteral("tides.md")});
    EXPECT_EQ(modeOf(vault), mode_t(0755));
    EXPECT_EQ(modeOf(vault + QStringLiteral("/tides.md")), mode_t(0644));
}

TEST(AppPrivateFiles, WhatAnOlderVersionLeftOpenIsNarrowedWhenTheProgramUsesIt)
{
    const CreationMask mask(022);
    TempHome home;
    QTemporaryDir personal;
    ASSERT_TRUE(personal.isValid());
    const QString vault = personal.path() + QStringLiteral("/Vault");
    ASSERT_TRUE(QDir().mkpath(vault));

    BrainConnection linked;
    {
        std::unique_ptr<AppServices> services = startProgram();
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_NO_FATAL_FAILURE(useEverything(*services));
        linked = linkFolder(*services->container(), vault);
    }
    OruTest::drainEvents();
    {
        // The linked folder gets its index.
        std::unique_ptr<AppServices> services = startProgram();
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_TRUE(OruTest::spinUntil([&] { return brainReady(linked.key); }));
    }
    OruTest::drainEvents();
    stopWatchingLinkedFolders();

    // What older versions made with the open mask: the folders they made
    // 0755, the databases and the files beside them 0644.
    const QString brainIndex = BrainLiveRefresh::indexDirectory(linked.key);
    const QString chatIndex = ChatIndexDatabase::defaultPath();
    const std::optional<QString> transcripts = AttachmentTranscription::cacheFolder();
    ASSERT_TRUE(transcripts);
    const QStringList folders = {BrainLiveRefresh::indexRoot(), brainIndex, TaskStore::defaultRoot(), *transcripts};
    for (const QString &folder : folders)
        ASSERT_NO_FATAL_FAILURE(setMode(folder, 0755));
    QStringList files = {FileUserDefaults::standardPath(), StoreContainer::defaultStorePath(), chatIndex,
                         brainIndex + QStringLiteral("/index.sqlite3")};
    {
        QFile tombstones(ChatIndexDatabase::tombstonesPath(chatIndex));
        ASSERT_TRUE(tombstones.open(QIODevice::WriteOnly));
        tombstones.write(R"({"conversations":[],"messages":[]})");
        files << tombstones.fileName();
    }
    const QStringList inTasks = QDir(TaskStore::defaultRoot()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : inTasks)
        files << TaskStore::defaultRoot() + u'/' + name;
    for (const QString &file : std::as_const(files))
        ASSERT_NO_FATAL_FAILURE(setMode(file, 0644));
    ASSERT_FALSE(openToOthers(home.root()).isEmpty());

    ASSERT_NO_FATAL_FAILURE(runIndexAndUse(home.root(), linked));
    expectNothingOpenToOthers(home.root());
}

}  // namespace AppPrivateFilesTests
