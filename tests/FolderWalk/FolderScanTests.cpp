// The shared folder walk on real folders: what it lists, what it leaves out
// (hidden names, links, ignored folders, oversized documents), the count
// limit, repository facts, and the path checks of the brain's refreshes.
#include "oru/FolderWalk/FolderScan.h"

#include "FolderScanTestTree.h"
#include "support/FileModesBite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderScanTests {

namespace {

// Leaves the ignore root argument at its default. Tests that scan a subfolder under another
// folder's rules call linkedFolder themselves with a third argument.
FolderScan::Parameters everything(const QString &root, bool includeMedia)
{
    return FolderScan::linkedFolder(root, includeMedia);
}

// Cuts the root and the slash after it by length alone, so every path must lie below tree.root().
// With a root of 6 characters, "/tmp/t/sub/a.md" loses 7 and becomes "sub/a.md". Order is kept, so
// the callers' list comparisons check the walk order too.
QStringList relative(const FolderScanTestTree &tree, const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result.append(path.mid(tree.root().size() + 1));
    return result;
}

} // namespace

TEST(FolderScan, ExtensionSets)
{
    // The exact sizes make any added or removed extension fail here, even one that the samples
    // below don't name.
    EXPECT_EQ(FolderScan::documentExtensions().size(), 36);
    EXPECT_EQ(FolderScan::mediaExtensions().size(), 13);
    // The sets must stay disjoint, so that an extension cannot make one file both a document and a
    // recording.
    EXPECT_FALSE(FolderScan::documentExtensions().intersects(FolderScan::mediaExtensions()));
    for (const char *extension : {"md", "pdf", "docx", "swift", "css", "m", "h"})
        EXPECT_TRUE(FolderScan::documentExtensions().contains(QLatin1String(extension))) << extension;
    for (const char *extension : {"mp3", "aifc", "caf", "mov", "m4b"})
        EXPECT_TRUE(FolderScan::mediaExtensions().contains(QLatin1String(extension))) << extension;
    // "MD" is in neither set: the entries are matched as lowercase, so a caller has to fold the
    // case of a file's extension before the lookup. The scans of b.MP3 and sub/D.TXT in the next
    // test depend on that.
    for (const char *extension : {"xlsx", "odt", "mkv", "MD"})
        EXPECT_FALSE(FolderScan::documentExtensions().contains(QLatin1String(extension))
                     || FolderScan::mediaExtensions().contains(QLatin1String(extension)))
            << extension;
}

TEST(FolderScan, DocumentsMediaAndHiddenNames)
{
    FolderScanTestTree tree;
    tree.file(QStringLiteral("a.md"));
    tree.file(QStringLiteral("b.MP3"));
    tree.file(QStringLiteral("c.xlsx"));
    tree.file(QStringLiteral(".hidden.md"));
    tree.file(QStringLiteral(".notes/inside.md"));
    tree.file(QStringLiteral("noextension"));
    tree.file(QStringLiteral("sub/D.TXT"));

    const auto withMedia = FolderScan::scan(everything(tree.root(), true));
    // D.TXT is matched whatever its case but is listed with the spelling it has on disk.
    EXPECT_EQ(relative(tree, withMedia.documents), (QStringList{QStringLiteral("a.md"), QStringLiteral("sub/D.TXT")}));
    EXPECT_EQ(relative(tree, withMedia.media), QStringList{QStringLiteral("b.MP3")});
    EXPECT_FALSE(withMedia.truncated);
    EXPECT_EQ(withMedia.oversizedCount, 0);
    EXPECT_FALSE(withMedia.repository);

    const auto without = FolderScan::scan(everything(tree.root(), false));
    // Leaving media out must not move b.MP3 into the documents; that list is the same with and
    // without media.
    EXPECT_EQ(relative(tree, without.documents), (QStringList{QStringLiteral("a.md"), QStringLiteral("sub/D.TXT")}));
    EXPECT_TRUE(without.media.isEmpty());
}

