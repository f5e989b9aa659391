// The skills section and the host around it: the notice lines and their
// order, the featured split into "Start here" and "More skills", what each
// row shows, the switch, the explanation card, and the host's reload job,
// delete confirmation, sheet and file chooser.
#include "MemorySkillsTestsFixture.h"

#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Memory/MemorySkillsHost.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Skills/SkillSettings.h"

#include <QSignalSpy>

namespace MemorySkillsSectionTests {

namespace {

using namespace SkillsTesting;
using Bound = SkillLibrary::Bound;

// Flattens a list into strings so that order, headers and rows can be compared in one expectation:
// a header becomes "# " plus its text, as in "# START HERE", and an entry of another kind becomes
// its slug.
QStringList shape(const QVariantList &entries)
{
    QStringList out;
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        out << (map.value(QStringLiteral("kind")).toString() == u"header" ? QStringLiteral("# ") + map.value(QStringLiteral("text")).toString()
                                                               : map.value(QStringLiteral("slug")).toString());
    }
    return out;
}

// Gives the first entry with this slug. When there is none it gives an empty map, whose flags read
// as false, so only an expectation of true also proves that the row is there.
QVariantMap rowOf(const QVariantList &entries, const QString &slug)
{
    for (const QVariant &entry : entries)
        if (entry.toMap().value(QStringLiteral("slug")) == slug)
            return entry.toMap();
    return {};
}

class MemorySkillsSectionTest : public StoreFixture
{
protected:
    // Sets what the fake lists before the reload asks for it. Tests call this before they look a
    // skill up by slug or read the rows.
    void listAndReload(MemorySkillsModel &model, const QList<Skill> &skills)
    {
        // The skills are captured by copy because the function stays in the fake after this call
        // returns, when a reference to the parameter would no longer be valid.
        fake.list = [skills](int) { return shelf(skills); };
        OruTest::run(model.reload());
    }
};

// A cut by number is named before a cut by bound, and that before a pending download, so one line
// at most is shown however many reasons hold.
TEST(MemorySkillsSectionLines, CompletenessLineTakesTheStrongestReason)
{
    struct Case
    {
        bool truncated;
        std::optional<Bound> cut;
        bool complete;
        // No value means that no line is expected, which differs from an empty line.
        std::optional<QString> line;
    };
    const QString newest = QStringLiteral("Showing the newest 200 skills.");
    const QString many =
        QStringLiteral("Some skills have too many files and folders to check, so this list may not be whole.");
    const QString deep =
        QStringLiteral("Some skills have folders too deep inside each other to check, so this list may not be whole.");
    const QString downloading = QStringLiteral("Some skills are still downloading, so this list may be missing some.");
    // The first case raises all three reasons and still expects the newest-200 line. The files and
    // entries bounds share one sentence. The third case has complete set to true and a bound hit,
    // and the bound is still told. Only the last case, with no reason at all, gives no line.
    const QList<Case> cases{
        {true, Bound::depth, false, newest},
        {false, Bound::files, false, many},
        {false, Bound::entries, true, many},
        {false, Bound::depth, false, deep},
        {false, std::nullopt, false, downloading},
        {false, std::nullopt, true, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemorySkillsSectionModel::completenessLine(c.truncated, c.cut, c.complete), c.line);
}

// Three sources each give one notice: the listing, the memory setting and the refused deletion.
// The expected order is fixed, so a new notice needs a place in it.
TEST_F(MemorySkillsSectionTest, NoticesComeInOrderAndMemoryOffChangesNothingElse)
{
    auto model = makeModel();
    SkillShelf listed = shelf({skill(QStringLiteral("memos"), QStringLiteral("Memos"), {}, QStringLiteral("Note this"))});
    listed.complete = false;
    fake.list = [listed](int) { return listed; };
    OruTest::run(model->reload());
    // This is a copy, so the listed skill itself stays downloaded. Only the copy handed to
    // askDelete is marked as still loading, which gives the third notice.
    Skill loading = listed.skills.first();
    loading.downloaded = false;
    model->askDelete(loading);

    // The setting is written before the section is made, so this test covers what the section
    // reads at the start, not how it follows a later change.
    settings.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), false);
    MemorySkillsSectionModel section(model.get(), &settings);
    EXPECT_EQ(section.notices(), (QStringList{QStringLiteral("Some skills are still downloading, so this list may be missing some."),
                                              QStringLiteral("Memory is off, so Oru uses no skills."),
                                              QStringLiteral("Still downloading, so it cannot be deleted yet.")}));
    // With memory off the skill still has its row, and the empty line stays away because there is
    // something to list.
    EXPECT_EQ(shape(section.entries()), QStringList{QStringLiteral("memos")});
    EXPECT_FALSE(section.showsEmpty());
}

