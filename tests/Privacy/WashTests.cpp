// The wash of local data: what it removes, what it keeps on purpose, that
// one failing step neither stops the later ones nor hides itself, and that a
// recursive removal never follows a symbolic link out of the app's folders.
#include "oru/Chat/ChatAnswerViews.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/OfflineQueue.h"
#include "oru/Chat/PictureUtilities.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAccount.h"
#include "oru/Memory/LegacyMemoryNote.h"
#include "oru/Memory/Store/MemoryEditorDrafts.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/Wash.h"
#include "oru/Privacy/WashFiles.h"
#include "oru/Privacy/WashRun.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

namespace WashTests {

namespace {

// Every record built here takes its time from this one fixed moment instead of the real clock, so
// a run does not depend on the date it happens on.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const QString kDraftsKey = QString::fromLatin1(ComposerDrafts::kDefaultsKey);
const QString kConsentKey = QString::fromLatin1(AIDataConsentStore::kDefaultsKey);

// What the wash asked of the chat's answer services.
class RecordingAnswers : public AnswerServices
{
public:
    // Both calls go into one list, so a test can check their order as well as their presence:
    // transcriptions are expected before deliveries.
    void cancelAllTranscriptions() override { calls.append(QStringLiteral("transcriptions")); }
    void forgetAllDeliveries() override { calls.append(QStringLiteral("deliveries")); }
    QStringList calls;
};

// Notes whether any removal ran on the interface thread (the secret store
// may keep a caller waiting).
class ThreadNotingKeychain : public MemoryKeychain
{
public:
    // The call is counted before it is passed on, so a removal the keychain refuses is counted
    // too.
    DeleteResult remove(const QString &service, const QString &account) override
    {
        note();
        return MemoryKeychain::remove(service, account);
    }
    // One call counts once, however many accounts the service holds. That is why a whole wash
    // comes to a small fixed number of removals.
    bool removeAll(const QString &service) override
    {
        note();
        return MemoryKeychain::removeAll(service);
    }
    // Atomic because the wash removes secrets on worker threads while the test reads the counts on
    // its own.
    std::atomic<int> removals{0};
    std::atomic<int> onMainThread{0};

private:
    void note()
    {
        ++removals;
        // The thread that owns the application object stands for the interface thread, so a
        // QCoreApplication must exist before any removal is made.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onMainThread;
    }
};

// Creates the missing parent folders first. A failed mkpath is not reported by itself; it shows as
// a failed open, and a short write also gives false.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool exists(const QString &path)
{
    // QFileInfo::exists() follows a link and answers false when its target is gone. The second
    // test makes a dangling link count as still being there.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

class WashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The installed services are plain pointers to members of this fixture, so TearDown has to
        // take them out again before the members are destroyed.
        Keychain::install(&keychain);
        UserDefaults::install(&defaults);
        AnswerServices::install(answers);
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
        // The fixture keeps its own pointer to the job, so a test can swap single steps after
        // SetUp and before it calls wash().
        job = std::make_shared<WashJob>();
        job->services.keychain = &keychain;
        job->services.defaults = &defaults;
        job->services.offlineQueue = &queue;
        // Stages are collected in the order they are reported. The callback holds this fixture,
        // which is another reason why no wash may outlive a test.
        job->progress = [this](WashStage stage) { stages.append(stage); };
        recordEverySeam(job->steps);
    }