TEST(FolderScan, SizeLimitAppliesToDocumentsOnly)
{
    FolderScanTestTree tree;
    // Above the document limit, so the same size can show a refused PDF and an accepted recording.
    // The files are holes, which keeps the test quick.
    const qint64 seventyMegabytes = 70'000'000;
    tree.sizedFile(QStringLiteral("big.pdf"), seventyMegabytes);
    tree.sizedFile(QStringLiteral("big.m4a"), seventyMegabytes);
    // Exactly at the limit and still listed: the limit is inclusive.
    tree.sizedFile(QStringLiteral("exact.md"), FolderScan::kBrainMaxFileSize);
    const auto result = FolderScan::scan(everything(tree.root(), true));
    EXPECT_EQ(relative(tree, result.documents), QStringList{QStringLiteral("exact.md")});
    EXPECT_EQ(relative(tree, result.media), QStringList{QStringLiteral("big.m4a")});
    // Just big.pdf counts as oversized. big.m4a has the same size, but the limit does not touch
    // media.
    EXPECT_EQ(result.oversizedCount, 1);

    // Without media the recording is not counted anywhere.
    const auto noMedia = FolderScan::scan(everything(tree.root(), false));
    EXPECT_TRUE(noMedia.media.isEmpty());
    EXPECT_EQ(noMedia.oversizedCount, 1);
}

TEST(FolderScan, CountLimitTruncatesOnlyWithAFileToSpare)
{
    // With 400 files the limit is reached and nothing is left over, so the result is complete. The
    // 401st file is what turns truncated on, while the list stays at 400.
    for (const int files : {400, 401}) {
        // A new tree for each pass keeps the first 400 files out of the second count.
        FolderScanTestTree tree;
        // Four digits with leading zeros make name order equal number order, so n/0000.md is known
        // to be the first one listed.
        for (int i = 0; i < files; ++i)
            tree.file(QStringLiteral("n/%1.md").arg(i, 4, 10, QLatin1Char('0')));
        const auto result = FolderScan::scan(FolderScan::attachedFolder(tree.root()));
        EXPECT_EQ(result.documents.size(), 400) << files;
        EXPECT_EQ(result.truncated, files == 401) << files;
        EXPECT_EQ(result.documents.first(), tree.path(QStringLiteral("n/0000.md")));
    }
}

TEST(FolderScan, AttachedFolderParameters)
{
    // No scan runs on this path; the test reads the parameter values alone.
    const auto parameters = FolderScan::attachedFolder(QStringLiteral("/x"));
    EXPECT_EQ(parameters.limit, 400);
    EXPECT_FALSE(parameters.unlimited);
    EXPECT_EQ(parameters.maxFileSize, 2'000'000);
    EXPECT_FALSE(parameters.includeMedia);
    // With no ignore root given, the field stays unset.
    EXPECT_FALSE(parameters.ignoreRoot);
    // Oversized and ignored files do not use up the count.
    FolderScanTestTree tree;
    // One byte over the limit of 2'000'000, and named to sort before b.md, so that the walk meets
    // the refused file first.
    tree.sizedFile(QStringLiteral("a-big.pdf"), 2'000'001);
    tree.file(QStringLiteral("b.md"));
    FolderScan::Parameters one = FolderScan::attachedFolder(tree.root());
    // With room for a single file, b.md would be lost if a-big.pdf had taken the place.
    one.limit = 1;
    const auto result = FolderScan::scan(one);
    EXPECT_EQ(relative(tree, result.documents), QStringList{QStringLiteral("b.md")});
    EXPECT_EQ(result.oversizedCount, 1);
    // The refused file is reported through oversizedCount and does not make the result truncated.
    EXPECT_FALSE(result.truncated);
}

TEST(FolderScan, LinksAreNeitherListedNorFollowed)
{
    // A second tree gives the links real targets that lie outside the scanned root.
    FolderScanTestTree outside;
    outside.file(QStringLiteral("notes/a.md"));
    outside.file(QStringLiteral("b.md"));
    FolderScanTestTree tree;
    tree.file(QStringLiteral("real/c.md"));
    tree.link(QStringLiteral("to-outside"), outside.path(QStringLiteral("notes")));
    // If this link were followed, c.md would be listed a second time as to-inside/c.md.
    tree.link(QStringLiteral("to-inside"), tree.path(QStringLiteral("real")));
    tree.link(QStringLiteral("file-link.md"), outside.path(QStringLiteral("b.md")));
    // symlink() does not need its target to exist, so this makes a link that leads nowhere
    // although its name ends like a document's.
    tree.link(QStringLiteral("dangling.md"), tree.path(QStringLiteral("nowhere.md")));
    const auto result = FolderScan::scan(everything(tree.root(), true));
    EXPECT_EQ(relative(tree, result.documents), QStringList{QStringLiteral("real/c.md")});

    // A changed path reached through a link is refused too.
    EXPECT_FALSE(FolderScan::entryForChangedPath(tree.path(QStringLiteral("file-link.md")), tree.root(), 100));
    // Here the link is a folder in the middle of the path and a.md itself is a regular file, so
    // checking the last name alone would not be enough.
    EXPECT_FALSE(FolderScan::entryForChangedPath(tree.path(QStringLiteral("to-outside/a.md")), tree.root(), 100));
    // Scanning a subfolder that is a link out of the linked folder gives nothing.
    const auto viaLink = FolderScan::scan(FolderScan::linkedFolder(tree.path(QStringLiteral("to-outside")), false, tree.root()));
    // to-outside resolves to a folder in the other tree, which is not below the ignore root passed
    // as the third argument.
    EXPECT_TRUE(viaLink.documents.isEmpty());
}