// Featured rows take the order of the featured names, not that of the listing, and each appears
// once.
TEST_F(MemorySkillsSectionTest, FeaturedSkillsComeFirstUnderTheirHeaders)
{
    const Skill github = skill(QStringLiteral("github"), QStringLiteral("GitHub"));
    const Skill memos = skill(QStringLiteral("memos"), QStringLiteral("Memos"));
    const Skill notion = skill(QStringLiteral("notion"), QStringLiteral("Notion"));
    struct Case
    {
        QStringList featured;
        QList<Skill> skills;
        QStringList shape;
    };
    // In the first case the names are memos, memos, unknown, github and the listing is github,
    // memos, notion. The second memos and the unknown name drop out, so memos and github come
    // under the first header and notion under the second. With nothing left over there is no
    // second header, and with no featured skill listed there are no headers at all.
    const QList<Case> cases{
        {{QStringLiteral("memos"), QStringLiteral("memos"), QStringLiteral("unknown"), QStringLiteral("github")},
         {github, memos, notion},
         {QStringLiteral("# START HERE"), QStringLiteral("memos"), QStringLiteral("github"), QStringLiteral("# MORE SKILLS"),
          QStringLiteral("notion")}},
        {{QStringLiteral("github")}, {github}, {QStringLiteral("# START HERE"), QStringLiteral("github")}},
        {{}, {github, notion}, {QStringLiteral("github"), QStringLiteral("notion")}},
        {{QStringLiteral("unknown")}, {notion}, {QStringLiteral("notion")}},
    };
    // Each case needs a model of its own, since the featured names are handed over when the model
    // is made.
    for (const Case &c : cases) {
        auto model = makeModel(c.featured);
        listAndReload(*model, c.skills);
        EXPECT_EQ(shape(MemorySkillsSectionModel::listEntries(*model)), c.shape);
    }
    // A header carries its words twice: in capitals as the text to draw, and in ordinary case as
    // the accessible name.
    auto model = makeModel({QStringLiteral("github")});
    listAndReload(*model, {github});
    const QVariantMap header = MemorySkillsSectionModel::listEntries(*model).first().toMap();
    EXPECT_EQ(header.value(QStringLiteral("accessibleName")), QStringLiteral("Start here"));
}

// The three flags passed to rowEntry say whether the skill is on, whether it needs setup and
// whether a Try action is installed. The downloading mark comes from the skill itself.
TEST_F(MemorySkillsSectionTest, ARowShowsWhatItsSkillNeeds)
{
    // This skill has an example ask but no description, and the plain one below has the reverse,
    // so each shows a part that the other must leave out.
    Skill loading = skill(QStringLiteral("notion"), QStringLiteral("Notion"), {}, QStringLiteral("Find my notes"));
    loading.downloaded = false;
    const Skill plain = skill(QStringLiteral("github"), QStringLiteral("GitHub"), QStringLiteral("Issues and pulls."));

    // Being off mutes the name but takes nothing else away: the setup mark, the downloading mark
    // and Try are all still shown.
    const QVariantMap off = MemorySkillsSectionModel::rowEntry(loading, false, true, true);
    EXPECT_EQ(off.value(QStringLiteral("nameInk")), QStringLiteral("inkMuted"));
    EXPECT_FALSE(off.value(QStringLiteral("showsDescription")).toBool());
    EXPECT_TRUE(off.value(QStringLiteral("needsSetup")).toBool());
    EXPECT_TRUE(off.value(QStringLiteral("downloading")).toBool());
    EXPECT_TRUE(off.value(QStringLiteral("showsTry")).toBool());
    EXPECT_EQ(off.value(QStringLiteral("tryAccessibleName")), QStringLiteral("Try Notion"));
    EXPECT_EQ(off.value(QStringLiteral("tryHint")),
              QStringLiteral("Opens Tasks with \u201CFind my notes\u201D filled in. It does not start."));
    EXPECT_EQ(off.value(QStringLiteral("useAccessibleName")), QStringLiteral("Use Notion"));

    const QVariantMap on = MemorySkillsSectionModel::rowEntry(plain, true, false, true);
    EXPECT_EQ(on.value(QStringLiteral("nameInk")), QStringLiteral("ink"));
    EXPECT_TRUE(on.value(QStringLiteral("showsDescription")).toBool());
    EXPECT_FALSE(on.value(QStringLiteral("showsTry")).toBool()) << "no example ask";
    // The same skill showed Try above. Only the last flag differs in a way that matters here, so
    // Try needs both an example ask and an installed action.
    EXPECT_FALSE(MemorySkillsSectionModel::rowEntry(loading, true, false, false).value(QStringLiteral("showsTry")).toBool())
        << "no Try action installed";
}

