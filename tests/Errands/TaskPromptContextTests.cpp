// The context of an errand's prompt: the date line that ignores the person's
// locale, the time zone and language, and the skills block that follows the
// Memory switch and the disabled skills, and lists nothing when the notes
// folder cannot be listed.
#include "oru/Errands/Contract/TaskPromptContext.h"

#include "oru/Errands/Contract/TaskSystemPrompt.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillSettings.h"
#include "tests/support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace TaskPromptContextTests {

namespace {

const QString kMemoryOn = QString::fromLatin1(MemorySettings::kMemoryOnKey);
const QString kDisabled = QString::fromLatin1(SkillSettings::kDisabledKey);

// The preferred languages and the locale name differ on purpose, de-DE against de_DE, so a test
// can see which of them became the language.
const TaskPromptContext::Place kBerlin{QTimeZone("Europe/Berlin"), {QStringLiteral("de-DE"), QStringLiteral("en")},
                                       QStringLiteral("de_DE")};

// The modification time is fixed and in UTC, so the skill is the same on any computer and at any
// time of day.
Skill skill(const QString &slug)
{
    Skill made;
    made.slug = slug;
    made.description = QStringLiteral("About ") + slug;
    made.modified = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    return made;
}

// The notes folder lies inside a temporary directory and is not created by the fixture, so a test
// can tell from its existence whether the notes were touched.
class TaskPromptContextTest : public ::testing::Test
{
protected:
    // Runs the coroutine to its end and returns the finished context. The same settings object is
    // passed for both stores that make takes, so a test writes the memory switch and the disabled
    // skills to one place.
    TaskPromptContext make(TaskPromptContext::SkillLister lister)
    {
        return OruTest::run(TaskPromptContext::make(store, settings, settings, std::move(lister), kBerlin));
    }

    // The list is captured by copy because the lister is called after this function has returned
    // and its parameter is gone. It ignores the store it is handed and counts its calls, so a test
    // can prove that no listing took place.
    TaskPromptContext::SkillLister listing(QList<Skill> skills)
    {
        return [this, skills](MemoryStore &) {
            ++listings;
            return skills;
        };
    }

