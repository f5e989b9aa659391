// The ignore reader on real folders: fixed names, the repository's own data,
// nested ".gitignore" files, the exclude file and the guards on what is read.
#include "oru/FolderWalk/BrainIgnoreReader.h"

#include "FolderScanTestTree.h"

#include <gtest/gtest.h>

namespace BrainIgnoreReaderTests {

namespace {

struct Question
{
    const char *path;
    bool isDirectory;
    bool ignored;
};

// The questions of one list go to the same reader, in order, so later answers may use rules it has
// already loaded. Paths are relative to the reader's root, and a failure prints the path.
void expectAnswers(BrainIgnoreReader &reader, std::initializer_list<Question> questions)
{
    for (const Question &q : questions)
        EXPECT_EQ(reader.isIgnored(QString::fromUtf8(q.path), q.isDirectory), q.ignored) << q.path;
}

} // namespace

TEST(BrainIgnoreReader, FixedNamesWithoutAnyIgnoreFile)
{
    FolderScanTestTree tree;
    BrainIgnoreReader reader(tree.root());
    // A fixed name counts at any depth and takes everything below it along: a/.git/config is
    // ignored because of its middle component. Whole components are compared, so .github is not
    // caught by .git. The root itself, the empty path, is not ignored.
    expectAnswers(reader, {
                              {"", true, false},
                              {"node_modules/x.js", false, true},
                              {"a/.git/config", false, true},
                              {"dist", true, true},
                              {"build", false, true},  // a file of that name too
                              {"src/Pods/x.h", false, true},
                              {"Build", true, false},  // names compare exactly
                              {".github/workflows/ci.yml", false, false},
                              {".env", false, false},
                              {"notes/a.md", false, false},
                          });
    EXPECT_EQ(BrainIgnoreReader::skippedNames().size(), 13);
}

TEST(BrainIgnoreReader, NestedFilesNegationAndAncestors)
{
    FolderScanTestTree tree;
    tree.file(QStringLiteral(".gitignore"), "*.log\nout/\n/top.txt\n");
    tree.file(QStringLiteral("a/.gitignore"), "!keep.log\n/b\n");
    tree.file(QStringLiteral("c/.gitignore"), "!keep.log\n");
    tree.file(QStringLiteral("out/.gitignore"), "!keep.log\n");
    BrainIgnoreReader reader(tree.root());
    // Rules apply from the root downwards and a deeper file can overrule a higher one: *.log
    // ignores a/keep.log, then !keep.log in a/.gitignore brings it back. The same line in
    // out/.gitignore has no effect, because the directory out is already ignored. A leading slash
    // anchors to the folder of the file that holds the rule, so /b in a/.gitignore takes a/b but
    // not a/c/b.
    expectAnswers(reader, {
                              {"a/keep.log", false, false},
                              {"b/keep.log", false, true},
                              {"a/other.log", false, true},
                              {"out/keep.log", false, true},   // the ignored ancestor wins
                              {"x/out/keep.log", false, true},
                              {"out", false, false},           // a file named like a directory-only rule
                              {"top.txt", false, true},
                              {"a/top.txt", false, false},     // anchored to the root's directory
                              {"a/b", false, true},            // "/b" in a/.gitignore
                              {"b", false, false},
                              {"a/c/b", false, false},
                              {"c/keep.log", false, false},
                          });
}

TEST(BrainIgnoreReader, ExcludeFileAndGitignoreOrder)
{
    FolderScanTestTree tree;
    tree.folder(QStringLiteral(".git/info"));
    tree.file(QStringLiteral(".git/info/exclude"), "*.tmp\n");
    tree.file(QStringLiteral(".gitignore"), "!x.tmp\n");
    BrainIgnoreReader reader(tree.root());
    // The exclude file ranks below .gitignore: *.tmp comes first and !x.tmp then overrules it for
    // x.tmp alone. Its rules are relative to the root, so they also reach d/y.tmp.
    expectAnswers(reader, {{"x.tmp", false, false}, {"y.tmp", false, true}, {"d/y.tmp", false, true}});

    // Negation works inside the exclude file too, without a .gitignore.
    FolderScanTestTree both;
    both.file(QStringLiteral(".git/info/exclude"), "*.tmp\n!x.tmp\n");
    BrainIgnoreReader second(both.root());
    expectAnswers(second, {{"x.tmp", false, false}, {"y.tmp", false, true}});
}

TEST(BrainIgnoreReader, GitFilePointingInsideLeavesItsDataOut)
{
    FolderScanTestTree tree;
    // The path is relative and is resolved against the folder that holds the .git file.
    tree.file(QStringLiteral(".git"), "gitdir: modules/repo\n");
    tree.file(QStringLiteral("modules/repo/HEAD"), "ref: refs/heads/main\n");
    tree.file(QStringLiteral("modules/repo/info/exclude"), "secret.md\n");
    BrainIgnoreReader reader(tree.root());
    // The data folder is ignored as a whole path, so neither its parent modules nor
    // modules/repository, which merely begins alike, is taken. The exclude file inside it still
    // supplies rules for the root.
    expectAnswers(reader, {
                              {"modules/repo", true, true},
                              {"modules/repo/objects/ab", false, true},
                              {"modules/repository", true, false},
                              {"modules", true, false},
                              {"secret.md", false, true},
                              {"notes/secret.md", false, true},
                          });
}

TEST(BrainIgnoreReader, GitDataOutsideTheRootIsNeverRead)
{
    FolderScanTestTree outside;
    outside.file(QStringLiteral("repo/info/exclude"), "*.md\n");
    FolderScanTestTree tree;
    tree.file(QStringLiteral(".git"), ("gitdir: " + outside.path(QStringLiteral("repo"))).toUtf8());
    BrainIgnoreReader reader(tree.root());
    // The exclude file outside would ignore every .md file, so this answer shows that its rule was
    // not applied.
    expectAnswers(reader, {{"a.md", false, false}});
}

TEST(BrainIgnoreReader, SizeLimitOfIgnoreFiles)
{
    // The limit is 1,048,576 bytes, inclusive. One byte more and the file gives no rules at all;
    // it is not cut to size, since the rule on its first line would survive that.
    const QByteArray rule("*.md\n");
    for (const qsizetype size : {qsizetype(1'048'576), qsizetype(1'048'577)}) {
        FolderScanTestTree tree;
        // The padding is one long second line that starts with #, a comment, so it changes the
        // size and not the rules.
        QByteArray contents = rule + QByteArray(size - rule.size(), '#');
        ASSERT_EQ(contents.size(), size);
        tree.file(QStringLiteral(".gitignore"), contents);
        BrainIgnoreReader reader(tree.root());
        EXPECT_EQ(reader.isIgnored(QStringLiteral("a.md"), false), size == 1'048'576) << size;
    }
}

TEST(BrainIgnoreReader, LinkedAndUnusualIgnoreFilesAreSkipped)
{
    FolderScanTestTree outside;
    outside.file(QStringLiteral("rules"), "*.md\n");
    FolderScanTestTree tree;
    tree.file(QStringLiteral("inside-rules"), "*.md\n");
    // A link is refused even when its target lies inside the root, so where it points does not
    // matter. The folder and the pipe are not regular files. Opening a pipe for reading would
    // normally wait for a writer, so the kind has to be checked before the file is opened.
    tree.link(QStringLiteral(".gitignore"), tree.path(QStringLiteral("inside-rules")));
    tree.link(QStringLiteral("a/.gitignore"), outside.path(QStringLiteral("rules")));
    tree.folder(QStringLiteral("b/.gitignore"));
    tree.folder(QStringLiteral("c"));
    tree.pipe(QStringLiteral("c/.gitignore"));
    BrainIgnoreReader reader(tree.root());
    expectAnswers(reader, {{"x.md", false, false}, {"a/x.md", false, false}, {"b/x.md", false, false}, {"c/x.md", false, false}});
}

TEST(BrainIgnoreReader, InvalidUtf8KeepsTheValidLines)
{
    FolderScanTestTree tree;
    // Each of the two invalid bytes is replaced by U+FFFD instead of being dropped. The line thus
    // stays a rule for a name with two replacement characters and does not turn into bad.txt, and
    // the lines around it are unharmed.
    tree.file(QStringLiteral(".gitignore"), QByteArray("*.log\nbad\xff\xfe.txt\n*.tmp\n"));
    BrainIgnoreReader reader(tree.root());
    expectAnswers(reader, {{"a.log", false, true}, {"a.tmp", false, true}, {"bad.txt", false, false}});
    EXPECT_TRUE(reader.isIgnored(QStringLiteral("bad\uFFFD\uFFFD.txt"), false));
}

TEST(BrainIgnoreReader, CaseFollowsTheFileSystem)
{
    // Test folders live on a volume that keeps case, so nothing folds here.
    FolderScanTestTree tree;
    tree.file(QStringLiteral(".gitignore"), "readme.md\n");
    EXPECT_FALSE(BrainIgnoreReader::volumeFoldsCase(tree.root()));
    BrainIgnoreReader reader(tree.root());
    expectAnswers(reader, {{"README.MD", false, false}, {"readme.md", false, true}});
    // A folder that cannot be asked is taken as exact too.
    EXPECT_FALSE(BrainIgnoreReader::volumeFoldsCase(tree.path(QStringLiteral("missing"))));
}

TEST(BrainIgnoreReader, EachFileIsReadOnce)
{
    FolderScanTestTree tree;
    tree.file(QStringLiteral("a/.gitignore"), "x\n");
    tree.file(QStringLiteral("b/.gitignore"), "y\n");
    BrainIgnoreReader reader(tree.root());
    // This first question looks for the file of the root and that of a. The next adds the one of
    // b, and the last two need nothing new.
    EXPECT_TRUE(reader.isIgnored(QStringLiteral("a/x"), false));
    EXPECT_TRUE(reader.isIgnored(QStringLiteral("b/y"), false));
    EXPECT_FALSE(reader.isIgnored(QStringLiteral("a/z"), false));
    // The rule y belongs to b/.gitignore and must not leak into its sibling a.
    EXPECT_FALSE(reader.isIgnored(QStringLiteral("a/y"), false));
    // The root's file, a's and b's; no exclude file without a repository.
    EXPECT_EQ(reader.filesLookedAt(), 3);
}

TEST(BrainIgnoreReader, DirectoryChain)
{
    // The chain runs from the outermost folder inwards and starts with the empty string, which
    // stands for the root. Empty parts add no entry, and an empty path gives the root alone.
    EXPECT_EQ(BrainIgnoreReader::directoryChain(QStringLiteral("a/b/c")),
              (QStringList{QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c")}));
    EXPECT_EQ(BrainIgnoreReader::directoryChain(QStringLiteral("a//b")),
              (QStringList{QString(), QStringLiteral("a"), QStringLiteral("a/b")}));
    EXPECT_EQ(BrainIgnoreReader::directoryChain(QString()), QStringList{QString()});
}

}  // namespace BrainIgnoreReaderTests