TEST_F(MemorySkillsSectionTest, TheSwitchWritesTheStoredListAndTheRowsFollowIt)
{
    auto model = makeModel();
    listAndReload(*model, {skill(QStringLiteral("github"), QStringLiteral("GitHub")),
                           skill(QStringLiteral("memos"), QStringLiteral("Memos"))});
    MemorySkillsSectionModel section(model.get(), &settings);
    // The spy is made after the listing, so it counts only the changes made by the switch.
    QSignalSpy redraws(&section, &MemorySkillsSectionModel::contentChanged);

    section.setEnabled(QStringLiteral("memos"), false);
    section.setEnabled(QStringLiteral("github"), false);
    // A newly made SkillSettings over the same settings knows the list only from what was stored
    // there, so this checks the write and not the model's own state.
    EXPECT_EQ(SkillSettings(&settings).disabled(), (QSet<QString>{QStringLiteral("github"), QStringLiteral("memos")}));
    EXPECT_FALSE(rowOf(section.entries(), QStringLiteral("memos")).value(QStringLiteral("enabled")).toBool());

    // Turning a skill on takes its slug out of the stored set: github and memos less memos leaves
    // github.
    section.setEnabled(QStringLiteral("memos"), true);
    EXPECT_EQ(model->disabled(), QSet<QString>{QStringLiteral("github")});
    EXPECT_TRUE(rowOf(section.entries(), QStringLiteral("memos")).value(QStringLiteral("enabled")).toBool());
    // Three switch calls on listed skills, three redraws: two off and one on.
    EXPECT_EQ(redraws.count(), 3);

    // A slug that is not in the listing is not stored, so the set stays as it was.
    section.setEnabled(QStringLiteral("not-listed"), false);
    EXPECT_EQ(model->disabled(), QSet<QString>{QStringLiteral("github")});
}

TEST_F(MemorySkillsSectionTest, TheExplanationComesBackOnAskAndTheButtonsSetTheModelsFlags)
{
    auto model = makeModel();
    listAndReload(*model, {skill(QStringLiteral("memos"), QStringLiteral("Memos"), {}, QStringLiteral("Note that down"))});
    QStringList asked;
    // Stands in for the real action and records the ask, so the test can see which text the
    // section passes on.
    model->tryAsk = [&](const QString &ask) { asked << ask; };
    MemorySkillsSectionModel section(model.get(), &settings);
    EXPECT_FALSE(section.explained());
    section.dismissExplainer();
    EXPECT_TRUE(section.explained());
    // The dismissal is kept in the settings under this key, not just in the section.
    EXPECT_EQ(settings.boolValue(MemorySkillsSectionModel::kExplainedKey), true);
    section.showExplainer();
    EXPECT_FALSE(section.explained());

    // The second startImport finds the flag already set, so the signal comes once for two calls.
    QSignalSpy importing(model.get(), &MemorySkillsModel::importingChanged);
    section.startImport();
    section.startImport();
    EXPECT_TRUE(model->importing());
    EXPECT_EQ(importing.count(), 1);

    // The section takes slugs while the model holds whole skills, so these calls depend on the
    // listing made at the top of the test.
    section.open(QStringLiteral("memos"));
    ASSERT_TRUE(model->opened());
    EXPECT_EQ(model->opened()->slug, QStringLiteral("memos"));
    section.tryIt(QStringLiteral("memos"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("Note that down")});
    // This only raises the question in the model; the deletion itself waits for an answer.
    section.askDelete(QStringLiteral("memos"));
    EXPECT_TRUE(model->deleteAsk());
}

