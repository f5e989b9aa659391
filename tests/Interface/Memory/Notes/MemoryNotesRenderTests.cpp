// The Memory tab's views drawn offscreen in a light and a dark appearance:
// the sidebar with notes, searching with no match, empty; a note screen wide
// and narrow with tasks and an answered question; the locked gate; a new
// note's editor; the missing note; the sidebar with the skills section under
// many notes and under none, scrolled to its end. Each picture is checked for
// the words its state must show and kept with the run's artifacts.
#include "Interface/Memory/MemorySkillsTestsFixture.h"
#include "NotesTestFixture.h"
#include "support/Interface/Kit/QuickDialogs.h"
#include "support/Interface/Kit/QuickPopups.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Memory/MemorySkillsHost.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "oru/Interface/Memory/Notes/MemoryEditorModel.h"
#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"
#include "oru/Interface/Memory/Notes/MemoryFolderSettingsModel.h"
#include "oru/Interface/Memory/Notes/MemoryNotesRegistration.h"
#include "oru/Interface/Memory/Notes/MemoryPlaceModels.h"
#include "oru/Interface/Memory/Notes/MemoryWelcomeModel.h"
#include "oru/Interface/Memory/Notes/MemoryTabModel.h"
#include "oru/Interface/Memory/Notes/NoteConversations.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/ModelStore.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QFutureInterface>
#include <QQuickItem>
#include <QQuickWindow>

#include <map>

namespace MemoryNotesRenderTests {

namespace {

using NotesTesting::NotesFixture;
using NotesTesting::settleAfter;

class MemoryNotesRender : public NotesFixture
{
protected:
    // Prepares what the drawings share: the QML types, an appearance the test can switch, and
    // three notes whose ages differ enough to fix their order in the list.
    void SetUp() override
    {
        NotesFixture::SetUp();
        // The QML written by the tests imports Oru.Interface.Memory.Notes, so the types have to be
        // registered before the first drawing.
        registerMemoryNotesTypes();
        // Installs a pointer to a member of this fixture, which is why TearDown takes it out again
        // before the fixture is destroyed.
        Appearance::install(&appearance);
        ASSERT_TRUE(dir.isValid());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Ages of five minutes, one day and nine days put the notes in the order Weekend errands,
        // Lisbon trip, Bank. Other tests count on this: row 0 and row 2 are picked by number, and
        // "Yesterday" comes from the second note.
        writeNote(QStringLiteral("Weekend errands"), weekendErrands(), now.addSecs(-300));
        writeNote(QStringLiteral("Lisbon trip"), QStringLiteral("Flights on the 12th, back on the 19th.\nHotel near Alfama."),
                  now.addDays(-1));
        writeNote(QStringLiteral("Bank"), QStringLiteral("Call about the card on Monday."), now.addDays(-9));
    }
    void TearDown() override
    {
        Appearance::install(nullptr);
        NotesFixture::TearDown();
    }
    // The context belongs to the container held in `opened`, so it is usable for as long as the
    // fixture lives.
    ModelContext &context() { return opened.container->mainContext(); }
    // Mixes a heading, open and done tasks, a nested task, bold and italic, so one note takes the
    // note screen through several kinds of Markdown. The sidebar test also relies on its first
    // line being "# Saturday".
    static QString weekendErrands()
    {
        return QStringLiteral("# Saturday\n\nBefore noon, in this order:\n\n- [ ] post office, **parcel for Ana**\n"
                              "- [x] bakery\n  - [ ] rye bread\n\nThe market closes at *two*.");
    }

