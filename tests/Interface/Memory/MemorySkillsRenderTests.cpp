// The skills views drawn offscreen, one picture per state the person meets:
// the section (explanation, featured skills under "Start here" and "More
// skills", a skill switched off, one missing a key, one still downloading,
// the limit notice and Memory off), the section once explained and empty,
// a skill's sheet with its keys, files and body, the sheet behind Memory's
// lock, and the keys editor with a failure. Each picture is checked for the
// words its state must show and kept with the run's artifacts.
#include "MemorySkillsTestsFixture.h"

#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Memory/MemorySkillsHost.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "oru/Interface/Memory/MemorySkillsSheet.h"
#include "oru/Interface/Memory/MemoryViewsRegistration.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/Interface/Kit/QuickPopups.h"
#include "support/RenderArtifacts.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <map>

namespace MemorySkillsRenderTests {

namespace {

using namespace SkillsTesting;

// The skill row items drawn under `root`, by their skill's slug.
std::map<QString, QQuickItem *> skillRowsBySlug(QQuickItem &root)
{
    // The map sorts by slug, so the order in which the items are visited has no effect on the
    // result.
    std::map<QString, QQuickItem *> rows;
    // An explicit stack of items still to visit: each one taken off adds its children, until the
    // whole tree below root has been seen.
    QList<QQuickItem *> items{&root};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeLast();
        // Asking for a property an item does not have gives an invalid QVariant, so having
        // sectionView is what marks a skill row. Two rows with the same slug would share one key,
        // and the one visited later would win.
        if (item->property("sectionView").isValid())
            rows[item->property("entry").toMap().value(QStringLiteral("slug")).toString()] = item;
        items.append(item->childItems());
    }
    return rows;
}

// Gives each test a scratch folder for the QML it writes, an appearance it can switch to dark, and
// shown, the texts of the latest picture. Both draw and drawHost replace shown, so checks on the
// words must follow the picture they are about and come before the next one.
class MemorySkillsRender : public StoreFixture
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so what this class adds is in place only
        // while the base is ready.
        StoreFixture::SetUp();
        registerMemoryViewsTypes();
        // The fixture's own member is installed by address, so TearDown has to take it out again
        // before the member is destroyed.
        Appearance::install(&appearance);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // folder to write its QML in.
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        Appearance::install(nullptr);
        StoreFixture::TearDown();
    }

    static void keep(const KitSnapshotResult &shot, const QString &name)
    {
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Memory"), QStringLiteral("skills-") + name);
    }
    // Every text drawn in the picture's window, overlay included.
    static QStringList windowTexts(QQuickItem &root) { return kitVisibleTexts(*root.window()->contentItem()); }
    // Wants one drawn text equal to the whole string, letter case included: "START HERE" is not
    // found if "Start here" is drawn. For words inside a longer text use showsPart.
    bool shows(const QString &text) const { return shown.contains(text); }
    bool showsPart(const QString &part) const
    {
        return std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.contains(part); });
    }
    // Joins the texts into one line for the failure messages, so a missing word can be compared
    // with what was really drawn.
    std::string shownList() const { return shown.join(QStringLiteral(" | ")).toStdString(); }

    // `component` of the module inside a canvas-coloured holder `width` wide.
    KitSnapshotResult draw(const QString &name, const QString &component, const QString &property, QObject *model,
                           int width, std::optional<int> height = std::nullopt, bool dark = false)
    {
        // Set on each call and not only for dark pictures, so a dark picture does not leave the
        // next one dark.
        appearance.setDark(dark);
        const QString path = dir.filePath(name + QStringLiteral(".qml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Without a height the holder follows its content: the view's implicit height plus 16
        // above and 16 below. With one, the holder is fixed and the view gets that height less the
        // same 32.
        const QString heightText = height ? QString::number(*height) : QStringLiteral("view.implicitHeight + 32");
        // The width fills %1, and the call with four strings fills %2 to %5 in one go, so the
        // inserted text is not searched for markers again. A width of 380 with the property
        // "section" gives a view 348 wide that binds section to holder.model.
        file.write(QStringLiteral("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                                  "Rectangle {\n  id: holder\n  required property QtObject model\n"
                                  "  color: KitPalette.canvas\n  width: %1\n  height: %2\n"
                                  "  %3 { id: view; x: 16; y: 16; width: holder.width - 32;%5 %4: holder.model }\n}\n")
                       .arg(width)
                       .arg(heightText, component, property,
                            height ? QStringLiteral(" height: holder.height - 32;") : QString())
                       .toUtf8());
        // Closed before rendering so that the whole text is on disk when the QML is loaded.
        file.close();
        // Cleared so that a render that never reaches the callback leaves an empty list, and not
        // the words of the picture before, which could pass the checks.
        shown.clear();
        // The texts are collected in the callback, while the root item is at hand; afterwards only
        // the copied strings are used.
        KitSnapshotResult shot = kitRenderQml(QUrl::fromLocalFile(path),
                                              {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)}},
                                              QSize(640, 480), [this](QQuickItem &root) { shown = windowTexts(root); });
        // These are EXPECT because ASSERT cannot stand in a method that returns a value. It also
        // means that the picture is kept when a check fails, so there is something to look at.
        EXPECT_TRUE(shot.errors.isEmpty()) << name.toStdString() << ": " << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12)) << name.toStdString();
        keep(shot, name);
        return shot;
    }

    // The skills section inside its host, on a canvas of `canvas` in a
    // window of `window`; what it shows is kept in `shown`.
    KitSnapshotResult drawHost(MemorySkillsHostModel &host, MemorySkillsSectionModel &section, QSize canvas,
                               QSize window, const std::function<void(QQuickItem &root)> &inspect = {})
    {
        // Each call writes the same file name. Opening it with WriteOnly drops the earlier text,
        // so a test that draws in a loop gets a fresh holder each time.
        const QString path = dir.filePath(QStringLiteral("HostHolder.qml"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // Unlike draw, which takes any QtObject, this holder names the types of its two models.
        // The section is placed inside the host, so the host's question, menu and sheet are drawn
        // together with the rows.
        file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                   "Rectangle {\n  id: holder\n  required property MemorySkillsHostModel host\n"
                   "  required property MemorySkillsSectionModel section\n  color: KitPalette.canvas\n"
                   + QStringLiteral("  width: %1\n  height: %2\n").arg(canvas.width()).arg(canvas.height()).toUtf8()
                   + "  MemorySkillsHost {\n    anchors.fill: parent\n    host: holder.host\n"
                     "    MemorySkillsSection { x: 16; y: 16; width: holder.width - 32; section: holder.section }\n"
                     "  }\n}\n");
        file.close();
        return kitRenderQml(QUrl::fromLocalFile(path),
                            {{QStringLiteral("host"), QVariant::fromValue<QObject *>(&host)},
                             {QStringLiteral("section"), QVariant::fromValue<QObject *>(&section)}},
                            window, [&](QQuickItem &root) {
                                // Taken before inspect runs, so shown describes the window as
                                // first drawn and not what the clicks in inspect lead to.
                                shown = windowTexts(root);
                                if (inspect)
                                    inspect(root);
                            });
    }

    // Builds a list with one skill for each state: memos lacks a key, github has nothing to
    // report, notion is switched off and weather is still downloading. The order matters, as other
    // tests take GitHub by its place, skills().at(1).
    std::unique_ptr<MemorySkillsModel> listedModel()
    {
        Skill memos = skill(QStringLiteral("memos"), QStringLiteral("Memos"),
                            QStringLiteral("Keeps short notes in your Memos server and finds them again."),
                            QStringLiteral("Save a memo: buy stamps"), {QStringLiteral("MEMOS_TOKEN")});
        Skill github = skill(QStringLiteral("github"), QStringLiteral("GitHub"),
                             QStringLiteral("Reads issues and pull requests, and drafts replies for you to send."),
                             QStringLiteral("What changed in my open pull requests?"));
        Skill notion = skill(QStringLiteral("notion"), QStringLiteral("Notion"),
                             QStringLiteral("Searches your Notion pages and databases."));
        Skill weather = skill(QStringLiteral("weather"), QStringLiteral("Weather"), {}, std::nullopt);
        weather.downloaded = false;
        SkillShelf listed = shelf({memos, github, notion, weather});
        // Gives the section its limit notice.
        listed.truncated = true;
        // The listing, the missing key and the switch must all be in place before the reload at
        // the end, since that is the step that brings them into the model.
        fake.list = [listed](int) { return listed; };
        fake.missingSecrets = {QStringLiteral("memos")};
        setDisabled({QStringLiteral("notion")});
        auto model = makeModel({QStringLiteral("memos"), QStringLiteral("github")});
        model->tryAsk = [](const QString &) {};
        OruTest::run(model->reload());
        return model;
    }

    // Checks that the section drew every sub-header, skill and notice its model lists.
    void expectSectionShown(const MemorySkillsSectionModel &section)
    {
        int needsSetupRows = 0, downloadingRows = 0;
        EXPECT_TRUE(shows(section.header())) << shownList();
        for (const QVariant &e : section.entries()) {
            const QVariantMap entry = e.toMap();
            // A header entry keeps its words under "text" and a skill under "name". Reading the
            // wrong key would give an empty string and not an error.
            const bool header = entry.value(QStringLiteral("kind")).toString() == QLatin1String("header");
            const QString title = entry.value(header ? QStringLiteral("text") : QStringLiteral("name")).toString();
            EXPECT_TRUE(shows(title)) << title.toStdString() << " not in: " << shownList();
            // Each flagged line shows where the row is flagged; the counts
            // below check it shows nowhere else.
            if (entry.value(QStringLiteral("needsSetup")).toBool())
                ++needsSetupRows;
            if (entry.value(QStringLiteral("downloading")).toBool())
                ++downloadingRows;
        }
        // count looks for whole texts equal to the line, so with one flagged row among four, a
        // line drawn twice fails just as a line not drawn at all.
        EXPECT_EQ(shown.count(MemorySkillsSectionText::needsSetup()), needsSetupRows) << shownList();
        EXPECT_EQ(shown.count(MemorySkillsModel::stillDownloadingText()), downloadingRows) << shownList();
        for (const QString &notice : section.notices())
            EXPECT_TRUE(shows(notice)) << notice.toStdString() << " not in: " << shownList();
    }

    // Deleted with everything in it when the fixture is destroyed. GoogleTest makes a new fixture
    // for each test, so no QML file is carried from one to the next.
    QTemporaryDir dir;
    TestAppearance appearance;
    // Filled by the render callbacks and read by shows, showsPart and shownList.
    QStringList shown;
};

