/*
 * Checks which skills are switched off and the id of the device, both kept in a UserDefaults store
 * that lives in memory here. The switch tests run from a table: each row fills the store, flips
 * one skill under the settings lock, then compares the raw stored list with the expected one. The
 * remaining tests cover stored values of the wrong type and an id that is made on first use and
 * then kept. SkillSettings objects share their state only through the store they point to.
 */
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillSettings.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace SkillSettingsTests {

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Reads the store directly and not through SkillSettings, whose disabled() returns a set and would
// hide order and duplicates. An entry that is not a string shows up as a marker, so it fails the
// comparison instead of vanishing.
QStringList storedDisabled(const UserDefaults &defaults)
{
    QStringList slugs;
    for (const DefaultsValue &member : defaults.arrayValue(key(SkillSettings::kDisabledKey)).value_or(DefaultsArray{}))
        slugs.append(member.toString().value_or(QStringLiteral("<not a string>")));
    return slugs;
}

struct SwitchCase
{
    const char *name;
    QStringList before;  // empty with `absent`: nothing stored
    bool absent;
    bool on;
    QString slug;
    QStringList after;
};

class SkillSettingsSwitchTest : public ::testing::TestWithParam<SwitchCase>
{
};

// The row is checked twice: in the raw list, where order and duplicates count, and through
// isEnabled(), which must agree with the switch just set.
TEST_P(SkillSettingsSwitchTest, WritesTheSortedSetBack)
{
    const SwitchCase &c = GetParam();
    MemoryUserDefaults defaults;
    if (!c.absent) {
        DefaultsArray array;
        for (const QString &slug : c.before)
            array.append(slug);
        defaults.set(key(SkillSettings::kDisabledKey), array);
    }
    const SkillSettings settings(&defaults);
    {
        // setEnabled() is called with the settings lock held, as it rewrites the whole list. The
        // inner braces release the lock before the checks.
        const std::lock_guard guard(SkillSettings::lock());
        settings.setEnabled(c.on, c.slug);
    }
    EXPECT_EQ(storedDisabled(defaults), c.after);
    EXPECT_EQ(settings.isEnabled(c.slug), c.on);
}

// "onOfUnlistedRewritesSorted" switches on a skill that was not listed, yet {"z", "a", "a"} still
// becomes {"a", "z"}: the list is written back sorted and without duplicates. The row names become
// test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkillSettingsSwitchTest,
    ::testing::Values(
        SwitchCase{"offFromNothing", {}, true, false, "github", {"github"}},
        SwitchCase{"offKeepsOrder", {"b", "d"}, false, false, "c", {"b", "c", "d"}},
        SwitchCase{"offTwiceListsOnce", {"memos"}, false, false, "memos", {"memos"}},
        SwitchCase{"onRemoves", {"a", "memos", "z"}, false, true, "memos", {"a", "z"}},
        SwitchCase{"onOfUnlistedRewritesSorted", {"z", "a", "a"}, false, true, "notion", {"a", "z"}},
        SwitchCase{"onFromNothingWritesEmpty", {}, true, true, "notion", {}}),
    [](const ::testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.name); });

TEST(SkillSettingsTest, DisabledReadsOnlyStringsOfAnArray)
{
    MemoryUserDefaults defaults;
    const SkillSettings settings(&defaults);
    EXPECT_TRUE(settings.disabled().isEmpty());

    defaults.set(key(SkillSettings::kDisabledKey), QStringLiteral("github"));
    EXPECT_TRUE(settings.disabled().isEmpty()) << "a value that is no array turns nothing off";
    EXPECT_TRUE(settings.isEnabled(QStringLiteral("github")));

    // The number 7 is skipped and "memos" still counts, so one bad entry does not discard the rest
    // of the array.
    defaults.set(key(SkillSettings::kDisabledKey), DefaultsArray{DefaultsValue(QStringLiteral("memos")), DefaultsValue(7)});
    EXPECT_EQ(settings.disabled(), QSet<QString>{QStringLiteral("memos")});
    EXPECT_FALSE(settings.isEnabled(QStringLiteral("memos")));
}

TEST(SkillSettingsTest, DeviceIdIsMadeOnceAndKept)
{
    MemoryUserDefaults defaults;
    const SkillSettings settings(&defaults);
    const QString first = settings.deviceId();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(first).hasMatch()) << first.toStdString();
    // The first call must store the id before returning it; otherwise the next settings object
    // over this store would make a different one.
    EXPECT_EQ(defaults.stringValue(key(SkillSettings::kDeviceIdKey)), first) << "stored at once";
    EXPECT_EQ(settings.deviceId(), first);
    EXPECT_EQ(SkillSettings(&defaults).deviceId(), first) << "another value over the same store reads the same id";

    MemoryUserDefaults other;
    EXPECT_NE(SkillSettings(&other).deviceId(), first) << "each store makes its own";
}

TEST(SkillSettingsTest, StoredIdIsNeverReplacedButAnEmptyOneIs)
{
    MemoryUserDefaults defaults;
    defaults.set(key(SkillSettings::kDeviceIdKey), QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(SkillSettings(&defaults).deviceId(), QStringLiteral("0123456789abcdef"));

    // An empty string counts as no id: a new one of full length is made and stored in its place,
    // whereas the id above was returned untouched.
    defaults.set(key(SkillSettings::kDeviceIdKey), QString());
    const QString made = SkillSettings(&defaults).deviceId();
    EXPECT_EQ(made.size(), SkillSettings::kDeviceIdLength);
    EXPECT_EQ(defaults.stringValue(key(SkillSettings::kDeviceIdKey)), made);
}

} // namespace

}  // namespace SkillSettingsTests