    // `component` of the module over `model`, `width` by `height`.
    KitSnapshotResult draw(const QString &name, const QString &component, const QString &property, QObject *model,
                           int width, int height, bool dark,
                           const std::function<void(QQuickItem &)> &inspect = nullptr)
    {
        // Draws in three steps: write a small QML file that wraps the component, render it, and
        // read the visible texts into `shown` while the window still exists. The caller then
        // checks the words with shows(), and the picture is saved under a name ending in its
        // appearance.
        appearance.setDark(dark);
        const QString path = dir.filePath(name + QStringLiteral(".qml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The wrapper takes the model under the fixed name `model` and passes it on under the name
        // the component uses. With "MemoryEditor" and "editor" the inner line becomes MemoryEditor
        // { anchors.fill: parent; editor: parent.model }.
        file.write(QStringLiteral("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory.Notes\n"
                                  "Rectangle {\n  required property QtObject model\n  color: KitPalette.canvas\n"
                                  "  width: %1\n  height: %2\n  %3 { anchors.fill: parent; %4: parent.model }\n}\n")
                       .arg(width)
                       .arg(height)
                       .arg(component, property)
                       .toUtf8());
        file.close();
        // Emptied first, so that a drawing which fails before its texts are read cannot pass on
        // the words of the one before.
        shown.clear();
        KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(path), {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)}},
            QSize(width, height), [&](QQuickItem &root) {
                // Read from the window's content item, and thus from more than the wrapper's own
                // children. It happens before `inspect`, so `shown` describes the picture before
                // any clicks or requests made there.
                shown = kitVisibleTexts(*root.window()->contentItem());
                if (inspect)
                    inspect(root);
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << name.toStdString() << ": " << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 6)) << name.toStdString();
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Memory"),
                                    QStringLiteral("notes-") + name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        return shot;
    }
    // Matches part of a text, so "Bank" is also found inside a longer line. A phrase split over
    // two items is not found, since each item's text is looked at alone.
    bool shows(const QString &text) const
    {
        return std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.contains(text); });
    }
    std::string shownList() const { return shown.join(QStringLiteral(" | ")).toStdString(); }

    // A question about the note with its finished answer.
    void askedAbout(const QString &title)
    {
        // Uses the same lookup by title as the application code, so the note screen can find this
        // conversation later through the note's title.
        auto conversation = NoteConversations::findOrCreate(title, context());
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("What is left for Saturday?"), MessageStatus::Done);
        // The answer's clock runs one second ahead, so it is dated after the question even when
        // both are created within the same instant.
        auto answer = Message::create(QStringLiteral("assistant"),
                                      QStringLiteral("Only the **post office**: the parcel for Ana. The bakery is done."),
                                      MessageStatus::Done, [] { return QDateTime::currentDateTimeUtc().addSecs(1); });
        context().insert(question);
        context().insert(answer);
        question->setConversation(conversation);
        answer->setConversation(conversation);
        context().save();
    }

    TestAppearance appearance;
    QTemporaryDir dir;
    QStringList shown;
    // Holds the container whose main context is handed out by context(). The conversation test
    // gives that context to the tab as well, so both see the same messages.
    StoreContainer::OpenedStore opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
};

// The item's rectangle in the list's own coordinates.
QRectF inList(QQuickItem &item, QQuickItem &list)
{
    // Items sit at different depths in the tree, so their own x and y cannot be compared. Mapped
    // into the list, a top of 0 is the upper edge of the visible area, whatever the scroll
    // position.
    return item.mapRectToItem(&list, QRectF(0, 0, item.width(), item.height()));
}

// Scrolls the list to the end of what it lets the person scroll to; true
// once it rests there (the rows' measured height settles as they are made).
bool atEnd(QQuickItem &list)
{
    // With originY 0, contentHeight 900, bottomMargin 20 and a height of 480 the end is 440. With
    // a contentHeight of 300 the sum is -160, and the larger value, originY, keeps a short list at
    // its start. originY is included because a ListView may move its origin as rows are made.
    const qreal end = std::max(list.property("originY").toReal(),
                               list.property("originY").toReal() + list.property("contentHeight").toReal()
                                   + list.property("bottomMargin").toReal() - list.height());
    if (std::abs(list.property("contentY").toReal() - end) < 0.5)
        return true;
    // Reports false after moving, so the caller has to look again. True therefore means that the
    // list was found at its end on a later look, with the height it had by then.
    list.setProperty("contentY", end);
    return false;
}

// The notes on disk, and the line the rows end with.
struct Case
{
    // Written to disk at the start of each round, and also the row count the sidebar must then
    // report.
    int notes;
    const char *above; // objectName of the line over the skills
};

} // namespace

TEST_F(MemoryNotesRender, TheSidebarListsTheNotesWithTheirFooter)
{
    // Each appearance gets its own tab model, so a selection made in the light round does not
    // carry over into the dark one.
    for (const bool dark : {false, true}) {
        MemoryTabModel tab(store, lock, settings);
        // The notes are loaded after appear returns, so the test waits for the sidebar to settle
        // before it draws. Otherwise the picture could be taken over an empty list.
        ASSERT_TRUE(settleAfter(*tab.sidebar(), [&] { tab.sidebar()->appear(); }));
        tab.select(QStringLiteral("Lisbon trip"));
        draw(QStringLiteral("sidebar"), QStringLiteral("MemorySidebar"), QStringLiteral("model"), tab.sidebar(), 320, 420, dark);
        for (const char *text : {"Weekend errands", "Lisbon trip", "Bank", "Yesterday", "Flights on the 12th",
                                 "3 notes, kept until you delete them"})
            EXPECT_TRUE(shows(QString::fromUtf8(text))) << text << " not in: " << shownList();
        // The sidebar shows the raw first line, with the heading mark, unlike the note screen,
        // which is checked for "Saturday".
        EXPECT_TRUE(shows(QStringLiteral("# Saturday"))) << "the first line as typed: " << shownList();
    }
}

