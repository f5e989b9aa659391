/*
 * Drives the command popup's model and its free rule functions against a fake skill service and
 * in-memory defaults. The fixture gathers the service and two of its three stores into one
 * KitComposerSources. A test sets up the stores, builds the model from those sources, sets a
 * filter, calls start() and waits for skillsLoaded before reading the section, texts and rows.
 * Flipping the memory switch, through the model or directly in the store, leads to a reload, so
 * the tests count listings and revision bumps to tell what was touched.
 */
#include "oru/Interface/Kit/KitCommandPopup.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/ModelTester.h"

#include <QPromise>
#include <QSignalSpy>
#include <QCoreApplication>
#include <limits>
#include <gtest/gtest.h>

namespace KitCommandPopupTests {

namespace {

KitSkill skill(const char *slug, const char *name, const char *description = "", const char *version = "1.0")
{
    return KitSkill{QString::fromUtf8(slug), QString::fromUtf8(name), QString::fromUtf8(description),
                    QString::fromUtf8(version)};
}

// Services whose listings the test controls and counts.
class FakeServices : public KitComposerServices
{
public:
    // Read when a listing completes, not when it is asked for, so a test can change the result
    // while a listing is held.
    QList<KitSkill> skills;
    bool fail = false;
    bool hold = false; // keep listings pending until release()
    int listings = 0, notesBumps = 0, suggestionBumps = 0;
    // Holds only the listings made while hold was set, so an index here is not a call number:
    // after one immediate and one held listing, release(0) finishes the second call.
    QList<std::shared_ptr<QPromise<QList<KitSkill>>>> pending;
    // Gains an entry on each call, held or not, so its indexes can run ahead of those in pending.
    QList<KitCancelFlag> flags;

    QFuture<QList<KitSkill>> listSkills(KitCancelFlag cancelled) override
    {
        ++listings;
        flags << cancelled;
        auto promise = std::make_shared<QPromise<QList<KitSkill>>>();
        promise->start();
        if (hold) {
            pending << promise;
            return promise->future();
        }
        // Completing before the future is returned gives the caller one that is already finished,
        // the opposite case to a held listing.
        complete(*promise);
        return promise->future();
    }
    void complete(QPromise<QList<KitSkill>> &promise)
    {
        // A failure travels inside the future as an exception; listSkills() itself does not throw.
        if (fail)
            promise.setException(std::make_exception_ptr(std::runtime_error("notes folder unreachable")));
        else
            promise.addResult(skills);
        // Needed after a result and after an exception alike, since the future counts as finished
        // only from here.
        promise.finish();
    }
    // Entries stay in pending after release, which keeps the other indexes valid. The index is not
    // checked, and an entry is meant to be released once, because a finished promise takes no
    // further result.
    void release(int i)
    {
        complete(*pending[i]);
    }
    void bumpNotesRevision() override { ++notesBumps; }
    void bumpSuggestionRevision() override { ++suggestionBumps; }
};

// Fresh stores and a fresh service for each test, so counters start at zero and the memory switch
// starts unset, which the model treats as on.
class PopupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The suggestion generation is checked in this installed store, not in the ones passed
        // through sources.
        UserDefaults::install(&standard);
        services = std::make_shared<FakeServices>();
        // The mix of capital and small initials is deliberate: sorted by name this gives Memo
        // tidy, Weather, Zeta, alpha, notes, whereas a sort blind to case would start with alpha.
        services->skills = {skill("weather", "Weather", "Forecast for a place"),
                            skill("notes", "notes"),
                            skill("memo-tidy", "Memo tidy", "", "2.1"),
                            skill("zeta", "Zeta"),
                            skill("alpha", "alpha")};
        sources.services = services;
        sources.defaults = &settings;
        sources.skillSettingsDefaults = &skillSettings;
    }
    // The installed pointer refers to a fixture member, so it must be withdrawn before that member
    // is destroyed.
    void TearDown() override { UserDefaults::install(nullptr); }