TEST_F(MemorySkillsRender, TheSectionWithFeaturedSkillsAndItsNotices)
{
    auto model = listedModel();
    // Memory is switched off to add a second notice beside the limit one, which is why at least
    // two are expected below.
    settings.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), false);
    MemorySkillsSectionModel section(model.get(), &settings);
    const KitSnapshotResult light = draw(QStringLiteral("section"), QStringLiteral("MemorySkillsSection"),
                                         QStringLiteral("section"), &section, 380);
    // This check follows the model's own entries, so it would agree with a model that lists too
    // little. The words written out below pin down what must be there.
    expectSectionShown(section);
    // The featured skills stand under their two sub-headers; the skill
    // missing a key says it needs setup, the one not downloaded says so, and
    // the limit and Memory being off each have a notice.
    EXPECT_TRUE(shows(QStringLiteral("START HERE"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("MORE SKILLS"))) << shownList();
    for (const char *name : {"Memos", "GitHub", "Notion", "Weather"})
        EXPECT_TRUE(shows(QString::fromLatin1(name))) << name << " not in: " << shownList();
    EXPECT_EQ(shown.count(MemorySkillsSectionText::needsSetup()), 1) << shownList();
    EXPECT_EQ(shown.count(MemorySkillsModel::stillDownloadingText()), 1) << shownList();
    EXPECT_GE(section.notices().size(), 2);
    // No height was passed to draw, so the picture is as tall as its content; a section that drew
    // only part of its rows and notices would come out shorter.
    EXPECT_GT(light.image.height(), 500);
    EXPECT_TRUE(kitImageShowsColor(light.image, paletteColor(PaletteRole::alert, false), 40)) << "Needs setup";
    // The same section model is drawn again with only the appearance changed, so a difference
    // between the images comes from the colours. From here on shown holds the dark picture's
    // words.
    const KitSnapshotResult dark = draw(QStringLiteral("section-dark"), QStringLiteral("MemorySkillsSection"),
                                        QStringLiteral("section"), &section, 380, std::nullopt, true);
    EXPECT_NE(light.image, dark.image);
}