// Many notes: the list is handed its rows a page at a time, yet the first
// screen is filled with rows top to bottom in order; the footer (the count
// line, the skills) waits under the last row, not under the first page.
TEST_F(MemoryNotesRender, ManyNotesFillTheFirstScreenWithTheFooterKeptForTheEnd)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The ages run from one hour to one hour and 59 minutes, a minute apart, so Note 00 is the
    // newest of the sixty. They fall between Weekend errands and Lisbon trip, and with the three
    // fixture notes make 63.
    for (int i = 0; i < 60; ++i)
        writeNote(QStringLiteral("Note %1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Line number %1.").arg(i),
                  now.addSecs(-3600 - 60 * i));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        MemoryTabModel tab(store, lock, settings);
        ASSERT_TRUE(settleAfter(*tab.sidebar(), [&] { tab.sidebar()->appear(); }));
        MemoryNoteListModel *rows = tab.sidebar()->notes();
        ASSERT_EQ(rows->count(), 63);
        appearance.setDark(dark);
        // The wrapper is written here instead of through draw(), because this rendering needs a
        // condition of its own to wait for, and draw() takes none.
        const QString path = dir.filePath(QStringLiteral("many.qml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory.Notes\n"
                   "Rectangle {\n  required property QtObject model\n  color: KitPalette.canvas\n  width: 320\n"
                   "  height: 420\n  MemorySidebar { anchors.fill: parent; model: parent.model }\n}\n");
        file.close();
        int handed = 0;
        QStringList rowTitles;
        qreal lowestRow = 0, listHeight = 0;
        // Starts as true, the failing value, so the test cannot pass on this point if the
        // inspection never reaches it.
        bool footerShown = true;
        // Tells the renderer when the picture is ready: once the content is at least as tall as
        // the list. Rows arrive in pages, so an earlier look could find the screen half filled.
        const auto filled = [](QQuickItem &root) {
            QQuickItem *list = kitFindItem(root, QStringLiteral("memoryNotesList"));
            return list && list->property("contentHeight").toReal() >= list->height();
        };
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(path), {{QStringLiteral("model"), QVariant::fromValue<QObject *>(tab.sidebar())}},
            QSize(320, 420),
            [&](QQuickItem &root) {
                QQuickItem *list = kitFindItem(root, QStringLiteral("memoryNotesList"));
                ASSERT_NE(list, nullptr);
                listHeight = list->height();
                // This is how many rows the list has been given so far, which is compared below
                // with the 63 in the model.
                handed = list->property("count").toInt();
                for (int row = 0; row < handed; ++row) {
                    QQuickItem *item = nullptr;
                    // A ListView gives back null for a row that has no item at the moment, so such
                    // rows are skipped and not treated as an error.
                    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
                    if (!item || !kitItemShown(item))
                        continue;
                    const QRectF placed = inList(*item, *list);
                    // Items may exist just outside the view. In a list 420 high, a row from 430 to
                    // 490 is left out, while one from 400 to 460 counts, because part of it shows.
                    if (placed.bottom() <= 0 || placed.top() >= listHeight)
                        continue;
                    rowTitles.append(item->property("title").toString());
                    lowestRow = std::max(lowestRow, placed.bottom());
                }
                // The footer may not have been made at all yet, which counts as not shown just as
                // a hidden one does.
                QQuickItem *kept = kitFindItem(root, QStringLiteral("keptLine"));
                footerShown = kept && kitItemShown(kept);
            },
            filled);
        ASSERT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Memory"),
                                    dark ? QStringLiteral("notes-many-first-screen-dark")
                                         : QStringLiteral("notes-many-first-screen-light"));
        EXPECT_LT(handed, rows->count()) << "the rows are handed a page at a time, not all at once";
        ASSERT_FALSE(rowTitles.isEmpty());
        // The newest notes first, in order, with no row missing between them.
        const QList<MemoryNote> all = rows->rows();
        // The list has not been scrolled, so the first visible title must be the model's row 0. A
        // missing row would shift each title after it and fail from that point on.
        for (int i = 0; i < rowTitles.size(); ++i)
            EXPECT_EQ(rowTitles[i], all[i].title) << "row " << i;
        // The last visible row must reach the lower edge of the list, with half a pixel allowed
        // for rounding. Without this, a correct but short run of rows would pass.
        EXPECT_GE(lowestRow, listHeight - 0.5) << rowTitles.size() << " rows reach " << lowestRow << " of "
                                               << listHeight;
        EXPECT_FALSE(footerShown) << "the count line shows under the first page";
    }
}

