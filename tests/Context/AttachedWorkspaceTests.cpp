// Reading attached files and folders for a question: sources, the folder
// limits and their warnings, unreadable files, media left out, a cancelled
// read giving nothing, and a sentence for everything left out (pipes and
// devices, the rest of a huge file, names that are not text, a folder that
// cannot be opened).
#include "oru/Context/AttachedWorkspace.h"
#include "oru/Platform/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AttachedWorkspaceTests {

namespace {

// Gives each test its own folder named "Project" inside a temporary directory that is removed with
// the fixture. The fixed name lets tests compare names and warnings word for word.
class AttachedWorkspaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        root = temp.filePath(QStringLiteral("Project"));
        ASSERT_TRUE(QDir().mkpath(root));
    }

    // Creates the folders on the way, so a relative path such as "notes/a.md" is enough. An
    // existing file is replaced, and the file is closed on return, before a test reads it. A
    // failed ASSERT here ends only this helper, not the test that called it.
    void write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Keeps the order of the documents, so comparing this list also checks the order in which the
    // files were read.
    QStringList sources(const AttachedWorkspace::ReadResult &result)
    {
        QStringList list;
        for (const auto &document : result.documents)
            list.append(document.source);
        return list;
    }

    // Mostly control characters: a text file no reader can make sense of.
    static QByteArray garbage() { return QByteArray(400, '\x01'); }

    QTemporaryDir temp;
    QString root;
};

} // namespace

// A file in a folder is named by its path relative to that folder. The two media files are passed
// over without a warning, unlike a supported file that cannot be read.
TEST_F(AttachedWorkspaceTest, FilesInsideAFolderAreNamedByTheirPathInIt)
{
    write(QStringLiteral("notes/a.md"), "# Plan\nBuy tickets.");
    write(QStringLiteral("readme.txt"), "hello");
    write(QStringLiteral("song.mp3"), "ID3 not really");
    write(QStringLiteral("movie.mp4"), "not really");
    const auto result = AttachedWorkspace::read(root, true);
    EXPECT_EQ(sources(result), (QStringList{QStringLiteral("notes/a.md"), QStringLiteral("readme.txt")}));
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(result.documents.size(), 2);
    EXPECT_EQ(result.documents.first().text, QStringLiteral("# Plan\nBuy tickets."));

    // The same folder given with a trailing slash names its files the same.
    EXPECT_EQ(sources(AttachedWorkspace::read(root + QLatin1Char('/'), true)), sources(result));
}

TEST_F(AttachedWorkspaceTest, TheFileLimitStopsAtFourHundred)
{
    // The numbers are padded to three digits, n000.md to n399.md, which makes exactly 400 files.
    for (int i = 0; i < 400; ++i)
        write(QStringLiteral("n%1.md").arg(i, 3, 10, QLatin1Char('0')), "note");
    auto result = AttachedWorkspace::read(root, true);
    EXPECT_EQ(result.documents.size(), 400);
    EXPECT_TRUE(result.warnings.isEmpty());

    // Reaching the limit is no reason to warn; only the 401st file, which is really left out,
    // brings the warning.
    write(QStringLiteral("n400.md"), "one more");
    result = AttachedWorkspace::read(root, true);
    EXPECT_EQ(result.documents.size(), 400);
    EXPECT_EQ(result.warnings, QStringList{QStringLiteral("Only the first 400 supported files were read.")});
}