TEST_F(MemorySkillsRender, TheSectionExplainedAndEmpty)
{
    // The model is never reloaded, so it has no skills to list.
    auto model = makeModel();
    settings.set(MemorySkillsSectionModel::kExplainedKey, true);
    MemorySkillsSectionModel section(model.get(), &settings);
    // Makes sure of the state before the picture is taken; with any skill listed, the checks on
    // the empty text would be about something else.
    ASSERT_TRUE(section.showsEmpty());
    draw(QStringLiteral("section-empty"), QStringLiteral("MemorySkillsSection"), QStringLiteral("section"), &section, 380);
    EXPECT_TRUE(shows(section.emptyText())) << shownList();
    EXPECT_TRUE(shows(section.whatIsLabel())) << "explained: the button that brings it back " << shownList();
    EXPECT_FALSE(shows(section.explainerTitle())) << shownList();
    EXPECT_TRUE(shows(section.importLabel())) << shownList();
}

TEST_F(MemorySkillsRender, TheHostAsksBeforeADeletion)
{
    auto model = listedModel();
    settings.set(MemorySkillsSectionModel::kExplainedKey, true);
    MemorySkillsSectionModel section(model.get(), &settings);
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    // The second skill of listedModel is GitHub.
    model->askDelete(model->skills().at(1));
    // The test makes no call on the host: a question on the model is enough for the host to be
    // confirming.
    ASSERT_TRUE(host.confirming());
    const KitSnapshotResult shot = drawHost(host, section, QSize(420, 620), QSize(640, 480));
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    keep(shot, QStringLiteral("host-confirmation"));
    // The question names the skill and offers both answers.
    EXPECT_TRUE(shows(host.confirmTitle())) << shownList();
    // Checked apart from the drawing, because finding confirmTitle() in the picture would hold for
    // any title, even one that names no skill.
    EXPECT_TRUE(host.confirmTitle().contains(model->skills().at(1).name)) << host.confirmTitle().toStdString();
    EXPECT_TRUE(shows(host.confirmMessage())) << shownList();
    EXPECT_TRUE(shows(host.deleteLabel())) << shownList();
    EXPECT_TRUE(shows(host.cancelLabel())) << shownList();
    EXPECT_TRUE(host.confirming()) << "drawing the question does not answer it";
}

