// The chat store container when the store is not simply fine: only damage
// moves it aside; permission, read-only, newer-version and busy stores are
// left as they are and told to the person with their path; the open runs off
// the interface thread.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"

#include "Platform/ModelStoreTestUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <iostream>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace StoreContainerAccessTests {

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so the modes must
// allow reading whenever contents are to be compared.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Changes the store through a connection of its own, outside the container. A failed ASSERT leaves
// just this helper, and the calling test goes on.
void runSql(const QString &store, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(store).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A folder of the ordinary user with a saved chat store holding one chat.
class StoreContainerAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // QTemporaryDir makes its folder for the owner alone. Mode 0711 lets the ordinary user
        // pass through to the case folders inside without being able to list them.
        ASSERT_TRUE(setMode(m_dir.path(), 0711));
    }
    // Builds one folder per name and points m_folder and m_options at it. mkdir fails on an
    // existing folder, so the names within one test must differ. The ASSERTs return from this
    // helper and not from the test.
    void makeStore(const char *name)
    {
        m_folder = m_dir.filePath(QLatin1String(name));
        ASSERT_EQ(::mkdir(QFile::encodeName(m_folder).constData(), 0700), 0);
        // The folder has mode 0700, so it must belong to the ordinary user before the switch
        // below; otherwise the store could not be created in it.
        ASSERT_TRUE(ActAsOrdinaryUser::makeOurs(m_folder));
        m_options = {};
        m_options.storePath = m_folder + QStringLiteral("/default.store");
        // Lasts to the end of the function, so the store files are created as the ordinary user.
        // The container is declared later and is therefore destroyed first, while that user is
        // still in effect.
        ActAsOrdinaryUser user;
        auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, m_options);
        opened.container->mainContext().insert(Conversation::create(QStringLiteral("precious"), QUuid::createUuid()));
        opened.container->mainContext().save();
    }
    QString store() const { return m_options.storePath; }
    // Hidden files are included and the order is by name, so comparing two lists reveals a file
    // that was added, renamed or moved aside.
    QStringList folderEntries() const { return QDir(m_folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir m_dir;
    QString m_folder;
    StoreContainer::OpenOptions m_options;
};

} // namespace

TEST_F(StoreContainerAccessTest, StoresThatAreNotDamagedAreLeftAloneAndToldWithTheirPath)
{
    using Reason = StoreContainer::StoreUnavailableError::Reason;
    struct Case
    {
        const char *name;
        std::function<void(const QString &folder, const QString &store)> arrange;
        Reason reason;
        // What the sentence must say besides the path.
        const char *says;
        // The path the sentence must name.
        bool namesFolder;
    };
    const std::vector<Case> cases = {
        {"store file mode 0000", [](const QString &, const QString &s) { setMode(s, 0000); }, Reason::NotAllowed,
         "not allowed to read", false},
        {"written by a newer version",
         [](const QString &, const QString &s) {
             // The tests' stores carry schema version 1.0.0, so writing 2.0.0 into the row makes
             // the store look like the work of a later program.
             runSql(s, "UPDATE _meta SET value = '2.0.0' WHERE key = 'schemaVersion'");
         },
         Reason::NewerVersion, "newer version of O.ru", false},
        {"read-only folder", [](const QString &f, const QString &) { setMode(f, 0555); }, Reason::NotAllowed,
         "cannot write in the folder", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeStore(c.name);
        c.arrange(m_folder, store());
        // The snapshot comes after arrange, because the version case itself changes the store's
        // bytes. What is compared later is the effect of the failed open alone.
        const QStringList entries = folderEntries();
        const QByteArray bytes = readFile(store());
        {
            ActAsOrdinaryUser user;
            try {
                StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, m_options);
                // Does not end the test, so the modes below are still restored if a store opens
                // against expectation.
                ADD_FAILURE() << "the store opened";
            } catch (const StoreContainer::StoreUnavailableError &e) {
                EXPECT_EQ(e.reason(), c.reason) << e.what();
                EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.what();
                EXPECT_TRUE(e.message().contains(c.namesFolder ? m_folder : store())) << e.what();
                // A good store is never called damaged or unreadable.
                EXPECT_FALSE(e.message().contains(QLatin1String("damaged"))) << e.what();
                EXPECT_FALSE(e.message().contains(QLatin1String("unreadable"))) << e.what();
            }
        }
        // The modes go back before the comparison: a file of mode 0000 could not be read by its
        // owner, and a folder of mode 0555 would not let QTemporaryDir remove its files.
        setMode(m_folder, 0700);
        setMode(store(), 0600);
        EXPECT_EQ(folderEntries(), entries);
        EXPECT_EQ(readFile(store()), bytes);
    }
}

