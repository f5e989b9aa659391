// The used-memory line under an answer and its sheet: when the line shows,
// what the sheet lists, which listed notes are still in Memory (read off the
// interface thread, again after every change of the notes), opening a note,
// and Memory's lock. Each view is drawn offscreen as well, checked for what it
// lists and kept with the run's artifacts.
#include "oru/Interface/Memory/MemoryUsedModels.h"

#include "oru/Chat/Message.h"
#include "oru/Interface/Memory/MemoryRowViews.h"
#include "oru/Interface/Memory/MemoryViewsRegistration.h"
#include "oru/Memory/MemorySidebar.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/EventLoopHelpers.h"
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace MemoryUsedModelsTests {

namespace {

// Both answers come from coroutines that never suspend, so a lock built on this check can open
// with nobody at the machine and no prompt.
class PassingOwnerCheck final : public OwnerCheck
{
public:
    QCoro::Task<Readiness> readiness() override { co_return Readiness::Ready; }
    QCoro::Task<bool> confirmOwner(QString) override { co_return true; }
};

// The record that many tests start from and alter. It has three titles but only two notes in
// `rode`, so the expected "Used 3 of 12 notes" can only come from the titles. `titlesFolder` "app"
// ties the titles to the storage the fixture's store uses; with another value, or none, the sheet
// cannot tell whether a note still exists.
MemoryTurnRecord usedRecord()
{
    MemoryTurnRecord record;
    // The accented letter is one code point here. The presence test writes the same name to disk
    // as a plain letter plus a combining accent, so the two spellings must be matched by more than
    // their raw units.
    record.rode = {RodeNote{QStringLiteral("Trip"), QString()}, RodeNote{QStringLiteral("Caf\u00e9"), QString()}};
    record.titles = QStringList{QStringLiteral("Trip"), QStringLiteral("Caf\u00e9"), QStringLiteral("Dentist")};
    record.total = 12;
    record.titlesFolder = QStringLiteral("app");
    return record;
}

// Flattens each row to "kind:text", for example "title:Trip", so one equality checks the number of
// rows, their order, their kind and their words. A row without one of the two keys leaves that
// side of the colon empty.
QStringList kinds(const QVariantList &entries)
{
    QStringList out;
    for (const QVariant &entry : entries)
        out << entry.toMap().value(QStringLiteral("kind")).toString() + u':'
                   + entry.toMap().value(QStringLiteral("text")).toString();
    return out;
}

// Keeps only the title rows, so index 0 here is the first title. In the sheet's own entries a
// heading comes first, which puts the same title at index 1.
QStringList presences(const QVariantList &entries)
{
    QStringList out;
    for (const QVariant &entry : entries)
        if (entry.toMap().value(QStringLiteral("kind")).toString() == u"title")
            out << entry.toMap().value(QStringLiteral("presence")).toString();
    return out;
}

// Gives each test its own Memory folder on disk, a store over that folder, and a lock that starts
// closed. Tests write note files directly, build a sheet over the store and lock, and wait for its
// background read of the titles before they look at presences. A locked sheet lists nothing, so
// tests about rows call unlockMemory() first.
class MemoryUsedViews : public ::testing::Test
{
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // folder that was not made.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // put() opens files inside this folder and does not create it, so it has to exist before a
        // test starts.
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        // The holder QML written by drawLine() imports these types, so they must be registered
        // before the first draw.
        registerMemoryViewsTypes();
        // The callback is answered within the call itself, so unlocking waits for no person.
        lock.setAskOverride([](std::function<void(bool)> done) { done(true); });
    }
    // The framework calls this after the test body, when the test's local sheets are gone, but
    // before the fixture's members are destroyed. That is the one moment when waiting for the
    // workers still protects the store. After 30 seconds the wait gives up and the test fails.
    void TearDown() override
    {
        // A sheet reads the titles again when the lock opens; a read the test
        // did not wait for may still run on the shared workers against the
        // store below, which must outlive it.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    }

    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    // Writes the file behind the store's back, with no new revision, so an open sheet is not told
    // about it. The assertion leaves only this helper: a failed open marks the test as failed, but
    // its body goes on.
    void put(const QString &title)
    {
        QFile file(appRoot() + u'/' + title + QStringLiteral(".md"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text\n");
    }
    void unlockMemory()
    {
        // The result is polled instead of taken from the call, so the tests do not depend on the
        // lock opening before unlock() returns.
        lock.unlock();
        ASSERT_TRUE(OruTest::spinUntil([&] { return lock.unlockedThisLaunch(); }));
    }
    // The sheet receives plain pointers to fixture members, so it must not outlive the fixture.
    // Tests keep it in a local variable for that reason.
    std::unique_ptr<MemoryUsedSheetModel> sheetFor(const MemoryTurnRecord &record)
    {
        return std::make_unique<MemoryUsedSheetModel>(record, &store, &lock, &settings);
    }
    // Lets the first read of the titles end.
    static void settle(MemoryUsedSheetModel &sheet)
    {
        // The counter only grows, so this wait is good for the first read alone. Tests that expect
        // a later read poll the presences instead.
        EXPECT_TRUE(OruTest::spinUntil([&] { return sheet.readsEnded() > 0; }));
    }

    // Uses non-fatal checks, so the picture is still saved when one of them fails and can be
    // looked at afterwards.
    static void save(const KitSnapshotResult &shot, const QString &name)
    {
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 3)) << name.toStdString();
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Memory"), QStringLiteral("used-") + name);
    }
    // Draws the sheet and returns it with the texts it showed in `shown`.
    KitSnapshotResult drawSheet(MemoryUsedSheetModel &sheet, QStringList *shown = nullptr)
    {
        // The model goes in as a plain QObject pointer, the form a QML object property accepts.
        // The texts are collected inside the callback, where the root item is known to exist.
        return kitRenderQml(memoryViewsComponentUrl(QStringLiteral("MemoryUsedSheet")),
                            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&sheet)}}, QSize(420, 440),
                            [shown](QQuickItem &root) {
                                // The list is replaced, not extended. One list can therefore serve
                                // several draws in a row, and a title shown by an earlier sheet
                                // cannot satisfy or spoil a check on a later one.
                                if (shown)
                                    *shown = kitVisibleTexts(root);
                            });
    }
    // An unlocked sheet shows the text of every entry its model lists, the
    // footnote and Close, and no lock.
    static void expectListed(const MemoryUsedSheetModel &sheet, const QStringList &shown)
    {
        // A locked sheet has no entries, and with no entries the loop below would pass without
        // checking anything. These two assertions rule that out.
        ASSERT_FALSE(sheet.locked());
        ASSERT_FALSE(sheet.entries().isEmpty());
        for (const QVariant &e : sheet.entries()) {
            const QString text = e.toMap().value(QStringLiteral("text")).toString();
            // A row with no text has nothing to find on the screen, and looking for an empty
            // string would say nothing about it.
            if (!text.isEmpty()) {
                EXPECT_TRUE(shown.contains(text)) << text.toStdString() << " not in: " << shown.join(u'|').toStdString();
            }
        }
        EXPECT_TRUE(shown.contains(sheet.footnote())) << shown.join(u'|').toStdString();
        EXPECT_TRUE(shown.contains(sheet.closeLabel())) << shown.join(u'|').toStdString();
        EXPECT_FALSE(shown.contains(sheet.lockedText())) << shown.join(u'|').toStdString();
    }
    // The line on the canvas; `openSheet`: clicked once it is shown, in a
    // window tall enough for its sheet.
    KitSnapshotResult drawLine(Message &answer, bool openSheet = false,
                               const std::function<void(QQuickItem &)> &inspect = {})
    {
        // The two holders differ in height and in whether they open the sheet, so each has its own
        // file name. With one name, the first variant written would be used for both.
        const QString path = dir.filePath(openSheet ? QStringLiteral("OpenLineHolder.qml") : QStringLiteral("LineHolder.qml"));
        QFile file(path);
        // Each variant is written once per test and reused by later draws, which pass another
        // message. The closed holder is as tall as the line plus 24, which leaves 12 above and 12
        // below; the width of 480 less 36 leaves 18 on each side. The open holder delays show()
        // with Qt.callLater, so it runs after the components are complete.
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(QByteArray("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.Memory\n"
                                  "Rectangle {\n  id: holder\n  property QtObject message\n  width: 480\n  height: ")
                       + (openSheet ? "500" : "line.height + 24")
                       + "\n  color: KitPalette.canvas\n"
                         "  MemoryUsedLine { id: line; x: 18; y: 12; width: parent.width - 36; message: holder.message }\n"
                       + (openSheet ? "  Component.onCompleted: Qt.callLater(line.line.show)\n" : "") + "}\n");
        // Closing flushes the buffered text to disk. The QML engine reads the file by its path, so
        // it could otherwise find it empty or cut short.
        file.close();
        return kitRenderQml(QUrl::fromLocalFile(path),
                            {{QStringLiteral("message"), QVariant::fromValue<QObject *>(&answer)}}, QSize(480, 60),
                            inspect);
    }

    // The order of these members matters. `location` calls appRoot(), which reads `root`, and
    // takes the address of `settings`; `store` is built from `location`. Destruction runs the
    // other way, so the folder on disk is removed after the store has gone.
    QTemporaryDir root;
    // Holds the generated QML files, kept apart from the notes folder so that they can never be
    // counted as part of it.
    QTemporaryDir dir;
    MemoryUserDefaults settings;
    MemoryLocation location{appRoot(), &settings};
    MemoryStore store{location};
    MemoryLock lock{std::make_shared<PassingOwnerCheck>()};
};

