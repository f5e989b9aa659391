// The descriptor-relative file steps: the exclusive rename, new-file writes
// and the removals never follow a symbolic link nor replace anything.
#include "SkillLibraryTestSupport.h"

#include <cerrno>

namespace SkillFolderOpsTests {

namespace {

class SkillFolderOpsTest : public SkillFolderTest
{
protected:
    // Gives a marker when the file cannot be opened, so a missing file does not compare equal to
    // an empty one. Reading follows links, as QFile does.
    QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
};

TEST_F(SkillFolderOpsTest, ExclusiveRenameNeverReplaces)
{
    put(skills() + QStringLiteral("/.import-x/SKILL.md"), "new");
    put(skills() + QStringLiteral("/deploy/SKILL.md"), "old");
    const SkillFolderOps::Fd fd = open(skills());
    // These steps return the errno value itself, with 0 for success. After the refusal both
    // folders must be intact, which the next two checks read back.
    EXPECT_EQ(SkillFolderOps::renameExclusive(fd.get(), QStringLiteral(".import-x"), QStringLiteral("deploy")), EEXIST);
    EXPECT_EQ(contents(skills() + QStringLiteral("/deploy/SKILL.md")), QByteArray("old"));
    EXPECT_EQ(contents(skills() + QStringLiteral("/.import-x/SKILL.md")), QByteArray("new"));

    // A link standing at the target counts as taken too.
    link(QStringLiteral("/nowhere"), skills() + QStringLiteral("/dangling"));
    // The link points to nothing, so a test for existence that follows links would call the name
    // free. The rename has to judge the name itself.
    EXPECT_EQ(SkillFolderOps::renameExclusive(fd.get(), QStringLiteral(".import-x"), QStringLiteral("dangling")), EEXIST);

    // The two refused attempts left the source whole, so the same folder can still move to a free
    // name.
    EXPECT_EQ(SkillFolderOps::renameExclusive(fd.get(), QStringLiteral(".import-x"), QStringLiteral("fresh")), 0);
    EXPECT_EQ(contents(skills() + QStringLiteral("/fresh/SKILL.md")), QByteArray("new"));
    EXPECT_EQ(SkillLibrary::kind(skills() + QStringLiteral("/.import-x")), SkillLibrary::ItemKind::missing);
}

TEST_F(SkillFolderOpsTest, NewFilesNeverWriteThroughALinkOrOverAFile)
{
    const QTemporaryDir outside;
    put(outside.path() + QStringLiteral("/target"), "outside");
    put(skills() + QStringLiteral("/s/existing"), "kept");
    // The link leads to a file that exists and can be written, so a write that followed it would
    // succeed and show up in the outside file.
    link(outside.path() + QStringLiteral("/target"), skills() + QStringLiteral("/s/link"));
    const SkillFolderOps::Fd fd = open(skills() + QStringLiteral("/s"));
    // A link gives EEXIST like any taken name, which is also what POSIX prescribes for a link when
    // a file is opened with O_CREAT and O_EXCL.
    EXPECT_EQ(SkillFolderOps::writeNewFileAt(fd.get(), QStringLiteral("link"), "evil"), EEXIST);
    EXPECT_EQ(SkillFolderOps::writeNewFileAt(fd.get(), QStringLiteral("existing"), "evil"), EEXIST);
    EXPECT_EQ(contents(outside.path() + QStringLiteral("/target")), QByteArray("outside"));
    EXPECT_EQ(contents(skills() + QStringLiteral("/s/existing")), QByteArray("kept"));
    EXPECT_EQ(SkillFolderOps::writeNewFileAt(fd.get(), QStringLiteral("made"), "data"), 0);
    EXPECT_EQ(contents(skills() + QStringLiteral("/s/made")), QByteArray("data"));
    struct stat st {};
    // The expected mode is 0600 less the process umask. The umask can only be read by setting it,
    // so the lambda sets 0 and puts the old value back at once. With the usual 022 or 077 the
    // result stays 0600.
    ASSERT_EQ(::stat(QFile::encodeName(skills() + QStringLiteral("/s/made")).constData(), &st), 0);
    // A skill lives in the notes folder: private to the person.
    EXPECT_EQ(st.st_mode & 0777, 0600 & ~[] { const mode_t m = ::umask(0); ::umask(m); return m; }());

    EXPECT_EQ(SkillFolderOps::makeFolderAt(fd.get(), QStringLiteral("sub")), 0);
    // The second call succeeds as well, so a caller can ask for the same parent folder again for
    // each file that goes into it.
    EXPECT_EQ(SkillFolderOps::makeFolderAt(fd.get(), QStringLiteral("sub")), 0);
    ASSERT_EQ(::stat(QFile::encodeName(skills() + QStringLiteral("/s/sub")).constData(), &st), 0);
    // A folder also needs the execute bit, without which its owner could not enter it; hence 0700
    // where the file has 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700 & ~[] { const mode_t m = ::umask(0); ::umask(m); return m; }());
    // The folder step accepts an existing name; the O_NOFOLLOW open after it
    // is what refuses a link put in a folder's place.
    EXPECT_EQ(SkillFolderOps::makeFolderAt(fd.get(), QStringLiteral("link")), 0);
    // The function returns a descriptor, so its error is left in errno and must be read before
    // another call changes it. The link leads to a file, yet the answer is ELOOP and not ENOTDIR:
    // it is refused for being a link, whatever it points to.
    EXPECT_FALSE(SkillFolderOps::openFolderAt(fd.get(), QStringLiteral("link")).valid());
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(SkillFolderOpsTest, SkillFolderRemovalRefusesALinkAndNeverFollowsOne)
{
    const QTemporaryDir outside;
    put(outside.path() + QStringLiteral("/precious/keep.txt"), "keep");
    putSkill(QStringLiteral("deploy"));
    put(skills() + QStringLiteral("/deploy/deep/a/b.txt"), "b");
    // Links stand in three places: deep inside the skill, at its top level, and in the place of a
    // skill folder. The first two are to be unlinked along with the skill, the third refused.
    link(outside.path() + QStringLiteral("/precious"), skills() + QStringLiteral("/deploy/deep/into-outside"));
    link(outside.path() + QStringLiteral("/precious/keep.txt"), skills() + QStringLiteral("/deploy/file-link"));
    link(outside.path() + QStringLiteral("/precious"), skills() + QStringLiteral("/linked"));
    putNotes(QStringLiteral("Skills/loose"), "x");

    const SkillFolderOps::Fd fd = open(skills());
    // A link, a plain file, a bad name and a missing folder each give their own error, so a caller
    // can tell them apart. The refused items must remain.
    EXPECT_EQ(SkillFolderOps::removeSkillFolderAt(fd.get(), QStringLiteral("linked")), ELOOP);
    EXPECT_EQ(SkillLibrary::kind(skills() + QStringLiteral("/linked")), SkillLibrary::ItemKind::link);
    EXPECT_EQ(SkillFolderOps::removeSkillFolderAt(fd.get(), QStringLiteral("loose")), ENOTDIR);
    EXPECT_EQ(SkillLibrary::kind(skills() + QStringLiteral("/loose")), SkillLibrary::ItemKind::file);
    // The name ".hidden" has no slash but is refused too: this call does not take dot names, while
    // removeTreeAt below is given the dot names of staging folders.
    for (const QString &bad : {QStringLiteral(".."), QStringLiteral("../Skills"), QStringLiteral(".hidden"),
                               QStringLiteral("a/b"), QString()})
        EXPECT_EQ(SkillFolderOps::removeSkillFolderAt(fd.get(), bad), EINVAL) << bad.toStdString();

    EXPECT_EQ(SkillFolderOps::removeSkillFolderAt(fd.get(), QStringLiteral("deploy")), 0);
    EXPECT_EQ(SkillLibrary::kind(skills() + QStringLiteral("/deploy")), SkillLibrary::ItemKind::missing);
    // The removal went past two links into this folder, so the file survives only if the links
    // themselves were unlinked.
    EXPECT_EQ(contents(outside.path() + QStringLiteral("/precious/keep.txt")), QByteArray("keep"));
    // Removing a skill that is already gone reports ENOENT instead of success.
    EXPECT_EQ(SkillFolderOps::removeSkillFolderAt(fd.get(), QStringLiteral("deploy")), ENOENT);
}

TEST_F(SkillFolderOpsTest, RemovalFromTheNotesFolderRefusesALinkedSkillsFolder)
{
    const QTemporaryDir real;
    put(real.path() + QStringLiteral("/deploy/SKILL.md"), "x");
    // Here the skills folder itself is the link, and deploy inside it is an ordinary folder. A
    // check of the last name alone would pass, so the step from the notes folder to Skills has to
    // refuse links as well.
    link(real.path(), skills());
    EXPECT_EQ(SkillFolderOps::removeSkillFolder(notes(), QStringLiteral("deploy")), ELOOP);
    EXPECT_EQ(contents(real.path() + QStringLiteral("/deploy/SKILL.md")), QByteArray("x"));
}

TEST_F(SkillFolderOpsTest, StagingTreeRemovalIgnoresFailuresAndLinks)
{
    const QTemporaryDir outside;
    put(outside.path() + QStringLiteral("/keep.txt"), "keep");
    put(skills() + QStringLiteral("/.import-a/sub/x.txt"), "x");
    link(outside.path(), skills() + QStringLiteral("/.import-a/sub/out"));
    link(outside.path(), skills() + QStringLiteral("/.import-link"));
    const SkillFolderOps::Fd fd = open(skills());
    // No result is looked at: the calls cover a tree with a link inside, a name that is itself a
    // link, and a name that does not exist.
    SkillFolderOps::removeTreeAt(fd.get(), ".import-a");
    SkillFolderOps::removeTreeAt(fd.get(), ".import-link");
    SkillFolderOps::removeTreeAt(fd.get(), ".import-absent");
    EXPECT_EQ(SkillLibrary::kind(skills() + QStringLiteral("/.import-a")), SkillLibrary::ItemKind::missing);
    // Unlike removeSkillFolderAt, which refuses a link and leaves it, this call removes the link
    // itself. What it pointed to stays.
    EXPECT_EQ(SkillLibrary::kind(skills() + QStringLiteral("/.import-link")), SkillLibrary::ItemKind::missing);
    EXPECT_EQ(contents(outside.path() + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

TEST_F(SkillFolderOpsTest, EveryStepTakesOneNameNeverAPath)
{
    put(skills() + QStringLiteral("/.import-x/SKILL.md"), "new");
    // This file sits beside the skills folder, where a step that accepted ".." could reach it.
    putNotes(QStringLiteral("outside.txt"), "notes");
    const SkillFolderOps::Fd fd = open(skills());
    // The last name has a zero character in the middle. A C call would stop there and act on "a",
    // so it must be refused before it gets that far.
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escaped"),
                               QStringLiteral("a/b"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")}) {
        const std::string shown = bad.toStdString();
        EXPECT_FALSE(SkillFolderOps::openFolderAt(fd.get(), bad).valid()) << shown;
        // Read straight after the open, before the next step can set errno again.
        EXPECT_EQ(errno, EINVAL) << shown;
        EXPECT_EQ(SkillFolderOps::makeFolderAt(fd.get(), bad), EINVAL) << shown;
        EXPECT_EQ(SkillFolderOps::writeNewFileAt(fd.get(), bad, "x"), EINVAL) << shown;
        // The source name is valid and exists, so EINVAL can only be about the target name.
        EXPECT_EQ(SkillFolderOps::renameExclusive(fd.get(), QStringLiteral(".import-x"), bad), EINVAL) << shown;
        // Nothing is checked at this point. The lines after the loop show that the notes and the
        // staging folder survived, which they would not if ".." had been removed as a tree.
        SkillFolderOps::removeTreeAt(fd.get(), SkillFolderOps::nameBytes(bad));
    }
    // A folder, file or rename that accepted "../escaped" would have landed here.
    EXPECT_EQ(SkillLibrary::kind(notes() + QStringLiteral("/escaped")), SkillLibrary::ItemKind::missing);
    EXPECT_EQ(contents(notes() + QStringLiteral("/outside.txt")), QByteArray("notes"));
    EXPECT_EQ(contents(skills() + QStringLiteral("/.import-x/SKILL.md")), QByteArray("new"));
}

TEST_F(SkillFolderOpsTest, EntryReaderLimit)
{
    fill(notes() + QStringLiteral("/w"), 3);
    const SkillFolderOps::Fd fd = open(notes() + QStringLiteral("/w"));
    SkillFolderOps::Entries entries;
    int error = 0;
    // Three entries with a limit of three is not a cut: the reader has to look past the limit
    // before it can say whether more follow.
    ASSERT_TRUE(SkillFolderOps::readEntries(fd.get(), 3, nullptr, entries, error));
    EXPECT_EQ(entries.entries.size(), 3);
    EXPECT_FALSE(entries.more);
    // The same list is passed again and ends with two entries, not five, so each call replaces
    // what the last one left. The third entry shows only as the more flag.
    ASSERT_TRUE(SkillFolderOps::readEntries(fd.get(), 2, nullptr, entries, error));
    EXPECT_EQ(entries.entries.size(), 2);
    EXPECT_TRUE(entries.more);
    // The caller's descriptor is still open and readable again.
    ASSERT_TRUE(SkillFolderOps::readEntries(fd.get(), SkillFolderOps::kNoLimit, nullptr, entries, error));
    // All three come back, so each read starts at the beginning of the folder and not where the
    // last one stopped.
    EXPECT_EQ(entries.entries.size(), 3);
}

} // namespace

}  // namespace SkillFolderOpsTests
