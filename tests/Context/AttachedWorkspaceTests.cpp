// Reading attached files and folders for a question: sources, the folder
// limits and their warnings, unreadable files, media left out, and a
// cancelled read giving nothing.
#include "OruMac/Context/AttachedWorkspace.h"
#include "OruMac/Platform/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class AttachedWorkspaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        root = temp.filePath(QStringLiteral("Project"));
        ASSERT_TRUE(QDir().mkpath(root));
    }

    void write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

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
    for (int i = 0; i < 400; ++i)
        write(QStringLiteral("n%1.md").arg(i, 3, 10, QLatin1Char('0')), "note");
    auto result = AttachedWorkspace::read(root, true);
    EXPECT_EQ(result.documents.size(), 400);
    EXPECT_TRUE(result.warnings.isEmpty());

    write(QStringLiteral("n400.md"), "one more");
    result = AttachedWorkspace::read(root, true);
    EXPECT_EQ(result.documents.size(), 400);
    EXPECT_EQ(result.warnings, QStringList{QStringLiteral("Only the first 400 supported files were read.")});
}

TEST_F(AttachedWorkspaceTest, LargeAndUnreadableFilesAreCountedNotNamed)
{
    const QByteArray limit(2'000'000, 'a');
    write(QStringLiteral("exact.txt"), limit);
    for (const char *name : {"big1.txt", "big2.md", "big3.csv"})
        write(QLatin1String(name), limit + "a");
    write(QStringLiteral("broken1.txt"), garbage());
    write(QStringLiteral("broken2.txt"), garbage());
    const auto result = AttachedWorkspace::read(root, true);
    EXPECT_EQ(sources(result), QStringList{QStringLiteral("exact.txt")});
    ASSERT_EQ(result.documents.size(), 1);
    EXPECT_EQ(result.documents.first().text.size(), AttachedWorkspace::kDocumentCharacters);
    EXPECT_EQ(result.warnings, (QStringList{QStringLiteral("3 files over 2 MB were skipped."),
                                            QStringLiteral("2 supported files could not be read.")}));
    for (const QString &warning : result.warnings)
        EXPECT_FALSE(warning.contains(QStringLiteral("broken"))) << warning.toStdString();
}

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
    const auto cancelled = AttachedWorkspace::read(root, true, [&asked] { return ++asked > 1; });
    EXPECT_EQ(cancelled, AttachedWorkspace::ReadResult{});

    const int held = Bookmark::accessesHeld();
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