// The file panels of a transfer are made the first time a transfer asks
// for one, so the sidebar appears without them; the panel asked for then
// opens, and a later transfer opens its own on the same panels.
TEST_F(MemoryNotesRender, TheTransferPanelsAreMadeWhenFirstAskedForAndOpen)
{
    MemoryTabModel tab(store, lock, settings);
    ASSERT_TRUE(settleAfter(*tab.sidebar(), [&] { tab.sidebar()->appear(); }));
    // Starts at -1, a count that cannot occur, so an inspection that did not run is not mistaken
    // for the expected 0.
    qsizetype panelsAtFirst = -1;
    qsizetype panelsAtEnd = -1;
    QStringList openAfterCopy;
    QStringList openAfterImport;
    draw(QStringLiteral("sidebar-transfer-panels"), QStringLiteral("MemorySidebar"), QStringLiteral("model"),
         tab.sidebar(), 320, 420, false, [&](QQuickItem &root) {
             panelsAtFirst = OruTestSupport::quickDialogsUnder(root).size();
             // The open panels are read right after the request, with no waiting, so the panel has
             // to be open by the time askTransfer returns.
             tab.sidebar()->askTransfer(QStringLiteral("copyToFolder"));
             openAfterCopy = OruTestSupport::openQuickDialogs(root);
             // Ends the copy as if the person had closed the panel, so that the import starts as a
             // new transfer.
             tab.sidebar()->transfers()->pickCancelled();
             tab.sidebar()->askTransfer(QStringLiteral("importNotes"));
             openAfterImport = OruTestSupport::openQuickDialogs(root);
             tab.sidebar()->transfers()->pickCancelled();
             panelsAtEnd = OruTestSupport::quickDialogsUnder(root).size();
         });
    EXPECT_EQ(panelsAtFirst, 0) << "no panel before a transfer asks for one";
    ASSERT_EQ(openAfterCopy.size(), 1) << openAfterCopy.join(u' ').toStdString();
    EXPECT_TRUE(openAfterCopy.first().contains(QStringLiteral("FolderDialog")));
    // Looks for a file panel among the open ones and does not insist on it being alone, unlike the
    // check after the copy.
    EXPECT_TRUE(std::any_of(openAfterImport.begin(), openAfterImport.end(),
                            [](const QString &name) { return name.contains(QStringLiteral("FileDialog")); }))
        << openAfterImport.join(u' ').toStdString();
    // Two transfers were asked for but three panels exist, so the number of panels is not the
    // number of requests.
    EXPECT_EQ(panelsAtEnd, 3) << "the folder, files and zip panels";
}

// The popups a sidebar may never need (the row menu, the delete question,
// the transfer menu) are made when first asked for: none at first. A row's
// left click chooses its note; its right click opens the menu for that row,
// whose item asks before deleting that row's note.
TEST_F(MemoryNotesRender, TheRowMenuAndTheDeleteQuestionAreMadeWhenFirstAskedFor)
{
    using OruTestSupport::popupsUnder;
    // The newest and the oldest of the three notes. Two different rows show that the menu and the
    // question follow the row clicked and not a fixed one.
    for (const int row : {0, 2}) {
        SCOPED_TRACE(row);
        MemoryTabModel tab(store, lock, settings);
        ASSERT_TRUE(settleAfter(*tab.sidebar(), [&] { tab.sidebar()->appear(); }));
        // Taken from the model before any click, so the later checks compare the view with what
        // the model holds for that row.
        const QString title = tab.sidebar()->notes()->rows().at(row).title;
        qsizetype popupsAtFirst = -1;
        QStringList openMenuItems;
        bool dialogShown = false;
        draw(QStringLiteral("sidebar-row-menu"), QStringLiteral("MemorySidebar"), QStringLiteral("model"),
             tab.sidebar(), 320, 420, false, [&](QQuickItem &root) {
                 popupsAtFirst = popupsUnder(root).size();
                 QQuickItem *list = kitFindItem(root, QStringLiteral("memoryNotesList"));
                 ASSERT_NE(list, nullptr);
                 QQuickItem *rowItem = nullptr;
                 QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, rowItem), Q_ARG(int, row));
                 ASSERT_NE(rowItem, nullptr);
                 // A left click chooses the row's note; a right click asks for its menu.
                 OruTestSupport::clickCentre(*rowItem);
                 EXPECT_EQ(tab.sidebar()->selection(), title);
                 OruTestSupport::clickCentre(*rowItem, Qt::RightButton);
                 QObject *menu = nullptr;
                 // The menu is made on demand and may take a few turns of the event loop to open.
                 // The condition stores the pointer as it looks, so `menu` is set once the wait
                 // succeeds.
                 ASSERT_TRUE(OruTest::spinUntil([&] { return (menu = OruTestSupport::openMenuUnder(root)) != nullptr; }));
                 const QList<QQuickItem *> items = OruTestSupport::menuItemsOf(*menu);
                 for (QQuickItem *item : items)
                     openMenuItems << item->property("text").toString();
                 ASSERT_FALSE(items.isEmpty());
                 // The items have to be clicked while the window is alive, so this whole exchange
                 // runs inside the inspection. The last item is also the single one, as the check
                 // on the menu's texts confirms afterwards.
                 OruTestSupport::clickCentre(*items.last());
                 // The popups are listed anew on each look, because the dialog does not exist
                 // until the menu item asks for it. Waiting for `opened` and not just for the
                 // object means it has really come up.
                 ASSERT_TRUE(OruTest::spinUntil([&] {
                     for (QObject *popup : popupsUnder(root))
                         if (popup->objectName() == QLatin1String("deleteNoteDialog") && popup->property("opened").toBool())
                             dialogShown = true;
                     return dialogShown;
                 }));
             });
        EXPECT_EQ(popupsAtFirst, 0) << "no popup before one is asked for";
        EXPECT_EQ(openMenuItems, QStringList{QStringLiteral("Delete note…")});
        EXPECT_TRUE(dialogShown);
        EXPECT_TRUE(tab.sidebar()->deleteAsking());
        // The title is built by the same function the application uses, so the check is about
        // which note is named and not about the wording.
        EXPECT_EQ(tab.sidebar()->deleteTitle(), PendingNoteDelete::dialogTitle(title));
        // Leaves the question unanswered with no, so no note is removed. The second round needs
        // all three, as it picks row 2.
        tab.sidebar()->cancelDelete();
    }
}