// The rows share one context menu, made the first time a row asks for it:
// a right click on a row opens it, and its delete item asks about that
// row's skill.
TEST_F(MemorySkillsRender, ARowsMenuIsMadeWhenFirstAskedForAndActsOnThatRow)
{
    using OruTestSupport::popupsUnder;
    auto model = listedModel();
    settings.set(MemorySkillsSectionModel::kExplainedKey, true);
    MemorySkillsSectionModel section(model.get(), &settings);
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    // Two rows are tried because the menu is shared: one tied to a fixed skill would pass one
    // round and fail the other.
    for (const QString &slug : {QStringLiteral("github"), QStringLiteral("notion")}) {
        SCOPED_TRACE(slug.toStdString());
        // The delete click of the round before leaves its question open. It is cleared so that the
        // question found at the end can only come from this round.
        model->setDeleteAsk(std::nullopt);
        const auto found = std::find_if(model->skills().begin(), model->skills().end(),
                                        [&](const Skill &skill) { return skill.slug == slug; });
        ASSERT_NE(found, model->skills().end());
        // The row is looked up on screen by its name, while the result is checked by slug, so the
        // click and the question are matched through different values.
        const QString name = found->name;
        // Starts at -1 so that a callback that never ran cannot be taken for one that found no
        // menus.
        qsizetype menusAtFirst = -1;
        QStringList items;
        const KitSnapshotResult shot = drawHost(host, section, QSize(420, 620), QSize(640, 700), [&](QQuickItem &root) {
            // Counted before the right click, since the click is what makes the menu.
            menusAtFirst = popupsUnder(root, "QQuickMenu").size();
            // The row's name, found among the drawn items.
            QQuickItem *nameText = nullptr;
            QList<QQuickItem *> drawn{&root};
            // Stops at the first visible text equal to the name. Hidden ones are passed over,
            // because a click needs an item that is really on screen.
            while (!drawn.isEmpty() && !nameText) {
                QQuickItem *item = drawn.takeLast();
                if (item->inherits("QQuickText") && item->property("text").toString() == name && item->isVisible())
                    nameText = item;
                drawn.append(item->childItems());
            }
            // An ASSERT in here leaves only the callback. The test goes on after drawHost, where
            // the starting values of menusAtFirst and items make the later checks fail.
            ASSERT_NE(nameText, nullptr);
            OruTestSupport::clickCentre(*nameText, Qt::RightButton);
            QObject *menu = nullptr;
            // The menu opens through events, so it is polled for; the assignment inside the
            // condition keeps the menu found by the last try.
            ASSERT_TRUE(OruTest::spinUntil([&] { return (menu = OruTestSupport::openMenuUnder(root)) != nullptr; }));
            QQuickItem *deleteItem = nullptr;
            for (QQuickItem *item : OruTestSupport::menuItemsOf(*menu)) {
                // All labels are gathered before anything is clicked, so the check after the
                // picture can compare the full menu and its order, not just find the delete item.
                items << item->property("text").toString();
                if (items.last() == section.deleteMenuLabel())
                    deleteItem = item;
            }
            ASSERT_NE(deleteItem, nullptr);
            OruTestSupport::clickCentre(*deleteItem);
        });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_EQ(menusAtFirst, 0) << "no menu before a row asks for one";
        EXPECT_EQ(items, (QStringList{section.openLabel(), section.deleteMenuLabel()}));
        // Choosing delete only asks: the model holds a question about this row's skill, and the
        // host shows it until it is answered.
        ASSERT_TRUE(model->deleteAsk().has_value());
        EXPECT_EQ(model->deleteAsk()->skill.slug, slug);
        EXPECT_TRUE(host.confirming());
    }
}

