// The chat store container: opening (moving an unreadable store aside, never
// on a busy one), the launch clean-up and its hooks, the memory-work runner,
// the greeting and the line comparison.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/ModelStoreSql.h"

#include "support/TempHome.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QHash>

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace StoreContainerTests {

namespace {

// 2027-01-15 08:00:00 UTC. Passed in as the clock, it fixes both the moved-aside names and the
// border between expired and current chats.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Gives an empty array when the file is missing or cannot be opened, so comparing with known bytes
// also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content, and the file is closed on return, so the next open sees all the
// bytes. A failed ASSERT leaves this helper but not the test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList movedAsideFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.moved-aside-*")}, QDir::Files, QDir::Name);
}

// Gives each test a home folder of its own, where the default store path leads. The hooks are
// shared by the whole process, so they are reset before each test as well as after it; a hook left
// behind would point into a fixture that is gone.
class StoreContainerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        StoreContainer::resetHooks();
    }
    void TearDown() override { StoreContainer::resetHooks(); }

    TempHome m_home;
};

} // namespace

// ---------------------------------------------------------------- opening

TEST_F(StoreContainerTest, OpensTheStoreInApplicationSupport)
{
    auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false);
    ASSERT_TRUE(opened.container);
    EXPECT_FALSE(opened.movedAside);
    EXPECT_EQ(opened.container->path(), AppPaths::applicationSupport() + QStringLiteral("/default.store"));
    EXPECT_EQ(opened.container->storedSchemaVersion(), QStringLiteral("1.0.0"));
    opened.container->mainContext().insert(Conversation::create(QStringLiteral("kept"), QUuid::createUuid()));
    opened.container->mainContext().save();
    // Closes the first container, so the chat counted below has been read back from the file.
    opened.container.reset();
    auto again = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false);
    EXPECT_EQ(again.container->mainContext().fetchCount(FetchDescriptor<Conversation>()), 1);
}

TEST_F(StoreContainerTest, UnreadableStoreIsMovedAsideNotDeleted)
{
    struct Case
    {
        const char *name;
        bool withShm;
    };
    for (const Case &c : {Case{"all three files", true}, Case{"no -shm file", false}}) {
        SCOPED_TRACE(c.name);
        const QString folder = AppPaths::applicationSupport();
        const QString store = StoreContainer::defaultStorePath();
        // Both cases share one home and one fixed clock. Files left by the first case would have
        // the very names that the second one expects, so the folder is emptied first.
        for (const QString &f : QDir(folder).entryList(QDir::Files))
            QFile::remove(folder + QLatin1Char('/') + f);
        // 9,000 bytes that do not begin with SQLite's file header, so SQLite rejects the file as
        // no database.
        const QByteArray junk = QByteArray("not a database ").repeated(600);
        writeFile(store, junk);
        writeFile(store + QStringLiteral("-wal"), QByteArray("wal bytes"));
        if (c.withShm)
            writeFile(store + QStringLiteral("-shm"), QByteArray("shm bytes"));

        StoreContainer::OpenOptions options;
        options.clock = [] { return kNow; };
        auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, options);
        ASSERT_TRUE(opened.container);
        // The result is judged with the container still open, since the fresh store now stands at
        // the old path.
        EXPECT_TRUE(opened.movedAside);
        // (Reading the damaged store may have made a fresh "-shm" beside it; it moves too.)
        EXPECT_GE(opened.movedAsidePaths.size(), 2);
        // With kNow the name is default.store.moved-aside-20270115T080000Z, and the journal
        // becomes the same name with "-wal" at the end. SQLite looks for a journal under the
        // database's name plus "-wal", so the moved files still belong together.
        const QString base = store + QStringLiteral(".moved-aside-") + kNow.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        EXPECT_EQ(opened.movedAsidePaths.first(), base);
        EXPECT_EQ(readFile(base), junk);
        EXPECT_EQ(readFile(base + QStringLiteral("-wal")), QByteArray("wal bytes"));
        // The "-shm" file only indexes the journal (SQLite rebuilds it); it moves with the others.
        if (c.withShm) {
            // Checks that the file is there and not what it holds, because SQLite may have
            // rewritten it while reading the damaged store.
            EXPECT_TRUE(QFile::exists(base + QStringLiteral("-shm")));
        }
        EXPECT_EQ(StoreContainer::movedAsideNotice(),
                  std::optional<QString>(QStringLiteral("Your earlier chats were moved aside because they could not be opened")));

        // The fresh store works.
        auto &ctx = opened.container->mainContext();
        EXPECT_EQ(ctx.fetchCount(FetchDescriptor<Conversation>()), 0);
        ctx.insert(Conversation::create(QStringLiteral("new"), QUuid::createUuid()));
        EXPECT_TRUE(ctx.trySave());
    }
}