// Builds the message as finished and then sets the raw status, because a test may need a text that
// has no enum value, such as "archived". Without a record the setter is not called at all, so the
// message stays as one that never had a record.
std::shared_ptr<Message> answerWith(const std::optional<MemoryTurnRecord> &record, const QString &status)
{
    auto message = Message::create(QStringLiteral("assistant"), QStringLiteral("Answer"), MessageStatus::Done);
    message->setStatusRaw(status);
    if (record)
        message->setMemoryTurnRecord(record);
    return message;
}

} // namespace

TEST_F(MemoryUsedViews, TheLineShowsOnlyUnderAFinishedAnswerWithARecord)
{
    // This record still has its titles and total, so the case proves that the flag alone hides the
    // line.
    MemoryTurnRecord noMemory = usedRecord();
    noMemory.noMemory = true;
    struct Case
    {
        const char *name;
        const char *role;
        const char *status;
        std::optional<MemoryTurnRecord> record;
        bool shows;
    };
    // Each refused case differs from the first one in a single respect: its status, its role or
    // its record. An unknown status counts as finished; only the streaming, error and queued ones
    // hide the line here.
    const Case cases[] = {
        {"a finished answer", "assistant", "done", usedRecord(), true},
        {"a status text of no known kind", "assistant", "archived", usedRecord(), true},
        {"streaming", "assistant", "streaming", usedRecord(), false},
        {"failed", "assistant", "error", usedRecord(), false},
        {"queued", "assistant", "queued", usedRecord(), false},
        {"a question", "user", "done", usedRecord(), false},
        {"no record", "assistant", "done", std::nullopt, false},
        {"no memory took part", "assistant", "done", noMemory, false},
    };
    MemoryRowViews views;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto message = answerWith(c.record, QString::fromLatin1(c.status));
        message->setRole(QString::fromLatin1(c.role));
        // The line's own rule and the one the message row asks are checked on the same message, so
        // the two cannot drift apart unnoticed.
        EXPECT_EQ(MemoryUsedLineModel::lineFor(*message).has_value(), c.shows);
        EXPECT_EQ(views.showsUsedLine(*message), c.shows) << "the row asks the same question";
    }
    auto message = answerWith(usedRecord(), QStringLiteral("done"));
    EXPECT_EQ(MemoryUsedLineModel::lineFor(*message), u"Used 3 of 12 notes");
}

