// The Memory tab's sidebar as the app places it (inside the skills host, with
// the skills section under the notes), over many notes and over none, drawn
// offscreen in a light and a dark appearance and scrolled to its end:
// everything under the rows (the count of notes or the empty text, the whole
// skills section, the line that says where the notes are kept with its
// "Change" button) must lie inside the list's visible area, one under the
// other, none over another. Each picture is kept with the run's artifacts.
#include "Interface/Memory/MemorySkillsTestsFixture.h"
#include "NotesTestFixture.h"

#include "oru/Interface/Memory/MemorySkillsHost.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "oru/Interface/Memory/Notes/MemoryNotesRegistration.h"
#include "oru/Interface/Memory/Notes/MemoryTabModel.h"
#include "oru/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <map>

namespace MemorySidebarLayoutTests {

namespace {

using NotesTesting::NotesFixture;
using NotesTesting::settleAfter;

constexpr int kNotes = 40;

class MemorySidebarLayout : public NotesFixture
{
protected:
    void SetUp() override
    {
        NotesFixture::SetUp();
        registerMemoryNotesTypes();
        Appearance::install(&appearance);
        ASSERT_TRUE(dir.isValid());
        const QList<Skill> listed{
            SkillsTesting::skill(QStringLiteral("weather"), QStringLiteral("Weather"),
                                 QStringLiteral("Tells the forecast for where you are.")),
            SkillsTesting::skill(QStringLiteral("github"), QStringLiteral("GitHub"),
                                 QStringLiteral("Reads issues and pull requests, and drafts replies for you to send.")),
            SkillsTesting::skill(QStringLiteral("notion"), QStringLiteral("Notion"),
                                 QStringLiteral("Searches your Notion pages and databases."))};
        fake.list = [listed](int) { return SkillsTesting::shelf(listed); };
        skills = std::make_unique<MemorySkillsModel>(&store, &settings, QStringList{}, fake.operations());
        OruTest::run(skills->reload());
        ASSERT_EQ(skills->skills().size(), listed.size());
    }
    void TearDown() override
    {
        Appearance::install(nullptr);
        NotesFixture::TearDown();
    }

    TestAppearance appearance;
    QTemporaryDir dir;
    SkillsTesting::FakeStore fake;
    std::unique_ptr<MemorySkillsModel> skills;
};

// The notes on disk, and the line the rows end with.
struct Case
{
    int notes;
    const char *above; // objectName of the line over the skills
};

// The item's rectangle in the list's own coordinates.
QRectF inList(QQuickItem &item, QQuickItem &list)
{
    return item.mapRectToItem(&list, QRectF(0, 0, item.width(), item.height()));
}

// Scrolls the list to the end of what it lets the person scroll to; true
// once it rests there (the rows' measured height settles as they are made).
bool atEnd(QQuickItem &list)
{
    const qreal end = std::max(list.property("originY").toReal(),
                               list.property("originY").toReal() + list.property("contentHeight").toReal()
                                   + list.property("bottomMargin").toReal() - list.height());
    if (std::abs(list.property("contentY").toReal() - end) < 0.5)
        return true;
    list.setProperty("contentY", end);
    return false;
}

} // namespace

TEST_F(MemorySidebarLayout, ScrolledToTheEndTheSkillsAndTheKeptLineShowWhole)
{
    for (const Case &c : {Case{kNotes, "keptLine"}, Case{0, "emptyNotes"}})
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(std::to_string(c.notes) + (dark ? " notes, dark" : " notes, light"));
        for (const QString &name : QDir(notesFolder()).entryList({QStringLiteral("*.md")}, QDir::Files))
            ASSERT_TRUE(QFile::remove(notesFolder() + QLatin1Char('/') + name));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < c.notes; ++i)
            writeNote(QStringLiteral("Note %1").arg(i), QStringLiteral("Line about the garden, number %1.").arg(i),
                      now.addSecs(-60 * i));
        const QString above = QString::fromLatin1(c.above);
        appearance.setDark(dark);
        MemoryTabModel tab(store, lock, settings);
        ASSERT_TRUE(settleAfter(*tab.sidebar(), [&] { tab.sidebar()->appear(); }));
        ASSERT_EQ(tab.sidebar()->notes()->count(), c.notes);
        MemorySkillsHostModel host(skills.get(), &lock, &settings);
        MemorySkillsSectionModel section(skills.get(), &settings);
        ASSERT_FALSE(section.explained()) << "the explanation card shows, as on a first visit";