TEST_F(StoreContainerTest, SecondMoveOnTheSameSecondGetsItsOwnName)
{
    const QString store = StoreContainer::defaultStorePath();
    StoreContainer::OpenOptions options;
    options.clock = [] { return kNow; };
    QStringList firsts;
    for (int i = 0; i < 2; ++i) {
        // The last byte, '0' or '1', tells the two rounds apart; "%1" is plain text here. In the
        // second round this overwrites the fresh store that the first round left open for use at
        // the same path.
        writeFile(store, QByteArray("garbage %1 ").repeated(500) + QByteArray::number(i));
        // Files beside the store from the round before would be taken for this store's journal, so
        // they go before the open.
        QFile::remove(store + QStringLiteral("-wal"));
        QFile::remove(store + QStringLiteral("-shm"));
        auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, options);
        ASSERT_TRUE(opened.movedAside);
        firsts.append(opened.movedAsidePaths.first());
        // The container must be closed before its journal files are removed below.
        opened.container.reset();
        QFile::remove(store + QStringLiteral("-wal"));
        QFile::remove(store + QStringLiteral("-shm"));
    }
    // The fixed clock gives both moves the same time stamp. A name built from the time alone would
    // collide, and the first set of chats could be lost.
    EXPECT_NE(firsts[0], firsts[1]);
    EXPECT_TRUE(readFile(firsts[0]).endsWith('0'));
    EXPECT_TRUE(readFile(firsts[1]).endsWith('1'));
}

TEST_F(StoreContainerTest, BusyStoreIsRetriedAndNeverMovedAside)
{
    const QString store = StoreContainer::defaultStorePath();
    {
        // The scope closes the container, since the other connection could not lock the store
        // exclusively while this one had it open.
        auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false);
        opened.container->mainContext().insert(Conversation::create(QStringLiteral("precious"), QUuid::createUuid()));
        opened.container->mainContext().save();
    }
    // Another connection holds the store exclusively.
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(store).constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                   "UPDATE \"Conversation\" SET \"title\" = \"title\";",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    StoreContainer::OpenOptions options;
    // Three attempts have two waits between them, and no wait follows the last failure. With a
    // busy timeout of 0 each attempt fails at once.
    options.attempts = 3;
    options.busyTimeoutMs = 0;
    int waits = 0;
    options.waitBeforeRetry = [&waits](int) { ++waits; };
    try {
        StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, options);
        FAIL() << "a locked store opened";
    } catch (const StoreContainer::StoreUnavailableError &e) {
        // Busy is reported as passing, which sets it apart from damage: trying again later may
        // work, so the files must stay where they are.
        EXPECT_TRUE(e.isTransient());
    }
    EXPECT_EQ(waits, 2);
    EXPECT_TRUE(movedAsideFiles(AppPaths::applicationSupport()).isEmpty());

    // The lock goes away while waiting: the next attempt opens the same store.
    waits = 0;
    // The first wait frees the store, so the second attempt succeeds and a single wait is counted.
    // The connection has to be closed too, because exclusive locking mode keeps the lock beyond
    // the COMMIT.
    options.waitBeforeRetry = [&](int) {
        ++waits;
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        holder = nullptr;
    };
    auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, options);
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(opened.movedAside);
    // The title shows that the old store was opened; a fresh one would have no chats.
    auto conversations = opened.container->mainContext().fetch<Conversation>();
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_EQ(conversations[0]->title(), QStringLiteral("precious"));
    EXPECT_TRUE(movedAsideFiles(AppPaths::applicationSupport()).isEmpty());
    if (holder)
        sqlite3_close(holder);
}

// ---------------------------------------------------------------- launch clean-up

