#include "oru/Skills/BundledSkills.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillLibrary.h"
#include "tests/Skills/MemoryStoreSkillsFixture.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace BundledSkillsTests {

namespace {

using skillstore::key;
using skillstore::readFile;
using skillstore::writeFile;

class BundledSkillsTest : public skillstore::MemoryStoreSkillsFixture
{
protected:
    // The id is fixed at sixteen hex digits, so these tests need no device id in the settings.
    SkillLibrary library() const { return SkillLibrary(appRoot(), QStringLiteral("0123456789abcdef")); }
    void offer() { BundledSkills::offer(library(), resources(), &defaults); }
    QString skills() const { return skillsIn(appRoot()); }
};

TEST_F(BundledSkillsTest, FirstUseCopiesEveryRowAndSwitchesOffThoseThatArriveOff)
{
    putResources();
    offer();
    EXPECT_EQ(itemsIn(skills()), sorted(allSlugs()));
    // offered() and disabled() return the lists as stored, unsorted, so these comparisons also pin
    // the order in which the slugs are written.
    EXPECT_EQ(offered(), sorted(allSlugs()));
    EXPECT_EQ(disabled(), (QStringList{"market-quotes", "read-aloud", "reverse-dcf", "video-captions"}));
    EXPECT_EQ(readFile(skills() + QStringLiteral("/github/SKILL.md")),
              readFile(resources() + QStringLiteral("/github/SKILL.md")));

    // Once everything is offered, nothing more is copied nor written.
    ASSERT_TRUE(QDir(skills() + QStringLiteral("/github")).removeRecursively());
    // Emptying the disabled list shows whether a second offer writes it again: the four slugs that
    // arrive off must not return to it.
    defaults.set(key(SkillSettings::kDisabledKey), DefaultsArray{});
    offer();
    EXPECT_FALSE(QFileInfo::exists(skills() + QStringLiteral("/github"))) << "a deleted skill never comes back";
    EXPECT_TRUE(disabled().isEmpty());
}

TEST_F(BundledSkillsTest, AnExistingSkillsFolderCountsTheSeedSetAsOffered)
{
    putResources();
    // The folder exists but no offered list does. In that state the seed slugs are recorded as
    // offered without being copied, and the other rows are copied as usual.
    ASSERT_TRUE(QDir().mkpath(skills()));
    offer();
    QStringList expected = allSlugs();
    for (const QString &seed : BundledSkills::seedSet())
        expected.removeAll(seed);
    EXPECT_EQ(itemsIn(skills()), sorted(expected));
    EXPECT_EQ(offered(), sorted(allSlugs()));
}

TEST_F(BundledSkillsTest, AWashOfTheOfferedListOffersEverythingAgain)
{
    putResources();
    offer();
    // The folder and the list both have to go. With the folder left in place, the seed set would
    // count as offered and would not be copied, as in the test above.
    ASSERT_TRUE(QDir(skills()).removeRecursively());
    defaults.remove(key(BundledSkills::kOfferedKey));
    offer();
    EXPECT_EQ(itemsIn(skills()), sorted(allSlugs()));
}

TEST_F(BundledSkillsTest, ThePersonsOwnItemUnderASlugStaysAndCountsAsOffered)
{
    putResources();
    // A plain file sits where the skill's folder would go, while notion is a real folder with its
    // own text. Either kind of item blocks the copy, yet its slug is recorded as offered.
    writeFile(skills() + QStringLiteral("/github"), "my own file");
    putSkill(appRoot(), QStringLiteral("notion"), skillstore::skillText(QStringLiteral("Mine")));
    // writeFile() has already made the skills folder, so with no list stored the seed set would
    // count as offered. A list that is present but empty keeps that rule out of this test.
    defaults.set(key(BundledSkills::kOfferedKey), DefaultsArray{});  // nothing seeded
    offer();
    EXPECT_EQ(readFile(skills() + QStringLiteral("/github")), QByteArray("my own file"));
    EXPECT_EQ(readFile(skills() + QStringLiteral("/notion/SKILL.md")),
              skillstore::skillText(QStringLiteral("Mine")).toUtf8());
    EXPECT_EQ(offered(), sorted(allSlugs()));
}

TEST_F(BundledSkillsTest, ASkillThatWillNotCopyStaysUnofferedAndIsTriedAgain)
{
    // Two different failures: read-aloud has no source folder at all, and memos has a source
    // folder without a SKILL.md.
    putResources({QStringLiteral("read-aloud"), QStringLiteral("memos")});
    writeFile(resources() + QStringLiteral("/memos/notes.txt"), "no SKILL.md here");
    offer();
    QStringList expected = allSlugs();
    expected.removeAll(QStringLiteral("read-aloud"));
    expected.removeAll(QStringLiteral("memos"));
    EXPECT_EQ(offered(), sorted(expected));
    EXPECT_EQ(itemsIn(skills()), sorted(expected));
    EXPECT_TRUE(disabled().contains(QStringLiteral("read-aloud"))) << "switched off before the copy, and stays so";

    putResources();
    offer();
    EXPECT_EQ(offered(), sorted(allSlugs()));
    EXPECT_TRUE(QFileInfo::exists(skills() + QStringLiteral("/memos/SKILL.md")));
}

TEST_F(BundledSkillsTest, ASkillsItemThatIsNoFolderStopsTheOfferUnread)
{
    putResources();
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> make;
    };
    const QString target = root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(target));
    // An ASSERT inside these lambdas leaves the lambda and not the test, so the loop goes on with
    // the failure recorded.
    const Case cases[] = {
        {"file", [](const QString &path) { writeFile(path, "not a folder"); }},
        {"link to a folder", [&](const QString &path) { ASSERT_TRUE(QFile::link(target, path)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the item of the round before. On a link this removes the link itself, so the
        // target folder is still there to be checked.
        QFile::remove(skills());
        c.make(skills());
        offer();
        EXPECT_FALSE(defaults.contains(key(BundledSkills::kOfferedKey)));
        // A copy made through the link would land here.
        EXPECT_TRUE(itemsIn(target).isEmpty());
        EXPECT_TRUE(disabled().isEmpty());
    }
}

// The skills that ship with the program, as the build places them beside it.
class ShippedSkillsTest : public ::testing::Test
{
};

TEST_F(ShippedSkillsTest, EveryShippedSkillParsesUnderTheSlugOfItsFolder)
{
    const std::optional<QString> folder = BundledSkills::resourceFolder();
    ASSERT_TRUE(folder) << "the build places the skills in share/oru/skills beside the program";
    QStringList folders = QDir(*folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    folders.sort();
    QStringList slugs;
    for (const BundledSkills::Row &row : BundledSkills::rows())
        slugs.append(QString::fromLatin1(row.slug));
    slugs.sort();
    // Both lists are sorted first, so a folder without a row fails just as a row without a folder
    // does.
    EXPECT_EQ(folders, slugs);
    // A written-out count: adding or dropping a bundled skill means changing it here and in the
    // shelf size expected by MemoryStoreSkillsTests.
    EXPECT_EQ(BundledSkills::rows().size(), 18);

    // Matches a dollar sign directly followed by a capital letter: $GITHUB_TOKEN gives
    // GITHUB_TOKEN, while $1, $path and ${NAME} are passed over.
    const QRegularExpression secretUse(QStringLiteral("\\$([A-Z][A-Z0-9_]*)"));
    for (const QString &slug : folders) {
        SCOPED_TRACE(slug.toStdString());
        const QByteArray bytes = readFile(*folder + u'/' + slug + QStringLiteral("/SKILL.md"));
        const QString text = QString::fromUtf8(bytes);
        const std::optional<Skill> skill = Skill::parse(slug, text, QDateTime::currentDateTimeUtc());
        // Ends the whole test at the first folder that does not parse, since the checks below
        // dereference the result.
        ASSERT_TRUE(skill) << "SKILL.md has no well-formed front matter";
        EXPECT_EQ(skill->slug, slug);
        EXPECT_NE(skill->name, slug) << "each skill names itself";
        EXPECT_FALSE(skill->description.isEmpty());
        EXPECT_TRUE(skill->tryAsk) << "each skill offers an example ask";
        // Counts line breaks, so a text of 31 lines without a final break counts as 30 and still
        // passes.
        const qsizetype lines = text.count(u'\n');
        EXPECT_GE(lines, 30);
        EXPECT_LE(lines, 80);
        // Every variable the steps read from the environment is a declared
        // secret, else the errand would never receive it.
        for (auto match = secretUse.globalMatch(skill->body); match.hasNext();) {
            const QString name = match.next().captured(1);
            EXPECT_TRUE(skill->secrets.contains(name)) << name.toStdString() << " is used but not declared";
        }
    }
}

TEST_F(ShippedSkillsTest, TheServiceSkillsDeclareTheirSecrets)
{
    const std::optional<QString> folder = BundledSkills::resourceFolder();
    ASSERT_TRUE(folder);
    const struct
    {
        const char *slug;
        QStringList secrets;
    } cases[] = {
        {"github", {"GITHUB_TOKEN"}},
        {"notion", {"NOTION_TOKEN"}},
        {"cloudflare-dns", {"CLOUDFLARE_API_TOKEN"}},
        {"memos", {"MEMOS_URL", "MEMOS_TOKEN"}},
        {"market-quotes", {"MARKET_DATA_API_KEY"}},
        {"research-report", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slug);
        const QString slug = QString::fromLatin1(c.slug);
        const QString text = QString::fromUtf8(readFile(*folder + u'/' + slug + QStringLiteral("/SKILL.md")));
        const std::optional<Skill> skill = Skill::parse(slug, text, QDateTime::currentDateTimeUtc());
        ASSERT_TRUE(skill);
        // The comparison depends on order: memos must declare MEMOS_URL before MEMOS_TOKEN. An
        // empty list is a demand too, so research-report must declare no secret.
        EXPECT_EQ(skill->secrets, c.secrets);
    }
}

} // namespace

}  // namespace BundledSkillsTests