TEST(FolderScan, IgnoredFoldersAreCutOff)
{
    FolderScanTestTree tree;
    // The first rule has a trailing slash and matches folders only; the second matches file names
    // at any depth.
    tree.file(QStringLiteral(".gitignore"), "private/\n*.log.md\n");
    tree.file(QStringLiteral("private/a.md"));
    // No rule in this .gitignore names node_modules, so the walk must leave it out by itself.
    tree.file(QStringLiteral("node_modules/pkg/readme.md"));
    tree.file(QStringLiteral("x.log.md"));
    tree.file(QStringLiteral("keep.md"));
    const auto result = FolderScan::scan(everything(tree.root(), false));
    EXPECT_EQ(relative(tree, result.documents), QStringList{QStringLiteral("keep.md")});

    // Scanning the ignored subfolder itself gives an empty result.
    const auto inside = FolderScan::scan(FolderScan::linkedFolder(tree.path(QStringLiteral("private")), false, tree.root()));
    // Comparing with a default Result checks every compared field at once: the counts and flags
    // must be untouched as well as the lists.
    EXPECT_EQ(inside, FolderScan::Result{});
}

TEST(FolderScan, SubfolderScanUsesTheLinkedFoldersRules)
{
    FolderScanTestTree tree;
    // The leading slash ties the rule to the folder that holds the .gitignore. It can match only
    // if paths are taken from the linked folder, as "sub/drafts", and not from the scanned
    // subfolder, as "drafts".
    tree.file(QStringLiteral(".gitignore"), "/sub/drafts/\n");
    tree.file(QStringLiteral("sub/drafts/a.md"));
    tree.file(QStringLiteral("sub/final/b.md"));
    tree.file(QStringLiteral("drafts/c.md"));
    const auto withRoot = FolderScan::scan(FolderScan::linkedFolder(tree.path(QStringLiteral("sub")), false, tree.root()));
    // The scan starts in sub, yet the paths still strip cleanly against the tree's root because
    // results are full paths. drafts/c.md lies beside sub and is not visited.
    EXPECT_EQ(relative(tree, withRoot.documents), QStringList{QStringLiteral("sub/final/b.md")});
    // Without the linked folder as ignore root its rules do not apply.
    const auto alone = FolderScan::scan(FolderScan::linkedFolder(tree.path(QStringLiteral("sub")), false));
    // Both sub/drafts/a.md and sub/final/b.md appear, since the .gitignore one level up is not
    // consulted.
    EXPECT_EQ(alone.documents.size(), 2);
    // A folder outside the ignore root lists nothing.
    FolderScanTestTree other;
    other.file(QStringLiteral("d.md"));
    // The ignore root also bounds the scan: d.md is an ordinary document, but its folder is not
    // below that root.
    EXPECT_EQ(FolderScan::scan(FolderScan::linkedFolder(other.root(), false, tree.root())), FolderScan::Result{});
    // A missing folder lists nothing.
    EXPECT_EQ(FolderScan::scan(FolderScan::linkedFolder(tree.path(QStringLiteral("missing")), false)), FolderScan::Result{});
}

