// The chat store's damage check when an earlier check vouches for the file:
// damage done since is still found and the store moved aside; the whole
// store is read again whenever anything may have written it since (another
// program, a run that died, a week gone by); and a launch that changes
// nothing writes nothing.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"
#include "support/ChildRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StoreDamageCheckTests {

namespace {

constexpr const char *kChildVariable = "ORU_STORE_DAMAGE_CHECK_CHILD";

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct FileStamp
{
    bool present = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp &o) const
    {
        return present == o.present && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
               && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
               && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileStamp stamp(const QString &path)
{
    struct stat st {};
    FileStamp s;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.present = true;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    return s;
}

StoreContainer::OpenedStore openStore(const QString &path, std::function<QDateTime()> clock = {})
{
    StoreContainer::OpenOptions options;
    options.storePath = path;
    options.clock = std::move(clock);
    return StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, options);
}

// A run that dies without closing the store: it opens the store at `path`,
// saves one conversation (`saves`) or only reads, and is killed.
[[noreturn]] void openThenDie(const QString &path, bool saves)
{
    auto opened = openStore(path);
    auto &context = opened.container->mainContext();
    if (saves) {
        context.insert(Conversation::create(QStringLiteral("last words"), QUuid::createUuid()));
        context.save();
    } else if (context.fetchCount(FetchDescriptor<Conversation>()) == 0) {
        // Exits normally, which the test that started it takes as a failure.
        std::fprintf(stderr, "the store had no conversation to read\n");
        std::exit(1);
    }
    ::raise(SIGKILL);
    std::abort();
}

// Runs the current test again in a child process that, asked by its
// environment, dies over the store at `path` before the test begins (see
// StoreDamageCheckTest::SetUpTestSuite).
void runChild(bool saves, const QString &path)
{
    QProcess child;
    OruTest::startThisTestAgain(child, QLatin1String(kChildVariable), QLatin1String(saves ? "save:" : "read:") + path);
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
}

class StoreDamageCheckTest : public ::testing::Test
{
public:
    // A child started by runChild dies over its parent's store here, before
    // any test of its own makes a folder it would leave behind.
    static void SetUpTestSuite()
    {
        if (const QByteArray child = qgetenv(kChildVariable); !child.isEmpty())
            openThenDie(QString::fromUtf8(child.mid(child.indexOf(':') + 1)), child.startsWith("save:"));
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("default.store"));
        fresh();
    }
    // A store of some pages, closed cleanly; the open after it is the one
    // the cases start from, so the check's note is in place.
    void fresh()
    {
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::remove(m_dir.filePath(name)));
        {
            auto opened = openStore(m_path);
            auto &context = opened.container->mainContext();
            for (int i = 0; i < 300; ++i)
                context.insert(Conversation::create(QString(50, QChar(u'a' + i % 26)), QUuid::createUuid()));
            context.save();
        }
        auto again = openStore(m_path);
        ASSERT_TRUE(again.container);
        // Without a note that vouches, every case below would be read whole
        // anyway and prove nothing.
        ASSERT_FALSE(again.container->checkedWholeForDamage());
    }
    bool checkedWholeAtOpen(std::function<QDateTime()> clock = {})
    {
        auto opened = openStore(m_path, std::move(clock));
        EXPECT_FALSE(opened.movedAside);
        return opened.container && opened.container->checkedWholeForDamage();
    }
    void overwritePages(int first, int count, char byte)
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_GT(f.size(), 4096 * (first + count + 1));
        f.seek(4096 * first);
        f.write(QByteArray(4096 * count, byte));
    }

    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_F(StoreDamageCheckTest, DamageSinceTheLastCheckIsFoundAndTheStoreMovedAside)
{
    struct Case
    {
        const char *name;
        std::function<void(StoreDamageCheckTest &)> damage;
    };
    const Case cases[] = {
        {"truncated file",
         [](StoreDamageCheckTest &t) {
             const QByteArray native = QFile::encodeName(t.m_path);
             ASSERT_EQ(::truncate(native.constData(), 4096 * 4), 0);
         }},
        {"corrupted page, its modification time put back",
         [](StoreDamageCheckTest &t) {
             const QByteArray native = QFile::encodeName(t.m_path);
             struct stat before {};
             ASSERT_EQ(::stat(native.constData(), &before), 0);
             t.overwritePages(5, 1, '\x5A');
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
         }},
        {"corrupted page after a run that died with its journal full",
         [](StoreDamageCheckTest &t) {
             ASSERT_NO_FATAL_FAILURE(runChild(true, t.m_path));
             ASSERT_GT(QFileInfo(t.m_path + QStringLiteral("-wal")).size(), 0);
             // Several pages, so that some are not given again by the journal.
             t.overwritePages(2, 4, '\x5A');
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        ASSERT_NO_FATAL_FAILURE(c.damage(*this));
        const QByteArray damaged = readFile(m_path);

        auto opened = openStore(m_path);
        ASSERT_TRUE(opened.container);
        EXPECT_TRUE(opened.movedAside);
        ASSERT_FALSE(opened.movedAsidePaths.isEmpty());
        EXPECT_EQ(readFile(opened.movedAsidePaths.first()), damaged);
        EXPECT_EQ(opened.container->mainContext().fetchCount(FetchDescriptor<Conversation>()), 0);
    }
}

TEST_F(StoreDamageCheckTest, TheWholeStoreIsReadWhenAnythingMayHaveWrittenItSinceItsLastCheck)
{
    // Read when the open asks, so that each is counted from after the case's
    // own check, however long the cases before it took.
    const auto daysFromNow = [](int days) -> std::function<QDateTime()> {
        return [days] { return QDateTime::currentDateTimeUtc().addDays(days); };
    };
    struct Case
    {
        const char *name;
        std::function<void(StoreDamageCheckTest &)> before;
        std::function<QDateTime()> clock;
        bool readWhole;
    };
    const Case cases[] = {
        {"closed cleanly, nothing since", [](StoreDamageCheckTest &) {}, {}, false},
        {"a run that only read died", [](StoreDamageCheckTest &t) { runChild(false, t.m_path); }, {}, false},
        {"six days later", [](StoreDamageCheckTest &) {}, daysFromNow(6), false},
        {"a run that saved died", [](StoreDamageCheckTest &t) { runChild(true, t.m_path); }, {}, true},
        {"another program wrote the store",
         [](StoreDamageCheckTest &t) {
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(QFile::encodeName(t.m_path).constData(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "UPDATE \"Conversation\" SET \"title\" = 'x' WHERE rowid = 1", nullptr,
                                    nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         {}, true},
        {"the file was put back by a copy",
         [](StoreDamageCheckTest &t) {
             const QString copy = t.m_path + QStringLiteral(".copy");
             ASSERT_TRUE(QFile::copy(t.m_path, copy));
             ASSERT_TRUE(QFile::remove(t.m_path));
             ASSERT_TRUE(QFile::rename(copy, t.m_path));
         },
         {}, true},
        {"a week later", [](StoreDamageCheckTest &) {}, daysFromNow(7), true},
        {"the clock was set back before the check", [](StoreDamageCheckTest &) {}, daysFromNow(-1),
         true},
        {"the check's note is gone",
         [](StoreDamageCheckTest &t) {
             for (const QString &name : QDir(t.m_dir.path()).entryList(QDir::Files)) {
                 const QString file = t.m_dir.filePath(name);
                 if (!file.startsWith(t.m_path + QLatin1Char('-')) || file.endsWith(QLatin1String("-wal"))
                     || file.endsWith(QLatin1String("-shm")))
                     continue;
                 ASSERT_TRUE(QFile::remove(file));
             }
         },
         {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        ASSERT_NO_FATAL_FAILURE(c.before(*this));
        EXPECT_EQ(checkedWholeAtOpen(c.clock), c.readWhole);
        // Whatever this open found, the next one after its clean close is
        // vouched for again.
        EXPECT_FALSE(checkedWholeAtOpen(c.clock));
    }
}

TEST_F(StoreDamageCheckTest, ALaunchThatChangesNothingWritesNothing)
{
    const auto files = [this] {
        QList<std::pair<QString, FileStamp>> out;
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            out.append({name, stamp(m_dir.filePath(name))});
        return out;
    };
    const auto before = files();
    ASSERT_FALSE(before.isEmpty());
    for (int launch = 0; launch < 3; ++launch) {
        SCOPED_TRACE(launch);
        auto opened = openStore(m_path);
        ASSERT_TRUE(opened.container);
        EXPECT_FALSE(opened.container->checkedWholeForDamage());
        EXPECT_EQ(opened.container->mainContext().fetchCount(FetchDescriptor<Conversation>()), 300);
        opened.container.reset();
        // The store file, its note and the folder hold what they held.
        EXPECT_EQ(files(), before);
    }
}

} // namespace StoreDamageCheckTests