TEST_F(MemoryUsedViews, TheLineFollowsItsAnswerAndOpensOnTheRecordItShowed)
{
    auto message = answerWith(usedRecord(), QStringLiteral("streaming"));
    MemoryUsedLineModel line;
    // The spy is in place before the message is set, so the count checked further down covers that
    // step too.
    QSignalSpy changed(&line, &MemoryUsedLineModel::lineChanged);
    line.setMessage(message.get());
    EXPECT_FALSE(line.shows());
    // The request is dropped, not remembered: the line must still be closed here, and it opens
    // later only through show().
    line.setOpen(true);
    EXPECT_FALSE(line.isOpen()) << "nothing to open while no line shows";

    message->setStatusRaw(QStringLiteral("done"));
    EXPECT_TRUE(line.shows());
    EXPECT_EQ(line.text(), u"Used 3 of 12 notes");
    EXPECT_EQ(line.hint(), u"Show what Oru used");
    // One signal in total means that neither setting a streaming message nor the refused opening
    // announced a change.
    EXPECT_EQ(changed.count(), 1);

    line.show();
    ASSERT_TRUE(line.isOpen());
    ASSERT_NE(line.sheet(), nullptr);
    EXPECT_EQ(line.sheet()->record(), usedRecord());

    // The answer gets a new record while its sheet is open. The line follows it, from 3 titles to
    // 1, while the sheet keeps what the person was shown on opening.
    MemoryTurnRecord later = usedRecord();
    later.titles = QStringList{QStringLiteral("Other")};
    message->setMemoryTurnRecord(std::optional<MemoryTurnRecord>(later));
    EXPECT_EQ(line.sheet()->record(), usedRecord()) << "an open sheet keeps its copy";
    EXPECT_EQ(line.text(), u"Used 1 of 12 notes");

    line.setOpen(false);
    EXPECT_EQ(line.sheet(), nullptr);
    message->setStatusRaw(QStringLiteral("error"));
    EXPECT_FALSE(line.shows());
    // The line was given a plain pointer, so it must notice by itself that the message is gone and
    // must not read through the old pointer.
    message.reset();
    EXPECT_FALSE(line.shows());
}