namespace {

// A store with three chats of two messages each, and hooks that note their calls instead of doing
// work. The hooks hold a pointer to this object, so it must stay in place while they are
// installed; the destructor takes them out again.
struct CleanupFixture
{
    std::shared_ptr<ModelContainer> container;
    QUuid expired, savedOld, current;
    // Names of the hooks in the order they ran. The memory work is counted apart in memoryRuns,
    // since it runs later from the event loop.
    QStringList calls;
    QSet<QUuid> forgotten;
    // No value means that the hook was not called, which is different from a call with an empty
    // set. An empty set would tell the hook that no conversation is left.
    std::optional<QSet<QUuid>> errandIds;
    std::optional<QSet<QUuid>> draftIds;
    int memoryRuns = 0;

    CleanupFixture()
    {
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false).container;
        auto &ctx = container->mainContext();
        // The offset is counted in seconds from kNow, and the id is returned so that tests can
        // name the chat. The messages are tied to their conversation and go when it is deleted.
        auto add = [&](const QString &title, qint64 expiresOffset, bool saved) {
            auto c = Conversation::create(title, QUuid::createUuid());
            c->setExpiresAt(kNow.addSecs(expiresOffset));
            c->setSaved(saved);
            ctx.insert(c);
            for (int i = 0; i < 2; ++i) {
                auto m = Message::create(QStringLiteral("user"), title, MessageStatus::Done);
                m->setDocName(QStringLiteral("doc.pdf"));
                m->setDocText(QStringLiteral("text of the document"));
                m->setConversation(c);
                ctx.insert(m);
            }
            return c->id();
        };
        // The three chats mark the borders of the rule: one second past the time is expired, a
        // saved chat stays even a year past it, and a time equal to now does not count as expired
        // yet.
        expired = add(QStringLiteral("expired"), -1, false);
        savedOld = add(QStringLiteral("saved"), -365 * 86400, true);
        current = add(QStringLiteral("now"), 0, false);
        ctx.save();

        auto &h = StoreContainer::hooks();
        h.forgetConversationSideData = [this](const QSet<QUuid> &ids, ModelContext &context) {
            calls.append(QStringLiteral("forget"));
            forgotten = ids;
            // The conversations are still there while their side data goes.
            EXPECT_EQ(context.fetchCount(FetchDescriptor<Conversation>(Conversation::Key::id.in(ids.values()))), ids.size());
        };
        h.pruneExpiredTranscriptionJobs = [this] { calls.append(QStringLiteral("transcriptions")); };
        // Receives the conversations that remain, not those that were deleted; the drafts hook
        // below gets the same kind of set.
        h.pruneErrands = [this](const QDateTime &, const QSet<QUuid> &ids) {
            calls.append(QStringLiteral("errands"));
            errandIds = ids;
        };
        h.retainDrafts = [this](const QSet<QUuid> &ids) {
            calls.append(QStringLiteral("drafts"));
            draftIds = ids;
        };
        // Finishes without suspending, so one call is one complete run.
        h.finishPendingMessages = [this](ModelContext &) -> QCoro::Task<void> {
            ++memoryRuns;
            co_return;
        };
    }

    ~CleanupFixture()
    {
        // Let the memory-work runner the clean-up queued finish while the hooks are valid.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        StoreContainer::resetHooks();
    }

    // Sorted by title, so tests can compare with a fixed list whatever order the rows were
    // inserted in.
    QStringList titles()
    {
        QStringList out;
        auto list = container->mainContext().fetch(
            FetchDescriptor<Conversation>(ModelPredicate<Conversation>::all(), {{Conversation::Key::title}}));
        for (const auto &c : list)
            out.append(c->title());
        return out;
    }
    qint64 messagesWithDocText()
    {
        return container->mainContext().fetchCount(FetchDescriptor<Message>(Message::hasDocumentTextPredicate()));
    }
};

} // namespace