    void TearDown() override
    {
        // File and keychain work of the wash ends before this test's home goes.
        EXPECT_TRUE(OruTest::spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
        // Only one test installs an index, but it is cleared for all of them so that it cannot
        // leak into the next test. The three lines below release the pointers into this fixture.
        ChatIndex::install(nullptr);
        AnswerServices::install(nullptr);
        UserDefaults::install(nullptr);
        Keychain::install(nullptr);
    }

    // Every subsystem seam filled with one that succeeds and notes its call.
    void recordEverySeam(WashSteps &steps)
    {
        // The steps below copy this helper, and with it the fixture pointer. deleteLinkRootKeys is
        // not replaced here, so link keys are removed from the fixture's keychain and the tests
        // check the result there instead of a noted call.
        auto note = [this](const char *name) { calls.append(QString::fromLatin1(name)); };
        steps.stopRecordings = [=] { note("recordings"); };
        steps.stopLinkSessions = [=] { note("link sessions"); };
        // Kept in a list of its own, so switching the schedules' washing state on and off does not
        // show up in the expected order of calls.
        steps.setSchedulesWashing = [this](bool on) { washingChanges.append(on); };
        // The captures of a coroutine lambda live in the lambda object, not in the coroutine's
        // frame. The WashSteps that holds it must therefore stay alive until the task has
        // finished.
        steps.clearLinkPeers = [=]() -> QCoro::Task<bool> { note("peers"); co_return true; };
        steps.clearLinkAudit = [=]() -> QCoro::Task<bool> { note("audit"); co_return true; };
        steps.removeBrainIndexes = [=]() -> QCoro::Task<void> { note("brain"); co_return; };
        steps.linkPeersChanged = [=] { note("peers changed"); };
        steps.discardLiveMeeting = [=] { note("meeting"); };
        steps.clearMemoryEditorDrafts = [=] { note("editor drafts"); };
        steps.washSchedules = [=] { note("schedules"); return true; };
        steps.cancelErrandRunners = [=] { note("runners"); };
        steps.emptyChatIndex = [=] { note("chat index"); };
        steps.washMemory = [=] { note("memory"); return true; };
        steps.washErrands = [=]() -> QCoro::Task<WashOutcome> { note("errands"); co_return WashOutcome::complete; };
    }

    // Looked up on each call, so it follows a test that puts another container in place.
    ModelContext &context() { return container->mainContext(); }

    // Conversations (one saved) with messages, linked folders and workspace
    // items, drafts, the old Memory note, link keys and cached files.
    void fillEverything()
    {
        // Gives three conversations, three messages and three workspace items. With the stray
        // message and the two links below, the store holds 3, 4, 2 and 3 records, the numbers that
        // tests of a refused wash expect to find again.
        for (int i = 0; i < 3; ++i) {
            auto conversation = Conversation::create(QStringLiteral("Chat %1").arg(i), QUuid::createUuid(), [] { return kNow; });
            // Only the first chat is marked as saved, so a wash that spared saved chats would
            // leave one record behind.
            conversation->setSaved(i == 0);
            context().insert(conversation);
            auto message = Message::create(QStringLiteral("user"), QStringLiteral("Hello"), MessageStatus::Done,
                                           [] { return kNow; });
            message->setConversation(conversation);
            context().insert(message);
            context().insert(WorkspaceItem::create(conversation->id(), QStringLiteral("notes.txt"), false,
                                                   QByteArray("bookmark"), kNow));
            ComposerDrafts::save(QStringLiteral("draft %1").arg(i), conversation->id(), defaults);
        }
        // A message whose conversation is gone.
        context().insert(Message::create(QStringLiteral("assistant"), QStringLiteral("stray"), MessageStatus::Done,
                                         [] { return kNow; }));
        context().insert(LinkedConnection::create(QStringLiteral("Vault"), QStringLiteral("obsidian"), QByteArray("b1")));
        context().insert(LinkedConnection::create(QStringLiteral("Project"), QStringLiteral("folder"), QByteArray("b2")));
        // Committed here, so a later rollback returns to these records instead of dropping them as
        // unsaved inserts.
        context().save();

        keychain.write(QString::fromLatin1(LegacyMemoryNote::kService), QString::fromLatin1(LegacyMemoryNote::kAccount),
                       QByteArray("old note"));
        keychain.write(QString::fromLatin1(WashFiles::kLinkRootKeysService), QStringLiteral("phone-1"), QByteArray("k1"));
        keychain.write(QString::fromLatin1(WashFiles::kLinkHostAccountsService), QStringLiteral("phone-1"), QByteArray("a1"));

        // An ASSERT in a helper leaves only the helper. The calling test goes on with whatever was
        // filled up to that point, with the failure already recorded.
        ASSERT_TRUE(writeFile(speechCache() + QStringLiteral("/abc.mp3")));
        ASSERT_TRUE(writeFile(transcripts() + QStringLiteral("/job.txt")));
        ASSERT_TRUE(writeFile(movedAside()));
        ASSERT_TRUE(writeFile(movedAside() + QStringLiteral("-wal")));
        ASSERT_TRUE(writeFile(photoIndex() + QStringLiteral("/photo-index")));
        ASSERT_TRUE(writeFile(PhotoIntake::sharedPicturesFolder() + QStringLiteral("/1800000000/p.png")));
    }

    // What the wash must keep: the account secret and the consent answer.
    void keepAccountAndConsent()
    {
        // This secret lies in the same keychain as the link keys and the old note, so emptying the
        // keychain as a whole would be caught.
        keychain.write(QString::fromLatin1(OruAccount::kService), QString::fromLatin1(OruAccount::kAccountSecretItem),
                       QByteArray("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
        defaults.set(kConsentKey, QStringLiteral("allowed"));
    }

    // A request without conditions matches every record of the type.
    int count(const EntityDescription &entity) { return context().countObjects(entity, ModelFetchRequest()); }
    int storedRecords()
    {
        // The four counts are added up, so a sum of zero means that none of these types has a
        // record left.
        return count(Conversation::entityDescription()) + count(Message::entityDescription())
             + count(LinkedConnection::entityDescription()) + count(WorkspaceItem::entityDescription());
    }

    // Worked out anew on each call, so these paths follow the home folder in force at that moment
    // instead of one remembered from an earlier test.
    static QString speechCache() { return AppPaths::caches() + QStringLiteral("/oru-tts"); }
    static QString transcripts() { return AppPaths::applicationSupport() + QStringLiteral("/oru-transcripts"); }
    static QString photoIndex() { return AppPaths::applicationSupport() + QStringLiteral("/Photos"); }
    static QString movedAside()
    {
        // The time stamp in the name is fixed, so filling and checking speak of the same file. A
        // companion with -wal added to this name has to go as well.
        return AppPaths::applicationSupport() + QStringLiteral("/default.store.moved-aside-20260102T030405Z");
    }

    // Runs the whole wash; the error it ends with, if any.
    std::optional<PrivacyWipeError> wash()
    {
        // The exception is taken as a value, so a test can look at what was left behind after the
        // wash has ended.
        const std::exception_ptr error = OruTest::failureOf(PrivacyWipe::run(container, job));
        const auto storage = OruTest::errorAs<PrivacyWipeError>(error);
        // Any other exception fails the test at once. The empty error returned then also keeps the
        // caller's comparison with nullopt from passing.
        if (error && !storage) {
            ADD_FAILURE() << "the wash ended with another error: " << OruTest::whatOf(error);
            return PrivacyWipeError();
        }
        return storage;
    }

    // Declared first and so destroyed last: the members below are gone before the temporary home
    // is removed.
    TempHome home;
    ThreadNotingKeychain keychain;
    MemoryUserDefaults defaults;
    OfflineQueue queue;
    std::shared_ptr<RecordingAnswers> answers = std::make_shared<RecordingAnswers>();
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<WashJob> job;
    QStringList calls;
    QList<bool> washingChanges;
    QList<WashStage> stages;
};

TEST_F(WashTest, EverythingStoredIsWashedAndTheAccountAndConsentStay)
{
    fillEverything();
    keepAccountAndConsent();
    // Guards the zero expected later. With nothing filled in, an empty store after the wash would
    // prove nothing.
    ASSERT_GT(storedRecords(), 0);
    // An hour is far longer than the test runs, so the task cannot end by firing. If it is gone
    // afterwards, the wash cancelled it.
    queue.scheduleDrain(std::chrono::hours(1));
    ASSERT_TRUE(queue.hasDrainTask());

    EXPECT_EQ(wash(), std::nullopt);

    EXPECT_EQ(storedRecords(), 0);
    // The whole entry must be gone, not just emptied: a dictionary without drafts would still have
    // a value here.
    EXPECT_FALSE(defaults.dictionaryValue(kDraftsKey).has_value());
    EXPECT_FALSE(keychain.read(QString::fromLatin1(LegacyMemoryNote::kService), QString::fromLatin1(LegacyMemoryNote::kAccount)).found());
    EXPECT_EQ(keychain.accounts(QString::fromLatin1(WashFiles::kLinkRootKeysService)), QStringList());
    EXPECT_EQ(keychain.accounts(QString::fromLatin1(WashFiles::kLinkHostAccountsService)), QStringList());
    // The folders themselves have to go, not only the files in them.
    for (const QString &path : {speechCache(), transcripts(), movedAside(), movedAside() + QStringLiteral("-wal"),
                                photoIndex(), PhotoIntake::sharedPicturesFolder()})
        EXPECT_FALSE(exists(path)) << path.toStdString();

    // Kept on purpose.
    EXPECT_EQ(keychain.accounts(QString::fromLatin1(OruAccount::kService)),
              QStringList{QString::fromLatin1(OruAccount::kAccountSecretItem)});
    EXPECT_EQ(defaults.stringValue(kConsentKey), QStringLiteral("allowed"));

    // Live work stopped first; every subsystem asked once, in order.
    EXPECT_FALSE(queue.hasDrainTask());
    EXPECT_EQ(calls, (QStringList{"recordings", "link sessions", "peers", "audit", "brain", "meeting", "editor drafts",
                                  "schedules", "runners", "chat index", "memory", "errands", "peers changed"}));
    EXPECT_EQ(answers->calls, (QStringList{"transcriptions", "deliveries"}));
    // Only the ends are pinned: washing is switched on first and is off at the end. How often it
    // is set in between is left open.
    ASSERT_FALSE(washingChanges.isEmpty());
    EXPECT_TRUE(washingChanges.first());
    EXPECT_FALSE(washingChanges.last());
    ASSERT_FALSE(stages.isEmpty());
    EXPECT_EQ(stages.first(), WashStage::stoppingLiveWork);
    EXPECT_EQ(stages.last(), WashStage::finished);
}

TEST_F(WashTest, KeychainWorkStaysOffTheInterfaceThread)
{
    fillEverything();
    EXPECT_EQ(wash(), std::nullopt);
    // Without this count the zero below would also hold for a wash that never touched the
    // keychain. Each call counts once, so two whole services and one single item make three.
    EXPECT_EQ(keychain.removals.load(), 3); // link keys, link accounts, the old note
    EXPECT_EQ(keychain.onMainThread.load(), 0);
}

TEST_F(WashTest, NothingStoredCompletesAndStillTellsTheLinkHost)
{
    // Replaces the noting seams from SetUp with default ones, so the wash has to cope with steps
    // that nobody filled in.
    job->steps = WashSteps{}; // no subsystem beyond the chat is part of this program
    EXPECT_EQ(wash(), std::nullopt);
    EXPECT_EQ(storedRecords(), 0);

    // A second wash right after finds nothing and is just as clean.
    recordEverySeam(job->steps);
    EXPECT_EQ(wash(), std::nullopt);
    EXPECT_TRUE(calls.contains(QStringLiteral("peers changed")));
    // The schedules must not be left in the washing state when there was nothing to remove.
    EXPECT_FALSE(washingChanges.last());
}

// The chat window holds a draft write back for a moment; the wash writes it
// out before removing the drafts, so it cannot land afterwards.
TEST_F(WashTest, ADraftHeldBackIsWashedToo)
{
    const QUuid unsaved = QUuid::createUuid(); // a chat whose conversation is not stored yet
    bool heldBack = true;
    // The flusher is a global hook that here refers to locals of this test. std::exchange lets it
    // write only on its first call, so a second flush after the removal could not bring the draft
    // back.
    ComposerDrafts::heldWritesFlusher() = [&] {
        if (std::exchange(heldBack, false))
            ComposerDrafts::save(QStringLiteral("half a question"), unsaved, defaults);
    };
    EXPECT_EQ(wash(), std::nullopt);
    // Taken out before the locals it refers to go out of scope. The check above is an EXPECT, so
    // this line is reached even when that check fails.
    ComposerDrafts::heldWritesFlusher() = nullptr;
    // Shows that the wash really called the flusher. Otherwise the missing drafts entry below
    // would hold without any draft having been written.
    EXPECT_FALSE(heldBack);
    EXPECT_FALSE(defaults.dictionaryValue(kDraftsKey).has_value());
}

// One step fails; the wash goes on with every later step and names the
// failure in its one error.
TEST_F(WashTest, AFailingStepDoesNotStopTheLaterOnesAndIsNamed)
{
    const struct
    {
        const char *name;
        std::function<void(WashSteps &, MemoryKeychain &)> breakIt;
        // Only looked for among the names, not compared with the whole list, since a keychain that
        // refuses everything can leave more than one thing behind.
        const char *leftBehind;
    } cases[] = {
        {"root keys refused", [](WashSteps &steps, MemoryKeychain &) { steps.deleteLinkRootKeys = []() -> QCoro::Task<bool> { co_return false; }; },
         "device link keys"},
        {"peer registry throws",
         [](WashSteps &steps, MemoryKeychain &) {
             steps.clearLinkPeers = []() -> QCoro::Task<bool> {
                 // The co_return after the throw is never reached, but it makes the lambda a
                 // coroutine. Without it the exception would leave the call itself instead of
                 // arriving through the awaited task.
                 throw std::runtime_error("grants file failed to load");
                 co_return true;
             };
         },
         "paired phones"},
        {"brain indexes throw",
         [](WashSteps &steps, MemoryKeychain &) {
             steps.removeBrainIndexes = []() -> QCoro::Task<void> {
                 // As above, the unreachable co_return turns this into a task that fails when
                 // awaited.
                 throw std::runtime_error("index root busy");
                 co_return;
             };
         },
         "brain indexes"},
        {"schedules stay", [](WashSteps &steps, MemoryKeychain &) { steps.washSchedules = [] { return false; }; }, "schedules"},
        {"memory stays", [](WashSteps &steps, MemoryKeychain &) { steps.washMemory = [] { return false; }; }, "Memory"},
        {"errands fail",
         [](WashSteps &steps, MemoryKeychain &) { steps.washErrands = []() -> QCoro::Task<WashOutcome> { co_return WashOutcome::failed; }; },
         "errands"},
        {"errands need a restart",
         [](WashSteps &steps, MemoryKeychain &) {
             // Waiting for a restart is no success: the wash still ends with the error, and the
             // entry tells the person when the rest goes.
             steps.washErrands = []() -> QCoro::Task<WashOutcome> { co_return WashOutcome::pendingRestart; };
         },
         "errands (the rest goes when O.ru restarts)"},
        {"keychain refuses everything", [](WashSteps &, MemoryKeychain &keychain) { keychain.setFailing(true); },
         "the old Memory note in the keychain"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before fillEverything(), which writes secrets into this same keychain.
        keychain.setFailing(false);
        calls.clear();
        stages.clear();
        // A fresh job drops the broken step of the case before. recordEverySeam() alone would not
        // do, as it leaves deleteLinkRootKeys from the first case in place. Services and progress
        // are carried over.
        job = std::make_shared<WashJob>(WashJob{{}, job->services, job->progress, {}});
        recordEverySeam(job->steps);
        fillEverything();
        // Broken last, because recordEverySeam() would overwrite the replacement.
        c.breakIt(job->steps, keychain);

        const auto error = wash();
        ASSERT_TRUE(error.has_value());
        // The text is the same for every case; what differs is only found in leftBehind().
        EXPECT_STREQ(error->what(), PrivacyWipeError::kStorageText);
        EXPECT_TRUE(error->leftBehind().contains(QString::fromLatin1(c.leftBehind))) << error->leftBehind().join(", ").toStdString();
        // Everything after the broken step still ran.
        EXPECT_EQ(storedRecords(), 0);
        // The stage is checked instead of the noted call, since two of the cases replace the
        // errands step with one that notes nothing.
        EXPECT_TRUE(stages.contains(WashStage::errands));
        EXPECT_EQ(calls.last(), QStringLiteral("peers changed"));
        EXPECT_FALSE(exists(speechCache()));
        EXPECT_FALSE(washingChanges.last());
    }
}

// Steps that only stop or forget something in memory leave no data behind
// when they throw: the wash logs them and goes on to the end.
TEST_F(WashTest, AThrowingStopOrForgetDoesNotEndTheWash)
{
    const auto boom = [] { throw std::runtime_error("not now"); };
    const struct
    {
        const char *name;
        std::function<void(WashSteps &)> breakIt;
    } cases[] = {
        {"recordings", [&](WashSteps &s) { s.stopRecordings = boom; }},
        {"link sessions", [&](WashSteps &s) { s.stopLinkSessions = boom; }},
        {"meeting", [&](WashSteps &s) { s.discardLiveMeeting = boom; }},
        {"errand runners", [&](WashSteps &s) { s.cancelErrandRunners = boom; }},
        {"chat index", [&](WashSteps &s) { s.emptyChatIndex = boom; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // Also repairs the step the previous case broke: all five are seams that this call fills,
        // so the same job can be used again.
        recordEverySeam(job->steps);
        fillEverything();
        c.breakIt(job->steps);
        // No error at all is expected, unlike a failed removal, which would be named in one.
        EXPECT_EQ(wash(), std::nullopt);
        EXPECT_EQ(storedRecords(), 0);
        EXPECT_TRUE(calls.contains(QStringLiteral("errands")));
        EXPECT_EQ(calls.last(), QStringLiteral("peers changed"));
    }
}

TEST_F(WashTest, FailedDeleteOfLinkedFoldersKeepsTheLocalData)
{
    // A store without the linked-folder table: deleting linked folders fails.
    container = StoreContainer::makeModelContainer({&Conversation::entityDescription(), &Message::entityDescription(),
                                                    &WorkspaceItem::entityDescription()},
                                                   true)
                    .container;
    ASSERT_TRUE(container);
    auto conversation = Conversation::create(QStringLiteral("Kept"), QUuid::createUuid(), [] { return kNow; });
    context().insert(conversation);
    context().insert(WorkspaceItem::create(conversation->id(), QStringLiteral("a.txt"), false, QByteArray("b"), kNow));
    // Saved before the wash, so the records counted afterwards come from the store and not from
    // pending inserts.
    context().save();
    ComposerDrafts::save(QStringLiteral("kept draft"), conversation->id(), defaults);

    const auto error = wash();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->leftBehind().contains(QStringLiteral("linked folders and workspace items")));
    EXPECT_EQ(count(Conversation::entityDescription()), 1);
    EXPECT_EQ(count(WorkspaceItem::entityDescription()), 1);
    // The deletions begun before the failure must be taken back. Left pending, they would be
    // carried out by the next save from anywhere in the app.
    EXPECT_FALSE(context().hasChanges());
    EXPECT_TRUE(defaults.dictionaryValue(kDraftsKey).has_value());
    // The link and the brain were washed before; the rest was never reached.
    EXPECT_EQ(calls, (QStringList{"recordings", "link sessions", "peers", "audit", "brain", "peers changed"}));
    EXPECT_FALSE(washingChanges.last());
}

TEST_F(WashTest, FailedSaveOfTheConversationsRollsBackAndStopsTheLocalData)
{
    fillEverything();
    // Set only after fillEverything(), whose own save would otherwise throw too.
    context().setBeforeCommitHook([] { throw std::runtime_error("disk full"); });

    const auto error = wash();
    context().setBeforeCommitHook({});
    ASSERT_TRUE(error.has_value());
    // Compared as a whole list: the steps that were skipped are not reported as failures of their
    // own.
    EXPECT_EQ(error->leftBehind(), QStringList{QStringLiteral("conversations")});
    EXPECT_EQ(count(Conversation::entityDescription()), 3);
    // The linked folders come back together with the conversations, so the failed commit leaves no
    // part of the deletion in the store.
    EXPECT_EQ(count(LinkedConnection::entityDescription()), 2);
    EXPECT_FALSE(context().hasChanges());
    for (const char *later : {"schedules", "memory", "errands"})
        EXPECT_FALSE(calls.contains(QString::fromLatin1(later))) << later;
    EXPECT_TRUE(calls.contains(QStringLiteral("peers changed")));
}

TEST_F(WashTest, InertChatIndexWashesOnlyTheLinkAndTheBrain)
{
    auto index = std::make_shared<ChatIndex>();
    // An index begun this way makes the wash refuse the chat data. Installed globally, it is taken
    // out again in TearDown.
    index->beginInert();
    ChatIndex::install(index);
    fillEverything();

    const auto error = wash();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(count(Conversation::entityDescription()), 3);
    // Three messages with a conversation and the stray one.
    EXPECT_EQ(count(Message::entityDescription()), 4);
    EXPECT_EQ(count(LinkedConnection::entityDescription()), 2) << "no half-washed store waits for someone's next save";
    EXPECT_EQ(count(WorkspaceItem::entityDescription()), 3);
    EXPECT_FALSE(context().hasChanges());
    // The old note belongs to the part that is held back, while the link keys below are already
    // gone.
    EXPECT_TRUE(keychain.read(QString::fromLatin1(LegacyMemoryNote::kService), QString::fromLatin1(LegacyMemoryNote::kAccount)).found());
    EXPECT_EQ(keychain.accounts(QString::fromLatin1(WashFiles::kLinkRootKeysService)), QStringList());
    EXPECT_EQ(calls, (QStringList{"recordings", "link sessions", "peers", "audit", "brain", "peers changed"}));
}

// A symbolic link inside a washed folder, or the washed folder itself being
// one, is removed as a link: what it points to stays.
TEST_F(WashTest, SymbolicLinksAreNeverFollowed)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString precious = outside.path() + QStringLiteral("/precious/keep.txt");
    ASSERT_TRUE(writeFile(precious, "mine"));

    const struct
    {
        const char *name;
        // The path at which the link is made, once within a washed folder and twice in place of
        // the washed thing itself.
        QString link;
    } cases[] = {
        {"link inside the speech cache", speechCache() + QStringLiteral("/escape")},
        {"transcript folder is a link", transcripts()},
        {"moved-aside store is a link", movedAside()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // symlink() does not create parent folders, and the wash of the case before may have
        // removed them.
        QDir().mkpath(QFileInfo(c.link).path());
        // The link leads to the folder, not to the file in it, so a recursive removal that
        // followed it would delete keep.txt.
        ASSERT_EQ(::symlink(QFile::encodeName(outside.path() + QStringLiteral("/precious")).constData(),
                            QFile::encodeName(c.link).constData()),
                  0);
        EXPECT_EQ(wash(), std::nullopt);
        EXPECT_FALSE(exists(c.link));
        // Read by its real path and not through the link, so this shows that the target survived
        // with its content.
        QFile kept(precious);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("mine"));
    }
}

TEST_F(WashTest, WithoutAnOpenStoreEverythingElseIsStillWashed)
{
    fillEverything();
    // Calls run() directly because wash() would pass the fixture's container. Without a store the
    // conversations are the only thing named as left behind.
    const auto error = OruTest::errorAs<PrivacyWipeError>(OruTest::failureOf(PrivacyWipe::run(nullptr, job)));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->leftBehind(), QStringList{QStringLiteral("conversations")});
    EXPECT_EQ(keychain.accounts(QString::fromLatin1(WashFiles::kLinkRootKeysService)), QStringList());
    EXPECT_TRUE(calls.contains(QStringLiteral("brain")));
    EXPECT_EQ(calls.last(), QStringLiteral("peers changed"));

    // The object behind the storage tab refuses to start without a store, and a refused start must
    // not leave it marked as running.
    WashRun washRun(job->steps, job->services);
    EXPECT_FALSE(washRun.start(nullptr));
    EXPECT_FALSE(washRun.running());
}

// Over the real notes store: the person's notes, the journal, the link to a
// chosen folder and the editor's unsaved drafts all go, and work begun
// before the wash is refused afterwards.
TEST_F(WashTest, TheNotesStoreIsWashedThroughItsOwnSteps)
{
    const QString folder = AppPaths::applicationSupport() + QStringLiteral("/Memory");
    // The store shares the fixture's defaults, which is how its wash generation can be read back
    // below.
    MemoryStore store(MemoryLocation(folder, &defaults));
    // Stands for the moment at which some work was planned. It is handed to saveNote() both before
    // and after the wash.
    const qint64 before = store.washGeneration();
    store.saveNote(QStringLiteral("Groceries"), QStringLiteral("eggs"), std::optional<QString>(), before, false);
    ASSERT_TRUE(exists(folder + QStringLiteral("/Groceries.md")));
    MemoryEditorDrafts::setDraft(QStringLiteral("app/Groceries"), {QStringLiteral("Groceries"), QStringLiteral("eggs, milk"), std::nullopt});
    // Puts the real store behind the memory steps in place of the noting ones from SetUp.
    job->steps.useMemory(store);

    EXPECT_EQ(wash(), std::nullopt);

    EXPECT_FALSE(exists(folder + QStringLiteral("/Groceries.md")));
    EXPECT_EQ(MemoryEditorDrafts::draft(QStringLiteral("app/Groceries")), std::nullopt);
    EXPECT_EQ(store.washGeneration(), before + 1);
    // The new generation is also written to the defaults, not only held by the store object.
    EXPECT_EQ(defaults.int64Value(QStringLiteral("oru-memory-wash-generation")), before + 1);
    try {
        // Same generation as the first save, but the store has moved on: had it been 4 when the
        // note was planned, it is 5 now, and the note is refused as washed.
        store.saveNote(QStringLiteral("Late"), QStringLiteral("begun before"), std::optional<QString>(), before, false);
        ADD_FAILURE() << "a note planned before the wash was written";
    } catch (const MemoryStoreError &e) {
        EXPECT_EQ(e.kind(), MemoryStoreError::Case::washed);
    }
}

TEST(WashOutcomeTest, CombiningPrefersFailureThenRestart)
{
    using O = WashOutcome;
    // The worst part decides and the order does not matter: in the last row failed comes first and
    // pendingRestart last, and failed still wins. No parts at all count as complete.
    const struct
    {
        std::initializer_list<O> parts;
        O joined;
    } cases[] = {
        {{}, O::complete},
        {{O::complete, O::complete}, O::complete},
        {{O::complete, O::pendingRestart}, O::pendingRestart},
        {{O::pendingRestart, O::failed}, O::failed},
        {{O::failed, O::complete, O::pendingRestart}, O::failed},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WashOutcomes::combine(c.parts), c.joined) << WashOutcomes::toRaw(c.joined).toStdString();
    EXPECT_EQ(WashOutcomes::fromSuccess(true), O::complete);
    EXPECT_EQ(WashOutcomes::fromSuccess(false), O::failed);
}

// The object the storage tab follows: one wash at a time, nothing reported
// inside start(), then the success or the error's text.
TEST_F(WashTest, RunReportsProgressAndOutcomeThroughTheEventLoop)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "a step fails" : "all goes");
        // A copy, so the failing step of the second round does not alter the fixture's job.
        WashSteps steps = job->steps;
        if (fail)
            steps.washMemory = [] { return false; };
        WashRun washRun(steps, job->services);
        // Both spies are connected before start(), so a signal sent too early would be seen.
        QSignalSpy finished(&washRun, &WashRun::finished);
        QSignalSpy stage(&washRun, &WashRun::stageChanged);

        ASSERT_TRUE(washRun.start(container));
        EXPECT_TRUE(washRun.running());
        // The refused call must not disturb the running wash, which still has to finish exactly
        // once.
        EXPECT_FALSE(washRun.start(container)) << "a second wash while one runs";
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(stage.count(), 0);

        ASSERT_TRUE(OruTest::spinUntil([&] { return finished.count() == 1; }));
        EXPECT_FALSE(washRun.running());
        // The last stage is reached in both rounds: finished means that the wash has ended, not
        // that it succeeded.
        EXPECT_EQ(washRun.stage(), int(WashStage::finished));
        // More than one change, so the steps in between were reported and not just the end.
        EXPECT_GT(stage.count(), 1);
        EXPECT_EQ(washRun.succeeded(), !fail);
        EXPECT_EQ(washRun.errorText(), fail ? QString::fromUtf8(PrivacyWipeError::kStorageText) : QString());
        EXPECT_EQ(washRun.leftBehind(), fail ? QStringList{QStringLiteral("Memory")} : QStringList());
    }
}

} // namespace

}  // namespace WashTests
