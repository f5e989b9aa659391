// The git facts of a folder read from git's files: markers, ".git" files,
// HEAD contents, branch-name checks and the guards on what is read.
#include "oru/FolderWalk/BrainRepository.h"

#include "FolderScanTestTree.h"

#include <gtest/gtest.h>

namespace BrainRepositoryTests {

namespace {

// The expected results. A HEAD that holds a bare commit hash is reported as the plain word
// detached, in the same place as a branch name.
const QString kMain = QStringLiteral("main");
const QString kDetached = QStringLiteral("detached");

} // namespace

TEST(BrainRepository, MarkerKinds)
{
    FolderScanTestTree plain;
    EXPECT_FALSE(BrainRepository::marker(plain.root()));
    EXPECT_FALSE(BrainRepository::readBranch(plain.root()));

    FolderScanTestTree directory;
    directory.file(QStringLiteral(".git/HEAD"), "ref: refs/heads/main\n");
    EXPECT_EQ(BrainRepository::marker(directory.root()),
              (BrainRepository::Marker{BrainRepository::Marker::Kind::directory, directory.path(QStringLiteral(".git"))}));
    EXPECT_EQ(BrainRepository::readBranch(directory.root()), kMain);
    // These paths are relative to the root, whereas the marker above holds the full path.
    EXPECT_EQ(BrainRepository::repositoryInternalPaths(directory.root()), QStringList{QStringLiteral(".git")});

    // A ".git" that is a link to a real repository is no repository at all.
    FolderScanTestTree linked;
    // The target is a working repository, so the refusal comes from the link and not from a
    // missing target.
    linked.link(QStringLiteral(".git"), directory.path(QStringLiteral(".git")));
    EXPECT_FALSE(BrainRepository::marker(linked.root()));
    EXPECT_FALSE(BrainRepository::gitDirectory(linked.root()));
    EXPECT_FALSE(BrainRepository::readBranch(linked.root()));

    FolderScanTestTree pipe;
    // Neither a directory nor a regular file, so it is no marker.
    pipe.pipe(QStringLiteral(".git"));
    EXPECT_FALSE(BrainRepository::marker(pipe.root()));
}

TEST(BrainRepository, GitFileInsideTheFolder)
{
    FolderScanTestTree tree;
    // Spaces and tabs on both sides of the path are trimmed before it is resolved against the
    // folder.
    tree.file(QStringLiteral(".git"), "gitdir: \t modules/repo \t\n");
    tree.file(QStringLiteral("modules/repo/HEAD"), "ref: refs/heads/feature/x\r\n");
    const auto marker = BrainRepository::marker(tree.root());
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->kind, BrainRepository::Marker::Kind::gitfile);
    ASSERT_TRUE(BrainRepository::gitDirectoryInside(tree.root()));
    // The path is cleaned before comparing, so the check does not depend on how the relative part
    // was joined on.
    EXPECT_EQ(QDir::cleanPath(*BrainRepository::gitDirectoryInside(tree.root())), tree.path(QStringLiteral("modules/repo")));
    EXPECT_EQ(BrainRepository::readBranch(tree.root()), QStringLiteral("feature/x"));
    // Both the .git file and the folder it names count as the repository's own data.
    EXPECT_EQ(BrainRepository::repositoryInternalPaths(tree.root()),
              (QStringList{QStringLiteral(".git"), QStringLiteral("modules/repo")}));
}

TEST(BrainRepository, GitFilePointingOutside)
{
    FolderScanTestTree outside;
    outside.file(QStringLiteral("repo/HEAD"), "ref: refs/heads/main\n");
    FolderScanTestTree tree;
    tree.file(QStringLiteral(".git"), ("gitdir: " + outside.path(QStringLiteral("repo"))).toUtf8());
    // Finding the directory and being allowed to use it are separate steps: gitDirectory still
    // resolves the outside path, while gitDirectoryInside gives nothing. The branch is not read
    // either, although the HEAD there is valid.
    EXPECT_EQ(BrainRepository::gitDirectory(tree.root()), outside.path(QStringLiteral("repo")));
    EXPECT_FALSE(BrainRepository::gitDirectoryInside(tree.root()));
    EXPECT_FALSE(BrainRepository::readBranch(tree.root()));
    EXPECT_EQ(BrainRepository::repositoryInternalPaths(tree.root()), QStringList{QStringLiteral(".git")});

    // "../" out of the folder is outside too.
    FolderScanTestTree escaping;
    escaping.file(QStringLiteral(".git"), "gitdir: ../elsewhere\n");
    EXPECT_FALSE(BrainRepository::gitDirectoryInside(escaping.root()));
}

TEST(BrainRepository, GitFileContentsThatNameNothing)
{
    // The folder modules/repo with a good HEAD exists in each round, so what fails is the text of
    // the .git file.
    const char *contents[] = {
        "GITDIR: modules/repo\n",           // case-sensitive prefix
        "gitdir: modules/repo\nsecond\n",   // two non-empty lines
        "gitdir:   \n",                     // empty rest
        "modules/repo\n",
        "",
    };
    for (const char *text : contents) {
        FolderScanTestTree tree;
        tree.file(QStringLiteral("modules/repo/HEAD"), "ref: refs/heads/main\n");
        tree.file(QStringLiteral(".git"), text);
        EXPECT_FALSE(BrainRepository::gitDirectory(tree.root())) << text;
    }
}