TEST_F(StoreContainerTest, CleanupDeletesExpiredChatsAndClearsDocumentTexts)
{
    CleanupFixture f;
    StoreContainer::pruneExpiredConversations(f.container->mainContext(), f.container, [] { return kNow; });

    // The expired chat is gone. The saved one stays although its time passed a year ago.
    EXPECT_EQ(f.titles(), (QStringList{QStringLiteral("now"), QStringLiteral("saved")}));
    EXPECT_EQ(f.forgotten, QSet<QUuid>{f.expired});
    // Of the six messages, the two in the expired chat went with it.
    EXPECT_EQ(f.container->mainContext().fetchCount(FetchDescriptor<Message>()), 4);
    EXPECT_EQ(f.messagesWithDocText(), 0);
    // Clearing takes the text and leaves the document's name, so the four messages can still show
    // which file was attached.
    EXPECT_EQ(f.container->mainContext().fetchCount(
                  FetchDescriptor<Message>(Message::Key::docName == QStringLiteral("doc.pdf"))),
              4);
    EXPECT_FALSE(f.container->mainContext().hasChanges()); // saved
    // Side data goes first, while the conversations can still be read. Errands and drafts come
    // after the deletion, because they are pruned against the chats that are left.
    EXPECT_EQ(f.calls, (QStringList{"forget", "transcriptions", "errands", "drafts"}));
    EXPECT_EQ(f.errandIds, (QSet<QUuid>{f.savedOld, f.current}));
    EXPECT_EQ(f.draftIds, (QSet<QUuid>{f.savedOld, f.current}));

    // The memory work starts only after the clean-up has returned.
    EXPECT_EQ(f.memoryRuns, 0);
    // The number of turns is limited, so the test fails instead of hanging if the run does not
    // come.
    for (int i = 0; i < 5 && f.memoryRuns == 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(f.memoryRuns, 1);

    // What was written is in the file.
    auto reader = f.container->makeContext();
    EXPECT_EQ(reader->fetchCount(FetchDescriptor<Conversation>()), 2);
    EXPECT_EQ(reader->fetchCount(FetchDescriptor<Message>(Message::hasDocumentTextPredicate())), 0);
}

TEST_F(StoreContainerTest, CleanupDoesNothingWhileTheChatIndexIsInert)
{
    CleanupFixture f;
    // Set after the fixture has installed its hooks, so the others still record any call that gets
    // through.
    StoreContainer::hooks().chatIndexIsInert = [] { return true; };
    StoreContainer::pruneExpiredConversations(f.container->mainContext(), f.container, [] { return kNow; });
    // Gives a wrongly queued memory run the chance to show itself before the count is checked.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(f.titles().size(), 3);
    // All six texts are still there, so the inert index holds back the clearing as well as the
    // deletion.
    EXPECT_EQ(f.messagesWithDocText(), 6);
    EXPECT_TRUE(f.calls.isEmpty());
    EXPECT_EQ(f.memoryRuns, 0);
}

TEST_F(StoreContainerTest, FailedReadOfAllConversationsKeepsErrandsAndDrafts)
{
    CleanupFixture f;
    // The conversations table becomes unreadable after the store opened.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(f.container->path()).constData(), &db), SQLITE_OK);
    // Renames the table through a second connection, so the container's next query for
    // conversations fails although its store is open.
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE \"Conversation\" RENAME TO \"Hidden\"", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    StoreContainer::pruneExpiredConversations(f.container->mainContext(), f.container, [] { return kNow; });
    // A failed read must not pass for an empty list. Given an empty set, the hooks would throw
    // away the errands and drafts of chats that still exist.
    EXPECT_FALSE(f.errandIds.has_value());
    EXPECT_FALSE(f.draftIds.has_value());
    EXPECT_FALSE(f.calls.contains(QStringLiteral("errands")));
    EXPECT_FALSE(f.calls.contains(QStringLiteral("drafts")));
    // Pruning transcriptions does not need the list of conversations, so it goes on.
    EXPECT_TRUE(f.calls.contains(QStringLiteral("transcriptions")));
    // Called directly, the function reports the failed read as false, and its caller can tell that
    // nothing was pruned.
    EXPECT_FALSE(StoreContainer::pruneOrphanedErrandsAndDrafts(f.container->mainContext()));
}

TEST_F(StoreContainerTest, FailedSaveIsUndoneSoPruningSeesTheStore)
{
    CleanupFixture f;
    // Throws just before the commit, as a full disk would. The deletion is then pending in the
    // context while the file still holds the chat.
    f.container->mainContext().setBeforeCommitHook(
        [] { throw ModelStoreError(ModelStoreError::Kind::Full, QStringLiteral("injected")); });
    StoreContainer::pruneExpiredConversations(f.container->mainContext(), f.container, [] { return kNow; });
    f.container->mainContext().setBeforeCommitHook({});
    // The expired conversation could not be deleted: its errands and drafts stay.
    EXPECT_EQ(f.errandIds, (QSet<QUuid>{f.expired, f.savedOld, f.current}));
    EXPECT_EQ(f.draftIds, (QSet<QUuid>{f.expired, f.savedOld, f.current}));
    // The pending deletion was rolled back. Left in place, it would hide the expired chat from the
    // errand and draft pruning and be written by some later save.
    EXPECT_FALSE(f.container->mainContext().hasChanges());
    EXPECT_EQ(f.titles().size(), 3);
    // The next launch tries again.
    StoreContainer::pruneExpiredConversations(f.container->mainContext(), f.container, [] { return kNow; });
    EXPECT_EQ(f.titles().size(), 2);
}

TEST_F(StoreContainerTest, AFailingHookNeverStopsTheCleanup)
{
    struct Case
    {
        const char *name;
        // Receives the fixture's call list too: each broken hook notes its name before it throws,
        // so the order of calls can be compared as in the undisturbed case.
        std::function<void(StoreContainer::Hooks &, QStringList &)> breakHook;
        bool deletes; // the expired conversation goes
    };
    const QList<Case> cases{
        {"side data throws",
         [](StoreContainer::Hooks &h, QStringList &calls) {
             h.forgetConversationSideData = [&calls](const QSet<QUuid> &, ModelContext &) {
                 calls.append(QStringLiteral("forget"));
                 throw std::runtime_error("side data");
             };
         },
         true},
        {"transcription prune throws something that is not an exception class",
         [](StoreContainer::Hooks &h, QStringList &calls) {
             h.pruneExpiredTranscriptionJobs = [&calls] {
                 calls.append(QStringLiteral("transcriptions"));
                 // An int is not derived from std::exception, so a handler for that class alone
                 // would let it through.
                 throw 42;
             };
         },
         true},
        {"errand prune throws",
         [](StoreContainer::Hooks &h, QStringList &calls) {
             h.pruneErrands = [&calls](const QDateTime &, const QSet<QUuid> &) {
                 calls.append(QStringLiteral("errands"));
                 throw std::runtime_error("errands");
             };
         },
         true},
        {"the index state cannot be read",
         [](StoreContainer::Hooks &h, QStringList &) {
             // An index whose state is unknown is treated like an inert one: nothing is deleted,
             // cleared or pruned.
             h.chatIndexIsInert = []() -> bool { throw std::runtime_error("index"); };
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome caseHome; // a store of its own for each case
        ASSERT_TRUE(caseHome.isValid());
        // Declared after caseHome and so destroyed before it, which closes the store while its
        // folder still exists.
        CleanupFixture f;
        // Must follow the fixture's constructor, which would otherwise put its own hook over the
        // broken one.
        c.breakHook(StoreContainer::hooks(), f.calls);
        EXPECT_NO_THROW(
            StoreContainer::pruneExpiredConversations(f.container->mainContext(), f.container, [] { return kNow; }));
        EXPECT_FALSE(f.container->mainContext().hasChanges());
        if (c.deletes) {
            EXPECT_EQ(f.titles(), (QStringList{QStringLiteral("now"), QStringLiteral("saved")}));
            EXPECT_EQ(f.messagesWithDocText(), 0);
            // Every later step still ran.
            EXPECT_EQ(f.calls, (QStringList{"forget", "transcriptions", "errands", "drafts"}));
        } else {
            EXPECT_EQ(f.titles().size(), 3);
            EXPECT_EQ(f.messagesWithDocText(), 6);
            EXPECT_TRUE(f.calls.isEmpty());
        }
    }
}

TEST_F(StoreContainerTest, ClearDocumentTextsCountsWhatItTouched)
{
    CleanupFixture f;
    // Three chats with two messages each make six. The second call finds none although nothing was
    // saved in between, so it sees the context's unsaved changes.
    EXPECT_EQ(StoreContainer::clearDocumentTexts(f.container->mainContext()), 6);
    EXPECT_EQ(StoreContainer::clearDocumentTexts(f.container->mainContext()), 0);
}

TEST_F(StoreContainerTest, ClearingDocumentTextsChangesOnlyTheMessagesThatHaveOne)
{
    struct Case
    {
        const char *name;
        // No value means no text at all. An empty string is still a text: it counts as touched and
        // has to be cleared.
        std::optional<QString> docText;
        std::optional<QString> docName;
    };
    const QList<Case> cases{
        {"no document", std::nullopt, std::nullopt},
        {"a document's name without its text", std::nullopt, QStringLiteral("kept.pdf")},
        {"a document's text", QStringLiteral("the text of the document"), QStringLiteral("doc.pdf")},
        {"an empty text", QString(), QStringLiteral("empty.txt")},
        {"a long text", QString(200'000, QLatin1Char('x')), std::nullopt},
    };
    QString path;
    QHash<QUuid, int> caseOf;
    {
        auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false).container;
        path = container->path();
        auto &ctx = container->mainContext();
        auto c = Conversation::create(QStringLiteral("c"), QUuid::createUuid());
        ctx.insert(c);
        // Many long messages without a document around the few with one.
        for (int i = 0; i < 60; ++i) {
            // Of every 12 messages the first five take cases 0 to 4 and the other seven fall back
            // to case 0: i = 15 gives 3, i = 20 gives 0. Over 60 messages that is 40 without a
            // document and five of each other case.
            const int k = i % 12 < cases.size() ? i % 12 : 0;
            // The letter depends on the case, 'a' for 0 up to 'e' for 4, so a content written back
            // to the wrong message would be noticed.
            auto m = Message::create(QStringLiteral("user"), QString(3000, QLatin1Char('a' + k)), MessageStatus::Done);
            m->setDocText(cases[k].docText);
            m->setDocName(cases[k].docName);
            m->setConversation(c);
            ctx.insert(m);
            // Remembered by id, because the fetch after reopening asks for no particular order.
            caseOf.insert(m->id(), k);
        }
        ctx.save();
        // Five of each of the three cases with a text among the 60.
        EXPECT_EQ(StoreContainer::clearDocumentTexts(ctx), 3 * 5);
        // Writes the cleared texts. The scope then closes the container, so what follows is read
        // from the file.
        ctx.save();
    }

    // The store finds the messages with a text without reading every message.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT \"_pk\" FROM \"Message\" WHERE (\"docText\" IS NOT NULL)",
                                 -1, &s, nullptr),
              SQLITE_OK);
    QString plan;
    // Column 3 of EXPLAIN QUERY PLAN holds the readable description of each step, including the
    // index it uses.
    while (sqlite3_step(s) == SQLITE_ROW)
        plan += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 3)));
    // The statement has to be finalized first; sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_TRUE(plan.contains(QStringLiteral("Message_docText_present"))) << plan.toStdString();

    auto again = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false).container;
    const auto messages = again->mainContext().fetch(FetchDescriptor<Message>());
    // Clearing the texts removed no message.
    ASSERT_EQ(messages.size(), caseOf.size());
    for (const auto &m : messages) {
        const Case &c = cases[caseOf.value(m->id())];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m->docText(), std::nullopt);
        // The name stays in every case, including the one that had a name and no text to begin
        // with.
        EXPECT_EQ(m->docName(), c.docName);
        EXPECT_EQ(m->content(), QString(3000, QLatin1Char('a' + caseOf.value(m->id()))));
    }
    EXPECT_EQ(StoreContainer::clearDocumentTexts(again->mainContext()), 0);
}

