// Import of a skill packed in a zip archive that Python's zipfile wrote:
// plain archives come in like folders; hostile ones (names that climb out,
// links, too many members, members that inflate past the budget) are refused
// or have the offending members left out, and nothing lands outside the new
// skill's folder.
#include "SkillImportFixtures.h"

#include "oru/Skills/SkillLibrary.h"
#include "oru/Skills/SkillZipImport.h"

#include <gtest/gtest.h>

#include <functional>

namespace SkillImportZipTests {

using namespace SkillImportFixtures;
using Refusal = SkillLibrary::Refusal;

namespace {

// Each test packs its members with Python, imports the archive into a notes folder of its own, and
// looks at the new skill or the refusal.
class SkillImportZipTest : public ::testing::Test
{
protected:
    Notes notes;

    // Writes the archive beside the notes folder and returns its path. Calls with the default name
    // overwrite the earlier archive, so a test must be done with one before it makes the next. The
    // name matters only where a slug may be taken from it.
    QString zip(const QList<ZipMember> &members, const QString &name = QStringLiteral("picked.zip"))
    {
        const QString path = notes.outside(name);
        writeZip(path, members);
        return path;
    }

    std::optional<Refusal> refusalOfImport(const QString &archive)
    {
        return refusalOf([&] { notes.library().importSkill(archive); });
    }
};

// The folder that wraps all members is taken off: "Weekly Report/scripts/run.py" lands as
// scripts/run.py. One member is stored and the others are marked for deflate, so both ways of
// packing are read.
TEST_F(SkillImportZipTest, ArchiveOfASkillFolderComesInLikeTheFolder)
{
    const QByteArray script(3000, 's');
    const QString archive = zip({{QStringLiteral("Weekly Report/"), {}, 040755},
                                 {QStringLiteral("Weekly Report/SKILL.md"), skillText(QStringLiteral("Weekly Report"))},
                                 {QStringLiteral("Weekly Report/scripts/run.py"), script},
                                 {QStringLiteral("Weekly Report/notes.txt"), "stored", 0100644, false}});

    const Skill skill = notes.library().importSkill(archive);

    EXPECT_EQ(skill.slug, QStringLiteral("weekly-report"));
    // The order is by character code, with capitals first, as treeOf sorts it; the archive's own
    // order does not matter.
    EXPECT_EQ(treeOf(notes.skill(skill.slug)),
              (QStringList{QStringLiteral("SKILL.md"), QStringLiteral("notes.txt"), QStringLiteral("scripts"),
                           QStringLiteral("scripts/run.py")}));
    EXPECT_EQ(readFile(notes.skill(skill.slug) + QStringLiteral("/scripts/run.py")), script);
    EXPECT_EQ(readFile(notes.skill(skill.slug) + QStringLiteral("/notes.txt")), QByteArray("stored"));
}

TEST_F(SkillImportZipTest, NamelessSkillTakesTheFolderOrArchiveName)
{
    const QString inFolder = zip({{QStringLiteral("Tidy Inbox/SKILL.md"), skillText(QString())}});
    EXPECT_EQ(notes.library().importSkill(inFolder).slug, QStringLiteral("tidy-inbox"));

    const QString atTop = zip({{QStringLiteral("SKILL.md"), skillText(QString())}}, QStringLiteral("Deploy Notes.zip"));
    EXPECT_EQ(notes.library().importSkill(atTop).slug, QStringLiteral("deploy-notes"));

    // An archive of an exported library's single skill.
    const QString exported = zip({{QStringLiteral("Skills/plan-trip/SKILL.md"), skillText(QString())}},
                                 QStringLiteral("memory.zip"));
    EXPECT_EQ(notes.library().importSkill(exported).slug, QStringLiteral("plan-trip"));
}

// Unlike a bad path, these members do not refuse the archive. Hidden names are dropped at any
// depth, as docs/.secret shows, and so is the __MACOSX folder that macOS adds for resource forks.
TEST_F(SkillImportZipTest, HiddenMembersAndResourceForksAreLeftOut)
{
    const QString archive = zip({{QStringLiteral("SKILL.md"), skillText(QStringLiteral("Clean"))},
                                 {QStringLiteral(".DS_Store"), "junk"},
                                 {QStringLiteral("docs/.secret"), "junk"},
                                 {QStringLiteral("docs/guide.md"), "guide"},
                                 {QStringLiteral("__MACOSX/._SKILL.md"), "fork"}});
    const Skill skill = notes.library().importSkill(archive);
    EXPECT_EQ(treeOf(notes.skill(skill.slug)),
              (QStringList{QStringLiteral("SKILL.md"), QStringLiteral("docs"), QStringLiteral("docs/guide.md")}));
}

// Names that would leave the new skill's folder refuse the whole archive.
class SkillImportZipNameTest : public SkillImportZipTest, public ::testing::WithParamInterface<const char *>
{
};

// Each archive also holds a valid SKILL.md, so it would import if the bad member were merely
// skipped. The refusal must cover everything, including the good file.
TEST_P(SkillImportZipNameTest, NameThatCouldLeaveTheSkillRefusesEverything)
{
    const QString hostile = QString::fromUtf8(GetParam());
    const QString archive = zip({{QStringLiteral("SKILL.md"), skillText(QStringLiteral("Slip"))},
                                 {hostile, "owned"}});
    const std::optional<Refusal> refusal = refusalOfImport(archive);
    ASSERT_TRUE(refusal);
    // Compares only the kind of refusal, so the cases need not say in which form the name is
    // reported.
    EXPECT_EQ(refusal->kind(), Refusal::Case::badPath) << refusal->what();
    EXPECT_FALSE(exists(notes.skills()));
    // Nothing beside the notes folder but the archive itself.
    EXPECT_EQ(treeOf(notes.outside(QString())).filter(QStringLiteral("evil")), QStringList{});
    // An absolute name would land outside the temporary directory, where the tree check above
    // cannot see it.
    EXPECT_FALSE(exists(QStringLiteral("/tmp/evil-skillio")));
}

// Beside names that climb out there are some that would stay inside: "./evil" and "docs/./evil"
// are refused for their dot parts, and "SKILL.md" because it repeats a member already there. The
// "#" in "evil#name" is a NUL byte in the finished archive.
INSTANTIATE_TEST_SUITE_P(Hostile, SkillImportZipNameTest,
                         ::testing::Values("../evil", "../../evil", "docs/../../evil", "/tmp/evil-skillio",
                                           "docs\\..\\evil", "~/evil", "./evil", "docs/./evil", "evil#name",
                                           "C:/evil", "SKILL.md"));

// The member "out" is a link to a real folder and "out/planted.txt" comes after it. Unpacking in
// that order with links created would put the file into the outside folder.
TEST_F(SkillImportZipTest, LinkMembersAreNeverCreated)
{
    const QString outside = notes.outside(QStringLiteral("target"));
    // The target has to exist, or a write through the link would fail and the empty check at the
    // end would prove nothing.
    QDir().mkpath(outside);
    const QString archive = zip({{QStringLiteral("SKILL.md"), skillText(QStringLiteral("Linked"))},
                                 {QStringLiteral("escape"), "/etc", 0120777},
                                 {QStringLiteral("out"), outside.toUtf8(), 0120777},
                                 {QStringLiteral("out/planted.txt"), "planted"},
                                 {QStringLiteral("fifo"), {}, 010644}});

    const Skill skill = notes.library().importSkill(archive);

    // The links are left out; a member below one is written into a real
    // folder of the skill, never through the link.
    EXPECT_EQ(treeOf(notes.skill(skill.slug)),
              (QStringList{QStringLiteral("SKILL.md"), QStringLiteral("out"), QStringLiteral("out/planted.txt")}));
    EXPECT_FALSE(QFileInfo(notes.skill(skill.slug) + QStringLiteral("/out")).isSymLink());
    EXPECT_TRUE(treeOf(outside).isEmpty());
}

// Links are left out before the skill file is looked for, so this archive counts as having none.
// The link's target must not be read in its place.
TEST_F(SkillImportZipTest, LinkInPlaceOfTheSkillFileIsNoSkill)
{
    const QString archive = zip({{QStringLiteral("SKILL.md"), "/etc/passwd", 0120777}});
    EXPECT_EQ(refusalOfImport(archive), Refusal(Refusal::Case::notASkill));
    EXPECT_FALSE(exists(notes.skills()));
}

// The member limits: count, names of any kind, depth and inflated bytes.
struct BombCase
{
    const char *label;
    // A function and not a finished list, so that big contents such as the 40 MB of zeros are
    // built only when their own case runs.
    std::function<QList<ZipMember>()> members;
    std::optional<Refusal> refusal;
};

class SkillImportZipBombTest : public SkillImportZipTest, public ::testing::WithParamInterface<BombCase>
{
};

// `count` includes SKILL.md, so 201 gives it and 200 small files.
QList<ZipMember> filesOf(int count)
{
    QList<ZipMember> members{{QStringLiteral("SKILL.md"), skillText(QStringLiteral("Many"))}};
    for (int i = 1; i < count; ++i)
        members.append({QStringLiteral("f%1.txt").arg(i), "x"});
    return members;
}

// Folder members hold no data and are no files, so 2001 of them with SKILL.md can only hit the
// limit on names.
QList<ZipMember> folderEntries(int count)
{
    QList<ZipMember> members{{QStringLiteral("SKILL.md"), skillText(QStringLiteral("Folders"))}};
    for (int i = 1; i < count; ++i)
        members.append({QStringLiteral("d%1/").arg(i), {}, 040755});
    return members;
}

// Splits what SKILL.md leaves of `total` into equal pieces and gives the remainder to the last, so
// that the sum is exact. For 5000000 bytes in 4 pieces, the 67 bytes of SKILL.md leave 4999933:
// three pieces of 1249983 and one of 1249984. Each is far below the budget, so only a sum over all
// members finds the extra byte.
QList<ZipMember> zeros(qint64 total, int pieces)
{
    const QByteArray skill = skillText(QStringLiteral("Zeros"));
    QList<ZipMember> members{{QStringLiteral("SKILL.md"), skill}};
    const qint64 each = (total - skill.size()) / pieces;
    for (int i = 0; i < pieces; ++i) {
        const qint64 size = i + 1 == pieces ? total - skill.size() - each * (pieces - 1) : each;
        members.append({QStringLiteral("zeros%1.bin").arg(i), QByteArray(size, '\0')});
    }
    return members;
}

// For 2 levels the path is d0/d1/leaf; the number counts folders, not the file.
QList<ZipMember> deep(int levels)
{
    QString folder;
    for (int i = 0; i < levels; ++i)
        folder += QStringLiteral("d%1/").arg(i);
    return {{QStringLiteral("SKILL.md"), skillText(QStringLiteral("Deep"))}, {folder + QStringLiteral("leaf"), "x"}};
}

TEST_P(SkillImportZipBombTest, MembersAreCappedBeforeTheyAreWritten)
{
    const QString archive = zip(GetParam().members());
    if (!GetParam().refusal) {
        EXPECT_NO_THROW(notes.library().importSkill(archive));
        return;
    }
    // Compares the optionals directly, so an import that wrongly succeeds fails the test as well.
    EXPECT_EQ(refusalOfImport(archive), GetParam().refusal);
    EXPECT_FALSE(exists(notes.skills()));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SkillImportZipBombTest,
    ::testing::Values(
        BombCase{"files200", [] { return filesOf(200); }, std::nullopt},
        BombCase{"files201", [] { return filesOf(201); }, Refusal(Refusal::Case::importTooLarge)},
        BombCase{"names2001", [] { return folderEntries(2001); }, Refusal::importCut(SkillLibrary::Bound::entries)},
        BombCase{"depth4", [] { return deep(4); }, std::nullopt},
        BombCase{"depth5", [] { return deep(5); }, Refusal::importCut(SkillLibrary::Bound::depth)},
        BombCase{"bytes5M", [] { return zeros(5000000, 4); }, std::nullopt},
        BombCase{"bytes5Mplus1", [] { return zeros(5000001, 4); }, Refusal(Refusal::Case::importTooLarge)},
        // A few kilobytes of archive that would inflate to 40 MB.
        BombCase{"bomb", [] { return zeros(40000000, 1); }, Refusal(Refusal::Case::importTooLarge)}),
    [](const ::testing::TestParamInfo<BombCase> &info) { return std::string(info.param.label); });

// An archive without members is still a well-formed zip file, so it is refused for lacking a skill
// and not for its format.
TEST_F(SkillImportZipTest, ArchiveWithoutASkillOrDamagedIsNoSkill)
{
    const QString empty = zip({});
    EXPECT_EQ(refusalOfImport(empty), Refusal(Refusal::Case::notASkill));

    QByteArray damaged = readFile(zip({{QStringLiteral("SKILL.md"), skillText(QStringLiteral("x"))}}));
    // A zip archive ends with a record that locates its directory. Ten bytes less cut into that
    // record, so the members can no longer be found although their data is complete.
    damaged.chop(10);
    const QString cut = notes.outside(QStringLiteral("cut.zip"));
    writeFile(cut, damaged);
    EXPECT_EQ(refusalOfImport(cut), Refusal(Refusal::Case::notASkill));
    EXPECT_FALSE(exists(notes.skills()));
}

// Changes the size in the archive's directory and leaves the data alone, then unpacks it under two
// limits to show that the real bytes are counted.
TEST_F(SkillImportZipTest, StoredMemberCannotHideItsSizeBehindASmallDeclaration)
{
    // The big member is stored, not deflated, so its 600000 bytes lie in the archive as they are.
    // Offset 24 of a central record is the uncompressed size.
    QByteArray archive = readFile(zip({{QStringLiteral("SKILL.md"), skillText(QStringLiteral("Liar"))},
                                       {QStringLiteral("big.bin"), QByteArray(600000, 'a'), 0100644, false}}));
    // The second member's central record declares 10 bytes.
    ZipTest::put32(archive, ZipTest::centralRecord(archive, 1) + 24, 10);

    SkillZipImport::Limits tight;
    // Lies between the declared 10 bytes and the real 600000: counting the declared size would let
    // the member through.
    tight.bytes = 500000;
    EXPECT_EQ(refusalOf([&] { SkillZipImport::unpack(archive, tight); }), Refusal(Refusal::Case::importTooLarge));
    const SkillZipImport::Unpacked unpacked = SkillZipImport::unpack(archive);
    ASSERT_EQ(unpacked.files.size(), 2);
    // Under the default limits the same archive unpacks, and the member comes back whole, not cut
    // to the 10 bytes declared.
    EXPECT_EQ(unpacked.files.at(1).data.size(), 600000);
}

} // namespace

}  // namespace SkillImportZipTests