TEST_F(MemoryNotesRender, ASearchWithoutMatchesAndAnEmptyMemorySayWhy)
{
    for (const bool dark : {false, true}) {
        MemoryTabModel tab(store, lock, settings);
        ASSERT_TRUE(settleAfter(*tab.sidebar(), [&] { tab.sidebar()->appear(); }));
        // A new query makes the sidebar work out its rows again, so the test waits a second time
        // before drawing.
        ASSERT_TRUE(settleAfter(*tab.sidebar(), [&] { tab.setQuery(QStringLiteral("zebra")); }));
        draw(QStringLiteral("sidebar-no-match"), QStringLiteral("MemorySidebar"), QStringLiteral("model"), tab.sidebar(),
             320, 300, dark);
        EXPECT_TRUE(shows(QStringLiteral("No notes match your search."))) << shownList();
        // The count line must give way to the message, since a count under "No notes match your
        // search." would contradict it.
        EXPECT_FALSE(shows(QStringLiteral("kept until you delete them"))) << shownList();
    }
    // The notes are removed from disk behind the store's back, after the search rounds that need
    // them. The tab made next reads the emptied folder when it appears.
    for (const QString &t : {QStringLiteral("Weekend errands"), QStringLiteral("Lisbon trip"), QStringLiteral("Bank")})
        QFile::remove(notePath(t));
    MemoryTabModel empty(store, lock, settings);
    ASSERT_TRUE(settleAfter(*empty.sidebar(), [&] { empty.sidebar()->appear(); }));
    draw(QStringLiteral("sidebar-empty"), QStringLiteral("MemorySidebar"), QStringLiteral("model"), empty.sidebar(), 320,
         300, false);
    EXPECT_TRUE(shows(QStringLiteral("Nothing here yet."))) << shownList();
}

TEST_F(MemoryNotesRender, ANoteScreenSideBySideAndStackedWithItsConversation)
{
    // Stored before any tab exists, so the note screen finds a finished question and answer when
    // it first appears.
    askedAbout(QStringLiteral("Weekend errands"));
    // Edited five minutes before a clock at midday: the same day whatever
    // the hour the test runs (run just after midnight, the real clock made
    // the edit yesterday's).
    const QDateTime midday(QDate::currentDate(), QTime(12, 0));
    // Writes the same text again to give the note a new time. At 11:55 against a clock fixed at
    // 12:00 the screen must say "Edited 5 minutes ago".
    writeNote(QStringLiteral("Weekend errands"), weekendErrands(), midday.addSecs(-300));
    for (const bool dark : {false, true}) {
        MemoryTabModel tab(store, lock, settings);
        // The tab gets the context that askedAbout wrote to, and gets it before the note is
        // chosen, since choosing the note is what brings up the screen.
        tab.setContext(&context());
        tab.select(QStringLiteral("Weekend errands"));
        MemoryNoteScreenModel *screen = tab.screen();
        ASSERT_NE(screen, nullptr);
        // Replaced before appear, so the age of the edit is worked out from the fixed time from
        // the start.
        screen->clock = [midday] { return midday; };
        ASSERT_TRUE(settleAfter(*screen, [&] { screen->appear(); }));
        // One screen model is drawn at both widths, and the same words are expected each time:
        // stacking the two halves must not drop any of them.
        for (const auto &[name, width] : {std::pair{QStringLiteral("note-wide"), 1000}, std::pair{QStringLiteral("note-narrow"), 640}}) {
            draw(name, QStringLiteral("MemoryDetail"), QStringLiteral("model"), &tab, width, 720, dark);
            for (const char *text : {"Weekend errands", "Edited 5 minutes ago", "Saturday", "post office", "bakery",
                                     "What is left for Saturday?", "Open conversation", "Ask about this note"})
                EXPECT_TRUE(shows(QString::fromUtf8(text))) << name.toStdString() << ": " << text << " not in: " << shownList();
        }
    }
}