TEST_F(StoreContainerTest, TheLaunchsReadsForItsFewRowsGoThroughIndexesNotEveryRow)
{
    auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false).container;
    const QString path = container->path();
    // The store file with its indexes is enough from here on; the plans are made on connections of
    // their own.
    container.reset();
    // What SQLite makes of the statement the store writes for each read.
    const auto planOf = [&](const EntityDescription &entity, const ModelPredicateNode &predicate) {
        QByteArray sql = "EXPLAIN QUERY PLAN SELECT \"_pk\" FROM " + entity.quotedName() + " WHERE ";
        SqlArgs args;
        // Appends the condition to sql and puts its values into args, which are bound below in the
        // same order.
        ModelSql::compile(predicate, entity, sql, args);
        SqlConnection db(QFile::encodeName(path), false, 1000, true);
        SqlStatementUse s(db.prepare(sql));
        s->bindAll(args);
        QString plan;
        while (s->step())
            plan += s->text(3) + QLatin1Char(' ');
        return plan;
    };
    struct Case
    {
        const char *name;
        const EntityDescription &entity;
        // Shares ownership of the node, because the predicates it is taken from are temporaries
        // that end with the table's initialisation.
        std::shared_ptr<const ModelPredicateNode> predicate;
        const char *index;
    };
    const Case cases[] = {
        {"answers with memory work pending", Message::entityDescription(),
         (Message::Key::memoryPending == true).node(), "Message_memoryPending_is_1"},
        {"questions queued while offline", Message::entityDescription(),
         (Message::Key::statusRaw == toRaw(MessageStatus::Queued)).node(), "Message_statusRaw_is_queued"},
        {"messages holding a document's text", Message::entityDescription(), Message::hasDocumentTextPredicate().node(),
         "Message_docText_present"},
        {"conversations expired unkept", Conversation::entityDescription(),
         Conversation::expiredPredicate(kNow).node(), "Conversation_saved_expiresAt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString plan = planOf(c.entity, *c.predicate);
        EXPECT_TRUE(plan.contains(QLatin1String(c.index))) << plan.toStdString();
        // Naming the index is not proof enough, since SQLite can also walk through a whole index
        // and calls that a SCAN. A lookup appears as SEARCH.
        EXPECT_FALSE(plan.contains(QLatin1String("SCAN"))) << plan.toStdString();
    }
}