TEST_F(MemorySkillsSectionTest, WithoutSkillsTheEmptyLineShows)
{
    auto model = makeModel();
    MemorySkillsSectionModel section(model.get(), &settings);
    EXPECT_TRUE(section.showsEmpty());
    EXPECT_TRUE(section.entries().isEmpty());
    EXPECT_TRUE(section.notices().isEmpty());
}

// ---------------------------------------------------------------- the host

class MemorySkillsHostTest : public StoreFixture
{
};

TEST_F(MemorySkillsHostTest, TheListWaitsForMemoryToBeUnlockedAndReloadsOnEveryRevision)
{
    fake.list = [](int) { return shelf({skill(QStringLiteral("memos"), QStringLiteral("Memos"))}); };
    auto model = makeModel();
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    // The key joins the store's revision, a "#" and whether memory can be read. At revision 3 it
    // would be "3#false" while locked and "3#true" once unlocked, so a change in either part gives
    // a new key.
    EXPECT_EQ(host.reloadKey(), QString::number(store.revision()) + QStringLiteral("#false"));

    // Being shown is not enough to start a reload while memory is locked. The events are drained
    // first, so that a reload waiting in the queue would be counted.
    host.setShown(true);
    OruTest::drainEvents();
    EXPECT_EQ(host.reloadsStarted(), 0) << "the lock setting is absent, so on";

    unlockMemory();
    ASSERT_TRUE(OruTest::spinUntil([&] { return model->skills().size() == 1; }));
    EXPECT_EQ(host.reloadsStarted(), 1);
    EXPECT_TRUE(host.reloadKey().endsWith(QStringLiteral("#true")));

    // The new revision changes the key while the host is shown, which starts the second reload.
    store.bumpRevision();
    ASSERT_TRUE(OruTest::spinUntil([&] { return fake.lists.load() == 2; }));
    EXPECT_EQ(host.reloadsStarted(), 2);

    // A hidden host lets revisions pass: the count stays at two even after the events have run.
    host.setShown(false);
    store.bumpRevision();
    OruTest::drainEvents();
    EXPECT_EQ(host.reloadsStarted(), 2);
}

TEST_F(MemorySkillsHostTest, WithTheLockSettingOffTheListLoadsAtOnce)
{
    // False has to be written out, because an absent lock setting counts as on. Nothing in this
    // test unlocks memory.
    settings.set(MemoryLock::kLockSettingKey, false);
    auto model = makeModel();
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    host.setShown(true);
    EXPECT_TRUE(OruTest::spinUntil([&] { return fake.lists.load() == 1; }));
}

TEST_F(MemorySkillsHostTest, TheConfirmationNamesTheSkillAndClosingKeepsIt)
{
    fake.list = [](int) { return shelf({skill(QStringLiteral("github"), QStringLiteral("GitHub"))}); };
    auto model = makeModel();
    OruTest::run(model->reload());
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    EXPECT_FALSE(host.confirming());

    model->askDelete(model->skills().first());
    EXPECT_TRUE(host.confirming());
    EXPECT_EQ(host.confirmTitle(), QStringLiteral("Delete \u201CGitHub\u201D?"));
    EXPECT_EQ(host.confirmMessage(),
              QStringLiteral("Its folder leaves Memory for good, on every device that shares this folder."));
    // Closing clears the question, and draining the events gives a wrongly started deletion time
    // to reach the fake before the check that nothing was deleted.
    host.cancelDelete();
    EXPECT_FALSE(host.confirming());
    OruTest::drainEvents();
    EXPECT_TRUE(fake.deleted.isEmpty());

    // The question has to be asked again, since cancelling cleared it. Confirming closes the
    // dialog at once, while the deletion is waited for.
    model->askDelete(model->skills().first());
    host.confirmDelete();
    EXPECT_FALSE(host.confirming());
    ASSERT_TRUE(OruTest::spinUntil([&] { return fake.deleted.size() == 1; }));
}