TEST_F(MemoryUsedViews, TheSheetListsWhatTheRecordKept)
{
    // Entries are empty while Memory is locked, so without this each case but the empty one would
    // fail.
    unlockMemory();
    // A record that names notes in `rode` but has no title list is taken as an older answer and
    // gets the explaining row.
    MemoryTurnRecord older;
    older.rode = {RodeNote{QStringLiteral("Trip"), QString()}};
    // A title list that is present but empty is not the same as a missing one: it produces no row
    // at all, not even the one for older answers.
    MemoryTurnRecord emptyTitles;
    emptyTitles.titles = QStringList();
    // With neither notes nor titles, the place row stands alone and nothing is said about older
    // answers.
    MemoryTurnRecord keptOnly;
    keptOnly.stored = QStringLiteral("app");
    // The repeated title must give two rows, since the sheet lists what was recorded and does not
    // merge duplicates.
    MemoryTurnRecord full = usedRecord();
    full.titles = QStringList{QStringLiteral("Trip"), QStringLiteral("Trip")};
    full.stored = QStringLiteral("folder");
    full.folderName = QStringLiteral("Work");
    full.recalled = QList<RecalledConversation>{
        {QStringLiteral("7d1f0000-0000-0000-0000-000000000001"), QStringLiteral("Packing"), QStringLiteral("2024-03-07")},
        {QStringLiteral("7d1f0000-0000-0000-0000-000000000002"), QStringLiteral("Visa"), QStringLiteral("last week")}};
    struct Case
    {
        const char *name;
        MemoryTurnRecord record;
        QStringList entries;
    };
    const Case cases[] = {
        {"an older answer", older, {QStringLiteral("note:Older answers do not list their notes.")}},
        {"titles kept but empty", emptyTitles, {}},
        {"only where notes are kept", keptOnly, {QStringLiteral("note:Your notes are kept in this app.")}},
        {"everything",
         full,
         {QStringLiteral("heading:Oru used these notes for this answer:"), QStringLiteral("title:Trip"),
          QStringLiteral("title:Trip"), QStringLiteral("note:Your notes are kept in the folder Work."),
          QStringLiteral("heading:Oru also read these earlier conversations:"), QStringLiteral("conversation:Packing"),
          QStringLiteral("conversation:Visa")}},
    };
    // No wait for the titles is needed here. Kind and text come from the record, and only the
    // presence of a note depends on the read from disk.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = sheetFor(c.record);
        EXPECT_FALSE(sheet->locked());
        EXPECT_EQ(kinds(sheet->entries()), c.entries);
    }
    auto sheet = sheetFor(full);
    // The list has seven rows: heading, two titles, place, heading, two conversations. Visa is
    // therefore last at index 6 and Packing sits at index 5.
    const QVariantMap visa = sheet->entries().last().toMap();
    EXPECT_EQ(visa.value(QStringLiteral("day")).toString(), u"last week") << "a day in another form shows as stored";
    const QVariantMap packing = sheet->entries().at(5).toMap();
    // The expected day is built with this machine's locale and time zone, so the test passes
    // wherever it runs. The check after it proves that the stored form really was changed.
    EXPECT_EQ(packing.value(QStringLiteral("day")).toString(),
              MemoryUsed::displayDate(QStringLiteral("2024-03-07"), QLocale(), QTimeZone::systemTimeZone()));
    EXPECT_NE(packing.value(QStringLiteral("day")).toString(), u"2024-03-07");
}