// Switching a skill off redraws that skill's row where it stands: the row
// item the person sees is the same one, now holding the new entry, its name
// dimmed; the other rows keep theirs.
TEST_F(MemorySkillsRender, ASwitchedOffSkillKeepsItsRowWhichShowsTheChange)
{
    auto model = listedModel();
    settings.set(MemorySkillsSectionModel::kExplainedKey, true);
    MemorySkillsSectionModel section(model.get(), &settings);
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    std::map<QString, QQuickItem *> before, after;
    // Both start as the opposite of what is expected, so a callback that stops early fails the
    // checks at the end.
    bool githubOn = true, memosOn = false;
    QColor nameColor;
    const KitSnapshotResult shot = drawHost(host, section, QSize(420, 620), QSize(640, 700), [&](QQuickItem &root) {
        before = skillRowsBySlug(root);
        // Needed before the lookups below: operator[] on a missing slug would insert a null
        // pointer, which would then be used.
        ASSERT_EQ(before.count(QStringLiteral("github")), 1u);
        section.setEnabled(QStringLiteral("github"), false);
        // Watches the row item found before the switch and does not search anew, so the wait ends
        // only when that same item holds the changed entry.
        ASSERT_TRUE(OruTest::spinUntil([&] {
            return !before[QStringLiteral("github")]->property("entry").toMap().value(QStringLiteral("enabled")).toBool();
        }));
        // A second search of the whole tree, to be compared with the first: a row that had been
        // rebuilt would appear here as a different item.
        after = skillRowsBySlug(root);
        // The values are copied out while the items are still being shown; after drawHost the
        // checks use only these copies.
        githubOn = before[QStringLiteral("github")]->property("entry").toMap().value(QStringLiteral("enabled")).toBool();
        // The row's name is drawn dimmed.
        QList<QQuickItem *> inRow{before[QStringLiteral("github")]};
        while (!inRow.isEmpty()) {
            // Walks all items under the row, since the name may lie several levels down.
            QQuickItem *item = inRow.takeLast();
            if (item->inherits("QQuickText") && item->property("text").toString() == u"GitHub")
                nameColor = item->property("color").value<QColor>();
            inRow.append(item->childItems());
        }
        // A row that was not switched, read to show that the change stayed with GitHub.
        memosOn = before[QStringLiteral("memos")]->property("entry").toMap().value(QStringLiteral("enabled")).toBool();
    });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    // After the picture the item pointers are compared only as addresses and not followed. Equal
    // maps mean the same slugs with the same items.
    EXPECT_EQ(before, after) << "every row item stays the one it was";
    EXPECT_FALSE(githubOn);
    EXPECT_TRUE(memosOn);
    EXPECT_EQ(nameColor, paletteColor(PaletteRole::inkMuted, false)) << nameColor.name().toStdString();
}