TEST_F(StoreContainerAccessTest, StoreThatCannotKeepChangesOpensReadOnlyWithANotice)
{
    struct Case
    {
        const char *name;
        // Answers false when the state cannot be set up, for instance because changing a file's
        // owner needs root.
        std::function<bool(const QString &store)> arrange;
    };
    // In both cases the ordinary user may read the file but not write it: once through its mode,
    // once through its owner.
    const std::vector<Case> cases = {
        {"store file 0444", [](const QString &s) { return setMode(s, 0444); }},
        {"store owned by someone else",
         [](const QString &s) { return setMode(s, 0644) && ActAsOrdinaryUser::giveToSomeoneElse(s); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeStore(c.name);
        if (!c.arrange(store())) {
            std::cout << "[ skipped case ] " << c.name << " needs root to arrange\n";
            // Leaves out this one case; the others still run.
            continue;
        }
        const QByteArray bytes = readFile(store());
        {
            ActAsOrdinaryUser user;
            auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, m_options);
            ASSERT_TRUE(opened.container);
            EXPECT_TRUE(opened.readOnly);
            EXPECT_FALSE(opened.movedAside);
            EXPECT_TRUE(opened.notice.contains(store())) << qPrintable(opened.notice);
            EXPECT_TRUE(opened.notice.contains(QLatin1String("lost when O.ru quits"))) << qPrintable(opened.notice);
            // The notice is also kept by StoreContainer, so the interface can ask for it later
            // without the result of the open.
            EXPECT_EQ(StoreContainer::storeNotice(), std::optional<QString>(opened.notice));
            auto &ctx = opened.container->mainContext();
            EXPECT_EQ(ctx.fetchCount(FetchDescriptor<Conversation>()), 1);
            // Inserting into the context works even here. The refusal comes at save, as a
            // ModelStoreError.
            ctx.insert(Conversation::create(QStringLiteral("not kept"), QUuid::createUuid()));
            EXPECT_THROW(ctx.save(), ModelStoreError);
        }
        // Compared after the scope has closed the container, so a write made while closing would
        // show as well.
        EXPECT_EQ(readFile(store()), bytes);
    }
}

TEST_F(StoreContainerAccessTest, DamagedStoreIsMovedAsideIntactAndAFreshOneOpens)
{
    makeStore("damaged");
    {
        auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, m_options);
        // The file has to grow past 32,768 bytes for the overwrite below, which one chat would not
        // achieve. The scope closes this container before the file is changed by hand.
        for (int i = 0; i < 300; ++i)
            opened.container->mainContext().insert(Conversation::create(QString(50, QChar(u'a' + i % 26)), QUuid::createUuid()));
        opened.container->mainContext().save();
    }
    // The table list stays readable; a page of rows further on is overwritten.
    QFile f(store());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_GT(f.size(), 4096 * 8);
    // Bytes 20,480 to 24,575 are overwritten. The size check above makes sure that they lie inside
    // the file, so the write damages existing content and does not just lengthen the file.
    f.seek(4096 * 5);
    f.write(QByteArray(4096, '\x5A'));
    f.close();
    // Taken after the damage: the file moved aside must hold exactly these bytes, with no attempt
    // at repair.
    const QByteArray damaged = readFile(store());

    auto opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, m_options);
    ASSERT_TRUE(opened.container);
    EXPECT_TRUE(opened.movedAside);
    ASSERT_FALSE(opened.movedAsidePaths.isEmpty());
    EXPECT_EQ(readFile(opened.movedAsidePaths.first()), damaged);
    // None of the 301 chats is in the fresh store; they are in the file moved aside.
    EXPECT_EQ(opened.container->mainContext().fetchCount(FetchDescriptor<Conversation>()), 0);
}