    // The order of members matters: store is built from root and settings, so both must come
    // before it, and they are then also destroyed after it.
    QTemporaryDir root;
    MemoryUserDefaults settings;
    MemoryStore store{MemoryLocation(root.filePath(QStringLiteral("Memory")), &settings, MemoryLocation::Bookmarks{})};
    std::atomic<int> listings{0};
};

TEST_F(TaskPromptContextTest, TheDateIsEnglishWithAsciiDigitsInTheComputersZone)
{
    // Under this locale Qt would write day names and digits in Arabic, so a date line built with
    // the default locale would fail.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // Half past eleven at night in UTC is already the next day in both zones: 08:30 in Tokyo and
    // 00:30 in Berlin on the 16th. A date taken in UTC would say the 15th.
    const QDateTime lateUtc(QDate(2026, 12, 15), QTime(23, 30), QTimeZone::utc());
    const TaskPromptContext tokyo =
        TaskPromptContext::build(lateUtc, QStringLiteral("S"), {QTimeZone("Asia/Tokyo"), {QStringLiteral("ja")}, {}});
    const TaskPromptContext berlin = TaskPromptContext::build(lateUtc, QString(), kBerlin);
    // The default locale belongs to the whole process, so it is put back before the checks; a
    // failing check cannot leave Arabic behind for later tests.
    QLocale::setDefault(QLocale::c());

    EXPECT_EQ(tokyo, (TaskPromptContext{QStringLiteral("Wednesday 2026-12-16"), QStringLiteral("Asia/Tokyo"),
                                        QStringLiteral("ja"), QStringLiteral("S")}));
    EXPECT_EQ(berlin.date, QStringLiteral("Wednesday 2026-12-16"));
    EXPECT_EQ(berlin.language, QStringLiteral("de-DE"));
}

TEST_F(TaskPromptContextTest, WithoutPreferredLanguagesTheLocaleNameIsTheLanguage)
{
    const TaskPromptContext context =
        TaskPromptContext::build(QDateTime::currentDateTimeUtc(), {}, {QTimeZone::utc(), {}, QStringLiteral("pt_BR")});
    // The locale name is taken as it stands, with its underscore, and is not rewritten to pt-BR.
    EXPECT_EQ(context.language, QStringLiteral("pt_BR"));
}

TEST_F(TaskPromptContextTest, MemoryOffListsNoSkillsAndNeverTouchesTheNotes)
{
    // The lister would offer a skill, so the empty block must come from the switch. Checking the
    // count and the folder as well shows that the switch is read before any listing, and not
    // merely used to drop its result.
    settings.set(kMemoryOn, DefaultsValue(false));
    const TaskPromptContext context = make(listing({skill(QStringLiteral("github"))}));
    EXPECT_EQ(context.skills, QString());
    EXPECT_EQ(listings.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(store.location().appRoot));
}

TEST_F(TaskPromptContextTest, MemoryOnListsTheEnabledSkills)
{
    struct Case
    {
        const char *name;
        std::optional<DefaultsValue> memoryOn;
        std::optional<DefaultsArray> disabled;
        QString expected;
    };
    const QList<Skill> skills{skill(QStringLiteral("github")), skill(QStringLiteral("notion"))};
    // The expected blocks come from skillsBlock itself, so this test does not depend on their
    // wording. notionOnly is made by leaving github out of the list, not by disabling it.
    const QString both = TaskContract::skillsBlock(skills, {});
    const QString notionOnly = TaskContract::skillsBlock({skills[1]}, {});
    // Memory counts as on unless the store holds a real false: a missing entry and the text "no"
    // both leave it on. Disabled skills are matched against the slug with case, so "GitHub" does
    // not disable github.
    const QList<Case> cases{
        {"nothing stored", std::nullopt, std::nullopt, both},
        {"switch holds no yes/no", DefaultsValue(QStringLiteral("no")), std::nullopt, both},
        {"one disabled", DefaultsValue(true), DefaultsArray{DefaultsValue(QStringLiteral("github"))}, notionOnly},
        {"disabled differs in case", std::nullopt, DefaultsArray{DefaultsValue(QStringLiteral("GitHub"))}, both},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are cleared first because the cases share one store and an empty field means
        // that there is no entry.
        settings.remove(kMemoryOn);
        settings.remove(kDisabled);
        if (c.memoryOn)
            settings.set(kMemoryOn, *c.memoryOn);
        if (c.disabled)
            settings.set(kDisabled, DefaultsValue(*c.disabled));
        EXPECT_EQ(make(listing(skills)).skills, c.expected);
    }
}

TEST_F(TaskPromptContextTest, AFailedListingGivesTheBlockOfNoSkills)
{
    // The error must stay inside make. A listing that fails costs the errand its skills but not
    // its prompt, which is why the date is checked too.
    const TaskPromptContext context = make([](MemoryStore &) -> QList<Skill> {
        throw MemoryStoreError(MemoryStoreError::Case::unavailable);
    });
    EXPECT_EQ(context.skills, TaskContract::renderSkills({}));
    EXPECT_FALSE(context.date.isEmpty());
}

TEST_F(TaskPromptContextTest, MemorySwitchedOffDuringTheListingListsNoSkills)
{
    // The lister turns the switch off while it runs, after make has already found it on. The skill
    // it returns must still be left out, so the switch has to be read again once the listing is
    // done.
    const TaskPromptContext context = make([this](MemoryStore &) {
        settings.set(kMemoryOn, DefaultsValue(false));
        return QList<Skill>{skill(QStringLiteral("github"))};
    });
    EXPECT_EQ(context.skills, QString());
}

TEST_F(TaskPromptContextTest, TheStoreListingReadsTheSkillsOfTheNotesFolder)
{
    // The folder name is the slug. It differs from the name in the file's header, so the expected
    // block shows that trip-map is what the model is given.
    const QString skillFile = QDir(store.location().appRoot).filePath(QStringLiteral("Skills/trip-map/SKILL.md"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(skillFile).path()));
    QFile file(skillFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("---\nname: Trip map\ndescription: Draws <the> route.\n---\nDo it.\n");
    // Closing writes out the buffered text; the listing below opens the file on its own and would
    // otherwise find it empty.
    file.close();

    const TaskPromptContext context =
        OruTest::run(TaskPromptContext::make(store, settings, settings, &TaskPromptContext::listStoreSkills, kBerlin));

    // The angle brackets of the description are escaped, so text from a skill file cannot open or
    // close tags of the block.
    EXPECT_TRUE(context.skills.contains(
        QStringLiteral("<skill><name>trip-map</name><description>Draws &lt;the&gt; route.</description></skill>\n")))
        << context.skills.toStdString();
}

TEST_F(TaskPromptContextTest, TheStoreListingOfAMissingLinkedFolderFailsAsUnavailable)
{
    // Bytes that are no real bookmark make the linked folder impossible to find. The store is made
    // after this entry is set and without the Bookmarks argument that the fixture's store is
    // given.
    settings.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), DefaultsValue(QByteArray("no such bookmark")));
    MemoryStore linked{MemoryLocation(root.filePath(QStringLiteral("Memory")), &settings)};
    // Written as a try block because the kind of the error matters, not just its type; FAIL covers
    // the case where nothing is thrown. listStoreSkills lets the error out, and it is make that
    // turns a failed listing into a block of no skills.
    try {
        TaskPromptContext::listStoreSkills(linked);
        FAIL() << "listed";
    } catch (const MemoryStoreError &error) {
        EXPECT_EQ(error.kind(), MemoryStoreError::Case::unavailable);
    }
}

} // namespace

}  // namespace TaskPromptContextTests