TEST_F(MemoryUsedViews, ListedNotesShowWhetherTheyAreStillInMemory)
{
    unlockMemory();
    // Lower case here against "Trip" in the record, and capitals with a combining accent in the
    // next file: both must count as here. Titles are thus matched without regard to case or to how
    // an accent is composed. Dentist gets no file and must come out as gone.
    put(QStringLiteral("trip"));
    put(QStringLiteral("CAFE\u0301"));

    // The files are written before the sheet is made, so its first read already finds them.
    auto sheet = sheetFor(usedRecord());
    settle(*sheet);
    EXPECT_EQ(presences(sheet->entries()), (QStringList{"here", "here", "gone"}));
    // Index 0 is the heading, so the titles Trip, Café and Dentist are at 1, 2 and 3.
    const QVariantMap trip = sheet->entries().at(1).toMap();
    EXPECT_TRUE(trip.value(QStringLiteral("opens")).toBool());
    EXPECT_EQ(trip.value(QStringLiteral("ink")).toString(), u"accent");
    EXPECT_EQ(trip.value(QStringLiteral("hint")).toString(), u"Opens the note");
    const QVariantMap dentist = sheet->entries().at(3).toMap();
    EXPECT_FALSE(dentist.value(QStringLiteral("opens")).toBool());
    EXPECT_EQ(dentist.value(QStringLiteral("detail")).toString(), u"no longer exists");
    EXPECT_EQ(dentist.value(QStringLiteral("accessibleName")).toString(), u"Dentist, no longer exists");

    // A note deleted while the sheet is up turns to "no longer exists" by itself.
    ASSERT_TRUE(QFile::remove(appRoot() + QStringLiteral("/trip.md")));
    // The file was removed without the store, so the sheet has no other sign of it. The new
    // revision is what makes it read the titles again.
    store.bumpRevision();
    ASSERT_TRUE(OruTest::spinUntil([&] { return presences(sheet->entries()).first() == u"gone"; }));

    // Titles taken under another notes folder, or never tied to one, stay unknown.
    for (const std::optional<QString> &elsewhere : {std::optional<QString>(QStringLiteral("0A1B")), std::optional<QString>()}) {
        MemoryTurnRecord record = usedRecord();
        record.titlesFolder = elsewhere;
        auto other = sheetFor(record);
        settle(*other);
        // The file for Café is still on disk, so a comparison by title would have said "here".
        // Unknown proves that the folder is checked first. Such a row is drawn in plain ink and
        // does not open, and it does not claim that the note is gone.
        EXPECT_EQ(presences(other->entries()), (QStringList{"unknown", "unknown", "unknown"}));
        EXPECT_EQ(other->entries().at(1).toMap().value(QStringLiteral("ink")).toString(), u"ink");
        EXPECT_FALSE(other->entries().at(1).toMap().value(QStringLiteral("opens")).toBool());
    }
}

