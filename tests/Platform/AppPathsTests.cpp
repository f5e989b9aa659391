/*
 * Checks where the application puts its data, cache, group and temporary folders, how tightly it
 * sets their permissions, and which folders it refuses. A test sets environment variables or
 * plants entries below a temporary home, calls an AppPaths function, then inspects the disk
 * through lstatOf, so a symbolic link is seen as itself and not as its target. Ownership by
 * another user is real when the tests run as superuser and otherwise simulated through AppPaths'
 * owner lookup hook. The environment, the working directory, the creation mask and that hook
 * belong to the whole process, so the order in which they are set and put back matters.
 */
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace AppPathsTests {

namespace {

struct StatInfo
{
    // These defaults are also the answer for a path that cannot be read. A uid of 0 there looks
    // like the superuser's, so check exists before trusting the other fields.
    bool exists = false;
    bool isLink = false;
    bool isDir = false;
    mode_t mode = 0;
    uid_t uid = 0;
};

StatInfo lstatOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
    // a directory with st_mode 040700 gives 0700, which can be compared directly with the mode
    // expected.
    return {true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), st.st_mode & 07777, st.st_uid};
}

void makeFolder(const QString &path, mode_t mode)
{
    // mkpath also succeeds on a folder that is already there, so this helper both creates folders
    // and loosens existing ones. The separate chmod sets the exact mode, which the process's
    // creation mask would otherwise trim: 0777 under a mask of 022 would come out as 0755.
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Has the folder checks read `path` as another user's for as long as it
// lives. End it before the folder is removed: a folder made later may be
// given the same inode number.
class ReadAsSomeoneElses
{
public:
    explicit ReadAsSomeoneElses(const QString &path)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        // Device and inode together identify the folder whatever path it is reached by. They are
        // static because the hook is a plain function pointer with no room for an object, so one
        // instance at a time can be in force.
        s_device = st.st_dev;
        s_inode = st.st_ino;
        AppPaths::setOwnerLookupForTesting(&lookup);
    }
    ~ReadAsSomeoneElses() { AppPaths::setOwnerLookupForTesting(nullptr); }
    ReadAsSomeoneElses(const ReadAsSomeoneElses &) = delete;
    ReadAsSomeoneElses &operator=(const ReadAsSomeoneElses &) = delete;

private:
    static uid_t lookup(const struct stat &st)
    {
        // The effective user id plus one is sure to differ from our own. Anything but the chosen
        // folder keeps its real owner, so parent folders still pass the ownership check.
        return st.st_dev == s_device && st.st_ino == s_inode ? ::geteuid() + 1 : st.st_uid;
    }
    static inline dev_t s_device = 0;
    static inline ino_t s_inode = 0;
};

// Makes the folder `path` another user's: for real where this process may
// change owners (the superuser, as in CI), else as the folder checks read it
// through `standIn`, since an ordinary user cannot give a folder away.
void giveAway(const QString &path, std::optional<ReadAsSomeoneElses> &standIn)
{
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0) << path.toStdString();
        ASSERT_EQ(lstatOf(path).uid, uid_t(65534));
        return;
    }
    standIn.emplace(path);
}

class AppPathsTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against a home that
    // could not be made.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    QString root() const { return home.root(); }

    TempHome home;
};

TEST_F(AppPathsTest, OruHomeRootsEveryFolder)
{
    struct Case { const char *name; std::function<QString()> get; QString expected; };
    const Case cases[] = {
        {"applicationSupport", &AppPaths::applicationSupport, root() + "/data/O.ru"},
        {"caches", &AppPaths::caches, root() + "/cache/O.ru"},
        {"privateTemp", &AppPaths::privateTemp, root() + "/runtime/O.ru"},
        {"groupContainer", [] { return AppPaths::groupContainer("group.ai.quoril.oru"); },
         root() + "/data/O.ru-groups/group.ai.quoril.oru"},
    };
    for (const auto &c : cases) {
        const QString path = c.get();
        EXPECT_EQ(path, c.expected) << c.name;
        EXPECT_TRUE(lstatOf(path).isDir) << c.name << " folder is created";
    }
}