TEST_F(StoreContainerAccessTest, OpeningOffTheInterfaceThreadKeepsItResponsiveWhileALockedStoreIsRetried)
{
    makeStore("busy");
    // Another program holds the store exclusively.
    sqlite3 *holder = nullptr;
    // The update sets each title to itself, so the chats are the same after the COMMIT as before.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(store()).constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                   "UPDATE \"Conversation\" SET \"title\" = \"title\";",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    StoreContainer::OpenOptions options = m_options;
    // With 2 ms between attempts this allows at least 200 seconds of retries, far more than 20
    // timer turns need. A busy timeout of 0 makes a locked attempt fail at once instead of waiting
    // inside SQLite.
    options.attempts = 100'000;
    options.busyTimeoutMs = 0;
    // Only paces the retries on the opening thread; how long the store stays
    // locked is decided by the interface thread's turns below, not by time.
    options.waitBeforeRetry = [](int) { QThread::msleep(2); };
    StoreContainer::StoreOpening opening(StoreContainer::applicationModelTypes(), options);
    EXPECT_EQ(opening.state(), StoreContainer::StoreOpening::State::Opening);

    // Only the interface thread lets the lock go, after it has handled a number
    // of its own events while the open was being retried: if the open held
    // that thread, the store would stay locked and the open would fail.
    int turnsWhileOpening = 0;
    QTimer turn;
    turn.setInterval(1);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        // Ticks after the opening has ended are not counted, so the number stands for turns
        // handled while the store was being retried.
        if (opening.state() != StoreContainer::StoreOpening::State::Opening)
            return;
        if (++turnsWhileOpening == 20 && holder) {
            sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
            // COMMIT alone is not enough: in exclusive locking mode SQLite holds the file lock
            // until the connection closes.
            sqlite3_close(holder);
            holder = nullptr;
        }
    });
    QEventLoop loop;
    // The lock is let go by a timer that runs inside loop.exec(), so the open cannot have
    // succeeded before this connection is made.
    QObject::connect(&opening, &StoreContainer::StoreOpening::ready, &loop, &QEventLoop::quit);
    turn.start();
    loop.exec();
    turn.stop();

    EXPECT_GE(turnsWhileOpening, 20);
    ASSERT_EQ(opening.state(), StoreContainer::StoreOpening::State::Ready) << qPrintable(opening.errorMessage());
    const auto &container = opening.result().container;
    ASSERT_TRUE(container);
    // The main context now belongs to the interface thread.
    auto &ctx = container->mainContext();
    EXPECT_EQ(ctx.thread(), QThread::currentThread());
    EXPECT_EQ(ctx.fetchCount(FetchDescriptor<Conversation>()), 1);
    ctx.insert(Conversation::create(QStringLiteral("after opening"), QUuid::createUuid()));
    EXPECT_TRUE(ctx.trySave());
    if (holder)
        sqlite3_close(holder);
}

TEST_F(StoreContainerAccessTest, OpeningOffTheInterfaceThreadReportsAStoreItMustLeaveAlone)
{
    makeStore("newer");
    // A step from 1.0.0 to 1.1.0 is already enough to count as newer.
    runSql(store(), "UPDATE _meta SET value = '1.1.0' WHERE key = 'schemaVersion'");
    const QByteArray bytes = readFile(store());
    StoreContainer::StoreOpening opening(StoreContainer::applicationModelTypes(), m_options);
    QEventLoop loop;
    // The signal also ends a failed opening; without that the loop would not return here.
    QObject::connect(&opening, &StoreContainer::StoreOpening::ready, &loop, &QEventLoop::quit);
    // Nothing holds this store, so the opening may already be over. Entering the loop then could
    // mean waiting for a signal that has passed.
    if (opening.state() == StoreContainer::StoreOpening::State::Opening)
        loop.exec();
    EXPECT_EQ(opening.state(), StoreContainer::StoreOpening::State::Failed);
    EXPECT_EQ(opening.errorReason(), StoreContainer::StoreUnavailableError::Reason::NewerVersion);
    EXPECT_TRUE(opening.errorMessage().contains(store())) << qPrintable(opening.errorMessage());
    EXPECT_FALSE(opening.result().container);
    EXPECT_EQ(readFile(store()), bytes);
}

}  // namespace StoreContainerAccessTests