TEST_F(MemorySkillsHostTest, TheSheetFollowsTheOpenedSkill)
{
    fake.list = [](int) { return shelf({skill(QStringLiteral("github"), QStringLiteral("GitHub"))}); };
    auto model = makeModel();
    OruTest::run(model->reload());
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    EXPECT_EQ(host.sheet(), nullptr);
    model->setOpened(model->skills().first());
    ASSERT_NE(host.sheet(), nullptr);
    EXPECT_EQ(host.sheet()->title(), QStringLiteral("GitHub"));
    // Finishing the sheet clears the model's opened skill, and the host then has no sheet. That is
    // why the test asks for the sheet anew each time instead of keeping the pointer.
    host.sheet()->done();
    EXPECT_FALSE(model->opened());
    EXPECT_EQ(host.sheet(), nullptr);
}

TEST_F(MemorySkillsHostTest, AChosenItemImportsTheSkillItNames)
{
    struct Case
    {
        QUrl chosen;
        std::optional<QString> source;
    };
    // A SKILL.md stands for the folder around it, while another file or a folder stands for
    // itself. A web address and an empty URL give no source, even when the address ends in
    // SKILL.md.
    const QList<Case> cases{
        {QUrl::fromLocalFile(QStringLiteral("/home/p/skills/weather/SKILL.md")), QStringLiteral("/home/p/skills/weather")},
        {QUrl::fromLocalFile(QStringLiteral("/home/p/notes/weather.md")), QStringLiteral("/home/p/notes/weather.md")},
        {QUrl::fromLocalFile(QStringLiteral("/home/p/skills/weather")), QStringLiteral("/home/p/skills/weather")},
        {QUrl(QStringLiteral("https://example.com/SKILL.md")), std::nullopt},
        {QUrl(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemorySkillsHostModel::importSource(c.chosen), c.source) << c.chosen.toString().toStdString();

    fake.importSkill = [](const QString &, const SkillImportStamp &) { return skill(QStringLiteral("weather"), QStringLiteral("Weather")); };
    auto model = makeModel();
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    // The file chooser follows the model's importing flag, and both cancelling and choosing close
    // it.
    model->setImporting(true);
    EXPECT_TRUE(host.picking());
    host.pickCancelled();
    EXPECT_FALSE(host.picking());
    OruTest::drainEvents();
    EXPECT_EQ(fake.imports.load(), 0);

    model->setImporting(true);
    host.picked(QUrl::fromLocalFile(QStringLiteral("/home/p/skills/weather/SKILL.md")));
    EXPECT_FALSE(host.picking());
    // The chooser closes before the import is done, so the test waits for the model's notice and
    // then counts the imports.
    ASSERT_TRUE(OruTest::spinUntil([&] { return model->notice().has_value(); }));
    EXPECT_EQ(fake.imports.load(), 1);
}

TEST_F(MemorySkillsHostTest, WhatTheSidebarPlacesHandsTryToTheComposer)
{
    QObject owner;
    const MemorySkillsViews views = MemorySkillsViews::make(&owner, &store, &lock, &settings);
    ASSERT_NE(views.model, nullptr);
    ASSERT_NE(views.section, nullptr);
    ASSERT_NE(views.host, nullptr);
    EXPECT_EQ(views.model->store(), &store);
    EXPECT_EQ(views.model->settings(), store.location().defaults);
    // Stops the test here if no action was installed, since the action is called below.
    ASSERT_TRUE(views.model->tryAsk);

    QSignalSpy posted(&ComposerFillHub::shared(), &ComposerFillHub::fillComposer);
    // The ask is 4100 characters long and 4000 are kept for the composer, so the last 100 are cut.
    const QString longAsk = QString(4100, u'a');
    views.model->tryAsk(longAsk);
    EXPECT_EQ(posted.count(), 1);
    ASSERT_TRUE(ChatViewModel::pendingFill());
    EXPECT_EQ(ChatViewModel::pendingFill()->size(), 4000);
    // The pending fill is static and outlives this test, so it is cleared to keep a later test
    // from finding it.
    ChatViewModel::pendingFill().reset();
}

} // namespace

}  // namespace MemorySkillsSectionTests