TEST_F(AppPathsTest, OruHomeIsReadOnEveryCall)
{
    // The first answer is taken under the fixture's home and the variable is then changed within
    // the same process. A path remembered from the first call would fail both checks below.
    const QString first = AppPaths::applicationSupport();
    QTemporaryDir other(root() + "/other-XXXXXX");
    ASSERT_TRUE(other.isValid());
    qputenv("ORU_HOME", QFile::encodeName(other.path()));
    EXPECT_EQ(AppPaths::applicationSupport(), QDir::cleanPath(other.path()) + "/data/O.ru");
    EXPECT_NE(AppPaths::applicationSupport(), first);
}

TEST_F(AppPathsTest, WithoutOruHomeFollowsTheBaseDirectorySettings)
{
    qunsetenv("ORU_HOME");
    const QString data = root() + "/xdg-data";
    const QString cache = root() + "/xdg-cache";
    const QString runtime = root() + "/xdg-runtime";
    // The runtime folder has to exist and be private before it is named in the environment, as a
    // shared one is passed over. The data and cache bases are left for AppPaths to create.
    makeFolder(runtime, 0700);
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    EXPECT_EQ(AppPaths::applicationSupport(), data + "/O.ru");
    EXPECT_EQ(AppPaths::caches(), cache + "/O.ru");
    EXPECT_EQ(AppPaths::groupContainer("group.ai.quoril.oru"), data + "/O.ru-groups/group.ai.quoril.oru");
    EXPECT_EQ(AppPaths::privateTemp(), runtime + "/O.ru");

    // With no runtime folder to use, the temporary folder moves to tmp below the caches folder.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(AppPaths::privateTemp(), cache + "/O.ru/tmp");
}

TEST_F(AppPathsTest, PrivateTempIsPrivateAndNotInTheSharedTemporaryFolder)
{
    const QString path = AppPaths::privateTemp();
    const StatInfo info = lstatOf(path);
    // Stops here if the folder is missing: the default uid of 0 would otherwise match when the
    // tests run as superuser.
    ASSERT_TRUE(info.exists);
    EXPECT_TRUE(info.isDir);
    EXPECT_FALSE(info.isLink);
    EXPECT_EQ(info.mode, mode_t(0700));
    EXPECT_EQ(info.uid, ::geteuid());
    // Wherever the checkout lives (even under /tmp), the folder is our own
    // private one below the test home, never the shared temporary folder or a
    // folder directly in it.
    EXPECT_TRUE(FileOps::isInside(root(), path)) << path.toStdString();
    // Two comparisons per shared folder: the path must not be that folder, and its parent must not
    // be either. Canonical paths are compared so that a /tmp which is itself a link still matches.
    for (const QString &shared : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        const QString canonicalShared = QFileInfo(shared).canonicalFilePath();
        EXPECT_NE(QFileInfo(path).canonicalFilePath(), canonicalShared) << path.toStdString();
        EXPECT_NE(QFileInfo(QFileInfo(path).canonicalFilePath()).path(), canonicalShared) << path.toStdString();
    }
}

TEST_F(AppPathsTest, PrivateTempNeverUsesASharedRuntimeFolder)
{
    // A runtime setting pointing at the world-writable temporary folder must
    // not place (or pre-create) our folder there.
    qunsetenv("ORU_HOME");
    qputenv("XDG_RUNTIME_DIR", "/tmp");
    // The machine may already have a /tmp/O.ru from elsewhere, so the test compares its presence
    // before and after instead of demanding that it be absent.
    const bool existedBefore = QFileInfo::exists("/tmp/O.ru");
    const QString path = AppPaths::privateTemp();
    EXPECT_EQ(path, root() + "/xdg/cache/O.ru/tmp");
    EXPECT_EQ(QFileInfo::exists("/tmp/O.ru"), existedBefore);
}

