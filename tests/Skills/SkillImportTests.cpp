// Import of a picked folder or file, the install of skills of the
// application, and the clean-up of staging folders an import left behind.
#include "SkillImportFixtures.h"

#include "oru/Skills/SkillLibrary.h"

#include <QDateTime>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>
#include <system_error>

namespace SkillImportTests {

using namespace SkillImportFixtures;
using Refusal = SkillLibrary::Refusal;

namespace {

// Looks for an import's working folder directly under `skills`. The names from treeOf are relative
// to that folder, so only a top-level entry, or something below one, can begin with ".import-";
// the same name inside a skill would read "slug/.import-..." and not match. A missing folder gives
// an empty list and so false.
bool hasStaging(const QString &skills)
{
    const QStringList names = treeOf(skills);
    return std::any_of(names.cbegin(), names.cend(),
                       [](const QString &name) { return name.startsWith(QStringLiteral(".import-")); });
}

class SkillImportTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture object for each test, so every test gets its own temporary
    // directory. Only the notes folder exists at the start; "Skills" inside it does not, which
    // lets the refusal tests check that it was not even created.
    Notes notes;

    // Gives only a path beside the notes folder and creates nothing. The folder appears when
    // writeFile or makeLink puts the first entry into it.
    QString sourceFolder(const QString &name = QStringLiteral("Weekly Report"))
    {
        return notes.outside(QStringLiteral("picked/") + name);
    }
};

// Mixes ordinary files with a hidden file and two links in one source, then compares the complete
// tree of the new skill. Comparing the whole list, not single names, is what shows that neither
// the hidden file nor the links came along.
TEST_F(SkillImportTest, FolderComesInWholeUnderTheSlugOfItsName)
{
    const QString source = sourceFolder();
    // The exclamation mark separates the two results below: the slug drops it ("weekly-report")
    // while the skill's name keeps it as written.
    writeFile(source + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Weekly Report!")));
    writeFile(source + QStringLiteral("/scripts/run.sh"), "echo hi\n");
    writeFile(source + QStringLiteral("/.DS_Store"), "hidden");
    writeFile(notes.outside(QStringLiteral("private.txt")), "private");
    makeLink(notes.outside(QStringLiteral("private.txt")), source + QStringLiteral("/escape"));
    // An empty name gives the temporary directory itself, which contains the source. An import
    // that followed this link would walk back into its own source over and over.
    makeLink(notes.outside(QString()), source + QStringLiteral("/loop"));

    const Skill skill = notes.library().importSkill(source);

    EXPECT_EQ(skill.slug, QStringLiteral("weekly-report"));
    EXPECT_EQ(skill.name, QStringLiteral("Weekly Report!"));
    EXPECT_EQ(skill.description, QStringLiteral("Does one thing."));
    EXPECT_EQ(treeOf(notes.skill(skill.slug)),
              (QStringList{QStringLiteral("SKILL.md"), QStringLiteral("scripts"), QStringLiteral("scripts/run.sh")}));
    EXPECT_EQ(readFile(notes.skill(skill.slug) + QStringLiteral("/scripts/run.sh")), QByteArray("echo hi\n"));
    EXPECT_FALSE(hasStaging(notes.skills()));
}

// A taken slug does not fail an import: a number is added, here "-2" for the second copy.
// `install` behaves differently and reports a clash, see InstallNeverReplacesAnExistingSkill.
TEST_F(SkillImportTest, SecondImportOfOneFolderGetsTheNextFreeSlug)
{
    const QString source = sourceFolder();
    writeFile(source + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Weekly Report")));

    EXPECT_EQ(notes.library().importSkill(source).slug, QStringLiteral("weekly-report"));
    EXPECT_EQ(notes.library().importSkill(source).slug, QStringLiteral("weekly-report-2"));
}

// An empty name makes skillText leave out the "name:" line altogether, so the slug has to come
// from the picked path.
TEST_F(SkillImportTest, NamelessSkillTakesTheNameOfWhatWasPicked)
{
    const QString folder = sourceFolder(QStringLiteral("Tidy Inbox"));
    writeFile(folder + QStringLiteral("/SKILL.md"), skillText(QString()));
    EXPECT_EQ(notes.library().importSkill(folder).slug, QStringLiteral("tidy-inbox"));

    // Only the last extension is dropped and the remaining dot turns into a hyphen:
    // "deploy.notes.md" becomes "deploy-notes".
    const QString file = notes.outside(QStringLiteral("deploy.notes.md"));
    writeFile(file, skillText(QString()));
    const Skill single = notes.library().importSkill(file);
    EXPECT_EQ(single.slug, QStringLiteral("deploy-notes"));
    // A picked file is stored as SKILL.md whatever it was called, and its bytes stay unchanged: no
    // name is written into the front matter.
    EXPECT_EQ(readFile(notes.skill(single.slug) + QStringLiteral("/SKILL.md")), skillText(QString()));

    // Without its extension this name has no letter or digit left to build a slug from, so the
    // fixed fallback "skill" is used.
    const QString punctuation = notes.outside(QStringLiteral("!!!.md"));
    writeFile(punctuation, skillText(QString()));
    EXPECT_EQ(notes.library().importSkill(punctuation).slug, QStringLiteral("skill"));
}

// Each limit of an import, just within and just past it.
struct LimitCase
{
    // Becomes the end of the test's name through the generator at the bottom of the instantiation,
    // so it must be unique and hold only characters googletest accepts in names.
    const char *label;
    // Fills the source folder at the given path. It runs inside the test body, because the
    // temporary directory does not exist yet when the cases are listed.
    std::function<void(const QString &source)> make;
    std::optional<Refusal> refusal;   // nothing: the import succeeds
};

// Joins the shared fixture with a parameter, so the limit tests use the same notes folder and
// sourceFolder as the plain ones.
class SkillImportLimitTest : public SkillImportTest, public ::testing::WithParamInterface<LimitCase>
{
};

void manyFiles(const QString &source, int count)
{
    writeFile(source + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Many")));
    for (int i = 1; i < count; ++i)
        writeFile(source + QStringLiteral("/f%1.txt").arg(i, 4, 10, QChar(u'0')), "x");
}

// Puts one file below `levels` folders, so 4 gives d0/d1/d2/d3/leaf.txt. SKILL.md stays at the
// top, which leaves depth as the only limit in play.
void nested(const QString &source, int levels)
{
    writeFile(source + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Deep")));
    QString folder = source;
    for (int i = 0; i < levels; ++i)
        folder += QStringLiteral("/d%1").arg(i);
    writeFile(folder + QStringLiteral("/leaf.txt"), "leaf");
}

// `total` is the size of the whole folder, so data.bin gets what SKILL.md leaves over. It must be
// larger than the skill text.
void sized(const QString &source, qint64 total)
{
    const QByteArray skill = skillText(QStringLiteral("Big"));
    writeFile(source + QStringLiteral("/SKILL.md"), skill);
    writeFile(source + QStringLiteral("/data.bin"), QByteArray(total - skill.size(), 'a'));
}

void hiddenNames(const QString &source, int count)
{
    writeFile(source + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Hidden")));
    for (int i = 1; i < count; ++i)
        writeFile(source + QStringLiteral("/.h%1").arg(i), {});
}

// Pads the body after valid front matter to exactly `size` bytes, so that size alone decides
// whether the file still counts as a skill file. `size` must not be below the length of the
// unpadded text.
void skillFileOf(const QString &source, qsizetype size)
{
    QByteArray text = skillText(QStringLiteral("Long"));
    text += QByteArray(size - text.size(), 'b');
    writeFile(source + QStringLiteral("/SKILL.md"), text);
}

// Builds the source of one case, then expects either a clean import or exactly the refusal named
// in the case. A case without a refusal ends early, since the checks after it apply to refused
// imports only.
TEST_P(SkillImportLimitTest, RefusesPastTheLimitAndLeavesTheLibraryAlone)
{
    const QString source = sourceFolder(QStringLiteral("limits"));
    GetParam().make(source);
    const SkillLibrary library = notes.library();
    if (!GetParam().refusal) {
        EXPECT_NO_THROW(library.importSkill(source));
        return;
    }
    const std::optional<Refusal> refusal = refusalOf([&] { library.importSkill(source); });
    // Has to stop the test here, because the next line reads the value inside the optional.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, *GetParam().refusal) << refusal->what();
    // The "Skills" folder itself must be absent, not just empty: a refused source is turned down
    // before anything is created in the notes folder.
    EXPECT_FALSE(exists(notes.skills()));
}

// Most limits come as a pair, the last accepted value and the first refused one. Sizes are
// decimal: 5000000 bytes for everything together and 256000 for SKILL.md. Too many files or bytes
// give importTooLarge, while depth and names give importCut with the bound that was hit. A
// SKILL.md of 256001 bytes is well within the total budget, so it is refused as notASkill instead.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SkillImportLimitTest,
    ::testing::Values(
        LimitCase{"files200", [](const QString &s) { manyFiles(s, 200); }, std::nullopt},
        LimitCase{"files201", [](const QString &s) { manyFiles(s, 201); }, Refusal(Refusal::Case::importTooLarge)},
        LimitCase{"depth4", [](const QString &s) { nested(s, 4); }, std::nullopt},
        LimitCase{"depth5", [](const QString &s) { nested(s, 5); }, Refusal::importCut(SkillLibrary::Bound::depth)},
        LimitCase{"names2000", [](const QString &s) { hiddenNames(s, 2000); }, std::nullopt},
        LimitCase{"names2001", [](const QString &s) { hiddenNames(s, 2001); },
                  Refusal::importCut(SkillLibrary::Bound::entries)},
        LimitCase{"bytes5M", [](const QString &s) { sized(s, 5000000); }, std::nullopt},
        LimitCase{"bytes5Mplus1", [](const QString &s) { sized(s, 5000001); }, Refusal(Refusal::Case::importTooLarge)},
        LimitCase{"skillFile256k", [](const QString &s) { skillFileOf(s, 256000); }, std::nullopt},
        LimitCase{"skillFile256kPlus1", [](const QString &s) { skillFileOf(s, 256001); },
                  Refusal(Refusal::Case::notASkill)},
        LimitCase{"noSkillFile", [](const QString &s) { writeFile(s + QStringLiteral("/README.md"), "# hi"); },
                  Refusal(Refusal::Case::notASkill)},
        LimitCase{"linkedSkillFile",
                  [](const QString &s) {
                      // The target is a valid skill file in the same folder, so the refusal can
                      // only come from SKILL.md being a link.
                      writeFile(s + QStringLiteral("/real.md"), skillText(QStringLiteral("Real")));
                      makeLink(QStringLiteral("real.md"), s + QStringLiteral("/SKILL.md"));
                  },
                  Refusal(Refusal::Case::notASkill)},
        LimitCase{"noFrontMatter", [](const QString &s) { writeFile(s + QStringLiteral("/SKILL.md"), "# hi"); },
                  Refusal(Refusal::Case::notASkill)},
        LimitCase{"notUtf8", [](const QString &s) { writeFile(s + QStringLiteral("/SKILL.md"), "---\nname: \xff\n---\n"); },
                  Refusal(Refusal::Case::notASkill)},
        LimitCase{"backslash",
                  [](const QString &s) {
                      // The skill file is valid, so the other name alone causes the refusal. In
                      // the source text "a\\b.txt" is a name with one backslash, an ordinary
                      // character in Unix file names; the import refuses everything and reports
                      // that name instead of leaving the file out.
                      writeFile(s + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Slash")));
                      writeFile(s + QStringLiteral("/a\\b.txt"), "x");
                  },
                  Refusal::badPath(QStringLiteral("a\\b.txt"))},
        LimitCase{"placeholder",
                  [](const QString &s) {
                      // A name of the form ".notes.md.icloud" stands for a file iCloud has not
                      // downloaded yet. Hidden names are otherwise just left out, but this one
                      // must stop the import, or the skill would arrive without notes.md and
                      // nobody would be told.
                      writeFile(s + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Cloud")));
                      writeFile(s + QStringLiteral("/.notes.md.icloud"), {});
                  },
                  Refusal(Refusal::Case::stillLoading)}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.label); });

// Checks the wording shown to the user. The files lie five folders down (a to e), one more than
// allowed. With 151 files and 156 names in all, the other limits are not reached, so the message
// must be the one about depth.
TEST_F(SkillImportTest, DepthRefusalSaysHowDeepAFolderMayGo)
{
    const QString source = sourceFolder(QStringLiteral("deep"));
    for (int i = 0; i < 150; ++i)
        writeFile(source + QStringLiteral("/a/b/c/d/e/f%1.txt").arg(i), "x");
    writeFile(source + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Deep")));
    const std::optional<Refusal> refusal = refusalOf([&] { notes.library().importSkill(source); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->description(),
              QStringLiteral("This skill has folders too deep inside each other. You can import at most 4 levels."));
}

// The text is past the limit for SKILL.md as well as past the total budget, and the budget decides
// the answer: importTooLarge, not the notASkill that a folder with a 256001-byte SKILL.md gets.
TEST_F(SkillImportTest, SingleFileOverTheBudgetIsRefused)
{
    const QString file = notes.outside(QStringLiteral("huge.md"));
    QByteArray text = skillText(QStringLiteral("Huge"));
    text += QByteArray(5000001 - text.size(), 'c');
    writeFile(file, text);
    EXPECT_EQ(refusalOf([&] { notes.library().importSkill(file); }), Refusal(Refusal::Case::importTooLarge));
}

// The link points to a complete, valid skill folder, so following it would let the import succeed.
TEST_F(SkillImportTest, PickedLinkIsNotFollowed)
{
    const QString target = sourceFolder(QStringLiteral("real"));
    writeFile(target + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Real")));
    const QString link = notes.outside(QStringLiteral("link"));
    makeLink(target, link);

    const std::optional<Refusal> refusal = refusalOf([&] { notes.library().importSkill(link); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, Refusal::missing(QStringLiteral("SKILL.md")));
    EXPECT_EQ(refusal->description(), QStringLiteral("There is no file \"SKILL.md\" in this skill."));
    // A path that does not exist gets the same refusal as the link, so a picked link is treated as
    // if it held no skill.
    EXPECT_EQ(refusalOf([&] { notes.library().importSkill(notes.outside(QStringLiteral("absent"))); }),
              Refusal::missing(QStringLiteral("SKILL.md")));
}

// The notes folder may hold something else under the name "Skills". The import must neither
// replace that file nor change its content.
TEST_F(SkillImportTest, SkillsThatIsAFileRefusesAndIsLeftAsItWas)
{
    writeFile(notes.skills(), "not a folder");
    const QString source = sourceFolder();
    writeFile(source + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Weekly")));

    EXPECT_EQ(refusalOf([&] { notes.library().importSkill(source); }), Refusal(Refusal::Case::notAFolder));
    EXPECT_EQ(readFile(notes.skills()), QByteArray("not a folder"));
}

// A link to a real, writable folder would let every write succeed outside the notes folder. Both
// ways in, importSkill and install, must therefore refuse before writing, and the empty target
// folder at the end shows that they did.
TEST_F(SkillImportTest, SkillsThatIsALinkIsNeverWrittenThrough)
{
    const QString elsewhere = notes.outside(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    makeLink(elsewhere, notes.skills());
    const QString source = sourceFolder();
    writeFile(source + QStringLiteral("/SKILL.md"), skillText(QStringLiteral("Weekly")));
    const SkillLibrary library = notes.library();

    EXPECT_EQ(refusalOf([&] { library.importSkill(source); }), Refusal(Refusal::Case::notAFolder));
    EXPECT_EQ(refusalOf([&] { library.install({{QStringLiteral("SKILL.md"), skillText(QStringLiteral("x"))}},
                                              QStringLiteral("weekly")); }),
              Refusal(Refusal::Case::notAFolder));
    EXPECT_TRUE(treeOf(elsewhere).isEmpty());
}

// `install` takes the folder name from its caller and does not turn it into a slug, so it must
// reject what is no single plain name.
TEST_F(SkillImportTest, InstallRefusesFolderNamesThatAreNoPlainName)
{
    const SkillLibrary library = notes.library();
    const QList<SkillLibrary::StagedFile> files{{QStringLiteral("SKILL.md"), skillText(QStringLiteral("x"))}};
    // Beside separators and dot names the list has a backslash, an empty name, a name ending in a
    // NUL character, and "a..b", which is refused although it would stay inside the folder. The
    // refusal must carry the name exactly as it was given.
    const QStringList unsafe{QStringLiteral("../escape"), QStringLiteral(".."),           QStringLiteral("."),
                             QStringLiteral(".hidden"),   QStringLiteral("a/b"),          QStringLiteral("a\\b"),
                             QString(),                   QStringLiteral("nul") + QChar(0), QStringLiteral("a..b")};
    for (const QString &slug : unsafe) {
        EXPECT_EQ(refusalOf([&] { library.install(files, slug); }), Refusal::badPath(slug))
            << slug.toStdString();
    }
    // Checked once after the loop: none of the names got as far as creating "Skills".
    EXPECT_FALSE(exists(notes.skills()));
    EXPECT_FALSE(exists(notes.outside(QStringLiteral("escape"))));
}

// The folder already there holds "mine", which is not even a valid skill text. Its existence alone
// must block the install.
TEST_F(SkillImportTest, InstallNeverReplacesAnExistingSkill)
{
    writeFile(notes.skill(QStringLiteral("report")) + QStringLiteral("/SKILL.md"), "mine");
    const SkillLibrary library = notes.library();
    try {
        library.install({{QStringLiteral("SKILL.md"), skillText(QStringLiteral("theirs"))}}, QStringLiteral("report"));
        ADD_FAILURE() << "the install replaced a skill";
    } catch (const std::system_error &error) {
        // The clash is reported as a std::system_error with EEXIST and not as a Refusal, so
        // callers have to handle both kinds of failure.
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(readFile(notes.skill(QStringLiteral("report")) + QStringLiteral("/SKILL.md")), QByteArray("mine"));
    EXPECT_FALSE(hasStaging(notes.skills()));
}

// Eight threads install different content under one slug. The first to claim the name wins, the
// others get EEXIST, and the folder must hold the winner's files only.
TEST_F(SkillImportTest, InstallsRacingForOneSlugLeaveExactlyOneWholeSkill)
{
    constexpr int kRacers = 8;
    std::atomic<int> installed{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
        // `i` is captured by value because the loop changes it while the threads run. The counters
        // are shared by reference and therefore atomic.
        racers.emplace_back([&, i] {
            // Each racer writes its own number into both files, so a folder mixed from two
            // installs would show two different numbers.
            const QByteArray mine = QByteArray::number(i);
            try {
                notes.library().install({{QStringLiteral("SKILL.md"), mine}, {QStringLiteral("docs/who"), mine}},
                                        QStringLiteral("race"));
                ++installed;
            } catch (const std::system_error &error) {
                EXPECT_EQ(error.code().value(), EEXIST);
                ++refused;
            }
        });
    }
    // All threads must have ended before the counters and the folder are read, and a std::thread
    // destroyed while still joinable ends the program.
    for (std::thread &racer : racers)
        racer.join();

    EXPECT_EQ(installed.load(), 1);
    EXPECT_EQ(refused.load(), kRacers - 1);
    // Both files come from the one install that won.
    EXPECT_EQ(readFile(notes.skill(QStringLiteral("race")) + QStringLiteral("/SKILL.md")),
              readFile(notes.skill(QStringLiteral("race")) + QStringLiteral("/docs/who")));
    // Lists everything below "Skills", hidden names too, so a staging folder left by one of the
    // losers would also fail here.
    EXPECT_EQ(treeOf(notes.skills()), (QStringList{QStringLiteral("race"), QStringLiteral("race/SKILL.md"),
                                                   QStringLiteral("race/docs"), QStringLiteral("race/docs/who")}));
}

// Two failures are tried, one during writing and one because of a bad path. Neither may leave a
// staging folder or a half-written skill.
TEST_F(SkillImportTest, FailedWriteRemovesTheStagingFolder)
{
    const SkillLibrary library = notes.library();
    // The second entry has the path of the first, so writing it fails with EEXIST after the first
    // file is already in place. That is the moment at which there is something to clean up.
    const QList<SkillLibrary::StagedFile> twice{{QStringLiteral("SKILL.md"), "a"}, {QStringLiteral("SKILL.md"), "b"}};
    try {
        library.install(twice, QStringLiteral("twice"));
        ADD_FAILURE() << "two files of one path were both written";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(refusalOf([&] { library.install({{QStringLiteral("../out"), "x"}}, QStringLiteral("out")); }),
              Refusal::badPath(QStringLiteral("../out")));
    EXPECT_TRUE(treeOf(notes.skills()).isEmpty());
}

// A skill shipped with the application is cut to the limits where importSkill would refuse it.
TEST_F(SkillImportTest, BundledSkillIsInstalledUnderItsOwnNameEvenWhenCut)
{
    const QString resources = notes.outside(QStringLiteral("resources"));
    const QString bundled = resources + QStringLiteral("/daily-brief");
    // Makes SKILL.md and f0001.txt to f0249.txt, 50 files over the limit. The skill calls itself
    // "Many", so the installed folder "daily-brief" shows that the given name is used and not the
    // one in the front matter.
    manyFiles(bundled, 250);
    const SkillLibrary library = notes.library();

    library.installBundled(QStringLiteral("daily-brief"), resources);

    const QStringList installed = treeOf(notes.skill(QStringLiteral("daily-brief")));
    // The source has no folders, so the number of names equals the number of files. SKILL.md takes
    // one of the 200 places, which makes f0199.txt the last file kept and f0200.txt the first one
    // cut.
    EXPECT_EQ(installed.size(), 200);
    EXPECT_TRUE(installed.contains(QStringLiteral("SKILL.md")));
    EXPECT_TRUE(installed.contains(QStringLiteral("f0199.txt")));
    EXPECT_FALSE(installed.contains(QStringLiteral("f0200.txt")));

    // The name is taken now, and a bundled skill gets no numbered copy as an import would.
    EXPECT_THROW(library.installBundled(QStringLiteral("daily-brief"), resources), std::system_error);
    EXPECT_EQ(refusalOf([&] { library.installBundled(QStringLiteral("absent"), resources); }),
              Refusal(Refusal::Case::unreadable));
    // The path leads back to the resources folder, which exists, so the name itself is refused and
    // not a failed read.
    EXPECT_EQ(refusalOf([&] { library.installBundled(QStringLiteral("../resources"), resources); }),
              Refusal::badPath(QStringLiteral("../resources")));
    EXPECT_FALSE(hasStaging(notes.skills()));
}

// Runs one clean-up over leftovers of different owners and ages. Folders with this device's id go
// after a shorter time than those without any id; those of another device, and names that do not
// end in a UUID, stay however old they are.
TEST_F(SkillImportTest, StaleStagingFoldersGoByAgeAndOwner)
{
    // Taken once and used both for the folder times and for the clean-up, so the ages are exact
    // and do not depend on how long the test runs.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    struct Staging
    {
        QString name;
        // Seconds between the folder's modification time and `now`.
        qint64 age;
        bool stays;
    };
    const QString own = QStringLiteral(".import-") + QString::fromLatin1(kDeviceId) + u'-';
    // This device's folder goes at 3601 seconds and stays at 1800; one without a device id goes at
    // 86401 and stays at 43200. The folder of the other device and ".import-something" are ten
    // days old and stay.
    const QList<Staging> cases{
        {own + uuid, 3601, false},
        {own + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), 1800, true},
        {QStringLiteral(".import-fedcba9876543210-") + uuid, 10 * 86400, true},
        {QStringLiteral(".import-") + uuid, 86401, false},
        {QStringLiteral(".import-") + QUuid::createUuid().toString(QUuid::WithoutBraces), 43200, true},
        {QStringLiteral(".import-something"), 10 * 86400, true},
    };
    for (const Staging &staging : cases) {
        writeFile(notes.skill(staging.name) + QStringLiteral("/SKILL.md"), "x");
        // Must come after writeFile, because creating a file in a folder sets the folder's
        // modification time to the present.
        setModified(notes.skill(staging.name), now - staging.age);
    }
    // A link among the leftovers is removed itself; what it points to stays.
    const QString target = notes.outside(QStringLiteral("kept"));
    writeFile(target + QStringLiteral("/file"), "keep");
    const QString linkName = own + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    makeLink(target, notes.skill(linkName));
    // Sets the time of the link itself, 7200 seconds back and so past the age at which this
    // device's folders go.
    setModified(notes.skill(linkName), now - 7200);

    notes.library().removeStaleImports(QDateTime::fromSecsSinceEpoch(now, Qt::UTC));

    for (const Staging &staging : cases)
        EXPECT_EQ(exists(notes.skill(staging.name)), staging.stays) << staging.name.toStdString();
    // `exists` does not follow links, so this tells a removed link from one that is still there.
    EXPECT_FALSE(exists(notes.skill(linkName)));
    EXPECT_EQ(readFile(target + QStringLiteral("/file")), QByteArray("keep"));
}

// The clean-up may run before any skill was ever saved. It must accept the missing folder and not
// create it.
TEST_F(SkillImportTest, StaleRemovalWithoutSkillsDoesNothing)
{
    notes.library().removeStaleImports(QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(exists(notes.skills()));
}

} // namespace

}  // namespace SkillImportTests
