// Reading one skill and one file of it: the byte budgets, the path rules and
// the refusal of every link below "Skills".
#include "SkillLibraryTestSupport.h"

#include "oru/Memory/Store/MemoryStoreError.h"
#include "support/FileModesBite.h"

namespace SkillLibraryReadTests {

namespace {

using Refusal = SkillLibrary::Refusal;
using Case = Refusal::Case;

// Lays out a small tree in a temporary notes folder, reads it back through the library and
// compares either the result or the refusal thrown. The layout helpers and library() work on the
// same folder, so a test builds its tree first and then reads. Calls that should throw go through
// refusalOf, which turns the exception into a value that can be compared by kind and content. Two
// outcomes are kept apart throughout: a skill that does not count as one is reported as absent,
// while a failure to read is thrown. The last test needs no folder and checks the refusals alone.
class SkillLibraryRead : public SkillFolderTest
{
};

TEST_F(SkillLibraryRead, ReadsASkillWithItsFileDate)
{
    // The folder name and the front matter name differ here, so the check on the name shows it
    // comes from the file and not from the folder.
    putSkill(QStringLiteral("deploy"), QStringLiteral("Deploy"));
    // The date is set after the file is written, because writing would replace it with the current
    // time.
    touch(skills() + QStringLiteral("/deploy/SKILL.md"), 1700000000);
    const auto skill = library().readSkill(QStringLiteral("deploy"));
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->name, QStringLiteral("Deploy"));
    // This value comes from the "try" line that skillText puts into each skill file.
    EXPECT_EQ(skill->tryAsk, QStringLiteral("Show me"));
    EXPECT_EQ(skill->modified, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
}

TEST_F(SkillLibraryRead, SkillFileIsHandedOutWithoutItsExampleAsk)
{
    putSkill(QStringLiteral("deploy"));
    putNotes(QStringLiteral("Skills/deploy/scripts/run.sh"), "echo hi\n");
    const SkillLibrary lib = library();
    // The file on disk also has the line "try: Show me" before the closing dashes. Only that line
    // is taken out; the rest comes back unchanged.
    EXPECT_EQ(lib.readFile(QStringLiteral("deploy")),
              QStringLiteral("---\nname: deploy\ndescription: Does deploy\n---\nThe steps.\n"));
    EXPECT_EQ(lib.readFile(QStringLiteral("deploy"), QStringLiteral("SKILL.md")), lib.readFile(QStringLiteral("deploy")));
    // The doubled slash is harmless: the path reads the same file as "scripts/run.sh".
    EXPECT_EQ(lib.readFile(QStringLiteral("deploy"), QStringLiteral("scripts//run.sh")), QStringLiteral("echo hi\n"));
}

TEST_F(SkillLibraryRead, PathRules)
{
    // Splitting at slashes gives "a", "", "b" and "". The empty parts are dropped, which leaves
    // two components.
    EXPECT_EQ(SkillLibrary::pathComponents(QStringLiteral("a//b/")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // One bad part refuses the whole path. The list covers absolute and home paths, a backslash,
    // paths with no component at all, and "." or ".." at the start, in the middle or at the end.
    // "a/../b" is refused although it would stay inside the folder.
    for (const QString &bad : {QStringLiteral("/etc/passwd"), QStringLiteral("~/x"), QStringLiteral("a\\b"), QString(),
                               QStringLiteral("//"), QStringLiteral("../x"), QStringLiteral("a/../b"),
                               QStringLiteral("./SKILL.md"), QStringLiteral("a/.")}) {
        const auto refusal = refusalOf([&] { SkillLibrary::pathComponents(bad); });
        ASSERT_TRUE(refusal);
        // The refusal carries the path exactly as it was asked for, not a tidied form.
        EXPECT_EQ(*refusal, Refusal::badPath(bad));
    }
    // System calls take a name as a C string, which ends at the first null character, so "a\0b"
    // would be opened as "a".
    EXPECT_FALSE(SkillLibrary::isPlainComponent(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    // A leading dot alone does not make a name bad. Hidden files are left out of walks, but that
    // is a separate rule.
    EXPECT_TRUE(SkillLibrary::isPlainComponent(QStringLiteral(".hidden")));
}

TEST_F(SkillLibraryRead, FileRefusals)
{
    putSkill(QStringLiteral("deploy"));
    const QString folder = skills() + QStringLiteral("/deploy");
    const QTemporaryDir outside;
    put(outside.path() + QStringLiteral("/secret.txt"), "outside\n");
    // Two ways out of the skill folder: a linked folder in the middle of a path and a linked file
    // at its end. Both targets exist, so a refusal cannot come from a missing file.
    link(outside.path(), folder + QStringLiteral("/linked"));
    link(outside.path() + QStringLiteral("/secret.txt"), folder + QStringLiteral("/secret.txt"));
    pipe(folder + QStringLiteral("/pipe"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    // The budget for one file is 1,000,000 bytes, inclusive. This file sits on it and the next one
    // is a single byte over.
    put(folder + QStringLiteral("/exact.bin"), QByteArray(1000000, 'a'));
    put(folder + QStringLiteral("/over.bin"), QByteArray(1000001, 'a'));
    // The length is given because the data holds a zero byte, where a plain C string would end.
    // The byte 0xff cannot occur in UTF-8, so this is not text.
    put(folder + QStringLiteral("/binary.bin"), QByteArray("\xff\xfe\x00x", 4));

    // Within this test the struct hides the alias of the same name declared at the top.
    struct Case
    {
        QString path;
        Refusal expected;
    };
    // Links and ".." count as bad paths, while a folder asked for as a file counts as missing,
    // just like an absent name or an absent parent. The last path would lead back to a real
    // SKILL.md, so it is turned down for its form and not for where it ends.
    const Case cases[] = {
        {QStringLiteral("linked/secret.txt"), Refusal::badPath(QStringLiteral("linked/secret.txt"))},
        {QStringLiteral("secret.txt"), Refusal::badPath(QStringLiteral("secret.txt"))},
        {QStringLiteral("sub"), Refusal::missing(QStringLiteral("sub"))},
        {QStringLiteral("absent.txt"), Refusal::missing(QStringLiteral("absent.txt"))},
        {QStringLiteral("sub/absent/x"), Refusal::missing(QStringLiteral("sub/absent/x"))},
        {QStringLiteral("over.bin"), Refusal::tooLarge(QStringLiteral("over.bin"))},
        {QStringLiteral("binary.bin"), Refusal::notText(QStringLiteral("binary.bin"))},
        {QStringLiteral("../deploy/SKILL.md"), Refusal::badPath(QStringLiteral("../deploy/SKILL.md"))},
    };
    const SkillLibrary lib = library();
    for (const Case &c : cases) {
        const auto refusal = refusalOf([&] { lib.readFile(QStringLiteral("deploy"), c.path); });
        ASSERT_TRUE(refusal) << c.path.toStdString();
        EXPECT_EQ(*refusal, c.expected) << c.path.toStdString();
    }
    // The content is plain ASCII, so 1,000,000 bytes become the same number of characters.
    EXPECT_EQ(lib.readFile(QStringLiteral("deploy"), QStringLiteral("exact.bin")).size(), 1000000);

    // A named pipe is never opened for reading: the notes store's coordinated
    // read turns it away before the read, and the pinned read alone calls it
    // missing rather than wait on it.
    try {
        // This call throws the store's own error type, not a Refusal, so refusalOf would report it
        // as a failure. Hence the explicit try block.
        lib.readFile(QStringLiteral("deploy"), QStringLiteral("pipe"));
        ADD_FAILURE() << "a pipe was read";
    } catch (const MemoryStoreError &error) {
        EXPECT_EQ(error.kind(), MemoryStoreError::Case::notAFile);
    }
    // The handle stays in scope to the end of the test, because the pinned reads below are given
    // only what get() returns.
    const SkillFolderOps::Fd root = open(folder);
    const auto refusal = refusalOf([&] {
        SkillLibrary::pinnedRead(root.get(), {QStringLiteral("pipe")}, 10, QStringLiteral("pipe"));
    });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, Refusal::missing(QStringLiteral("pipe")));

    // Components are opened one at a time: one that hides several is refused.
    for (const QStringList &components : {QStringList{QStringLiteral("sub/../../deploy"), QStringLiteral("SKILL.md")},
                                          QStringList{QStringLiteral("..")}, QStringList{}}) {
        // The first list, followed as a path, goes into sub, up to deploy, up to Skills and down
        // into deploy again, where SKILL.md exists. Only a check of each component can refuse it.
        // An empty list is refused in the same way, and the last argument is the name that the
        // refusal reports.
        const auto hidden = refusalOf([&] {
            SkillLibrary::pinnedRead(root.get(), components, 10000, QStringLiteral("p"));
        });
        ASSERT_TRUE(hidden);
        EXPECT_EQ(*hidden, Refusal::badPath(QStringLiteral("p")));
    }
}

TEST_F(SkillLibraryRead, SkillsThatDoNotReadAreNotFound)
{
    const QTemporaryDir outside;
    put(outside.path() + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Elsewhere")));
    // A symlink call does not create parent folders, so this file is written first to make the
    // folder that will hold the linked SKILL.md.
    putNotes(QStringLiteral("Skills/linked-file/keep.txt"), "x");
    link(outside.path() + QStringLiteral("/SKILL.md"), skills() + QStringLiteral("/linked-file/SKILL.md"));
    link(outside.path(), skills() + QStringLiteral("/linked-folder"));
    // The padding alone is over the 256,000 byte budget, so the file is too large however long its
    // front matter is.
    putNotes(QStringLiteral("Skills/huge/SKILL.md"), skillText(QStringLiteral("huge")) + QByteArray(256001, 'x'));
    // A lone 0xe9 followed by a line break is Latin-1, not valid UTF-8.
    putNotes(QStringLiteral("Skills/latin/SKILL.md"), "---\nname: caf\xe9\n---\n");
    putNotes(QStringLiteral("Skills/plain/SKILL.md"), "no front matter\n");
    putNotes(QStringLiteral("Skills/empty/notes.txt"), "x");
    putSkill(QStringLiteral("good"));
    // This is a complete skill beside Skills, not below it. It gives "../.hidden" a real target,
    // so the slug has to be refused for its form.
    putNotes(QStringLiteral(".hidden/SKILL.md"), skillText(QStringLiteral("hidden")));

    const SkillLibrary lib = library();
    // Several of these slugs would reach the good skill if they were simply joined to the folder
    // path: "../Skills/good", "good/" and, on a file system that ignores case, "Good".
    for (const QString &slug : {QStringLiteral("linked-file"), QStringLiteral("linked-folder"), QStringLiteral("huge"),
                                QStringLiteral("latin"), QStringLiteral("plain"), QStringLiteral("empty"),
                                QStringLiteral("absent"), QStringLiteral("../Skills/good"), QStringLiteral("good/"),
                                QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../.hidden"),
                                QStringLiteral("Good"), QStringLiteral("go\\od"), QStringLiteral("go") + QChar(0)}) {
        // The same absence shows in two ways: readSkill returns an empty value, while readFile
        // throws notFound with the slug as given.
        EXPECT_FALSE(lib.readSkill(slug)) << slug.toStdString();
        const auto refusal = refusalOf([&] { lib.readFile(slug); });
        ASSERT_TRUE(refusal) << slug.toStdString();
        EXPECT_EQ(*refusal, Refusal::notFound(slug));
    }
    // The control case: the good skill does read, so the refusals above are due to the slugs and
    // not to a broken layout.
    EXPECT_TRUE(lib.readSkill(QStringLiteral("good")));
}

TEST_F(SkillLibraryRead, SkillFileAtTheBudgetIsRead)
{
    QByteArray text = skillText(QStringLiteral("full"));
    // The padding goes after the front matter, which stays valid, and brings the file to exactly
    // 256,000 bytes. The budget is therefore inclusive.
    text += QByteArray(256000 - text.size(), 'x');
    putNotes(QStringLiteral("Skills/full/SKILL.md"), text);
    EXPECT_TRUE(library().readSkill(QStringLiteral("full")));
}

TEST_F(SkillLibraryRead, UnreadableSkillFileIsAFailureNotAnAbsence)
{
    putSkill(QStringLiteral("locked"));
    const QString file = skills() + QStringLiteral("/locked/SKILL.md");
    // Mode 0 takes the read permission from the owner as well, while the file still exists and can
    // be found by name.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0), 0);
    // A named object lives to the end of the test and so covers the read below. If file modes were
    // not enforced, the file would simply open and the test would prove nothing.
    const OruTest::FileModesBite modesBite; // the superuser too
    ASSERT_TRUE(modesBite.ok());
    const auto refusal = refusalOf([&] { library().readSkill(QStringLiteral("locked")); });
    ASSERT_TRUE(refusal);
    // An empty result here would look the same as "no such skill", so readSkill throws instead.
    EXPECT_EQ(refusal->kind(), Case::unreadable);
}

TEST_F(SkillLibraryRead, LinkedSkillsFolderReadsAsEmpty)
{
    const QTemporaryDir real;
    put(real.path() + QStringLiteral("/deploy/SKILL.md"), skillText(QStringLiteral("deploy")));
    // Skills must not exist yet at this point, or creating the link would fail. That is why the
    // skill is written to the link's target and not with putSkill.
    link(real.path(), skills());
    const SkillLibrary lib = library();
    EXPECT_FALSE(lib.readSkill(QStringLiteral("deploy")));
    EXPECT_TRUE(lib.files(QStringLiteral("deploy")).files.isEmpty());
    const SkillLibrary::Listing listing = lib.listSkills();
    EXPECT_TRUE(listing.skills.isEmpty());
    // A linked Skills folder counts as having nothing to list, not as a listing that was broken
    // off.
    EXPECT_TRUE(listing.complete);
}

TEST_F(SkillLibraryRead, NotesFolderItselfMayBeALink)
{
    const QTemporaryDir holder;
    const QString linkedNotes = holder.path() + QStringLiteral("/notes");
    link(notes(), linkedNotes);
    putSkill(QStringLiteral("deploy"));
    // Built by hand because library() would use the real path. The ban on links starts at Skills;
    // the path that leads to the notes folder may contain one.
    const SkillLibrary lib(linkedNotes, QStringLiteral("0123456789abcdef"));
    EXPECT_TRUE(lib.readSkill(QStringLiteral("deploy")));
}

TEST_F(SkillLibraryRead, FilesOfASkillAreSortedAndBounded)
{
    putSkill(QStringLiteral("deploy"));
    putNotes(QStringLiteral("Skills/deploy/b/z.txt"), "z");
    putNotes(QStringLiteral("Skills/deploy/a.txt"), "aa");
    putNotes(QStringLiteral("Skills/deploy/.hidden"), "h");
    link(QStringLiteral("/etc"), skills() + QStringLiteral("/deploy/etc"));
    const SkillLibrary::Walk walk = library().files(QStringLiteral("deploy"));
    // Capitals sort before small letters, so SKILL.md comes first. Paths are relative to the skill
    // folder and sizes are in bytes. The hidden file and the link are left out without setting
    // loading or cut.
    const QList<SkillLibrary::PlainFile> expected{{QStringLiteral("SKILL.md"), qint64(skillText(QStringLiteral("deploy")).size())},
                                                  {QStringLiteral("a.txt"), 2},
                                                  {QStringLiteral("b/z.txt"), 1}};
    EXPECT_EQ(walk.files, expected);
    EXPECT_FALSE(walk.loading);
    EXPECT_FALSE(walk.cut);

    // One file over the limit of 200: the first 200 are kept and cut says which bound was hit. The
    // folder has no SKILL.md, so files() does not depend on one.
    fill(skills() + QStringLiteral("/many"), 201);
    const SkillLibrary::Walk many = library().files(QStringLiteral("many"));
    EXPECT_EQ(many.files.size(), 200);
    EXPECT_EQ(many.cut, SkillLibrary::Bound::files);

    // Unlike readFile, files() does not throw for a bad slug but gives an empty walk. A plain file
    // in the place of a skill folder, below, gives the same.
    EXPECT_EQ(library().files(QStringLiteral("../Skills/deploy")), SkillLibrary::Walk{});
    putNotes(QStringLiteral("Skills/loose"), "file");
    EXPECT_EQ(library().files(QStringLiteral("loose")), SkillLibrary::Walk{});
}

TEST(SkillLibraryRefusal, SentencesAndEquality)
{
    const QString v = QStringLiteral("x/y");
    struct Sentence
    {
        Refusal refusal;
        const char *sentence;
    };
    // Some sentences are shared on purpose of the table: an import cut by its file count reads
    // like importTooLarge, and an export cut by files reads like one cut by entries. A test on the
    // text alone cannot tell these apart.
    const Sentence cases[] = {
        {Refusal::notFound(v), "There is no skill named \"x/y\". available_skills lists them."},
        {Refusal::badPath(v), "\"x/y\" is not a relative path inside the skill's folder."},
        {Refusal::missing(v), "There is no file \"x/y\" in this skill."},
        {Refusal::notText(v), "\"x/y\" is not a text file."},
        {Refusal::tooLarge(v), "\"x/y\" is too large to read."},
        {Refusal::importCut(SkillLibrary::Bound::files), "This skill is too large to import: at most 200 files and 5 MB."},
        {Refusal::importCut(SkillLibrary::Bound::entries),
         "This skill has too many files and folders. You can import at most 2,000."},
        {Refusal::importCut(SkillLibrary::Bound::depth),
         "This skill has folders too deep inside each other. You can import at most 4 levels."},
        {Refusal::exportCut(SkillLibrary::Bound::files),
         "The skills have too many files and folders to export. The limit is 50,000. Nothing was exported."},
        {Refusal::exportCut(SkillLibrary::Bound::entries),
         "The skills have too many files and folders to export. The limit is 50,000. Nothing was exported."},
        {Refusal::exportCut(SkillLibrary::Bound::depth),
         "A skill has folders too deep inside each other. The limit is 4 levels in each skill. Nothing was exported."},
        {Refusal(Case::notASkill), "This is not a skill: SKILL.md needs front matter with a name and a description."},
        {Refusal(Case::importTooLarge), "This skill is too large to import: at most 200 files and 5 MB."},
        {Refusal(Case::exportTooLarge), "The skills are over 50 MB together, so nothing was exported."},
        {Refusal(Case::stillLoading),
         "Some of these files are still downloading, so nothing was done. Try again once they are here."},
        {Refusal(Case::unreadable), "The skills folder could not be read."},
        {Refusal(Case::changed),
         "This skill changed, or Memory moved to another folder, since you asked, so nothing was deleted."},
        {Refusal(Case::notDownloaded), "This skill is still downloading, so it was not deleted. Try again once it is here."},
        {Refusal(Case::notAFolder), "Skills in your notes folder is not a folder, so no skill was added."},
        {Refusal(Case::moved), "Memory moved to another folder since you picked this skill, so it was not added."},
        {Refusal(Case::tooBigToDelete),
         "This skill has too many files or folders to check, so it was not deleted. Delete its folder in your files app."},
    };
    for (const Sentence &c : cases) {
        EXPECT_EQ(c.refusal.description(), QString::fromUtf8(c.sentence)) << c.refusal.what();
        // The log form never carries the value.
        EXPECT_EQ(QString::fromUtf8(c.refusal.what()).contains(v), false);
    }
    // Equality takes in the kind, the value and, for cuts, the bound. The comparisons below change
    // one of these at a time.
    EXPECT_EQ(Refusal::notFound(v), Refusal::notFound(v));
    EXPECT_NE(Refusal::notFound(v), Refusal::missing(v));
    EXPECT_NE(Refusal::notFound(v), Refusal::notFound(QStringLiteral("z")));
    EXPECT_NE(Refusal::importCut(SkillLibrary::Bound::depth), Refusal::importCut(SkillLibrary::Bound::entries));
    // The rows above cover 17 different kinds, with importCut and exportCut taking three rows
    // each. When this count changes, the table needs a matching row.
    EXPECT_EQ(Refusal::kCaseCount, 17);
}

} // namespace

}  // namespace SkillLibraryReadTests