TEST(BrainRepository, HeadFileGuards)
{
    // 512 bytes are read; 513 are refused; a linked HEAD is refused.
    const QByteArray line("ref: refs/heads/main");
    // The line has 20 bytes and is padded with 492 or 493 spaces. Trimming would make both read as
    // main, so the size alone decides, and a file over the limit is refused, not shortened.
    for (const qsizetype size : {qsizetype(512), qsizetype(513)}) {
        FolderScanTestTree tree;
        tree.file(QStringLiteral(".git/HEAD"), line + QByteArray(size - line.size(), ' '));
        EXPECT_EQ(BrainRepository::readBranch(tree.root()), size == 512 ? std::optional(kMain) : std::nullopt) << size;
    }
    FolderScanTestTree linked;
    linked.file(QStringLiteral("real-head"), line);
    linked.folder(QStringLiteral(".git"));
    // The target lies in the same folder and holds a valid line; the link alone is the reason for
    // the refusal.
    linked.link(QStringLiteral(".git/HEAD"), linked.path(QStringLiteral("real-head")));
    EXPECT_FALSE(BrainRepository::readBranch(linked.root()));

    FolderScanTestTree invalid;
    // Invalid UTF-8 rejects the whole text here. The ignore reader instead puts replacement
    // characters in and goes on, but a branch name must not be altered.
    invalid.file(QStringLiteral(".git/HEAD"), QByteArray("ref: refs/heads/ma\xffin\n"));
    EXPECT_FALSE(BrainRepository::readBranch(invalid.root()));

    FolderScanTestTree notInside;
    notInside.file(QStringLiteral("x"), line);
    // The second argument is the folder the file has to lie in; a path outside it gives nothing,
    // whatever the file holds.
    EXPECT_FALSE(BrainRepository::readSmallText(QStringLiteral("/etc/hostname"), notInside.root()));
    EXPECT_EQ(BrainRepository::readSmallText(notInside.path(QStringLiteral("x")), notInside.root()), QString::fromUtf8(line));
}

TEST(BrainRepository, HeadContents)
{
    const QString hex40 = QString(40, u'a');
    // The 22 digits repeated three times give 66, cut to 64, with both upper and lower case.
    const QString hex64 = QStringLiteral("0123456789ABCDEFabcdef").repeated(3).left(64);
    // One line end and outer spaces are accepted, but a second line end or more text is not. The
    // prefix is case-sensitive and must be refs/heads/, so a tag gives no branch. A hash needs
    // exactly 40 or 64 hexadecimal digits: 39 and 41 fail, and so do 40 characters that end in g.
    const struct
    {
        QString head;
        std::optional<QString> branch;
    } cases[] = {
        {QStringLiteral("ref: refs/heads/main"), kMain},
        {QStringLiteral("ref: refs/heads/main\r\n"), kMain},
        {QStringLiteral("  ref: refs/heads/main  \n"), kMain},
        {QStringLiteral("ref: refs/heads/main\n\n"), std::nullopt},
        {QStringLiteral("ref: refs/heads/main\nx"), std::nullopt},
        {QStringLiteral("ref: refs/tags/v1\n"), std::nullopt},
        {QStringLiteral("Ref: refs/heads/main\n"), std::nullopt},
        {QStringLiteral("ref: refs/heads/\n"), std::nullopt},
        {hex40 + u'\n', kDetached},
        {hex64, kDetached},
        {QString(39, u'a'), std::nullopt},
        {QString(41, u'a'), std::nullopt},
        {QString(39, u'a') + u'g', std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrainRepository::branchName(c.head), c.branch) << c.head.toStdString();
}

TEST(BrainRepository, BranchNames)
{
    // The accepted value is the trimmed name, not the input. The limit of 60 is not in bytes: 60
    // letters é take 120 bytes in UTF-8 and pass. Characters that do not show, such as U+200B, or
    // that reorder the text, such as U+202E, reject the name instead of being removed from it.
    const struct
    {
        QString name;
        std::optional<QString> accepted;
    } cases[] = {
        {QStringLiteral("main"), kMain},
        {QStringLiteral(" main \t"), kMain},
        {QStringLiteral("feature/x"), QStringLiteral("feature/x")},
        {QString(60, u'b'), QString(60, u'b')},
        {QString(61, u'b'), std::nullopt},
        {QString(60, u'\u00e9'), QString(60, u'\u00e9')},
        {QStringLiteral("topic.lock"), std::nullopt},
        {QStringLiteral("-topic"), std::nullopt},
        {QStringLiteral("a..b"), std::nullopt},
        {QStringLiteral("topic/"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("a\u0007b"), std::nullopt},  // control
        {QStringLiteral("a\u200Bb"), std::nullopt},  // format / default-ignorable
        {QStringLiteral("a\u034Fb"), std::nullopt},  // default-ignorable combining grapheme joiner
        {QStringLiteral("a\u202Eb"), std::nullopt},  // right-to-left override
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrainRepository::validBranchName(c.name), c.accepted) << c.name.toStdString();
}

TEST(BrainRepository, SingleLine)
{
    // One line end is taken off, then the outer blanks. A line feed that is still there means more
    // than one line and gives no value, so a second final one fails. Empty text is a valid line,
    // and a lone carriage return stays in it.
    EXPECT_EQ(BrainRepository::singleLine(QStringLiteral(" a \r\n")), QStringLiteral("a"));
    EXPECT_EQ(BrainRepository::singleLine(QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(BrainRepository::singleLine(QString()), QString());
    EXPECT_EQ(BrainRepository::singleLine(QStringLiteral("a\nb")), std::nullopt);
    EXPECT_EQ(BrainRepository::singleLine(QStringLiteral("a\n\n")), std::nullopt);
    EXPECT_EQ(BrainRepository::singleLine(QStringLiteral("a\rb")), QStringLiteral("a\rb"));
}

}  // namespace BrainRepositoryTests
