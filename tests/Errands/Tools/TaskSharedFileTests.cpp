// Private copies of delivered files (for a share or a preview) and the one
// file type a share offers for a MIME type.
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/Errands/Tools/Deliver/TaskSharedFile.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace TaskSharedFileTests {

namespace {

struct stat statOf(const QString &path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// A share copy is a file of its own in a private folder: never a hard link
// to the delivered file (which would hand the file itself out), and never
// readable by another user on the way to it.
TEST(TaskSharedFileTest, SharesAreRealCopiesInPrivateFolders)
{
    TempHome home;
    const QString source = home.root() + QStringLiteral("/Tasks/E1/deliveries/1-report.pdf");
    put(source, "the report");
    // A base folder that starts out open to everyone is tightened.
    const QString exports = home.root() + QStringLiteral("/exports");
    ASSERT_TRUE(QDir().mkpath(exports));
    ASSERT_EQ(::chmod(QFile::encodeName(exports).constData(), 0755), 0);
    const QString base = exports + QStringLiteral("/E1");

    const QString one = TaskSharedFile::linkOrCopy(source, QStringLiteral("Q3: report.pdf"), base);
    const QString two = TaskSharedFile::linkOrCopy(source, QStringLiteral("Q3: report.pdf"), base);

    EXPECT_NE(QFileInfo(one).path(), QFileInfo(two).path()) << "every share gets a fresh folder";
    for (const QString &copy : {one, two}) {
        const QString folder = QFileInfo(copy).path();
        EXPECT_EQ(QFileInfo(folder).path(), base);
        EXPECT_FALSE(QUuid::fromString(QFileInfo(folder).fileName()).isNull()) << folder.toStdString();
        EXPECT_EQ(QFileInfo(folder).fileName(), QFileInfo(folder).fileName().toUpper());
        EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("Q3_ report.pdf"));
        EXPECT_EQ(contents(copy), "the report");
        const struct stat file = statOf(copy);
        EXPECT_NE(file.st_ino, statOf(source).st_ino) << "a copy, not a link";
        EXPECT_EQ(file.st_nlink, 1u);
        EXPECT_EQ(file.st_mode & 0077, 0u) << "only this user reads the copy";
        for (const QString &private_ : {exports, base, folder})
            EXPECT_EQ(statOf(private_).st_mode & 0777, 0700u) << private_.toStdString();
    }
    EXPECT_EQ(statOf(source).st_nlink, 1u) << "the delivered file gained no second name";

    // Writing to a copy leaves the delivered file as it was.
    put(one, "changed");
    EXPECT_EQ(contents(source), "the report");
}

TEST(TaskSharedFileTest, RefusesWhatIsNoRegularFile)
{
    TempHome home;
    const QString deliveries = home.root() + QStringLiteral("/Tasks/E1/deliveries");
    put(home.root() + QStringLiteral("/secret.txt"), "secret");
    ASSERT_TRUE(QDir().mkpath(deliveries + QStringLiteral("/folder")));
    ASSERT_TRUE(QFile::link(home.root() + QStringLiteral("/secret.txt"), deliveries + QStringLiteral("/link.txt")));
    const QString base = home.root() + QStringLiteral("/exports/E1");
    for (const char *name : {"gone.txt", "folder", "link.txt"}) {
        try {
            TaskSharedFile::linkOrCopy(deliveries + u'/' + QLatin1String(name), QStringLiteral("x"), base);
            ADD_FAILURE() << name << " was copied";
        } catch (const TaskWorkspaceError &) {
        }
    }
    // Nothing was made for a refused source.
    EXPECT_TRUE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(TaskSharedFileTest, OffersOneFileTypePerMimeType)
{
    const struct
    {
        const char *mime;
        const char *offered;
    } cases[] = {
        {"application/pdf", "application/pdf"},
        {"APPLICATION/PDF", "application/pdf"},
        {"image/png", "image/png"},
        {"image/jpeg", "image/jpeg"},
        {"image/heic", "image/heic"},
        {"video/mp4", "video/mp4"},
        {"video/quicktime", "video/quicktime"},
        {"audio/mpeg", "audio/mpeg"},
        {"audio/mp4", "audio/mp4"},
        {"text/vcard", "text/vcard"},
        {"text/x-vcard", "text/vcard"},
        {"text/plain", "application/octet-stream"},
        {"image/gif", "application/octet-stream"},
        {"application/zip", "application/octet-stream"},
        {"not a type", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskSharedFile::contentType(QString::fromLatin1(c.mime)), QString::fromLatin1(c.offered)) << c.mime;
}

} // namespace

}  // namespace TaskSharedFileTests