TEST(FolderScan, RepositoryFacts)
{
    FolderScanTestTree tree;
    // The branch is the part of HEAD after "refs/heads/", here "main".
    tree.file(QStringLiteral(".git/HEAD"), "ref: refs/heads/main\n");
    tree.file(QStringLiteral("a.md"));
    // It has a document's extension, so its absence from the list shows that .git is used for the
    // repository facts but not walked for documents.
    tree.file(QStringLiteral(".git/description.md"));
    const auto root = FolderScan::scan(everything(tree.root(), false));
    EXPECT_EQ(root.repository, BrainRepository{QStringLiteral("main")});
    EXPECT_EQ(relative(tree, root.documents), QStringList{QStringLiteral("a.md")});

    // A nested repository makes the folder a repository with no branch.
    FolderScanTestTree nested;
    // Here .git is a file that points elsewhere, as in a submodule. A file counts as a marker just
    // as a folder does.
    nested.file(QStringLiteral("vendor/lib/.git"), "gitdir: ../../.modules/lib\n");
    nested.file(QStringLiteral("a.md"));
    const auto result = FolderScan::scan(everything(nested.root(), false));
    // Asserted, because the next line dereferences the optional.
    ASSERT_TRUE(result.repository);
    // Two levels of optional are in play: a repository is present, while its branch is not known.
    EXPECT_EQ(result.repository->branch, std::nullopt);

    // An ignored folder's marker does not count.
    FolderScanTestTree ignored;
    // The same HEAD gave "main" above. Under node_modules the walk never reaches it, so the outer
    // folder stays without a repository.
    ignored.file(QStringLiteral("node_modules/x/.git/HEAD"), "ref: refs/heads/main\n");
    EXPECT_FALSE(FolderScan::scan(everything(ignored.root(), false)).repository);
}

TEST(FolderScan, RelativePaths)
{
    FolderScanTestTree tree;
    tree.file(QStringLiteral("a/b.md"));
    // "ab" starts with the text of "a". A comparison without the separating slash would wrongly
    // take it as lying inside.
    tree.folder(QStringLiteral("ab"));
    tree.link(QStringLiteral("alias"), tree.path(QStringLiteral("a")));
    const QString a = tree.path(QStringLiteral("a"));
    // An empty string means the folder itself and nullopt means outside it, so callers must keep
    // the two apart.
    EXPECT_EQ(FolderScan::relativePath(a, a), QString());
    EXPECT_EQ(FolderScan::relativePath(a + QStringLiteral("/"), a), QString());
    EXPECT_EQ(FolderScan::relativePath(tree.path(QStringLiteral("a/b.md")), a), QStringLiteral("b.md"));
    // a/x does not exist, so the dots have to be removed from the text: "a/./x/../b.md" becomes
    // "a/b.md".
    EXPECT_EQ(FolderScan::relativePath(tree.path(QStringLiteral("a/./x/../b.md")), a), QStringLiteral("b.md"));
    // A path need not exist yet; the part that is missing on disk is kept as written.
    EXPECT_EQ(FolderScan::relativePath(tree.path(QStringLiteral("a/new/not-yet.md")), a), QStringLiteral("new/not-yet.md"));
    EXPECT_EQ(FolderScan::relativePath(tree.path(QStringLiteral("ab")), a), std::nullopt);
    // Cleaning comes before the comparison. This begins with the folder's own path but ends up as
    // "ab/x", outside it.
    EXPECT_EQ(FolderScan::relativePath(tree.path(QStringLiteral("a/../ab/x")), a), std::nullopt);
    EXPECT_EQ(FolderScan::relativePath(QStringLiteral("/etc/passwd"), a), std::nullopt);
    // Links are resolved on both sides.
    EXPECT_EQ(FolderScan::relativePath(tree.path(QStringLiteral("alias/b.md")), a), QStringLiteral("b.md"));
    // The base is the link this time. It resolves to the real folder "a" before the comparison.
    EXPECT_EQ(FolderScan::relativePath(tree.path(QStringLiteral("a/b.md")), tree.path(QStringLiteral("alias"))),
              QStringLiteral("b.md"));
}

TEST(FolderScan, RelativeEventPaths)
{
    FolderScanTestTree tree;
    tree.file(QStringLiteral("real/notes/a.md"));
    tree.link(QStringLiteral("alias"), tree.path(QStringLiteral("real")));
    const QString alias = tree.path(QStringLiteral("alias"));
    // The watcher reports real paths for a folder linked under another name.
    EXPECT_EQ(FolderScan::relativeEventPath(tree.path(QStringLiteral("real/notes/a.md")), alias), QStringLiteral("notes/a.md"));
    // An event spelled through the alias gives the same answer as one with the real path, so the
    // folder has to be matched under both of its names.
    EXPECT_EQ(FolderScan::relativeEventPath(alias + QStringLiteral("/notes/a.md"), alias), QStringLiteral("notes/a.md"));
    EXPECT_EQ(FolderScan::relativeEventPath(alias, alias), QString());
    // The event path itself is only cleaned, not resolved.
    EXPECT_EQ(FolderScan::relativeEventPath(tree.path(QStringLiteral("real/notes/../notes/a.md")), alias),
              QStringLiteral("notes/a.md"));
    // "realm" merely begins with "real"; the match has to end at a slash.
    EXPECT_EQ(FolderScan::relativeEventPath(tree.path(QStringLiteral("realm/a.md")), tree.path(QStringLiteral("real"))),
              std::nullopt);
}

