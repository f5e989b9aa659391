// The check before a skill folder is removed: it must still be the skill the
// person confirmed, a plain folder (never a link), fully downloaded and small
// enough to look through; and the check itself removes nothing.
#include "SkillImportFixtures.h"

#include "oru/Platform/FileOps.h"
#include "oru/Skills/SkillFolderOps.h"
#include "oru/Skills/SkillLibrary.h"

#include <gtest/gtest.h>

#include <functional>

namespace SkillExportDeleteTests {

using namespace SkillImportFixtures;
using Refusal = SkillLibrary::Refusal;

namespace {

// GoogleTest builds a new fixture object for each test, so each test starts with its own notes and
// skills.
class SkillDeleteCheckTest : public ::testing::Test
{
protected:
    Notes notes;

    // A skill as the list showed it: its slug and SKILL.md date.
    Skill listed(const QString &slug)
    {
        // The file is written first and then read back through the library, so the date a test
        // later passes to prepareDelete is the one the library itself reported.
        writeFile(notes.skill(slug) + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Listed")));
        const std::optional<Skill> skill = notes.library().readSkill(slug);
        // A function that returns a value cannot use ASSERT_TRUE, so a skill that fails to read is
        // recorded here and an empty Skill is returned instead of dereferencing nothing.
        EXPECT_TRUE(skill);
        return skill.value_or(Skill{});
    }

    // Turns the outcome of the check into a value that can be compared. The result may be empty,
    // so tests that look inside it assert first that it is set.
    std::optional<Refusal> refusalOfDelete(const QString &slug, const QDateTime &modified)
    {
        return refusalOf([&] { notes.library().prepareDelete(slug, modified); });
    }
};

TEST_F(SkillDeleteCheckTest, ConfirmedSkillPassesAndNothingIsRemoved)
{
    const Skill skill = listed(QStringLiteral("report"));
    // The leaf lies four folders down, which is as deep as the check accepts; the depth5 case
    // below adds one more folder and is refused.
    writeFile(notes.skill(QStringLiteral("report")) + QStringLiteral("/a/b/c/d/leaf"), "leaf");

    // On success the check hands back the path of the folder it approved.
    EXPECT_EQ(notes.library().prepareDelete(skill.slug, skill.modified), notes.skill(QStringLiteral("report")));
    EXPECT_TRUE(exists(notes.skill(QStringLiteral("report")) + QStringLiteral("/a/b/c/d/leaf")));
}

TEST_F(SkillDeleteCheckTest, SkillThatChangedSinceItWasListedIsKept)
{
    const Skill edited = listed(QStringLiteral("edited"));
    // Only the date moves, the text stays the same. Dropping the milliseconds shifts the new date
    // by less than a second, so adding 60 still leaves it over 59 seconds later than the listed
    // one.
    setModified(notes.skill(QStringLiteral("edited")) + QStringLiteral("/SKILL.md"),
                edited.modified.toSecsSinceEpoch() + 60);
    EXPECT_EQ(refusalOfDelete(edited.slug, edited.modified), Refusal(Refusal::Case::changed));

    const Skill emptied = listed(QStringLiteral("emptied"));
    // The folder stays but its SKILL.md is gone, so there is no date left to compare. That counts
    // as changed; notFound is for a folder that is not there or may not be used.
    QFile::remove(notes.skill(QStringLiteral("emptied")) + QStringLiteral("/SKILL.md"));
    const std::optional<Refusal> refusal = refusalOfDelete(emptied.slug, emptied.modified);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, Refusal(Refusal::Case::changed));
    EXPECT_EQ(refusal->description(), QStringLiteral("This skill changed, or Memory moved to another folder, "
                                                     "since you asked, so nothing was deleted."));
    EXPECT_TRUE(exists(notes.skill(QStringLiteral("emptied"))));
}

TEST_F(SkillDeleteCheckTest, MissingOrUnsafeOrLinkedFolderIsNotFound)
{
    const Skill gone = listed(QStringLiteral("gone"));
    // The slug is valid and the date was right, so the missing folder is the one reason for this
    // refusal.
    FileOps::removeRecursively(notes.skill(QStringLiteral("gone")));
    EXPECT_EQ(refusalOfDelete(gone.slug, gone.modified), Refusal::notFound(QStringLiteral("gone")));

    // Names that climb out, are hidden, hold either kind of slash or are empty get the same answer
    // as a missing folder, and the refusal carries the name just as it was given.
    for (const QString &slug : {QStringLiteral("../Memory"), QStringLiteral(".."), QStringLiteral(".import-x"),
                                QStringLiteral("a/b"), QStringLiteral("a\\b"), QString()})
        EXPECT_EQ(refusalOfDelete(slug, gone.modified), Refusal::notFound(slug)) << slug.toStdString();
}

TEST_F(SkillDeleteCheckTest, LinkedSkillFolderIsRefusedAndItsTargetKept)
{
    const QString target = notes.outside(QStringLiteral("elsewhere"));
    writeFile(target + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Elsewhere")));
    makeLink(target, notes.skill(QStringLiteral("linked")));
    // The date comes from the SKILL.md behind the link. A check that followed the link would find
    // a matching date and pass, so the refusal can only come from the link itself.
    const QDateTime modified = QFileInfo(target + QStringLiteral("/SKILL.md")).lastModified().toUTC();

    EXPECT_EQ(refusalOfDelete(QStringLiteral("linked"), modified), Refusal::notFound(QStringLiteral("linked")));
    // The remover of skill folders refuses the link too, and neither touches
    // what it points to.
    EXPECT_EQ(SkillFolderOps::removeSkillFolder(notes.folder(), QStringLiteral("linked")), ELOOP);
    EXPECT_TRUE(exists(target + QStringLiteral("/SKILL.md")));
    // isSymLink looks at the name itself, so this shows that the link is still there as well as
    // its target.
    EXPECT_TRUE(QFileInfo(notes.skill(QStringLiteral("linked"))).isSymLink());
}

TEST_F(SkillDeleteCheckTest, RemovalAfterTheCheckNeverFollowsALinkInside)
{
    const Skill skill = listed(QStringLiteral("holder"));
    const QString target = notes.outside(QStringLiteral("precious"));
    writeFile(target + QStringLiteral("/keep.txt"), "keep");
    // The link is added after listing and leaves SKILL.md alone, so the date still matches and the
    // check is expected to pass with a link inside the folder.
    makeLink(target, notes.skill(QStringLiteral("holder")) + QStringLiteral("/docs"));

    const QString folder = notes.library().prepareDelete(skill.slug, skill.modified);
    // Removal takes the notes folder and the slug, not the path that the check returned. It must
    // unlink docs as a name and not descend into it, or keep.txt would be lost.
    EXPECT_EQ(SkillFolderOps::removeSkillFolder(notes.folder(), skill.slug), 0);

    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(readFile(target + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

// Folders that cannot be looked through in full, or are still downloading.
struct CheckCase
{
    // Becomes the last part of the test's name, so it has to be unique in the suite and made of
    // letters and digits.
    const char *label;
    // Runs on a folder that already holds a valid SKILL.md and adds what should make the check
    // refuse.
    std::function<void(const QString &folder)> make;
    Refusal refusal;
};

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in Test a second time.
class SkillDeleteBoundTest : public SkillDeleteCheckTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(SkillDeleteBoundTest, FolderPastTheCheckIsKept)
{
    // Listing comes before make, and the cases do not touch SKILL.md. The date therefore still
    // matches, and what the case added decides the answer.
    const Skill skill = listed(QStringLiteral("bulky"));
    GetParam().make(notes.skill(skill.slug));
    const std::optional<Refusal> refusal = refusalOfDelete(skill.slug, skill.modified);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, GetParam().refusal) << refusal->what();
    EXPECT_TRUE(exists(notes.skill(skill.slug) + QStringLiteral("/SKILL.md")));
}

// With SKILL.md, 2,000 files make 2,001 names, one past the limit. The depth case has five nested
// folders, a to e, and no file in them, so folders alone count. In the last case one iCloud
// placeholder in a subfolder is enough to refuse.
INSTANTIATE_TEST_SUITE_P(
    Checks, SkillDeleteBoundTest,
    ::testing::Values(
        CheckCase{"names2001",
                  [](const QString &folder) {
                      // SKILL.md and 2,000 more names.
                      for (int i = 0; i < 2000; ++i)
                          writeFile(folder + QStringLiteral("/f%1").arg(i), {});
                  },
                  Refusal(Refusal::Case::tooBigToDelete)},
        CheckCase{"depth5", [](const QString &folder) { QDir().mkpath(folder + QStringLiteral("/a/b/c/d/e")); },
                  Refusal(Refusal::Case::tooBigToDelete)},
        CheckCase{"placeholder",
                  [](const QString &folder) { writeFile(folder + QStringLiteral("/docs/.guide.md.icloud"), {}); },
                  Refusal(Refusal::Case::notDownloaded)}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.label); });

TEST_F(SkillDeleteCheckTest, FolderOfExactlyTheCheckedNamesPasses)
{
    const Skill skill = listed(QStringLiteral("full"));
    // 1,999 files and SKILL.md make 2,000 names, the most that passes. Together with the names2001
    // case this fixes the limit from both sides.
    for (int i = 0; i < 1999; ++i)
        writeFile(notes.skill(skill.slug) + QStringLiteral("/f%1").arg(i), {});
    EXPECT_EQ(notes.library().prepareDelete(skill.slug, skill.modified), notes.skill(skill.slug));
}

} // namespace

}  // namespace SkillExportDeleteTests