TEST_F(StoreContainerTest, ErrandsAndDraftsKeepExactlyTheConversationsTheContextHolds)
{
    CleanupFixture f;
    auto &ctx = f.container->mainContext();
    // Unsaved changes count as a fetch would see them: a new conversation
    // not yet saved is kept, one deleted but not yet saved is not.
    auto fresh = Conversation::create(QStringLiteral("unsaved"), QUuid::createUuid());
    ctx.insert(fresh);
    const auto current = ctx.fetch(FetchDescriptor<Conversation>(Conversation::predicateForID(f.current)));
    ASSERT_EQ(current.size(), 1);
    // Removed in the context but not yet saved, so the row is still in the file when the pruning
    // runs.
    ctx.remove(current.first());

    ASSERT_TRUE(StoreContainer::pruneOrphanedErrandsAndDrafts(ctx));
    // The expired chat is in the set too: this function goes by which conversations exist and does
    // not look at their expiry.
    EXPECT_EQ(f.errandIds, (QSet<QUuid>{f.expired, f.savedOld, fresh->id()}));
    EXPECT_EQ(f.draftIds, (QSet<QUuid>{f.expired, f.savedOld, fresh->id()}));

    ctx.save();
    // After the save, context and file agree, and the answer must be the same as before it.
    ASSERT_TRUE(StoreContainer::pruneOrphanedErrandsAndDrafts(ctx));
    EXPECT_EQ(f.errandIds, (QSet<QUuid>{f.expired, f.savedOld, fresh->id()}));
}