TEST_F(MemoryUsedViews, OpeningANoteAsksMemoryToShowItOnlyWhileItExistsAndMemoryIsOpen)
{
    put(QStringLiteral("Trip"));
    // The notices object is shared by the whole program, so the spy counts only from this point
    // on.
    QSignalSpy notices(&MemoryNotices::shared(), &MemoryNotices::openMemoryNote);

    // Locked: nothing opens; the rows only take the fresh titles.
    auto locked = sheetFor(usedRecord());
    EXPECT_TRUE(locked->locked());
    EXPECT_TRUE(locked->entries().isEmpty()) << "a locked sheet lists nothing";
    QSignalSpy lockedDismissed(locked.get(), &MemoryUsedSheetModel::dismissRequested);
    // The coroutine is run to its end before the counts are read. The note does exist on disk, so
    // only the lock can be what holds the opening back.
    OruTest::run(locked->openTitle(QStringLiteral("Trip")));
    EXPECT_EQ(notices.count(), 0);
    EXPECT_EQ(lockedDismissed.count(), 0);

    // The sheet made while Memory was locked is kept on purpose: it has to fill itself once the
    // lock opens, without being built again. Its four rows are the heading and three titles.
    unlockMemory();
    EXPECT_FALSE(locked->locked()) << "unlocking redraws the sheet";
    EXPECT_EQ(kinds(locked->entries()).size(), 4);

    auto sheet = sheetFor(usedRecord());
    settle(*sheet);
    QSignalSpy dismissed(sheet.get(), &MemoryUsedSheetModel::dismissRequested);
    // The revision is not raised this time, so the sheet still believes the note is there when it
    // is asked to open it. Opening must therefore read the titles anew, and that read also turns
    // the row to gone.
    ASSERT_TRUE(QFile::remove(appRoot() + QStringLiteral("/Trip.md")));
    sheet->open(0);
    ASSERT_TRUE(OruTest::spinUntil([&] { return presences(sheet->entries()).first() == u"gone"; }));
    EXPECT_EQ(notices.count(), 0) << "a note deleted since the last read opens nothing";
    EXPECT_EQ(dismissed.count(), 0);

    // The file comes back in lower case while the record says "Trip". The notice must carry the
    // recorded title, not the file's spelling.
    put(QStringLiteral("trip"));
    OruTest::run(sheet->openTitle(QStringLiteral("Trip")));
    EXPECT_EQ(dismissed.count(), 1);
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.first().first().toString(), u"Trip");

    sheet->close();
    // Closing asks for dismissal just as a successful opening does, which brings the count from 1
    // to 2.
    EXPECT_EQ(dismissed.count(), 2);
    // Seven lies beyond the sheet's four rows. The event queue is drained before the count is
    // read, so a notice sent late would still be seen.
    sheet->open(7);
    OruTest::drainEvents();
    EXPECT_EQ(notices.count(), 1) << "no such row";
}