TEST_F(AppPathsTest, PrivateTempTightensALooseExistingFolder)
{
    const QString expected = root() + "/runtime/O.ru";
    makeFolder(expected, 0777);
    // Confirms the folder really starts out loose; without this the 0700 check below could pass
    // with nothing having been tightened.
    ASSERT_EQ(lstatOf(expected).mode, mode_t(0777));
    EXPECT_EQ(AppPaths::privateTemp(), expected);
    EXPECT_EQ(lstatOf(expected).mode, mode_t(0700));
}

TEST_F(AppPathsTest, PrivateTempRefusesASymlinkedOrForeignFolder)
{
    const QString outside = root() + "/elsewhere";
    makeFolder(outside, 0755);
    std::optional<ReadAsSomeoneElses> standIn;
    struct Case { const char *name; std::function<void(const QString &)> plant; };
    const Case cases[] = {
        {"symbolic link", [&](const QString &p) {
             ASSERT_TRUE(QFile::link(outside, p));
         }},
        {"plain file", [&](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
        {"other owner", [&](const QString &p) {
             makeFolder(p, 0700);
             giveAway(p, standIn);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString planted = root() + "/runtime/O.ru";
        ASSERT_TRUE(QDir().mkpath(root() + "/runtime"));
        // An ASSERT inside a lambda only returns from that lambda. This wrapper ends the test as
        // well, so privateTemp is never judged against an entry that was not planted.
        ASSERT_NO_FATAL_FAILURE(c.plant(planted));
        const StatInfo before = lstatOf(planted);
        const StatInfo outsideBefore = lstatOf(outside);

        const QString path = AppPaths::privateTemp();
        // Refusal here means falling back, not failing: the next candidate below the caches folder
        // is used, and it must be private too.
        EXPECT_EQ(path, root() + "/cache/O.ru/tmp");
        EXPECT_EQ(lstatOf(path).mode, mode_t(0700));
        const StatInfo after = lstatOf(planted);
        EXPECT_EQ(after.mode, before.mode) << "the refused entry is left alone";
        EXPECT_EQ(after.uid, before.uid);
        EXPECT_EQ(lstatOf(outside).mode, outsideBefore.mode) << "a link target is never changed";
        standIn.reset();
        ASSERT_TRUE(FileOps::removeRecursively(planted).ok);
    }
}

TEST_F(AppPathsTest, PrivateTempThrowsWhenNoCandidateIsUsable)
{
    const QString outside = root() + "/elsewhere";
    makeFolder(outside, 0755);
    ASSERT_TRUE(QDir().mkpath(root() + "/runtime"));
    ASSERT_TRUE(QFile::link(outside, root() + "/runtime/O.ru"));
    // The caches folder itself is a real one and just its tmp entry is a link, so the second
    // candidate is refused for its last component. With runtime/O.ru linked as well, no candidate
    // remains.
    ASSERT_TRUE(QDir().mkpath(root() + "/cache/O.ru"));
    ASSERT_TRUE(QFile::link(outside, root() + "/cache/O.ru/tmp"));
    try {
        AppPaths::privateTemp();
        FAIL() << "expected AppPathsError";
    } catch (const AppPathsError &error) {
        EXPECT_EQ(error.kind(), AppPathsError::Kind::NoPrivateTemp);
    }
    EXPECT_EQ(lstatOf(outside).mode, mode_t(0755));
}

TEST_F(AppPathsTest, GroupIdsCannotLeaveTheGroupsFolder)
{
    // Covers the empty id, ids made of dots, path separators, an empty part between dots, a dot at
    // either end, white space, a backslash and a letter outside ASCII, which fromUtf8 decodes from
    // its two bytes.
    const char *invalid[] = {"", ".", "..", "../x", "a/b", "/abs", "group..x", ".hidden", "trailing.",
                             "a b", "a\\b", "a\nb", "gr\xC3\xBCp"};
    for (const char *id : invalid) {
        EXPECT_FALSE(AppPaths::isValidGroupId(QString::fromUtf8(id))) << id;
        EXPECT_THROW(AppPaths::groupContainer(QString::fromUtf8(id)), AppPathsError) << id;
    }
    // Group containers live below data, so its absence shows that an id is checked before any
    // folder is made. This has to come before the valid ids, which do create it.
    EXPECT_FALSE(QFileInfo::exists(root() + "/data")) << "nothing is created for a refused id";

    for (const char *id : {"group.ai.quoril.oru", "a", "A-1.b-2"}) {
        EXPECT_TRUE(AppPaths::isValidGroupId(id)) << id;
        EXPECT_EQ(AppPaths::groupContainer(id), root() + "/data/O.ru-groups/" + id);
    }
}

TEST_F(AppPathsTest, PrivateTempFileCleansTheNameAndNeverCollides)
{
    struct Case { QString input; QString expected; };
    // Separators and control characters are dropped, not replaced: "../../etc/passwd" loses its
    // three slashes and becomes the harmless single name "....etcpasswd". A name with nothing
    // left, or with dots alone, becomes "file"; outer spaces are trimmed, and 300 characters are
    // cut to 200.
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "....etcpasswd"},
        {"..", "file"},
        {"...", "file"},
        {"", "file"},
        {"/", "file"},
        {"a\\b\nc\td\x7f", "abcd"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {QString(300, QChar('x')), QString(200, QChar('x'))},
    };
    const QString temp = AppPaths::privateTemp();
    for (const auto &c : cases) {
        const QString path = AppPaths::privateTempFile(c.input);
        EXPECT_EQ(QFileInfo(path).fileName(), c.expected) << c.input.toStdString();
        EXPECT_TRUE(FileOps::isInside(temp, path)) << path.toStdString();
        // The call hands out a path and leaves creating the file to the caller, but the folder
        // around it already exists with mode 0700.
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(lstatOf(QFileInfo(path).path()).mode, mode_t(0700));
    }
    // The file name is kept as asked, as the loop above shows, so two calls with one name must
    // differ in the folder part.
    EXPECT_NE(AppPaths::privateTempFile("same.txt"), AppPaths::privateTempFile("same.txt"));
}

TEST(AppPathsTempHome, SetsAndRestoresTheEnvironment)
{
    const QByteArray before = qgetenv("ORU_HOME");
    // Kept apart from the value because qgetenv gives an empty array both for an unset variable
    // and for one set to nothing.
    const bool wasSet = qEnvironmentVariableIsSet("ORU_HOME");
    QString root;
    {
        // The inner scope ends the home before the checks that follow, which look at what its
        // destructor restored and removed.
        TempHome home;
        root = home.root();
        EXPECT_EQ(qEnvironmentVariable("ORU_HOME"), root);
        EXPECT_TRUE(QFileInfo(root).isDir());
        EXPECT_TRUE(FileOps::isInside(root, AppPaths::applicationSupport()));
    }
    EXPECT_EQ(qEnvironmentVariableIsSet("ORU_HOME"), wasSet);
    EXPECT_EQ(qgetenv("ORU_HOME"), before);
    EXPECT_FALSE(QFileInfo::exists(root));
}

} // namespace

TEST_F(AppPathsTest, DataFoldersArePrivateWhetherNewOrAlreadyThere)
{
    struct Case
    {
        const char *name;
        std::function<QString()> folder;
        QString path;
    };
    const Case cases[] = {
        {"application support", [] { return AppPaths::applicationSupport(); }, root() + "/data/O.ru"},
        {"caches", [] { return AppPaths::caches(); }, root() + "/cache/O.ru"},
        {"group container", [] { return AppPaths::groupContainer(); }, root() + "/data/O.ru-groups/group.ai.quoril.oru"},
    };
    // A mask of 0 lets through whatever mode the code asks for, so a new folder comes out as 0700
    // only if that was requested or set explicitly. The mask is process-wide, hence the saved
    // value.
    const mode_t oldMask = ::umask(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // New: made 0700 even where the creation mask would allow more.
        EXPECT_EQ(c.folder(), c.path);
        EXPECT_EQ(lstatOf(c.path).mode, mode_t(0700));
        // Already there and open to everyone: tightened, its contents kept.
        makeFolder(c.path, 0777);
        // The file shows that the folder was tightened in place and not removed and made again.
        QFile kept(c.path + "/kept");
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.close();
        EXPECT_EQ(c.folder(), c.path);
        EXPECT_EQ(lstatOf(c.path).mode, mode_t(0700));
        EXPECT_TRUE(QFile::exists(c.path + "/kept"));
    }
    ::umask(oldMask);

    // A folder of someone else is refused, and left as it is.
    const QString support = root() + "/data/O.ru";
    // The loop left this folder at 0700. Opening it to 0755 makes any tightening before the
    // refusal visible in the last check.
    makeFolder(support, 0755);
    std::optional<ReadAsSomeoneElses> standIn;
    ASSERT_NO_FATAL_FAILURE(giveAway(support, standIn));
    try {
        AppPaths::applicationSupport();
        FAIL() << "a folder of another user was accepted";
    } catch (const AppPathsError &e) {
        // Unlike privateTemp, which moves on to another candidate, the data folder has no
        // fallback, so a foreign owner ends in an exception.
        EXPECT_EQ(e.kind(), AppPathsError::Kind::UnsafeFolder);
    }
    EXPECT_EQ(lstatOf(support).mode, mode_t(0755));
}

TEST_F(AppPathsTest, RelativeOruHomeIsRefusedAndCreatesNothing)
{
    const QString start = root() + "/start";
    makeFolder(start, 0755);
    const QString previous = QDir::currentPath();
    // A relative value would resolve against the working directory, so the test moves into an
    // empty folder where anything created by mistake would show up.
    ASSERT_TRUE(QDir::setCurrent(start));
    const std::function<QString()> folders[] = {
        [] { return AppPaths::applicationSupport(); },
        [] { return AppPaths::caches(); },
        [] { return AppPaths::privateTemp(); },
        [] { return AppPaths::groupContainer(); },
    };
    for (const char *value : {"relative/home", "./home", "home", "../home"}) {
        SCOPED_TRACE(value);
        qputenv(AppPaths::kHomeVariable, value);
        const std::optional<QString> problem = AppPaths::environmentProblem();
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->contains(QLatin1String("ORU_HOME"))) << qPrintable(*problem);
        EXPECT_TRUE(problem->contains(QLatin1String(value))) << qPrintable(*problem);
        for (const auto &folder : folders) {
            try {
                folder();
                // Records the failure without leaving the loop, so the remaining folders and
                // values are still tried.
                ADD_FAILURE() << "a folder was given under a relative ORU_HOME";
            } catch (const AppPathsError &e) {
                EXPECT_EQ(e.kind(), AppPathsError::Kind::RelativeHome);
            }
        }
    }
    EXPECT_TRUE(QDir(start).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // "../home" would land beside the start folder, not in it, so the root is searched for that
    // name as well.
    EXPECT_TRUE(QDir(root()).entryList({"home"}, QDir::AllEntries).isEmpty());
    // Goes back before the fixture removes the temporary home, which contains the current folder.
    ASSERT_TRUE(QDir::setCurrent(previous));

    qputenv(AppPaths::kHomeVariable, QFile::encodeName(root()));
    EXPECT_FALSE(AppPaths::environmentProblem().has_value());
}

}  // namespace AppPathsTests