        const QString path = dir.filePath(QStringLiteral("sidebar.qml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                   "import Oru.Interface.Memory.Notes\n"
                   "Rectangle {\n  id: root\n  required property QtObject model\n  required property QtObject host\n"
                   "  required property QtObject section\n  color: KitPalette.canvas\n  width: 320\n  height: 480\n"
                   "  MemorySkillsHost {\n    anchors.fill: parent\n    host: root.host\n"
                   "    MemorySidebar {\n      anchors.fill: parent\n      model: root.model\n"
                   "      skills: MemorySkillsSection { objectName: 'skillsSection'; section: root.section }\n"
                   "    }\n  }\n}\n");
        file.close();

        std::map<QString, QRectF> placed; // in the list's coordinates
        qreal listHeight = 0;
        QStringList shown;
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(path),
            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(tab.sidebar())},
             {QStringLiteral("host"), QVariant::fromValue<QObject *>(&host)},
             {QStringLiteral("section"), QVariant::fromValue<QObject *>(&section)}},
            QSize(320, 480),
            [&](QQuickItem &root) {
                QQuickItem *list = kitFindItem(root, QStringLiteral("memoryNotesList"));
                ASSERT_NE(list, nullptr);
                listHeight = list->height();
                for (const QString &name : {above, QStringLiteral("skillsSection"),
                                            QStringLiteral("locationLine"), QStringLiteral("changeLocation")}) {
                    QQuickItem *item = kitFindItem(root, name);
                    ASSERT_NE(item, nullptr) << name.toStdString();
                    EXPECT_TRUE(kitItemShown(item)) << name.toStdString();
                    placed[name] = inList(*item, *list);
                }
                shown = kitVisibleTexts(*root.window()->contentItem());
            },
            [](QQuickItem &root) {
                QQuickItem *list = kitFindItem(root, QStringLiteral("memoryNotesList"));
                return list && atEnd(*list);
            });
        ASSERT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Memory"),
                                    QStringLiteral("notes-sidebar-end-%1").arg(c.notes)
                                        + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        ASSERT_EQ(placed.size(), 4u);

        const auto describe = [&](const QString &name) {
            const QRectF r = placed[name];
            return name.toStdString() + " at " + std::to_string(r.top()) + ".." + std::to_string(r.bottom())
                + " in a list " + std::to_string(listHeight) + " high";
        };
        // The kept line and its button lie whole inside the list's view.
        for (const QString &name : {QStringLiteral("locationLine"), QStringLiteral("changeLocation")}) {
            EXPECT_GE(placed[name].top(), 0) << describe(name);
            EXPECT_LE(placed[name].bottom(), listHeight + 0.5) << describe(name);
            EXPECT_GT(placed[name].height(), 0) << describe(name);
        }
        // In their order, none over another: the count of notes (or the
        // empty text), the skills, then the kept line.
        EXPECT_LE(placed[above].bottom(), placed[QStringLiteral("skillsSection")].top() + 0.5)
            << describe(above) << "; " << describe(QStringLiteral("skillsSection"));
        EXPECT_LE(placed[QStringLiteral("skillsSection")].bottom(), placed[QStringLiteral("locationLine")].top() + 0.5)
            << describe(QStringLiteral("skillsSection")) << "; " << describe(QStringLiteral("locationLine"));
        EXPECT_GT(placed[QStringLiteral("skillsSection")].height(), 100) << describe(QStringLiteral("skillsSection"));
        for (const QString &text : {QStringLiteral("Notes are kept in this app"), QStringLiteral("Change"),
                                    QStringLiteral("Weather"), section.importLabel()})
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.contains(text); }))
                << text.toStdString() << " not in: " << shown.join(QStringLiteral(" | ")).toStdString();
    }
}

} // namespace MemorySidebarLayoutTests