TEST_F(MemoryUsedViews, LineAndSheetDraw)
{
    // Only two of the three recorded titles get a file, so the drawn sheet has a gone note beside
    // two present ones.
    put(QStringLiteral("Trip"));
    put(QStringLiteral("Caf\u00e9"));

    MemoryTurnRecord notesOnly = usedRecord();
    auto answer = answerWith(notesOnly, QStringLiteral("done"));
    QStringList lineTexts;
    const auto line = drawLine(*answer, false, [&](QQuickItem &root) { lineTexts = kitVisibleTexts(root); });
    save(line, QStringLiteral("line-notes"));
    // A second model over the same answer supplies the expected words, so the picture is compared
    // with the model and the wording is not repeated here.
    MemoryUsedLineModel lineModel;
    lineModel.setMessage(answer.get());
    ASSERT_TRUE(lineModel.shows());
    EXPECT_TRUE(lineTexts.contains(lineModel.text())) << lineTexts.join(u'|').toStdString();

    MemoryTurnRecord everything = usedRecord();
    everything.recalled = QList<RecalledConversation>{
        {QStringLiteral("7d1f0000-0000-0000-0000-000000000001"), QStringLiteral("Packing for Lisbon"),
         QStringLiteral("2024-03-07")}};
    everything.excerpts = 2;
    everything.stored = QStringLiteral("folder");
    everything.folderName = QStringLiteral("Work notes");
    auto rich = answerWith(everything, QStringLiteral("done"));
    const auto richLine = drawLine(*rich, false, [&](QQuickItem &root) { lineTexts = kitVisibleTexts(root); });
    save(richLine, QStringLiteral("line-notes-conversations-excerpts"));
    lineModel.setMessage(rich.get());
    EXPECT_TRUE(lineTexts.contains(lineModel.text())) << lineTexts.join(u'|').toStdString();

    // Clicking the line presents its sheet over the window.
    QStringList shown;
    const auto opened = drawLine(*rich, true, [&](QQuickItem &root) {
        // The sheet hangs in the window's overlay, beside the content.
        QQuickItem *top = root.window()->contentItem();
        while (top->parentItem())
            top = top->parentItem();
        // A std::function, because the lambda has to call itself for the children. It adds to
        // `shown`, unlike drawSheet(), which replaces the list.
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            // Qt reports an item inside a hidden parent as not visible, so texts in hidden
            // branches are left out even though the walk goes through them.
            if (item->isVisible() && item->property("text").isValid())
                shown << item->property("text").toString();
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(top);
    });
    save(opened, QStringLiteral("line-with-its-sheet"));
    EXPECT_TRUE(shown.contains(QStringLiteral("Oru sends only what it used, and O.ru keeps none of it.")))
        << shown.join(u'|').toStdString();

    // This part has to come before unlockMemory(): the lock is not closed again in this test, so a
    // locked sheet could not be drawn later.
    auto lockedSheet = sheetFor(everything);
    ASSERT_TRUE(lockedSheet->locked());
    save(drawSheet(*lockedSheet, &shown), QStringLiteral("sheet-locked"));
    // Behind the lock the sheet names no note and no conversation.
    EXPECT_TRUE(shown.contains(lockedSheet->lockedText())) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(lockedSheet->unlockLabel())) << shown.join(u'|').toStdString();
    // One title with a file, one conversation and one title without a file, so both sections of
    // the sheet are covered.
    for (const char *secret : {"Trip", "Packing for Lisbon", "Dentist"})
        EXPECT_FALSE(shown.contains(QString::fromLatin1(secret))) << secret;

    unlockMemory();
    auto notesSheet = sheetFor(notesOnly);
    // Waiting for the first read puts the final presences in the saved picture instead of those
    // from before it.
    settle(*notesSheet);
    save(drawSheet(*notesSheet, &shown), QStringLiteral("sheet-notes-with-a-gone-note"));
    expectListed(*notesSheet, shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("Trip"))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Caf\u00e9"))) << shown.join(u'|').toStdString();

    auto fullSheet = sheetFor(everything);
    settle(*fullSheet);
    save(drawSheet(*fullSheet, &shown), QStringLiteral("sheet-notes-conversations"));
    expectListed(*fullSheet, shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("Packing for Lisbon"))) << shown.join(u'|').toStdString();

    // This sheet is drawn without waiting, because its two rows, the older-answer note and the
    // place, come straight from the record.
    MemoryTurnRecord older;
    older.rode = {RodeNote{QStringLiteral("Trip"), QString()}};
    older.stored = QStringLiteral("app");
    auto olderSheet = sheetFor(older);
    save(drawSheet(*olderSheet, &shown), QStringLiteral("sheet-older-answer"));
    expectListed(*olderSheet, shown);
}

}  // namespace MemoryUsedModelsTests