// A section that is not shown (under a long list of notes not yet scrolled
// to its end) makes no rows; shown, it makes every row, and hidden again it
// keeps them.
TEST_F(MemorySkillsRender, TheRowsAreMadeWhenTheSectionIsFirstShownAndKept)
{
    auto model = listedModel();
    settings.set(MemorySkillsSectionModel::kExplainedKey, true);
    MemorySkillsSectionModel section(model.get(), &settings);
    const QString path = dir.filePath(QStringLiteral("HiddenSection.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The section is not hidden itself but sits in a hidden parent. An item's visible property in
    // Qt Quick also turns false when its parent is hidden, so the section has to go by that.
    file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
               "Rectangle {\n  id: holder\n  required property MemorySkillsSectionModel section\n"
               "  color: KitPalette.canvas\n  width: 380\n  height: 700\n"
               "  Item { objectName: 'shelf'; visible: false; anchors.fill: parent\n"
               "    MemorySkillsSection { x: 16; width: holder.width - 32; section: holder.section } }\n}\n");
    file.close();
    const auto skillRows = [](QQuickItem &root) {
        QStringList slugs;
        // The map is walked in key order, so the slugs come out sorted; the list from the model is
        // sorted below to match.
        for (const auto &[slug, item] : skillRowsBySlug(root))
            slugs.append(slug);
        return slugs;
    };
    QStringList hiddenRows, shownRows, hiddenAgainRows;
    const KitSnapshotResult shot = kitRenderQml(
        QUrl::fromLocalFile(path), {{QStringLiteral("section"), QVariant::fromValue<QObject *>(&section)}},
        QSize(380, 700), [&](QQuickItem &root) {
            QQuickItem *shelf = kitFindItem(root, QStringLiteral("shelf"));
            ASSERT_NE(shelf, nullptr);
            // Read before the parent is shown, while the section has not yet been visible at all.
            hiddenRows = skillRows(root);
            shelf->setVisible(true);
            // The result of the wait is not asserted. If some rows fail to appear, the comparison
            // of shownRows further down fails and prints which slugs were there.
            OruTest::spinUntil([&] { return skillRows(root).size() == model->skills().size(); });
            shownRows = skillRows(root);
            shelf->setVisible(false);
            // One round of events gives the section the chance to drop its rows; without it,
            // finding them still there would say little.
            QCoreApplication::processEvents();
            hiddenAgainRows = skillRows(root);
        });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    QStringList listed;
    for (const Skill &skill : model->skills())
        listed.append(skill.slug);
    std::sort(listed.begin(), listed.end());
    EXPECT_TRUE(hiddenRows.isEmpty()) << hiddenRows.join(u' ').toStdString();
    EXPECT_EQ(shownRows, listed);
    EXPECT_EQ(hiddenAgainRows, listed);
}

// Opening a skill shows its sheet through the host, with the skill's own
// words in it (the sheet's form is made only while one is open).
TEST_F(MemorySkillsRender, TheHostShowsTheOpenedSkillsSheet)
{
    auto model = listedModel();
    settings.set(MemorySkillsSectionModel::kExplainedKey, true);
    MemorySkillsSectionModel section(model.get(), &settings);
    MemorySkillsHostModel host(model.get(), &lock, &settings);
    // Setting the opened skill on the model is all the test does; the host is expected to have a
    // sheet from that alone, without a click on the row.
    model->setOpened(model->skills().at(1));
    ASSERT_NE(host.sheet(), nullptr);
    const KitSnapshotResult shot = drawHost(host, section, QSize(640, 620), QSize(640, 620));
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    keep(shot, QStringLiteral("host-sheet"));
    // The label of the sheet's own button is looked for and not the skill's name, because "GitHub"
    // also stands in the section's row behind the sheet.
    EXPECT_TRUE(shows(host.sheet()->doneLabel())) << "the sheet opened empty: " << shownList();
}

// Adds a fake keyring and a sheet model with fixed contents, for pictures of a skill's sheet or
// its keys without the section and host around them.
class MemorySkillsSheetRender : public MemorySkillsRender
{
protected:
    // Returns a sheet that has finished loading, with its keys refreshed if it has any, so a test
    // can draw it at once.
    std::unique_ptr<MemorySkillsSheetModel> loadedSheet(bool locked)
    {
        // Only the unlocked case writes the setting. A locked sheet relies on what the lock does
        // when nothing is stored, and TheSheetBehindMemorysLock asserts that this locks it.
        if (!locked)
            settings.set(MemoryLock::kLockSettingKey, false);
        // Of the three keys the skill asks for, only this one is stored, so the sheet has both a
        // key that is there and keys that are not.
        keyring.stored[QStringLiteral("cloudflare-dns")] = {QStringLiteral("CF_API_TOKEN")};
        const Skill listed = skill(QStringLiteral("cloudflare-dns"), QStringLiteral("Cloudflare DNS"),
                                   QStringLiteral("Lists and changes the DNS records of your zones."), std::nullopt,
                                   {QStringLiteral("CF_API_TOKEN"), QStringLiteral("CF_ZONE_ID"), QStringLiteral("PATH")});
        // Both reads ignore the slug and the token and return fixed contents, so the pictures do
        // not depend on a skill folder on disk.
        MemorySkillsSheetModel::Reads reads;
        reads.skillText = [](const QString &, CancelToken) {
            return QStringLiteral("---\nname: Cloudflare DNS\ndescription: Lists and changes the DNS records of your "
                                  "zones.\nversion: 1.2.0\nsecrets: CF_API_TOKEN, CF_ZONE_ID, PATH\n---\n"
                                  "## When to use\n\nWhen the person asks about a domain's **DNS records**.\n\n"
                                  "## Steps\n\n1. List the zone's records with `curl`.\n2. Show the change before "
                                  "making it.\n");
        };
        reads.files = [](const QString &, CancelToken) {
            SkillLibrary::Walk walk;
            walk.files = {{QStringLiteral("SKILL.md"), 300}, {QStringLiteral("scripts/records.sh"), 120}};
            // Marked as still loading although two files are known, so the sheet has to list what
            // has arrived without waiting for the rest.
            walk.loading = true;
            return walk;
        };
        auto sheet = std::make_unique<MemorySkillsSheetModel>(listed, &store, [] {}, &lock, &settings, reads);
        // Put in place before load and refresh run, so that the keys are read from the fake
        // keyring.
        sheet->keysOperations = keyring.operations();
        OruTest::run(sheet->load());
        // keys() may be null, so the refresh is skipped then; tests that need the keys assert them
        // first.
        if (sheet->keys())
            OruTest::run(sheet->keys()->refresh());
        return sheet;
    }
    // Being a member, it outlives the sheet a test holds locally, whose key operations lead back
    // to it. A test can also change it later, as the one with saveFails does.
    FakeKeyring keyring;
};

TEST_F(MemorySkillsSheetRender, TheSheetWithKeysBodyAndFiles)
{
    auto sheet = loadedSheet(false);
    ASSERT_NE(sheet->keys(), nullptr);
    // The sheet's component is loaded directly by its URL and not through a holder written by
    // draw, so its height is passed in as a starting property.
    const KitSnapshotResult shot = kitRenderQml(memoryViewsComponentUrl(QStringLiteral("SkillSheet")),
                                                {{QStringLiteral("sheet"), QVariant::fromValue<QObject *>(sheet.get())},
                                                 {QStringLiteral("height"), 830}},
                                                QSize(640, 480), [this](QQuickItem &root) { shown = windowTexts(root); });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    keep(shot, QStringLiteral("sheet"));
    EXPECT_TRUE(shows(sheet->title())) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Lists and changes the DNS records of your zones."))) << shownList();
    // The keys: each one the skill asks for has its row.
    EXPECT_TRUE(shows(sheet->keys()->heading())) << shownList();
    for (const char *key : {"CF_API_TOKEN", "CF_ZONE_ID", "PATH"})
        EXPECT_TRUE(shows(QString::fromLatin1(key))) << key << " not in: " << shownList();
    // The body's words, and the files with their heading.
    EXPECT_TRUE(showsPart(QStringLiteral("When to use"))) << shownList();
    EXPECT_TRUE(shows(sheet->filesHeading())) << shownList();
    for (const char *file : {"SKILL.md", "scripts/records.sh"})
        EXPECT_TRUE(shows(QString::fromLatin1(file))) << file << " not in: " << shownList();
    // The counterpart of the next test: with the lock setting off, the sentence about the lock
    // must be gone, not merely joined by the contents.
    EXPECT_FALSE(shows(sheet->lockedText())) << shownList();
}

TEST_F(MemorySkillsSheetRender, TheSheetBehindMemorysLock)
{
    auto sheet = loadedSheet(true);
    // Makes sure the lock is in force before the picture, since the checks below are mostly about
    // words that must not appear.
    ASSERT_TRUE(sheet->locked());
    const KitSnapshotResult shot = kitRenderQml(memoryViewsComponentUrl(QStringLiteral("SkillSheet")),
                                                {{QStringLiteral("sheet"), QVariant::fromValue<QObject *>(sheet.get())}},
                                                QSize(560, 480), [this](QQuickItem &root) { shown = windowTexts(root); });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 4));
    keep(shot, QStringLiteral("sheet-locked"));
    // Behind the lock the sheet says so and offers to unlock; none of the
    // skill's keys, body or files show.
    EXPECT_TRUE(shows(sheet->lockedText())) << shownList();
    EXPECT_TRUE(shows(sheet->unlockLabel())) << shownList();
    // loadedSheet supplies the same key, files and body here as for the open sheet, so their
    // absence comes from the lock and not from missing data.
    for (const char *hidden : {"CF_API_TOKEN", "SKILL.md", "scripts/records.sh"})
        EXPECT_FALSE(shows(QString::fromLatin1(hidden))) << hidden << " shown behind the lock: " << shownList();
    EXPECT_FALSE(showsPart(QStringLiteral("When to use"))) << shownList();
}