    // Starts the popup and waits for its first load.
    std::unique_ptr<KitCommandPopupModel> shown(const QString &filter = {})
    {
        auto model = std::make_unique<KitCommandPopupModel>(sources);
        model->setFilter(filter);
        // Attached before start() so that a load finishing inside that call is still recorded.
        QSignalSpy loaded(model.get(), &KitCommandPopupModel::skillsLoaded);
        model->start();
        // wait() reports only a further emission. Calling it after the signal has already come
        // would use up the five seconds and fail.
        if (loaded.isEmpty()) {
            EXPECT_TRUE(loaded.wait(5000));
        }
        return model;
    }
    // A list not loaded yet and an empty list both give no slugs; a test that must tell them apart
    // checks has_value() itself.
    QStringList slugs(const std::optional<QList<KitSkill>> &list)
    {
        QStringList out;
        if (list)
            for (const KitSkill &s : *list)
                out << s.slug;
        return out;
    }

    // standard holds the suggestion generation, settings the memory switch and skillSettings the
    // disabled slugs. Sources keeps plain pointers to the last two, so they have to outlive a
    // model built from it.
    MemoryUserDefaults standard, settings, skillSettings;
    std::shared_ptr<FakeServices> services;
    KitComposerSources sources;
};

TEST(KitPopupRules, MemoryRowShowsForPrefixesOfMemory)
{
    // The filter has to be a prefix of "memory" in any case. An empty filter is a prefix too,
    // while "emory" only occurs inside the word, and " mem " fails because spaces are not trimmed
    // here.
    const struct { const char *filter; bool shows; } rows[] = {
        {"", true}, {"m", true}, {"Mem", true}, {"memory", true}, {"MEM", true}, {"memoryx", false},
        {"memo x", false}, {"notes", false}, {" mem ", false}, {"emory", false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(kitPopupShowsMemoryRow(QString::fromLatin1(r.filter)), r.shows) << r.filter;
}

TEST(KitPopupRules, TrimsSpacesAndTabsButNotLineBreaks)
{
    // Trimming covers Unicode spaces as well: the no-break space here, the em space and the
    // ideographic space below.
    EXPECT_EQ(kitTrimSkillFilter(QStringLiteral(" \twea\u00A0 ")), QStringLiteral("wea"));
    EXPECT_EQ(kitTrimSkillFilter(QStringLiteral("\u2003wea\u3000")), QStringLiteral("wea"));
    EXPECT_EQ(kitTrimSkillFilter(QStringLiteral("wea\n")), QStringLiteral("wea\n"));
}

TEST(KitPopupRules, EmptyTexts)
{
    // Memory being off wins over the filter, so "x" does not appear in the text.
    EXPECT_EQ(kitPopupEmptyText(false, QStringLiteral("x")), QStringLiteral("Turn on Memory to use skills."));
    EXPECT_EQ(kitPopupEmptyText(true, QString()), QStringLiteral("No skills yet. Add one in Settings \u203A Skills."));
    // The message quotes the filter as typed, spaces included, although matching trims it.
    EXPECT_EQ(kitPopupEmptyText(true, QStringLiteral(" zz ")), QStringLiteral("No skill matches \u201C zz \u201D."));
}

TEST(KitPopupRules, SortsByScalarsStably)
{
    // The decomposed éclair is given first, so a stable sort must leave e2 ahead of e1. Once
    // composed, é is 233, beyond b at 98, which puts both last.
    const QList<KitSkill> sorted = kitSortSkillsByName({skill("b", "beta"), skill("z", "Zed"), skill("a1", "alpha"),
                                                        skill("e2", "e\u0301clair"), skill("e1", "\u00E9clair"),
                                                        skill("a2", "alpha")});
    QStringList out;
    for (const KitSkill &s : sorted)
        out << s.slug;
    // Upper-case Z before lower-case a; equal names keep their order; the
    // decomposed é composes and sorts with the precomposed one.
    EXPECT_EQ(out, (QStringList{"z", "a1", "a2", "b", "e2", "e1"}));
}

TEST(KitPopupRules, DisabledSetNeedsAListOfStrings)
{
    MemoryUserDefaults d;
    const QList<KitSkill> all = {skill("a", "A"), skill("b", "B")};
    EXPECT_EQ(kitDropDisabledSkills(all, &d).size(), 2);
    d.set(QString::fromLatin1(kSkillsDisabledKey), DefaultsArray{DefaultsValue("b")});
    EXPECT_EQ(kitDropDisabledSkills(all, &d), (QList<KitSkill>{skill("a", "A")}));
    // One entry that is not a string voids the whole list: "b" is still in it, yet both skills
    // stay.
    d.set(QString::fromLatin1(kSkillsDisabledKey), DefaultsArray{DefaultsValue("b"), DefaultsValue(qint64(3))});
    EXPECT_EQ(kitDropDisabledSkills(all, &d).size(), 2);
    // A bare string is not taken as a list of one, so nothing is dropped.
    d.set(QString::fromLatin1(kSkillsDisabledKey), QStringLiteral("b"));
    EXPECT_EQ(kitDropDisabledSkills(all, &d).size(), 2);
}

TEST(KitPopupRules, SubtitleFallsBackToVersion)
{
    // The description wins even though this skill also carries the version 1.0.
    EXPECT_EQ(kitSkillSubtitle(skill("a", "A", "Does things")), QStringLiteral("Does things"));
    EXPECT_EQ(kitSkillSubtitle(skill("a", "A", "", "2.1")), QStringLiteral("Skill \u00B7 v2.1"));
}

TEST_F(PopupTest, SpinnerUntilTheFirstLoad)
{
    services->hold = true;
    // Built directly because shown() waits for a load, and this listing is held until release(0).
    KitCommandPopupModel model(sources);
    OruTest::ModelTester checked(model.rows());
    // No list exists before the first load, which is what "loading" means; an empty list would
    // give "message" instead.
    EXPECT_EQ(model.section(), QStringLiteral("loading"));
    EXPECT_FALSE(model.showsDivider());
    model.start();
    EXPECT_EQ(model.section(), QStringLiteral("loading"));
    QSignalSpy loaded(&model, &KitCommandPopupModel::skillsLoaded);
    services->release(0);
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(model.section(), QStringLiteral("rows"));
    EXPECT_EQ(model.rows()->rowCount(), int(model.skills().value_or(QList<KitSkill>{}).size()));
}

TEST_F(PopupTest, EmptyFilterShowsMemoryDividerAndSortedSkills)
{
    // Disabling goes by slug and is stored before the model starts, so the first load already
    // leaves zeta out: five skills become four rows.
    skillSettings.set(QString::fromLatin1(kSkillsDisabledKey), DefaultsArray{DefaultsValue("zeta")});
    auto model = shown();
    EXPECT_TRUE(model->showsMemoryRow());
    EXPECT_TRUE(model->showsDivider());
    EXPECT_EQ(model->section(), QStringLiteral("rows"));
    EXPECT_EQ(slugs(model->skills()), (QStringList{"memo-tidy", "weather", "alpha", "notes"}));
    KitSkillRowsModel *rows = model->rows();
    ASSERT_EQ(rows->rowCount(), 4);
    EXPECT_EQ(rows->data(rows->index(0), KitSkillRowsModel::TitleRole).toString(), QStringLiteral("/memo-tidy"));
    EXPECT_EQ(rows->data(rows->index(0), KitSkillRowsModel::SubtitleRole).toString(), QStringLiteral("Skill \u00B7 v2.1"));
    EXPECT_EQ(rows->data(rows->index(1), KitSkillRowsModel::SubtitleRole).toString(), QStringLiteral("Forecast for a place"));
    EXPECT_EQ(rows->data(rows->index(1), KitSkillRowsModel::AccessibilityLabelRole).toString(), QStringLiteral("Skill Weather"));
    EXPECT_EQ(rows->data(rows->index(1), KitSkillRowsModel::AccessibilityHintRole).toString(),
              QStringLiteral("Puts /weather in the field"));
    EXPECT_EQ(rows->data(rows->index(1), KitSkillRowsModel::SymbolRole).toString(), QStringLiteral("puzzlepiece.extension"));
    EXPECT_EQ(model->memoryTitle(), QStringLiteral("/memory"));
    EXPECT_EQ(model->memorySymbol(), QStringLiteral("brain.head.profile"));
    EXPECT_EQ(model->memorySubtitle(), QStringLiteral("Oru writes notes. Tap to turn off."));
    EXPECT_EQ(model->memoryStatusSymbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(model->memoryStatusColor(), QStringLiteral("kitGreen"));
    EXPECT_EQ(model->memoryAccessibilityValue(), QStringLiteral("On"));
}

TEST_F(PopupTest, FilterNarrowsBySlugOrNameInAnyCase)
{
    auto model = shown(QStringLiteral("MEM"));
    OruTest::ModelTester checked(model->rows());
    EXPECT_TRUE(model->showsMemoryRow());
    EXPECT_EQ(slugs(model->filteredSkills()), (QStringList{"memo-tidy"}));
    EXPECT_TRUE(model->showsDivider());
    // Too long to be a prefix of "memory" and contained in no slug or name, so the Memory row and
    // the skill rows both go.
    model->setFilter(QStringLiteral("memoryx"));
    EXPECT_FALSE(model->showsMemoryRow());
    EXPECT_EQ(model->section(), QStringLiteral("message"));
    EXPECT_EQ(model->emptyText(), QStringLiteral("No skill matches \u201Cmemoryx\u201D."));
    model->setFilter(QStringLiteral("cast")); // description only: not searched
    EXPECT_EQ(model->section(), QStringLiteral("message"));
    model->setFilter(QStringLiteral("ALPH"));
    EXPECT_EQ(slugs(model->filteredSkills()), (QStringList{"alpha"}));
    EXPECT_EQ(model->rows()->rowCount(), 1);
    EXPECT_FALSE(model->showsDivider()); // no Memory row for "ALPH"
}

TEST_F(PopupTest, SpacesAroundAWordMatchTheWordButHideMemory)
{
    // The two rules treat spaces differently: the skill search trims to "wea" and finds weather,
    // while the Memory row compares the filter as typed.
    auto model = shown(QStringLiteral("  wea  "));
    EXPECT_FALSE(model->showsMemoryRow());
    EXPECT_EQ(slugs(model->filteredSkills()), (QStringList{"weather"}));
    model->setFilter(QStringLiteral(" zz "));
    EXPECT_EQ(model->emptyText(), QStringLiteral("No skill matches \u201C zz \u201D."));
}

TEST_F(PopupTest, NoMatchShowsNoDividerButMemoryWhenItFits)
{
    auto model = shown(QStringLiteral("m"));
    EXPECT_TRUE(model->showsDivider()); // "memo-tidy" matches "m"
    model->setFilter(QStringLiteral("me"));
    EXPECT_TRUE(model->showsMemoryRow());
    // Still a prefix of "memory" but no longer found in "memo-tidy". The divider needs something
    // on both sides, so it goes while the Memory row stays.
    model->setFilter(QStringLiteral("memor"));
    EXPECT_TRUE(model->showsMemoryRow());
    EXPECT_FALSE(model->showsDivider());
    EXPECT_EQ(model->section(), QStringLiteral("message"));
}

TEST_F(PopupTest, ChoosingASkillCallsInsertOnceAndLeavesMemory)
{
    auto model = shown();
    QSignalSpy insert(model.get(), &KitCommandPopupModel::insertRequested);
    model->chooseSkill(QStringLiteral("weather"));
    ASSERT_EQ(insert.count(), 1);
    // The signal carries the bare slug, without the slash shown in the row title.
    EXPECT_EQ(insert[0][0].toString(), QStringLiteral("weather"));
    EXPECT_TRUE(model->memoryOn());
    EXPECT_EQ(services->notesBumps, 0);
}

TEST_F(PopupTest, SwitchingMemoryOffBumpsTheGenerationOnce)
{
    // Starting from 41 shows that the stored number is raised by one, not replaced with a fresh
    // value.
    standard.set(QString::fromLatin1(kSuggestionGenerationKey), qint64(41));
    auto model = shown();
    model->toggleMemory();
    // The fallback is true, so reading false proves that the switch was written.
    EXPECT_FALSE(settings.boolOr(QString::fromLatin1(kMemoryOnKey), true));
    EXPECT_EQ(standard.int64Or(QString::fromLatin1(kSuggestionGenerationKey), -1), 42);
    EXPECT_EQ(services->suggestionBumps, 1);
    EXPECT_EQ(services->notesBumps, 1);
    // Off: the list empties at once without touching the folder.
    EXPECT_EQ(services->listings, 1);
    EXPECT_EQ(model->section(), QStringLiteral("message"));
    EXPECT_EQ(model->emptyText(), QStringLiteral("Turn on Memory to use skills."));
    EXPECT_EQ(model->memorySubtitle(), QStringLiteral("Oru writes no notes. Tap to turn on."));
    EXPECT_EQ(model->memoryStatusSymbol(), QStringLiteral("slash.circle"));
    EXPECT_EQ(model->memoryStatusColor(), QStringLiteral("kitTertiaryLabel"));
    EXPECT_EQ(model->memoryAccessibilityValue(), QStringLiteral("Off"));

    // On again: no generation change, a new listing, and the row changes at once.
    QSignalSpy loaded(model.get(), &KitCommandPopupModel::skillsLoaded);
    // Set only after the first listing has finished, so the second listing is the first one in
    // pending and release(0) below completes it.
    services->hold = true;
    model->toggleMemory();
    EXPECT_EQ(standard.int64Or(QString::fromLatin1(kSuggestionGenerationKey), -1), 42);
    EXPECT_EQ(services->suggestionBumps, 1);
    // The notes revision rises on both switches, the suggestion revision only on switching off.
    EXPECT_EQ(services->notesBumps, 2);
    EXPECT_EQ(services->listings, 2);
    EXPECT_EQ(model->memorySubtitle(), QStringLiteral("Oru writes notes. Tap to turn off."));
    // The previous (empty) list stays until the reload lands: no spinner.
    EXPECT_EQ(model->section(), QStringLiteral("message"));
    EXPECT_EQ(model->emptyText(), QStringLiteral("No skills yet. Add one in Settings \u203A Skills."));
    services->release(0);
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(model->section(), QStringLiteral("rows"));
}

TEST_F(PopupTest, AbsentGenerationCountsAsZero)
{
    auto model = shown();
    model->toggleMemory();
    // A missing value is read as 0 and raised to 1; the fallback of -1 would show that nothing had
    // been stored.
    EXPECT_EQ(standard.int64Or(QString::fromLatin1(kSuggestionGenerationKey), -1), 1);
}

TEST_F(PopupTest, GenerationAtTheTopOfItsRangeStillChanges)
{
    const qint64 top = std::numeric_limits<qint64>::max();
    standard.set(QString::fromLatin1(kSuggestionGenerationKey), top);
    auto model = shown();
    // Adding one to the largest qint64 would be signed overflow, which C++ leaves undefined. The
    // test asks only for a different value, not for a particular one.
    model->toggleMemory();
    // With top as the fallback, a missing value fails this check just as an unchanged one does.
    EXPECT_NE(standard.int64Or(QString::fromLatin1(kSuggestionGenerationKey), top), top);
    // A value of another type counts as absent.
    standard.set(QString::fromLatin1(kSuggestionGenerationKey), QStringLiteral("7"));
    model->toggleMemory(); // on
    model->toggleMemory(); // off again
    // The text "7" is not read as a number, so counting restarts from 0 and gives 1, not 8.
    EXPECT_EQ(standard.int64Or(QString::fromLatin1(kSuggestionGenerationKey), -1), 1);
}

TEST_F(PopupTest, DemonstrationSwitchLeavesTheGeneration)
{
    // Has to be set before shown() builds the model from sources.
    sources.isDemo = true;
    auto model = shown();
    model->toggleMemory();
    // Checks for the key itself, since any stored number, even 0, would mean the demonstration had
    // written to the standard store.
    EXPECT_FALSE(standard.contains(QString::fromLatin1(kSuggestionGenerationKey)));
    EXPECT_EQ(services->suggestionBumps, 0);
    EXPECT_EQ(services->notesBumps, 1);
}

TEST_F(PopupTest, ASwitchMadeElsewhereReloads)
{
    auto model = shown();
    EXPECT_EQ(services->listings, 1);
    // Written straight to the store, so the model must be watching it. The section is read with no
    // wait, which requires the change to take effect during set().
    settings.set(QString::fromLatin1(kMemoryOnKey), false);
    EXPECT_EQ(model->section(), QStringLiteral("message"));
    EXPECT_EQ(services->listings, 1);
    QSignalSpy loaded(model.get(), &KitCommandPopupModel::skillsLoaded);
    settings.set(QString::fromLatin1(kMemoryOnKey), true);
    EXPECT_EQ(services->listings, 2);
    if (loaded.isEmpty()) {
        ASSERT_TRUE(loaded.wait(5000));
    }
    EXPECT_EQ(model->section(), QStringLiteral("rows"));
}

TEST_F(PopupTest, MemoryOffFromTheStartTouchesNoFolder)
{
    settings.set(QString::fromLatin1(kMemoryOnKey), false);
    auto model = shown();
    // shown() still saw skillsLoaded, so an empty list counts as a load even when no listing was
    // made.
    EXPECT_EQ(services->listings, 0);
    EXPECT_EQ(model->emptyText(), QStringLiteral("Turn on Memory to use skills."));
    EXPECT_EQ(model->section(), QStringLiteral("message"));
}

TEST_F(PopupTest, AFailedListingIsAnEmptyList)
{
    services->fail = true;
    auto model = shown();
    // The list must exist, though empty; without a value the popup would stay on its spinner.
    ASSERT_TRUE(model->skills().has_value());
    EXPECT_TRUE(model->skills()->isEmpty());
    EXPECT_EQ(model->emptyText(), QStringLiteral("No skills yet. Add one in Settings \u203A Skills."));
}

TEST_F(PopupTest, AStaleListingIsDroppedAndCancelled)
{
    services->hold = true;
    KitCommandPopupModel model(sources);
    model.start();
    settings.set(QString::fromLatin1(kMemoryOnKey), false); // reload: empty at once
    settings.set(QString::fromLatin1(kMemoryOnKey), true);  // reload again: second listing
    ASSERT_EQ(services->listings, 2);
    // Each listing has its own cancel flag: the reloads raise the first one and leave that of the
    // listing still wanted alone.
    EXPECT_TRUE(services->flags[0]->load());
    EXPECT_FALSE(services->flags[1]->load());
    QSignalSpy loaded(&model, &KitCommandPopupModel::skillsLoaded);
    // The fake reads skills on release, so the first listing delivers "old" and the second "new";
    // the slug shows which one landed.
    services->skills = {skill("old", "Old")};
    services->release(0);
    // Waiting for a signal that must not come would cost a full timeout, so a few event loop
    // rounds give a queued result its chance to arrive.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(); // the stale result must not land
    EXPECT_EQ(slugs(model.skills()), QStringList{});
    services->skills = {skill("new", "New")};
    services->release(1);
    if (loaded.isEmpty()) {
        ASSERT_TRUE(loaded.wait(5000));
    }
    EXPECT_EQ(slugs(model.skills()), QStringList{"new"});
}

TEST_F(PopupTest, WithNothingInstalledThereAreNoSkills)
{
    // No service and no skill settings store are given, yet the load must still finish, with an
    // empty list.
    KitComposerSources bare;
    bare.defaults = &settings;
    KitCommandPopupModel model(bare);
    QSignalSpy loaded(&model, &KitCommandPopupModel::skillsLoaded);
    model.start();
    if (loaded.isEmpty()) {
        ASSERT_TRUE(loaded.wait(5000));
    }
    EXPECT_EQ(model.section(), QStringLiteral("message"));
    EXPECT_EQ(model.emptyText(), QStringLiteral("No skills yet. Add one in Settings \u203A Skills."));
}

} // namespace

}  // namespace KitCommandPopupTests
