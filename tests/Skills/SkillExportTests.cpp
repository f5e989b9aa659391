// The export of every skill file: what it carries, its bounds, and the round
// trip from an archive Python wrote, through import and export, into our own
// zip that Python reads back.
#include "SkillImportFixtures.h"

#include "oru/Platform/ZipArchive.h"
#include "oru/Skills/SkillLibrary.h"

#include <gtest/gtest.h>

#include <functional>

namespace SkillExportTests {

using namespace SkillImportFixtures;
using Refusal = SkillLibrary::Refusal;

namespace {

using Staged = SkillLibrary::StagedFile;

class SkillExportTest : public ::testing::Test
{
protected:
    Notes notes;

    // Runs the export for its refusal alone and drops the files it would return.
    std::optional<Refusal> refusalOfExport()
    {
        return refusalOf([&] { notes.library().exportFiles(); });
    }
};

TEST_F(SkillExportTest, NoPlainSkillsFolderExportsNothing)
{
    // Nothing has been written yet, so there is no skills folder. That gives an empty list and not
    // a refusal.
    EXPECT_TRUE(notes.library().exportFiles().isEmpty());

    const QString elsewhere = notes.outside(QStringLiteral("elsewhere"));
    writeFile(elsewhere + QStringLiteral("/a/SKILL.md"), skillText(QStringLiteral("A")));
    // The link stands where the skills folder belongs and leads to a folder with a real skill.
    // Following it would export Skills/a/SKILL.md, so the empty list shows that it was not
    // followed.
    makeLink(elsewhere, notes.skills());
    EXPECT_TRUE(notes.library().exportFiles().isEmpty());
}

TEST_F(SkillExportTest, CarriesEveryVisibleFileInWalkOrder)
{
    // beta is written before alpha, so the order expected below cannot come from the order of
    // creation.
    writeFile(notes.skill(QStringLiteral("beta")) + QStringLiteral("/SKILL.md"), "beta");
    writeFile(notes.skill(QStringLiteral("beta")) + QStringLiteral("/scripts/run.sh"), "run");
    writeFile(notes.skill(QStringLiteral("alpha")) + QStringLiteral("/SKILL.md"), "alpha");
    // This name is no valid slug and the folder has no SKILL.md, yet its file is exported: the
    // walk carries files, not just skills that would load.
    writeFile(notes.skill(QStringLiteral("Not A Skill")) + QStringLiteral("/file.txt"), "loose folder");
    writeFile(notes.skills() + QStringLiteral("/loose.txt"), "loose");
    writeFile(notes.skills() + QStringLiteral("/.hidden"), "hidden");
    // An import's staging folder starts with a dot, so it is left out with everything in it, even
    // though it holds a SKILL.md.
    writeFile(notes.skill(QStringLiteral(".import-0123456789abcdef-X")) + QStringLiteral("/SKILL.md"), "staging");
    writeFile(notes.outside(QStringLiteral("secret.txt")), "outside");
    // One link sits inside a skill and the next stands where a skill folder would. Neither may
    // leave an entry, or content from outside the notes would end up in the export.
    makeLink(notes.outside(QStringLiteral("secret.txt")), notes.skill(QStringLiteral("alpha")) + QStringLiteral("/link"));
    makeLink(notes.outside(QString()), notes.skill(QStringLiteral("linked")));

    const QList<Staged> exported = notes.library().exportFiles();

    // Paths start at "Skills/". Names sort by character code, capitals first, so "Not A Skill"
    // precedes "alpha" and "SKILL.md" precedes "scripts". Files and folders sort together, which
    // puts loose.txt after the folder beta.
    EXPECT_EQ(exported, (QList<Staged>{{QStringLiteral("Skills/Not A Skill/file.txt"), "loose folder"},
                                       {QStringLiteral("Skills/alpha/SKILL.md"), "alpha"},
                                       {QStringLiteral("Skills/beta/SKILL.md"), "beta"},
                                       {QStringLiteral("Skills/beta/scripts/run.sh"), "run"},
                                       {QStringLiteral("Skills/loose.txt"), "loose"}}));
}

// The bounds of an export, just within and just past each.
struct BoundCase
{
    // Used as the end of the test's name by the generator below, so it must be unique in the
    // suite.
    const char *label;
    std::function<void(const Notes &)> make;
    // Empty when the export must succeed, otherwise the exact refusal expected.
    std::optional<Refusal> refusal;
};

class SkillExportBoundTest : public SkillExportTest, public ::testing::WithParamInterface<BoundCase>
{
};

// Puts a leaf file below the given number of nested folders inside one skill. With levels 4 the
// path is deep/d0/d1/d2/d3/leaf; the skill folder itself is not counted.
void nestedSkill(const Notes &notes, int levels)
{
    QString folder = notes.skill(QStringLiteral("deep"));
    writeFile(folder + QStringLiteral("/SKILL.md"), "deep");
    // The loop only lengthens the path; the folders are made when the leaf is written.
    for (int i = 0; i < levels; ++i)
        folder += QStringLiteral("/d%1").arg(i);
    writeFile(folder + QStringLiteral("/leaf"), "leaf");
}

// `names` names below "Skills": folders of a thousand empty files each. (The
// walk's exact fit of its entry bound is tested with the smaller bounds of
// import and the deletion check; here only what is past it.)
void manyNames(const Notes &notes, int names)
{
    // Counts folders as well as files, so a full folder adds 1,001 names. For 50,001 names that
    // gives 49 full folders, 49,049 names, and then s49 with 951 files.
    int made = 0;
    for (int folder = 0; made < names; ++folder) {
        const QString path = notes.skill(QStringLiteral("s%1").arg(folder));
        // The folder must exist before its files, because O_CREAT makes the file but no parent
        // folders.
        QDir().mkpath(path);
        ++made;
        // The second condition stops in the middle of a folder, so the total is exact and not
        // rounded up to a full thousand files.
        for (int i = 0; i < 1000 && made < names; ++i, ++made) {
            const int fd = ::open(QFile::encodeName(path + QStringLiteral("/f%1").arg(i)).constData(),
                                  O_WRONLY | O_CREAT, 0644);
            // A failed ASSERT returns from this helper alone; the test that called it records the
            // failure and runs on.
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
}

// Splits the total over two files so that it is their sum that meets the bound. Subtracting the
// first half keeps an odd byte: 50,000,001 becomes 25,000,000 and 25,000,001.
void sizedSkills(const Notes &notes, qint64 total)
{
    writeSparse(notes.skill(QStringLiteral("big")) + QStringLiteral("/a.bin"), total / 2);
    writeSparse(notes.skill(QStringLiteral("big")) + QStringLiteral("/b.bin"), total - total / 2);
}

TEST_P(SkillExportBoundTest, RefusesPastTheBoundWithItsSentence)
{
    GetParam().make(notes);
    // Cases within the bound end here, which also keeps the code below from dereferencing an empty
    // refusal.
    if (!GetParam().refusal) {
        EXPECT_FALSE(notes.library().exportFiles().isEmpty());
        return;
    }
    const std::optional<Refusal> refusal = refusalOfExport();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, *GetParam().refusal) << refusal->what();
}

// Depth and size are tried at the last value that passes and the first that fails: 4 and 5
// folders, 50,000,000 and 50,000,001 bytes. The size limit is thus in decimal megabytes.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SkillExportBoundTest,
    ::testing::Values(
        BoundCase{"depth4", [](const Notes &n) { nestedSkill(n, 4); }, std::nullopt},
        BoundCase{"depth5", [](const Notes &n) { nestedSkill(n, 5); }, Refusal::exportCut(SkillLibrary::Bound::depth)},
        BoundCase{"names50001", [](const Notes &n) { manyNames(n, 50001); },
                  Refusal::exportCut(SkillLibrary::Bound::entries)},
        BoundCase{"bytes50M", [](const Notes &n) { sizedSkills(n, 50000000); }, std::nullopt},
        BoundCase{"bytes50Mplus1", [](const Notes &n) { sizedSkills(n, 50000001); },
                  Refusal(Refusal::Case::exportTooLarge)},
        BoundCase{"placeholder",
                  [](const Notes &n) {
                      writeFile(n.skill(QStringLiteral("cloud")) + QStringLiteral("/SKILL.md"), "cloud");
                      // Other names that start with a dot are skipped silently, but this one
                      // stands for a file the person has. Skipping it would give an export with a
                      // gap, so a single placeholder stops the whole export.
                      writeFile(n.skill(QStringLiteral("cloud")) + QStringLiteral("/docs/.guide.md.icloud"), {});
                  },
                  Refusal(Refusal::Case::stillLoading)}),
    [](const ::testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.label); });

TEST_F(SkillExportTest, RefusalsSayWhatStoppedTheExport)
{
    // The limits are spelled out in these sentences, so a change to a bound or its wording has to
    // be made here too.
    EXPECT_EQ(Refusal::exportCut(SkillLibrary::Bound::entries).description(),
              QStringLiteral("The skills have too many files and folders to export. The limit is 50,000. "
                             "Nothing was exported."));
    EXPECT_EQ(Refusal::exportCut(SkillLibrary::Bound::depth).description(),
              QStringLiteral("A skill has folders too deep inside each other. The limit is 4 levels in each skill. "
                             "Nothing was exported."));
    EXPECT_EQ(Refusal(Refusal::Case::exportTooLarge).description(),
              QStringLiteral("The skills are over 50 MB together, so nothing was exported."));
}

TEST_F(SkillExportTest, SkillsGoThroughZipsBothWaysUnchanged)
{
    const QByteArray skill = skillText(QStringLiteral("Round Trip"), QStringLiteral("Comes back as it went."));
    // Letters outside ASCII in the script show whether file contents pass through as bytes,
    // without a change of encoding.
    const QByteArray script("#!/bin/sh\necho \"ünïcode\"\n");
    // The first six bytes include a zero and 0xff, which cannot occur in UTF-8, so handling the
    // data as text would damage it. The 70,000 letters after them take the file past 64 KiB.
    const QByteArray binary = QByteArray::fromHex("00ff10ef8000") + QByteArray(70000, 'z');
    const QString picked = notes.outside(QStringLiteral("round.zip"));
    // The script is listed before the data file, the reverse of the order the export gives. It
    // alone has a mode of its own, that of an executable regular file.
    writeZip(picked, {{QStringLiteral("round-trip/SKILL.md"), skill},
                      {QStringLiteral("round-trip/scripts/run.sh"), script, 0100755},
                      {QStringLiteral("round-trip/data/ünï.bin"), binary}});

    const Skill imported = notes.library().importSkill(picked);
    // Every path expected below contains this slug, so the test stops here if it differs.
    ASSERT_EQ(imported.slug, QStringLiteral("round-trip"));

    QList<ZipArchive::Entry> entries;
    // The exported paths go into the archive unchanged, so its members start with
    // "Skills/round-trip/", one folder deeper than in the archive that was picked.
    for (const Staged &file : notes.library().exportFiles())
        entries.append({file.path, file.data});
    const QString written = notes.outside(QStringLiteral("export.zip"));
    writeFile(written, ZipArchive::make(entries, {QStringLiteral("skills"), std::nullopt}));

    const QList<std::pair<QString, QByteArray>> members = readZip(written);
    const QList<std::pair<QString, QByteArray>> expected{
        {QStringLiteral("Skills/round-trip/SKILL.md"), skill},
        {QStringLiteral("Skills/round-trip/data/ünï.bin"), binary},
        {QStringLiteral("Skills/round-trip/scripts/run.sh"), script}};
    // Compares names, order and contents at once. Capitals sort first, so SKILL.md leads, followed
    // by data and scripts.
    EXPECT_EQ(members, expected);

    // And the exported archive of that one skill comes in again as a copy.
    const Skill again = notes.library().importSkill(written);
    // The first import is still in place and holds "round-trip", so the second takes the first
    // free number. It also shows that import finds a skill below the extra "Skills" folder.
    EXPECT_EQ(again.slug, QStringLiteral("round-trip-2"));
    EXPECT_EQ(again.body, imported.body);
    EXPECT_EQ(readFile(notes.skill(again.slug) + QStringLiteral("/data/ünï.bin")), binary);
}

} // namespace

}  // namespace SkillExportTests