TEST_F(AttachedWorkspaceTest, LargeAndUnreadableFilesAreCountedNotNamed)
{
    // The limit counts 2,000,000 bytes as 2 MB and includes the last one: exact.txt is read, while
    // the same content with one more byte is skipped.
    const QByteArray limit(2'000'000, 'a');
    write(QStringLiteral("exact.txt"), limit);
    for (const char *name : {"big1.txt", "big2.md", "big3.csv"})
        write(QLatin1String(name), limit + "a");
    write(QStringLiteral("broken1.txt"), garbage());
    write(QStringLiteral("broken2.txt"), garbage());
    const auto result = AttachedWorkspace::read(root, true);
    EXPECT_EQ(sources(result), QStringList{QStringLiteral("exact.txt")});
    ASSERT_EQ(result.documents.size(), 1);
    // The text kept from a file is shortened to kDocumentCharacters, and this brings no warning of
    // its own.
    EXPECT_EQ(result.documents.first().text.size(), AttachedWorkspace::kDocumentCharacters);
    // Files that are too large and files that cannot be read are counted apart, with the large
    // ones told first. The three large files have different extensions but share one count.
    EXPECT_EQ(result.warnings, (QStringList{QStringLiteral("3 files over 2 MB were skipped."),
                                            QStringLiteral("2 supported files could not be read.")}));
    for (const QString &warning : result.warnings)
        EXPECT_FALSE(warning.contains(QStringLiteral("broken"))) << warning.toStdString();
}

// A file attached by itself is named by its bare file name, and a failure names it too, where a
// folder read would only count it. A missing file and an unreadable one give the same sentence.
TEST_F(AttachedWorkspaceTest, ASingleFileIsReadWholeOrGivesOneWarning)
{
    write(QStringLiteral("plan.md"), "Pack the tent.");
    write(QStringLiteral("broken.txt"), garbage());
    const auto good = AttachedWorkspace::read(root + QStringLiteral("/plan.md"), false);
    EXPECT_EQ(good.documents, (QList<AttachedWorkspace::Document>{{QStringLiteral("plan.md"), QStringLiteral("Pack the tent.")}}));
    EXPECT_TRUE(good.warnings.isEmpty());

    for (const QString &name : {QStringLiteral("broken.txt"), QStringLiteral("missing.txt")}) {
        const auto bad = AttachedWorkspace::read(root + QLatin1Char('/') + name, false);
        EXPECT_TRUE(bad.documents.isEmpty());
        EXPECT_EQ(bad.warnings, QStringList{name + QStringLiteral(" could not be read.")});
    }
}

TEST_F(AttachedWorkspaceTest, ACancelledFolderReadGivesNothingAndAttachmentsKeepTheirOrder)
{
    write(QStringLiteral("a.md"), "alpha");
    write(QStringLiteral("b.md"), "beta");
    int asked = 0;
    // The callback answers false the first time and true from the second on, so the read has begun
    // when it is cancelled. The result must equal an empty one: no documents read so far and no
    // warnings.
    const auto cancelled = AttachedWorkspace::read(root, true, [&asked] { return ++asked > 1; });
    EXPECT_EQ(cancelled, AttachedWorkspace::ReadResult{});

    // The number of held accesses is compared before and after, so whatever readAttachments takes
    // it must also have released when it returns.
    const int held = Bookmark::accessesHeld();
    // The file comes before the folder that also contains it. The results keep that order, and
    // b.md is read in both places, since the attachments are handled independently.
    const auto read = AttachedWorkspace::readAttachments(
        {{QStringLiteral("b.md"), root + QStringLiteral("/b.md"), false}, {QStringLiteral("Project"), root, true}});
    EXPECT_EQ(Bookmark::accessesHeld(), held);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].name, QStringLiteral("b.md"));
    EXPECT_FALSE(read[0].isFolder);
    EXPECT_EQ(read[0].result.documents.size(), 1);
    EXPECT_EQ(read[1].name, QStringLiteral("Project"));
    EXPECT_TRUE(read[1].isFolder);
    EXPECT_EQ(sources(read[1].result), (QStringList{QStringLiteral("a.md"), QStringLiteral("b.md")}));
}

namespace {

// A name made of raw bytes inside `folder`: a file (with its text) or a folder.
void makeRaw(const QString &folder, const QByteArray &name, const QByteArray &text = "text", bool isFolder = false)
{
    // The name is joined as bytes and goes straight to the system calls, because a QString could
    // not carry a byte such as 0xFF that is not valid UTF-8 unchanged.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    // For a folder the text argument is not used.
    if (isFolder) {
        ASSERT_EQ(::mkdir(path.constData(), 0700), 0) << path.toStdString();
        return;
    }
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
    ::close(fd);
}

} // namespace

