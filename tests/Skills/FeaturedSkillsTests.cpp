/*
 * Checks how featured skills are chosen: ids are read from a JSON resource, and a list of skills
 * is then split into the featured ones and the rest. The parameterised cases feed small texts to
 * idsFrom(), the split tests use skills built in memory, and the last test holds the ids of the
 * shipped resource against the bundled rows. Reading keeps order and repeats; dropping repeats and
 * unknown ids is left to the split.
 */
#include "oru/Skills/BundledSkills.h"
#include "oru/Skills/FeaturedSkills.h"

#include <QFile>

#include <gtest/gtest.h>

namespace FeaturedSkillsTests {

namespace {

// Without a name the slug stands in for it, so a test that must tell two skills of one slug apart
// passes names itself.
Skill skillOf(const QString &slug, const QString &name = {})
{
    Skill skill;
    skill.slug = slug;
    skill.name = name.isEmpty() ? slug : name;
    skill.version = QStringLiteral("1.0.0");
    return skill;
}

QStringList slugsOf(const QList<Skill> &skills)
{
    QStringList slugs;
    for (const Skill &skill : skills)
        slugs.append(skill.slug);
    return slugs;
}

struct IdsCase
{
    const char *name;
    const char *json;
    QStringList ids;
};

class FeaturedIdsTest : public ::testing::TestWithParam<IdsCase>
{
};

TEST_P(FeaturedIdsTest, ReadsTheIdsOfTheResource)
{
    EXPECT_EQ(FeaturedSkills::idsFrom(QByteArray(GetParam().json)), GetParam().ids);
}

// One bad entry empties the whole result: the id memos followed by the id 3 gives no ids, not just
// memos. The case names become part of the test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeaturedIdsTest,
    ::testing::Values(
        IdsCase{"inOrderWithRepeats",
                R"({"examples": [], "featuredSkills": [{"id": "memos"}, {"id": "memos", "x": 1}, {"id": "github"}]})",
                {"memos", "memos", "github"}},
        IdsCase{"absent", R"({"categories": []})", {}},
        IdsCase{"null", R"({"featuredSkills": null})", {}},
        IdsCase{"empty", R"({"featuredSkills": []})", {}},
        IdsCase{"entryWithoutStringId", R"({"featuredSkills": [{"id": "memos"}, {"id": 3}]})", {}},
        IdsCase{"entryNoObject", R"({"featuredSkills": ["memos"]})", {}},
        IdsCase{"notAnArray", R"({"featuredSkills": {"id": "memos"}})", {}},
        IdsCase{"topLevelArray", R"([{"featuredSkills": [{"id": "memos"}]}])", {}},
        IdsCase{"notJson", "featuredSkills: memos", {}}),
    [](const ::testing::TestParamInfo<IdsCase> &info) { return std::string(info.param.name); });

TEST(FeaturedSkillsTest, SplitTakesIdsInOrderOnceAndKeepsTheRestInInputOrder)
{
    const QList<Skill> skills{skillOf("github"), skillOf("memos"), skillOf("notion")};
    // The second memos is skipped and unknown matches no skill, which leaves memos and github in
    // the order of the ids, though the input has github first.
    const FeaturedSkills::Split split =
        FeaturedSkills::split(skills, {"memos", "memos", "unknown", "github"});
    EXPECT_EQ(slugsOf(split.featured), (QStringList{"memos", "github"}));
    EXPECT_EQ(slugsOf(split.rest), (QStringList{"notion"}));
}

TEST(FeaturedSkillsTest, WithoutIdsEverythingIsTheRest)
{
    // The slugs are deliberately out of alphabetical order, so a split that sorted the rest would
    // fail here.
    const QList<Skill> skills{skillOf("b"), skillOf("a"), skillOf("c")};
    const FeaturedSkills::Split split = FeaturedSkills::split(skills, {});
    EXPECT_TRUE(split.featured.isEmpty());
    EXPECT_EQ(split.rest, skills);
}

TEST(FeaturedSkillsTest, OfTwoSkillsWithOneSlugTheFirstIsFeatured)
{
    const QList<Skill> skills{skillOf("a", "First"), skillOf("b"), skillOf("a", "Second")};
    const FeaturedSkills::Split split = FeaturedSkills::split(skills, {"a"});
    // Must hold before first() is called, which needs a list that is not empty.
    ASSERT_EQ(split.featured.size(), 1);
    EXPECT_EQ(split.featured.first().name, QStringLiteral("First"));
    EXPECT_EQ(slugsOf(split.rest), (QStringList{"b"})) << "neither skill of a featured slug is left in the rest";
}

TEST(FeaturedSkillsTest, TheShippedResourceFeaturesBundledSkills)
{
    const QStringList ids = FeaturedSkills::ids();
    ASSERT_FALSE(ids.isEmpty()) << "the resource ships with the skills library";
    EXPECT_EQ(FeaturedSkills::ids(), ids) << "read once and kept";
    QStringList bundled;
    for (const BundledSkills::Row &row : BundledSkills::rows())
        bundled.append(QString::fromLatin1(row.slug));
    // The split drops an id that matches no skill without a word, so a misspelt id in the resource
    // would show up here and not there.
    for (const QString &id : ids)
        EXPECT_TRUE(bundled.contains(id)) << id.toStdString();

    // The errand feed reads the same file: it is one JSON object with its
    // categories and examples beside the featured skills.
    QFile file(QString::fromLatin1(FeaturedSkills::kResourcePath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The quotes belong to the searched bytes, so the bare word inside some other text does not
    // count.
    EXPECT_TRUE(bytes.contains("\"categories\""));
    EXPECT_TRUE(bytes.contains("\"examples\""));
}

} // namespace

}  // namespace FeaturedSkillsTests