TEST(FolderScan, KindsOfRelativePaths)
{
    using FolderScan::NameKind;
    FolderScanTestTree tree;
    tree.file(QStringLiteral("folder/notes/a.md"));
    tree.link(QStringLiteral("linked/notes"), tree.path(QStringLiteral("folder/notes")));
    // Here notes is a file, so notes/a.md cannot exist below it and the answer is missing.
    tree.file(QStringLiteral("plain/notes"));
    // The pipe helper, unlike file and link, does not make parent folders, so this one has to come
    // first.
    tree.folder(QStringLiteral("piped/notes"));
    tree.pipe(QStringLiteral("piped/notes/a.md"));
    tree.folder(QStringLiteral("locked/notes"));
    tree.file(QStringLiteral("locked/notes/a.md"));
    // The names are followed one by one from the folder. The first link ends the search, and its
    // relative path is returned as the second member: "notes" for linked, although a.md can be
    // reached through it. Extra slashes are skipped, and a pipe counts as a file. An empty path is
    // a directory without a look at the disk, which is why even missing-folder gives directory.
    const struct
    {
        const char *folder;
        const char *path;
        FolderScan::PathKind kind;
    } cases[] = {
        {"linked", "notes/a.md", {NameKind::symbolicLink, QStringLiteral("notes")}},
        {"plain", "notes/a.md", {NameKind::missing, {}}},
        {"folder", "notes/a.md", {NameKind::file, {}}},
        {"folder", "notes", {NameKind::directory, {}}},
        {"folder", "//notes//", {NameKind::directory, {}}},
        {"piped", "notes/a.md", {NameKind::file, {}}},
        {"folder", "notes/absent.md", {NameKind::missing, {}}},
        {"folder", "", {NameKind::directory, {}}},
        {"folder", "/", {NameKind::directory, {}}},
        {"missing-folder", "", {NameKind::directory, {}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FolderScan::pathKind(QString::fromUtf8(c.path), tree.path(QString::fromUtf8(c.folder))), c.kind)
            << c.folder << " " << c.path;
    }
    // A folder that cannot be searched hides what is in it.
    const QByteArray locked = QFile::encodeName(tree.path(QStringLiteral("locked/notes")));
    // Mode 0 takes away the search permission, so a.md can no longer be looked up although it is
    // still there.
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    // The lambda limits modesBite to this one call. It returns a value, so the check inside has to
    // be EXPECT; ASSERT needs a void function.
    const auto kind = [&] {
        const OruTest::FileModesBite modesBite; // the superuser too
        EXPECT_TRUE(modesBite.ok());
        return FolderScan::pathKind(QStringLiteral("notes/a.md"), tree.path(QStringLiteral("locked")));
    }();
    ::chmod(locked.constData(), 0700);
    // The mode was set back before this check, so a failure here does not leave a locked folder in
    // the way of removing the tree. A failed lookup is reported as missing.
    EXPECT_EQ(kind.kind, NameKind::missing);
    // An empty name is missing, whereas an empty relative path given to pathKind above is a
    // directory.
    EXPECT_EQ(FolderScan::nameKind(QString()), NameKind::missing);
}

TEST(FolderScan, ChangedFiles)
{
    FolderScanTestTree tree;
    tree.file(QStringLiteral(".gitignore"), "ignored.md\n*.wav\n");
    // Ten bytes, which the limits of 10 and 9 at the end of the test rely on.
    tree.file(QStringLiteral("a.md"), "0123456789");
    tree.file(QStringLiteral("ignored.md"));
    tree.file(QStringLiteral("song.MP3"));
    tree.file(QStringLiteral("take.wav"));
    tree.file(QStringLiteral("sheet.xlsx"));
    // The folder and the pipe carry a document's extension, so the name alone must not be enough:
    // the entry has to be a regular file.
    tree.folder(QStringLiteral("dir.md"));
    tree.pipe(QStringLiteral("pipe.md"));
    tree.file(QStringLiteral(".hidden.md"));
    tree.file(QStringLiteral(".notes/x.md"));
    tree.file(QStringLiteral("sub/.cache/clip.mp3"));
    FolderScanTestTree outside;
    outside.file(QStringLiteral("b.md"));
    const QString root = tree.root();
    // The document column is the answer expected from entryForChangedPath and the media column the
    // one from entryForChangedFile. gone.md and build/x.md are never created. take.wav has a
    // recording's extension but is refused because of the ignore rule.
    const struct
    {
        QString path;
        bool document;
        bool media;
    } cases[] = {
        {tree.path(QStringLiteral("a.md")), true, false},
        {tree.path(QStringLiteral("ignored.md")), false, false},
        {tree.path(QStringLiteral("song.MP3")), false, true},
        {tree.path(QStringLiteral("take.wav")), false, false},
        {tree.path(QStringLiteral("sheet.xlsx")), false, false},
        {tree.path(QStringLiteral("dir.md")), false, false},
        {tree.path(QStringLiteral("pipe.md")), false, false},
        {tree.path(QStringLiteral("gone.md")), false, false},
        {tree.path(QStringLiteral("build/x.md")), false, false},
        {outside.path(QStringLiteral("b.md")), false, false},
        // Hidden names below the folder are left out, as the walk leaves them.
        {tree.path(QStringLiteral(".hidden.md")), false, false},
        {tree.path(QStringLiteral(".notes/x.md")), false, false},
        {tree.path(QStringLiteral("sub/.cache/clip.mp3")), false, false},
    };
    // Each path goes through both checks, so a document must also be refused as media and a
    // recording as a document. The limit of 100 is above every size used here, which leaves size
    // out of these answers.
    for (const auto &c : cases) {
        EXPECT_EQ(FolderScan::entryForChangedPath(c.path, root, 100), c.document) << c.path.toStdString();
        EXPECT_EQ(FolderScan::entryForChangedFile(c.path, root), c.media) << c.path.toStdString();
    }
    // The size limit is inclusive.
    EXPECT_TRUE(FolderScan::entryForChangedPath(tree.path(QStringLiteral("a.md")), root, 10));
    // The file has 10 bytes, one more than allowed.
    EXPECT_FALSE(FolderScan::entryForChangedPath(tree.path(QStringLiteral("a.md")), root, 9));
}

TEST(FolderScan, HiddenNamesCountOnlyBelowTheFolder)
{
    // A component is hidden when it starts with a dot. A dot inside or at the end, as in "a.b" or
    // "x.", does not count, and an empty path has no component to check.
    const struct
    {
        const char *relative;
        bool hidden;
    } cases[] = {
        {"", false}, {"a.md", false}, {"a.b/c.md", false}, {".a.md", true},
        {"x/.git/config", true}, {"x/y/.z", true}, {"x./y", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FolderScan::hasHiddenComponent(QString::fromLatin1(c.relative)), c.hidden) << c.relative;

    // A folder that is itself hidden is taken as linked: only what lies below
    // it is checked.
    FolderScanTestTree tree;
    tree.file(QStringLiteral(".vault/a.md"));
    // Relative to .vault the path is just "a.md", which has no hidden component; measured from the
    // tree's root it would be refused.
    EXPECT_TRUE(FolderScan::entryForChangedPath(tree.path(QStringLiteral(".vault/a.md")), tree.path(QStringLiteral(".vault")),
                                                100));
}

TEST(FolderScan, ReadRegularFileGuards)
{
    FolderScanTestTree tree;
    tree.file(QStringLiteral("a"), "0123456789");
    tree.link(QStringLiteral("link"), tree.path(QStringLiteral("a")));
    tree.pipe(QStringLiteral("pipe"));
    // The second argument caps the bytes returned. A longer file is cut to its first 4 bytes and
    // is not treated as an error.
    EXPECT_EQ(FolderScan::readRegularFile(tree.path(QStringLiteral("a")), 4), QByteArray("0123"));
    EXPECT_EQ(FolderScan::readRegularFile(tree.path(QStringLiteral("a")), 100), QByteArray("0123456789"));
    // The target is the file that was just read, so it is the link itself that is refused.
    EXPECT_FALSE(FolderScan::readRegularFile(tree.path(QStringLiteral("link")), 100));
    // Nobody writes to this pipe. A plain blocking open for reading would wait forever, so the
    // guard must refuse without waiting.
    EXPECT_FALSE(FolderScan::readRegularFile(tree.path(QStringLiteral("pipe")), 100));
    EXPECT_FALSE(FolderScan::readRegularFile(tree.root(), 100));
}

TEST(FolderScan, WalkOrderAndUnreadableNames)
{
    FolderScanTestTree tree;
    // Files are made out of order, so the expected list can come only from the walk's own
    // ordering.
    tree.file(QStringLiteral("d.md"));
    tree.file(QStringLiteral("b/c.md"));
    tree.file(QStringLiteral("a.md"));
    tree.file(QStringLiteral("b/a/z.md"));
    // A name that is not valid text cannot be handed on as a path; it is
    // passed over rather than listed under a mangled name.
    const QByteArray badName = QFile::encodeName(tree.root()) + "/bad\xff.md";
    // The byte 0xFF never occurs in valid UTF-8. The tree's helpers take a QString, so the file is
    // made with the system call and raw bytes.
    const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto result = FolderScan::scan(everything(tree.root(), false));
    // Names are sorted within a folder, and a folder's contents appear at the place of its name:
    // all of b comes between a.md and d.md, and b/a before b/c.md.
    EXPECT_EQ(relative(tree, result.documents),
              (QStringList{QStringLiteral("a.md"), QStringLiteral("b/a/z.md"), QStringLiteral("b/c.md"), QStringLiteral("d.md")}));
    // It is not lost without a word: the result names it for the person.
    EXPECT_EQ(result.namesNotText, QStringList{QStringLiteral("bad\\xFF.md")});
}

TEST(FolderScan, NamesNotTextAreReportedOnlyWhereTheWalkWouldHaveGone)
{
    FolderScanTestTree tree;
    tree.file(QStringLiteral(".gitignore"), "private/\n*.log.md\n");
    tree.folder(QStringLiteral("private"));
    tree.folder(QStringLiteral("sub"));
    // Takes raw bytes, which a QString path could not carry. Parent folders must already exist,
    // hence private and sub above. A failed ASSERT leaves only this lambda, and the test goes on.
    const auto make = [&](const QByteArray &relative, bool isFolder) {
        const QByteArray path = QFile::encodeName(tree.root()) + '/' + relative;
        if (isFolder) {
            ASSERT_EQ(::mkdir(path.constData(), 0700), 0) << relative.toStdString();
            return;
        }
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << relative.toStdString();
        ::close(fd);
    };
    make("doc\xFF.md", false);          // reported
    make("song\xFF.mp3", false);        // reported only when recordings are listed
    make("photo\xFF.png", false);       // never listed anyway
    make("x\xFF.log.md", false);        // ignored by the rules
    make("private/in\xFF.md", false);   // inside an ignored folder: never walked
    make("dir\xFE", true);              // a folder that cannot be entered: reported with its "/"
    make("sub/deep\xFF.txt", false);    // reported with its path
    ASSERT_EQ(::mkfifo((QFile::encodeName(tree.root()) + "/pipe\xFF.md").constData(), 0600), 0); // not a file
    // The target is relative to the folder that holds the link, so it means the tree's own sub.
    ASSERT_EQ(::symlink("sub", (QFile::encodeName(tree.root()) + "/link\xFF").constData()), 0);  // never followed

    const auto documents = FolderScan::scan(everything(tree.root(), false));
    // The reports are sorted too: dir comes before doc although it was made later.
    EXPECT_EQ(documents.namesNotText, (QStringList{QStringLiteral("dir\\xFE/"), QStringLiteral("doc\\xFF.md"),
                                                    QStringLiteral("sub/deep\\xFF.txt")}));
    const auto withMedia = FolderScan::scan(everything(tree.root(), true));
    // The media flag adds song alone, in its sorted place; photo stays out because its extension
    // is in neither set.
    EXPECT_EQ(withMedia.namesNotText, (QStringList{QStringLiteral("dir\\xFE/"), QStringLiteral("doc\\xFF.md"),
                                                    QStringLiteral("song\\xFF.mp3"), QStringLiteral("sub/deep\\xFF.txt")}));
    // Every document here has a name that is not text, so reporting a name never lists the file as
    // well.
    EXPECT_TRUE(documents.documents.isEmpty());
}

}  // namespace FolderScanTests