TEST_F(MemorySkillsSheetRender, TheKeysEditorWithAFailure)
{
    auto sheet = loadedSheet(false);
    // A bare pointer taken from the sheet, so sheet is kept until the picture has been drawn.
    SkillSecretsModel *keys = sheet->keys();
    ASSERT_NE(keys, nullptr);
    // Set after loadedSheet, so the first reading of the keys goes through and only the save that
    // follows fails.
    keyring.saveFails = true;
    // The draft is entered first, so that saveRow has a value to save for this key.
    keys->setDraft(QStringLiteral("CF_ZONE_ID"), QStringLiteral("zone"));
    // The failure comes back in two ways: as false here and as a notice on the model, which is the
    // part the picture must show.
    EXPECT_FALSE(OruTest::run(keys->saveRow(QStringLiteral("CF_ZONE_ID"))));
    ASSERT_TRUE(keys->hasNotice());
    draw(QStringLiteral("keys"), QStringLiteral("SkillSecretsSection"), QStringLiteral("secrets"), keys, 520);
    EXPECT_TRUE(shows(keys->heading())) << shownList();
    EXPECT_TRUE(shows(keys->noticeText())) << "the failure is said: " << shownList();
    // A failed save must not cost the editor its rows: the key already stored, the one being
    // edited and the untouched one all stay.
    for (const char *key : {"CF_API_TOKEN", "CF_ZONE_ID", "PATH"})
        EXPECT_TRUE(shows(QString::fromLatin1(key))) << key << " not in: " << shownList();
}

} // namespace

}  // namespace MemorySkillsRenderTests