TEST_F(MemoryNotesRender, TheLockGateTheNewNoteAndTheMissingNote)
{
    for (const bool dark : {false, true}) {
        // Set anew in each round, because the lock is turned off again further down for the models
        // that follow.
        lockOn();
        MemoryTabModel locked(store, lock, settings);
        locked.select(QStringLiteral("Bank"));
        draw(QStringLiteral("locked"), QStringLiteral("MemoryDetail"), QStringLiteral("model"), &locked, 640, 420, dark);
        EXPECT_TRUE(shows(QStringLiteral("Memory is locked. Unlock it to read and edit your notes."))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Unlock Memory"))) << shownList();
        // The note is selected although memory is locked, so this checks that the gate hides a
        // note that was already chosen.
        EXPECT_FALSE(shows(QStringLiteral("Call about the card"))) << "no note text behind the lock";
        // Turned off through the setting itself, so the tabs made after this point show their
        // contents instead of the gate.
        settings.set(MemoryLock::kLockSettingKey, DefaultsValue(false));

        MemoryTabModel writing(store, lock, settings);
        // The request goes to the sidebar while the picture is of the detail side, so this also
        // checks that the tab model carries it from one to the other.
        writing.sidebar()->newNote();
        draw(QStringLiteral("new-note"), QStringLiteral("MemoryDetail"), QStringLiteral("model"), &writing, 640, 420, dark);
        EXPECT_TRUE(shows(QStringLiteral("New note"))) << shownList();

        MemoryTabModel gone(store, lock, settings);
        // Choosing a title that has no note is accepted. The screen finds out that the note is
        // missing when it appears, hence the wait before drawing.
        gone.select(QStringLiteral("Nowhere"));
        ASSERT_TRUE(settleAfter(*gone.screen(), [&] { gone.screen()->appear(); }));
        draw(QStringLiteral("missing"), QStringLiteral("MemoryDetail"), QStringLiteral("model"), &gone, 640, 300, dark);
        EXPECT_TRUE(shows(QStringLiteral("This note is no longer there."))) << shownList();

        MemoryTabModel none(store, lock, settings);
        // Nothing is selected in this tab, so there is no screen to wait for and the hint can be
        // drawn at once.
        draw(QStringLiteral("hint"), QStringLiteral("MemoryDetail"), QStringLiteral("model"), &none, 640, 300, dark);
        EXPECT_TRUE(shows(QStringLiteral("Choose a note, or write a new one."))) << shownList();
    }
}

TEST_F(MemoryNotesRender, TheEditorShowsItsCountAndTheStoresRefusal)
{
    for (const bool dark : {false, true}) {
        // Editing starts from the stored note Bank. Clearing the title below is what makes the
        // store refuse the save.
        MemoryEditorModel editor(store, store.withNotes(QStringLiteral("Bank")));
        editor.setText(QStringLiteral("Call about the card on Monday.\nAsk for the new PIN letter."));
        editor.setTitle(QString());
        // Connected before save so that the signal is not missed. It is emitted for a refused save
        // too, which is what the wait depends on.
        QSignalSpy ended(&editor, &MemoryEditorModel::saveEnded);
        editor.save();
        ASSERT_TRUE(OruTest::spinUntil([&] { return ended.count() == 1; }));
        draw(QStringLiteral("editor"), QStringLiteral("MemoryEditor"), QStringLiteral("editor"), &editor, 560, 420, dark);
        EXPECT_TRUE(shows(QStringLiteral("Edit note"))) << shownList();
        // The expected text is read from the editor, so the store can reword its refusal without a
        // change here. What is checked is that the view shows it.
        EXPECT_TRUE(shows(editor.failure())) << "the refusal shows under the title: " << shownList();
        EXPECT_TRUE(shows(QStringLiteral("of 12,000 characters"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Ask for the new PIN letter."))) << shownList();
        editor.cancel();
    }
}

TEST_F(MemoryNotesRender, TheWelcomeSheetWithThePlaceChoice)
{
    // Declared outside the loop, so it is shared by both rounds and outlives the welcome models
    // that are handed it.
    MemoryFolderMoves moves;
    for (const bool dark : {false, true}) {
        // The model reports the switch through this callback, and the test stores it as a setting
        // in place of the application.
        MemoryWelcomeModel welcome(store, lock, settings, moves, [this](bool on) {
            settings.set(QStringLiteral("oru-memory-on"), DefaultsValue(on));
        });
        // The rows end before the scroll bar that lies over the content.
        draw(QStringLiteral("welcome"), QStringLiteral("MemoryWelcomeSheet"), QStringLiteral("welcome"), &welcome, 440, 640,
             dark, [](QQuickItem &root) {
                 QQuickItem *scroller = kitFindItem(root, QStringLiteral("welcomeScroller"));
                 QQuickItem *row = kitFindItem(root, QStringLiteral("welcomeMemorySwitch"));
                 ASSERT_TRUE(scroller && row);
                 QQuickItem *bar = nullptr;
                 // The scroll bar has no name to search for, so it is recognised by its class. The
                 // name is matched in part because QML adds a suffix to the class names of its own
                 // types. The orientation check rules out a horizontal bar.
                 for (QQuickItem *child : scroller->childItems())
                     if (QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("ScrollBar"))
                         && child->property("orientation").toInt() == Qt::Vertical)
                         bar = child;
                 ASSERT_NE(bar, nullptr);
                 ASSERT_TRUE(bar->isVisible());
                 // The row's right edge is mapped into the scroller, where the bar's x is
                 // measured. With the bar at 428, a row ending at 428 passes and one ending at 430
                 // would lie under it.
                 EXPECT_LE(row->mapToItem(scroller, QPointF(row->width(), 0)).x(), bar->x());
             });
        // The sentences come from the model, so each one it offers has to appear in the picture,
        // however they are worded.
        for (const QString &text : welcome.sentences())
            EXPECT_TRUE(shows(text)) << shownList();
        for (const char *text : {"Oru can remember things now", "Turn on Memory", "Keep notes in this app",
                                 "Keep notes in a folder you sync", "Backed up with the app.", "Continue"})
            EXPECT_TRUE(shows(QString::fromUtf8(text))) << text << " not in: " << shownList();

        welcome.setEnabled(false);
        // Draws the place choice by itself with Memory switched off. It belongs to the same
        // welcome model, so the change made there must show through.
        draw(QStringLiteral("welcome-off"), QStringLiteral("MemoryFolderChoice"), QStringLiteral("choice"),
             welcome.choice(), 400, 260, dark);
        EXPECT_TRUE(shows(QStringLiteral("Turn on Memory to choose where notes are kept."))) << shownList();
        welcome.setEnabled(true);
    }
}

TEST_F(MemoryNotesRender, TheNotesFolderSettingsAndTheWorkingBanner)
{
    MemoryFolderMoves moves;
    // A folder beside the notes, made before the section looks, goes with the expected line that
    // begins "Only notes at the top". One is enough for both rounds, so it is made outside the
    // loop.
    QDir(notesFolder()).mkdir(QStringLiteral("Archive"));
    for (const bool dark : {false, true}) {
        MemoryFolderSettingsModel section(store, lock, settings, moves);
        QSignalSpy settled(&section, &MemoryFolderSettingsModel::settled);
        section.appear();
        // Waits for at least one signal, since the section may settle more than once before the
        // test looks.
        ASSERT_TRUE(OruTest::spinUntil([&] { return settled.count() >= 1; }));
        draw(QStringLiteral("folder-settings"), QStringLiteral("MemoryFolderSettings"), QStringLiteral("folder"), &section,
             460, 300, dark);
        for (const char *text : {"Notes folder", "In this app", "Choose Folder\u2026", "Copy All Notes to a Folder\u2026",
                                 "Export All Notes as a Zip\u2026", "Import Notes\u2026", "Only notes at the top"})
            EXPECT_TRUE(shows(QString::fromUtf8(text))) << text << " not in: " << shownList();
        EXPECT_FALSE(shows(QStringLiteral("Use this app's storage"))) << "nothing is linked";

        // An export held before its store step keeps the sidebar working.
        MemoryTabModel tab(store, lock, settings);
        ASSERT_TRUE(settleAfter(*tab.sidebar(), [&] { tab.sidebar()->appear(); }));
        // A future that has started but not finished stands for a recovery still under way. The
        // export waits on it, which holds the banner still long enough to be drawn.
        QFutureInterface<void> recovery;
        recovery.reportStarted();
        store.setLaunchRecovery(recovery.future());
        // Comes after the store has been given the unfinished future. In the other order the
        // export could be over before the picture is taken.
        tab.sidebar()->askTransfer(QStringLiteral("exportZip"));
        draw(QStringLiteral("sidebar-working"), QStringLiteral("MemorySidebar"), QStringLiteral("model"), tab.sidebar(), 320,
             420, dark);
        EXPECT_TRUE(shows(QStringLiteral("Preparing your notes\u2026"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Notes are kept in this app"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Change"))) << shownList();
        // Lets the held export go on. It then reaches the point of asking where to put the zip,
        // which the next line waits for.
        recovery.reportFinished();
        ASSERT_TRUE(OruTest::spinUntil([&] { return tab.sidebar()->transfers()->askingZipDestination(); }));
        // Cancels the destination, so the transfer is over before the tab model goes out of scope.
        tab.sidebar()->transfers()->zipDestinationCancelled();
    }
}

// The sidebar as the app places it (inside the skills host, with the skills
// section under the notes), over many notes and over none, scrolled to its
// end: everything under the rows (the count of notes or the empty text, the
// whole skills section, the kept line with its "Change" button) lies inside
// the list's visible area, one under the other, none over another.
TEST_F(MemoryNotesRender, ScrolledToTheEndTheSidebarShowsItsSkillsAndKeptLineWhole)
{
    // Three skills and the explanation card, as on a first visit.
    SkillsTesting::FakeStore fake;
    // The descriptions differ in length on purpose of the layout check: some need more lines than
    // others in a sidebar 320 wide.
    const QList<Skill> listed{
        SkillsTesting::skill(QStringLiteral("weather"), QStringLiteral("Weather"),
                             QStringLiteral("Tells the forecast for where you are.")),
        SkillsTesting::skill(QStringLiteral("github"), QStringLiteral("GitHub"),
                             QStringLiteral("Reads issues and pull requests, and drafts replies for you to send.")),
        SkillsTesting::skill(QStringLiteral("notion"), QStringLiteral("Notion"),
                             QStringLiteral("Searches your Notion pages and databases."))};
    // The list is captured by value, so the fake can answer again at any later time, whatever
    // argument it is called with.
    fake.list = [listed](int) { return SkillsTesting::shelf(listed); };
    MemorySkillsModel skills(&store, &settings, QStringList{}, fake.operations());
    // Runs the reload to its end first, so the skills are known before any sidebar is drawn and
    // the section does not change because of late data.
    OruTest::run(skills.reload());
    ASSERT_EQ(skills.skills().size(), listed.size());
    // Two cases in two appearances make four pictures. Forty notes are far taller than the view,
    // while with none the empty text takes the place of the count, which is why the line to look
    // for differs.
    for (const Case &c : {Case{40, "keptLine"}, Case{0, "emptyNotes"}})
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(std::to_string(c.notes) + (dark ? " notes, dark" : " notes, light"));
        // Clears the folder in each round: the first finds the three fixture notes, later ones the
        // notes of the round before. Without this the count check below would fail.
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
        MemorySkillsHostModel host(&skills, &lock, &settings);
        MemorySkillsSectionModel section(&skills, &settings);
        // Checked beforehand because the card adds to the height of the section. Without it the
        // layout would be easier to fit and the test would prove less.
        ASSERT_FALSE(section.explained()) << "the explanation card shows, as on a first visit";

        const QString path = dir.filePath(QStringLiteral("sidebar.qml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The properties are passed on through `root`, because a plain `host: host` would refer to
        // the inner item's own property. The skills are given as a Component, so the sidebar
        // decides when to create them, and the objectName set there is what the test searches for.
        file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                   "import Oru.Interface.Memory.Notes\n"
                   "Rectangle {\n  id: root\n  required property QtObject model\n  required property QtObject host\n"
                   "  required property QtObject section\n  color: KitPalette.canvas\n  width: 320\n  height: 480\n"
                   "  MemorySkillsHost {\n    anchors.fill: parent\n    host: root.host\n"
                   "    MemorySidebar {\n      anchors.fill: parent\n      model: root.model\n"
                   "      skills: Component { MemorySkillsSection { objectName: 'skillsSection'; section: root.section } }\n"
                   "    }\n  }\n}\n");
        file.close();

        // Filled during the inspection and read after the window has gone, so it holds plain
        // rectangles and no pointers to items.
        std::map<QString, QRectF> placed; // in the list's coordinates
        qreal listHeight = 0;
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
                // This test renders without draw(), so it has to fill `shown` itself for shows()
                // and shownList() to work below.
                shown = kitVisibleTexts(*root.window()->contentItem());
            },
            [](QQuickItem &root) {
                // The skills section is made over a few frames once the end
                // of the notes shows; it lengthens the list when it comes.
                QQuickItem *list = kitFindItem(root, QStringLiteral("memoryNotesList"));
                // Each look scrolls first and then asks for the section. When the section arrives
                // and lengthens the list, atEnd turns false and scrolls further, so the wait ends
                // with the section present and the list resting at its new end.
                return list && atEnd(*list) && kitFindItem(root, QStringLiteral("skillsSection"));
            });
        ASSERT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Memory"),
                                    QStringLiteral("notes-sidebar-end-%1").arg(c.notes)
                                        + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        // An ASSERT inside the inspection leaves just that lambda, and the test goes on. This
        // check stops it here if one of the four items was not found, before the rectangles are
        // compared.
        ASSERT_EQ(placed.size(), 4u);

        const auto describe = [&](const QString &name) {
            const QRectF r = placed[name];
            return name.toStdString() + " at " + std::to_string(r.top()) + ".." + std::to_string(r.bottom())
                + " in a list " + std::to_string(listHeight) + " high";
        };
        // The kept line and its button lie whole inside the list's view.
        for (const QString &name : {QStringLiteral("locationLine"), QStringLiteral("changeLocation")}) {
            // In list coordinates, a top below 0 would be cut off above, and a bottom beyond the
            // list's height would be cut off below.
            EXPECT_GE(placed[name].top(), 0) << describe(name);
            EXPECT_LE(placed[name].bottom(), listHeight + 0.5) << describe(name);
            // An item of no height would pass both edge checks, so it must also take up some room.
            EXPECT_GT(placed[name].height(), 0) << describe(name);
        }
        // In their order, none over another: the count of notes (or the
        // empty text), the skills, then the kept line.
        EXPECT_LE(placed[above].bottom(), placed[QStringLiteral("skillsSection")].top() + 0.5)
            << describe(above) << "; " << describe(QStringLiteral("skillsSection"));
        EXPECT_LE(placed[QStringLiteral("skillsSection")].bottom(), placed[QStringLiteral("locationLine")].top() + 0.5)
            << describe(QStringLiteral("skillsSection")) << "; " << describe(QStringLiteral("locationLine"));
        // Guards against a section that exists but has not been filled: an empty one would satisfy
        // the order checks without showing any skills.
        EXPECT_GT(placed[QStringLiteral("skillsSection")].height(), 100) << describe(QStringLiteral("skillsSection"));
        // The import label is asked from the section model, while the other texts are fixed here.
        // Together they touch the kept line, its button, a skill and the section's own control.
        for (const QString &text : {QStringLiteral("Notes are kept in this app"), QStringLiteral("Change"),
                                    QStringLiteral("Weather"), section.importLabel()})
            EXPECT_TRUE(shows(text)) << text.toStdString() << " not in: " << shownList();
    }
    // The skills model's last checks on the shared workers still call into `fake`.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
}

} // namespace MemoryNotesRenderTests