namespace {
// Holds a memory run at its await until the test emits the signal. Q_OBJECT in a source file needs
// the .moc include at the end.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void open();
};
} // namespace

TEST_F(StoreContainerTest, MemoryWorkRequestsDuringARunCollapseIntoOneMore)
{
    auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    Gate gate;
    int runs = 0;
    // Counts the start of a run and then suspends, which leaves the runner busy for as long as the
    // test wants.
    StoreContainer::hooks().finishPendingMessages = [&](ModelContext &) -> QCoro::Task<void> {
        ++runs;
        co_await qCoro(&gate, &Gate::open);
    };
    auto first = StoreContainer::finishPendingMemoryWork(container);
    // The hook runs up to its first await within the call itself, so the count is already 1
    // without any event having been handled.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(StoreContainer::memoryWorkRunning());
    // Two requests during one run are remembered as a single wish for another run: not lost, and
    // not added up to two.
    auto second = StoreContainer::finishPendingMemoryWork(container);
    auto third = StoreContainer::finishPendingMemoryWork(container);
    EXPECT_EQ(runs, 1);
    // The awaited signal resumes its waiter through the event loop.
    emit gate.open();
    for (int i = 0; i < 10 && runs < 2; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2); // exactly one further run
    // The second run has begun and now waits at the gate in its turn.
    EXPECT_TRUE(StoreContainer::memoryWorkRunning());
    // No request came in during the second run, so the runner stops after it and the count stays
    // at 2.
    emit gate.open();
    for (int i = 0; i < 10 && StoreContainer::memoryWorkRunning(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(StoreContainer::memoryWorkRunning());
}

TEST_F(StoreContainerTest, FailingMemoryWorkLeavesTheRunnerFree)
{
    auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    int runs = 0;
    // The co_return further down makes this lambda a coroutine, so what it throws is kept in its
    // task and reaches whoever awaits that, not the caller of the hook.
    StoreContainer::hooks().finishPendingMessages = [&](ModelContext &) -> QCoro::Task<void> {
        ++runs;
        if (runs == 1)
            throw std::runtime_error("memory");
        if (runs == 2)
            throw 7; // not an exception class
        co_return;
    };
    // Round 1 throws an exception class, round 2 an int, and round 3 ends normally. If a failure
    // left the runner marked as busy, the next request would merely be noted and runs would fall
    // behind expectedRuns.
    for (int expectedRuns = 1; expectedRuns <= 3; ++expectedRuns) {
        auto task = StoreContainer::finishPendingMemoryWork(container);
        for (int i = 0; i < 5 && StoreContainer::memoryWorkRunning(); ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(runs, expectedRuns);
        EXPECT_FALSE(StoreContainer::memoryWorkRunning());
    }
}

// ---------------------------------------------------------------- helpers

TEST(StoreHelpersTest, GreetingFollowsTheHour)
{
    // Tests both sides of each border: morning is 5 to 11, afternoon 12 to 17, and evening runs
    // from 18 across midnight to 4.
    const QList<std::pair<int, const char *>> cases{
        {4, "Good evening"}, {5, "Good morning"}, {11, "Good morning"}, {12, "Good afternoon"},
        {17, "Good afternoon"}, {18, "Good evening"}, {23, "Good evening"}, {0, "Good evening"},
    };
    for (const auto &[hour, greeting] : cases)
        EXPECT_EQ(StoreContainer::greetingForHour(hour), QString::fromLatin1(greeting)) << hour;
    // Depends on the real clock, so nothing more than a non-empty greeting can be expected.
    EXPECT_FALSE(StoreContainer::greetingForTimeOfDay().isEmpty());
}

TEST(StoreHelpersTest, UnmatchedLineCount)
{
    struct Case
    {
        const char *name;
        QString text;
        QString other;
        // The number of lines in text that find no partner in other. Lines left over in other do
        // not count, as the case "empty text" shows.
        int expected;
    };
    // Order does not matter, but each line of other can be used once: "a, b, b" against "b, a"
    // leaves one b over. Blank lines are not counted, and trailing blanks and the kind of line
    // ending are ignored. A ticked box equals an empty one, with or without a list marker, yet
    // "-[x]" without the space is ordinary text and must match exactly. Leading indent counts as a
    // difference.
    const QList<Case> cases{
        {"checked against unchecked", QStringLiteral("- [x] milk"), QStringLiteral("- [ ] milk"), 0},
        {"repeat without partner", QStringLiteral("a\nb\nb"), QStringLiteral("b\na"), 1},
        {"line endings and trailing blanks", QStringLiteral("one  \r\n\r\ntwo\t\r\n"), QStringLiteral("one\ntwo"), 0},
        {"numbered with capital X", QStringLiteral("1)   [X]   item"), QStringLiteral("1) [ ] item"), 0},
        {"no space after dash", QStringLiteral("-[x] a"), QStringLiteral("-[ ] a"), 1},
        {"box without marker", QStringLiteral("[x] a"), QStringLiteral("[ ]    a"), 0},
        {"indent kept", QStringLiteral("  * [x] a"), QStringLiteral("* [ ] a"), 1},
        {"lone carriage returns", QStringLiteral("a\rb"), QStringLiteral("b\na"), 0},
        {"empty text", QString(), QStringLiteral("a"), 0},
        {"all new", QStringLiteral("x\ny"), QString(), 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StoreContainer::unmatchedLineCount(c.text, c.other), c.expected) << c.name;
}

}  // namespace StoreContainerTests

#include "StoreContainerTests.moc"
