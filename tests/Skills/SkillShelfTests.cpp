/*
 * Checks how a skill listing is ordered, limited and marked when it can't vouch for everything.
 * Most tests write skill folders under the fixture's app root, set the dates of their SKILL.md
 * files where order matters, and read them back through list(). They then compare the slugs and
 * the flags complete, truncated and cut, which report separate things and are asserted separately.
 * The last test builds a listing by hand and touches no skill folder.
 */
#include "oru/Skills/MemoryStoreSkills.h"
#include "oru/Skills/SkillShelf.h"
#include "tests/Skills/MemoryStoreSkillsFixture.h"

#include <gtest/gtest.h>

namespace SkillShelfTests {

namespace {

using skillstore::setModified;
using skillstore::writeFile;

class SkillShelfTest : public skillstore::MemoryStoreSkillsFixture
{
protected:
    SkillShelf list()
    {
        // The guard holds the store's lock until the shelf has been built and returned, so the
        // listing runs wholly under it.
        const std::lock_guard guard(*store->location().lock);
        return MemoryStoreSkills::listSkills(appRoot(), *store, std::nullopt, store->location().storeIdentity());
    }

    // `count` skills "s000", "s001", ... whose SKILL.md dates rise with the number.
    void putNumbered(int count)
    {
        // A day back keeps every date in the past: the highest number used, 200, lands only 200
        // seconds after base.
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        for (int i = 0; i < count; ++i) {
            // Zero-padding to three digits makes slug order agree with number order up to s999; 7
            // becomes s007.
            const QString slug = QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'));
            putSkill(appRoot(), slug);
            // Set after putSkill, since writing the file would replace the date. One second apart,
            // no two skills tie.
            setModified(skillsIn(appRoot()) + u'/' + slug + QStringLiteral("/SKILL.md"), base.addSecs(i));
        }
    }

    static QStringList slugsOf(const SkillShelf &shelf)
    {
        QStringList slugs;
        for (const Skill &skill : shelf.skills)
            slugs.append(skill.slug);
        return slugs;
    }
};

TEST_F(SkillShelfTest, AWholeShelfListsNewestFirstAndEqualDatesBySlug)
{
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-60);
    // Created out of alphabetical order, so the expected order can't come from the order of
    // creation.
    for (const char *slug : {"charlie", "alpha", "bravo"}) {
        putSkill(appRoot(), QString::fromLatin1(slug));
        setModified(skillsIn(appRoot()) + u'/' + QString::fromLatin1(slug) + QStringLiteral("/SKILL.md"), when);
    }
    // Its date is left as written, about a minute later than the three that share `when`, so it
    // must come first.
    putSkill(appRoot(), QStringLiteral("newest"));
    // Left out without making the shelf incomplete: no skill, no valid slug.
    writeFile(skillsIn(appRoot()) + QStringLiteral("/broken/SKILL.md"), "no front matter");
    putSkill(appRoot(), QStringLiteral("Capital"));
    putSkill(appRoot(), QStringLiteral("with space"));
    putSkill(appRoot(), QStringLiteral(".hidden"));

    const SkillShelf shelf = list();
    EXPECT_EQ(slugsOf(shelf), (QStringList{"newest", "alpha", "bravo", "charlie"}));
    EXPECT_EQ(shelf.folder, QStringLiteral("app"));
    EXPECT_TRUE(shelf.complete);
    EXPECT_FALSE(shelf.truncated);
    EXPECT_FALSE(shelf.cut);
}

TEST_F(SkillShelfTest, TwoHundredAndOneSkillsGiveTheNewestTwoHundredTruncated)
{
    putNumbered(201);
    const SkillShelf shelf = list();
    ASSERT_EQ(shelf.skills.size(), 200);
    // s200 carries the latest date and s000 the earliest, so with room for 200 of 201 it is s000
    // that drops out and s001 that comes last.
    EXPECT_EQ(shelf.skills.first().slug, QStringLiteral("s200"));
    EXPECT_EQ(shelf.skills.last().slug, QStringLiteral("s001"));
    EXPECT_TRUE(shelf.truncated);
    EXPECT_FALSE(shelf.complete);
}

TEST_F(SkillShelfTest, ASkillWhoseWalkIsCutMakesTheShelfIncomplete)
{
    putSkill(appRoot(), QStringLiteral("big"));
    // The file lies five folders below the skill's own folder, which is past the depth the walk
    // goes to.
    writeFile(skillsIn(appRoot()) + QStringLiteral("/big/a/b/c/d/e/deep.txt"), "too deep");
    const SkillShelf shelf = list();
    EXPECT_EQ(slugsOf(shelf), QStringList{"big"}) << "a cut skill is still listed";
    EXPECT_EQ(shelf.cut, SkillLibrary::Bound::depth);
    EXPECT_FALSE(shelf.complete);
    EXPECT_FALSE(shelf.truncated);
}

TEST_F(SkillShelfTest, ASkillsFolderOverTheNameLimitIsNeverWhole)
{
    putSkill(appRoot(), QStringLiteral("only"));
    // Plain files: names a listing must look at, and passes over quickly.
    for (qsizetype i = 0; i < SkillLibrary::kListNameLimit; ++i) {
        // Opening for writing creates the empty file, and the destructor closes it each time
        // round, so handles don't pile up. With the skill's folder the names come to one more than
        // the limit.
        QFile file(skillsIn(appRoot()) + QStringLiteral("/x%1").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const SkillShelf shelf = list();
    EXPECT_FALSE(shelf.complete);
    // Truncated stays false because there is only one skill here: running out of names is told
    // through complete alone.
    EXPECT_FALSE(shelf.truncated);
}

TEST_F(SkillShelfTest, AShelfIsTheListingWithTheIdentityItWasReadUnder)
{
    SkillLibrary::Listing listing;
    listing.skills = {Skill{QStringLiteral("a"), QStringLiteral("A"), {}, QStringLiteral("1.0.0"), {}, {}, {}, {}, true}};
    // Complete and truncated get opposite values, so swapping the two on the way into the shelf
    // would show.
    listing.complete = false;
    listing.truncated = true;
    listing.cut = SkillLibrary::Bound::entries;
    const SkillShelf shelf = SkillShelf::of(listing, QStringLiteral("folder-1"));
    EXPECT_EQ(shelf, (SkillShelf{QStringLiteral("folder-1"), listing.skills, false, true, SkillLibrary::Bound::entries}));
    // The same listing under another identity must compare unequal, so equality has to take in the
    // folder.
    EXPECT_NE(shelf, SkillShelf::of(listing, QStringLiteral("app")));
}

} // namespace

}  // namespace SkillShelfTests