// Opening a pipe to read can wait forever for a writer, and /dev/zero never ends, so a reader that
// treated either as a normal file would hang the test instead of failing it.
TEST_F(AttachedWorkspaceTest, APipeOrADeviceIsRefusedAtOnceWithASentenceThatSaysWhy)
{
    const QString pipe = root + QStringLiteral("/inbox.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString zeros = root + QStringLiteral("/zeros.log");
    // The link has an ordinary name and a supported extension; what counts is the device it leads
    // to. The warning still uses the link's name, zeros.log.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zeros).constData()), 0);
    for (const QString &path : {pipe, zeros}) {
        const auto result = AttachedWorkspace::read(path, false);
        EXPECT_TRUE(result.documents.isEmpty());
        EXPECT_EQ(result.warnings,
                  QStringList{QFileInfo(path).fileName()
                              + QStringLiteral(" could not be read: it is not a regular file (a pipe, a device or a "
                                               "socket), so O.ru does not open it.")});
    }
}

TEST_F(AttachedWorkspaceTest, AHugeFileGivesItsStartAndSaysWhereItWasCut)
{
    // Three gigabytes that are almost all a hole: only the head is read.
    const QString path = root + QStringLiteral("/server.log");
    // Each line is 20 bytes long, so the loop stops at 3,500 lines and exactly 70,000 bytes.
    QByteArray start;
    while (start.size() < 70'000)
        start += "GET /index.html 200\n";
    write(QStringLiteral("server.log"), start);
    // Growing the file this way adds zeros without writing them, so it takes little disk space.
    // The LL suffix is needed because 3,221,225,472 does not fit in a 32-bit int.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 3LL * 1024 * 1024 * 1024), 0);
    const auto result = AttachedWorkspace::read(path, false);
    ASSERT_EQ(result.documents.size(), 1);
    // The document is the first part of the written lines, shortened to the same character limit
    // as in a folder read.
    EXPECT_EQ(result.documents.first().text, QString::fromLatin1(start.left(AttachedWorkspace::kDocumentCharacters)));
    // A file attached by itself is not skipped for being over 2 MB, as it would be in a folder; it
    // is cut at 4 MB and the warning says so.
    EXPECT_EQ(result.warnings,
              QStringList{QStringLiteral("server.log was cut at 4 MB: the rest of the file was left out.")});

    // A file read whole says nothing of the kind.
    write(QStringLiteral("small.log"), "short");
    EXPECT_TRUE(AttachedWorkspace::read(root + QStringLiteral("/small.log"), false).warnings.isEmpty());
}

TEST_F(AttachedWorkspaceTest, AFolderFileCutShortIsCounted)
{
    // Within a folder only a file that grew after the walk can pass the
    // head; a small head stands in for that here.
    DocumentText::ReadLimits limits;
    limits.headBytes = 1024;
    // With a head of 1,024 bytes the 1,500 bytes of a.txt are cut and the 5 of b.txt are not. Both
    // still give a document; a cut file is shortened, not dropped.
    write(QStringLiteral("a.txt"), QByteArray(1500, 'a'));
    write(QStringLiteral("b.txt"), "short");
    auto result = AttachedWorkspace::read(root, true, {}, limits);
    EXPECT_EQ(sources(result), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    // The size in the sentence follows the limit passed in, here 1,024 bytes told as 1 KB.
    EXPECT_EQ(result.warnings, QStringList{QStringLiteral("1 file was cut at 1 KB: the rest of it was left out.")});

    // A second file past the head changes the sentence to its plural form; b.txt is still not
    // counted.
    write(QStringLiteral("c.md"), QByteArray(3000, 'c'));
    result = AttachedWorkspace::read(root, true, {}, limits);
    EXPECT_EQ(result.warnings, QStringList{QStringLiteral("2 files were cut at 1 KB: the rest of each was left out.")});
}

TEST_F(AttachedWorkspaceTest, NamesThatAreNotTextAreToldByName)
{
    write(QStringLiteral("plain.md"), "readable");
    // This only creates the notes folder for the deeper name below; the hidden file itself gives
    // neither a document nor a warning.
    write(QStringLiteral("notes/.keep"), "");
    makeRaw(root, "caf\xE9.md");                              // a Latin-1 accent: not UTF-8
    makeRaw(root, "sub\xFE", {}, true);                        // a folder the walk cannot enter
    makeRaw(root + QStringLiteral("/notes"), "deep\xFF.txt");  // deeper down
    makeRaw(root, "pic\xFF.jpg");                              // not a type that is read anyway
    makeRaw(root, ".hid\xFF.md");                              // hidden names are never read
    ASSERT_EQ(::symlink("plain.md", (QFile::encodeName(root) + "/link\xFF.md").constData()), 0); // links neither

    const auto result = AttachedWorkspace::read(root, true);
    EXPECT_EQ(sources(result), QStringList{QStringLiteral("plain.md")});
    // Of the six odd names only three are told, namely those that would have been read otherwise.
    // Each bad byte is shown as a backslash, x and two hex digits, a nested name carries its path,
    // and a folder ends in a slash. The names come in byte order, so "caf" precedes "notes" and
    // "sub".
    EXPECT_EQ(result.warnings,
              QStringList{QStringLiteral("3 items were left out because their names are not valid UTF-8 text: "
                                         "\u201Ccaf\\xE9.md\u201D, \u201Cnotes/deep\\xFF.txt\u201D, \u201Csub\\xFE/\u201D. "
                                         "Rename them to have them read.")});
}

// One name gets a sentence in the singular without a count. The file stays in the folder for the
// second half, which adds six more.
TEST_F(AttachedWorkspaceTest, OneNameNotTextIsToldAloneAndManyAreCounted)
{
    makeRaw(root, "caf\xE9.md");
    EXPECT_EQ(AttachedWorkspace::read(root, true).warnings,
              QStringList{QStringLiteral("\u201Ccaf\\xE9.md\u201D was left out: its name is not valid UTF-8 text. "
                                         "Rename it to have it read.")});

    // Byte order: "caf" comes before "c" and a byte above 0x7F.
    for (char c = 'a'; c <= 'f'; ++c)
        makeRaw(root, QByteArray(1, c) + "\xFF.txt");
    // At most five names are written out. Seven are left out here, so the sentence shows the first
    // five and ends in "and 2 more", which stands for the ones starting with "e" and "f".
    EXPECT_EQ(AttachedWorkspace::read(root, true).warnings,
              QStringList{QStringLiteral("7 items were left out because their names are not valid UTF-8 text: "
                                         "\u201Ca\\xFF.txt\u201D, \u201Cb\\xFF.txt\u201D, \u201Ccaf\\xE9.md\u201D, "
                                         "\u201Cc\\xFF.txt\u201D, \u201Cd\\xFF.txt\u201D and 2 more. "
                                         "Rename them to have them read.")});
}

TEST_F(AttachedWorkspaceTest, AFolderThatCannotBeOpenedSaysSo)
{
    // Attached as a folder, now a file: the walk finds nothing, which must
    // not pass for an empty folder.
    write(QStringLiteral("was-a-folder"), "text");
    // The flag still says folder although the path is now a plain file, and its text must not be
    // read as a document either.
    const auto result = AttachedWorkspace::read(root + QStringLiteral("/was-a-folder"), true);
    EXPECT_TRUE(result.documents.isEmpty());
    EXPECT_EQ(result.warnings, QStringList{QStringLiteral("was-a-folder could not be read.")});
    // An empty folder is no failure.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/empty")));
    // An empty result with no warning is kept for this case, so a folder with nothing in it can be
    // told from one that failed to open.
    EXPECT_EQ(AttachedWorkspace::read(root + QStringLiteral("/empty"), true), AttachedWorkspace::ReadResult{});
}

}  // namespace AttachedWorkspaceTests
