// The result card: saving the result as a note (the title rules, the store's
// refusals, the write off the interface thread, a card gone before the write
// comes back), sharing it, and reporting it to the service (the exact body,
// only status 200 accepted, the reports-in-flight marks).
#include "oru/Interface/Errand/TaskResultCard.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/UserDefaults.h"

#include "tests/Client/ClientFixture.h"
#include "tests/Memory/MemoryTestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace TaskResultCardTests {

namespace {

using Reply = FakeService::Reply;

// Gives the errand a fresh random id, so no two cards share a mark in the in-flight set. The
// default key is the "key" value the expected report bodies spell out; passing std::nullopt builds
// an errand that cannot be reported.
OruTask errand(const QString &title, std::optional<QString> lastStepKey = QStringLiteral("step-key-1"))
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.title = title;
    task.lastStepKey = std::move(lastStepKey);
    return task;
}

// Returns an empty map when the card does not offer the key. Reading "enabled" from that map gives
// false, and "caption" an empty string, so a caption or symbol check is what tells a disabled
// action from an absent one.
QVariantMap actionNamed(const TaskResultCard &card, const QString &key)
{
    for (const QVariant &entry : card.actions())
        if (entry.toMap().value(QStringLiteral("key")).toString() == key)
            return entry.toMap();
    return {};
}

// A notes store in a temporary folder, shared as the app shares it.
class NotesFixture
{
public:
    NotesFixture()
    {
        // EXPECT is used because the ASSERT macros return from the function they stand in, which a
        // constructor does not allow.
        EXPECT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/Memory")));
        store = std::make_shared<MemoryStore>(
            MemoryLocation{root.path() + QStringLiteral("/Memory"), &defaults, MemoryTest::pathBookmarks()});
    }
    // Reads a note back through the store itself. No note of that title gives std::nullopt, which
    // stays distinct from a note whose text is empty, so callers can test that nothing was
    // written.
    std::optional<QString> noteText(const QString &title) const
    {
        const std::optional<MemoryNote> note = store->withNotes(title);
        return note ? std::optional(note->text) : std::nullopt;
    }

    // The order of these members matters: the store is built on the folder's path and a pointer to
    // the defaults, so both come before it and are destroyed after the fixture lets go of the
    // store.
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    std::shared_ptr<MemoryStore> store;
};

// ---------------------------------------------------------------- the title rules

class RememberErrandResultTest : public ::testing::Test, public NotesFixture
{
};

// Each case saves twice for the same errand, so the second save always finds its title taken.
// Reading both notes back afterwards proves that the first kept its own text. The cases share one
// store but use different titles, so none takes a number from another.
TEST_F(RememberErrandResultTest, TitlesAreNumberedWhileTakenAndNeverReplaced)
{
    // 75 letters, a wave of two UTF-16 units and four more letters make 81 units. A cut at 76
    // would keep only the first half of the wave, so the numbered title falls back to the 75
    // letters and ends as 77 units with " 2" added.
    const QString longTitle = QString(75, QLatin1Char('a')) + QString::fromUtf8("\U0001F30A") + QStringLiteral("tail");
    const struct
    {
        const char *name;
        QString title;
        QString first;  // the title of the first save
        QString second; // the title of the second save
    } cases[] = {
        {"plain", QStringLiteral("Tide times"), QStringLiteral("Tide times"), QStringLiteral("Tide times 2")},
        {"nothing left of the title", QStringLiteral("///"), QStringLiteral("Errand result"),
         QStringLiteral("Errand result 2")},
        // The numbered form keeps at most 76 units, and never half a pair.
        {"long title", longTitle, MemoryTitle::cleaned(longTitle).value_or(QString()),
         QString(75, QLatin1Char('a')) + QStringLiteral(" 2")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OruTask task = errand(c.title);
        const RememberedErrandResult first = rememberErrandResult(task, QStringLiteral("one"), *store);
        const RememberedErrandResult second = rememberErrandResult(task, QStringLiteral("two"), *store);
        // These must be ASSERTs: the titles are dereferenced just below, and a refused save is not
        // expected to carry one. The failure text is printed to say why a save was refused.
        ASSERT_TRUE(first.saved()) << first.failure.toStdString();
        ASSERT_TRUE(second.saved()) << second.failure.toStdString();
        EXPECT_EQ(*first.title, c.first);
        EXPECT_EQ(*second.title, c.second);
        EXPECT_EQ(noteText(c.first), QStringLiteral("one"));
        EXPECT_EQ(noteText(c.second), QStringLiteral("two"));
    }
}

// The plain title and the numbers 2 to 9 make nine possible titles. The loop takes them all, so
// the tenth save has none left and is refused instead of going on to "Tide times 10" or writing
// over a note.
TEST_F(RememberErrandResultTest, TheNinthTakenTitleEndsIt)
{
    const OruTask task = errand(QStringLiteral("Tide times"));
    for (int i = 1; i <= 9; ++i) {
        const RememberedErrandResult saved = rememberErrandResult(task, QStringLiteral("Result %1").arg(i), *store);
        ASSERT_TRUE(saved.saved()) << saved.failure.toStdString();
        // The plain title counts as the first, so numbering starts at 2: save 1 gives "Tide
        // times", save 2 "Tide times 2" and save 9 "Tide times 9".
        EXPECT_EQ(*saved.title, i == 1 ? QStringLiteral("Tide times") : QStringLiteral("Tide times %1").arg(i));
    }
    const RememberedErrandResult tenth = rememberErrandResult(task, QStringLiteral("More"), *store);
    EXPECT_FALSE(tenth.saved());
    EXPECT_EQ(tenth.failure, QStringLiteral("Another note already has this title."));
    EXPECT_EQ(noteText(QStringLiteral("Tide times")), QStringLiteral("Result 1"));
}

// The store's own refusals come back in its words, and nothing is written.
TEST_F(RememberErrandResultTest, RefusalsWriteNothing)
{
    // The generation is read before any save, so one less than it stands for a result asked for
    // before the latest wash. The other two cases pass no generation, which leaves the text itself
    // as the only ground for refusal.
    const qint64 now = store->washGeneration();
    const struct
    {
        const char *name;
        QString result;
        std::optional<qint64> generation;
        MemoryStoreError::Case refusal;
    } cases[] = {
        {"too long", QString(12'001, QLatin1Char('x')), std::nullopt, MemoryStoreError::Case::tooLong},
        {"reserved marker", QStringLiteral("See <<<ORUMEMORY Other>>>\nx\n<<<RUDUZEREDIZO>>>"), std::nullopt,
         MemoryStoreError::Case::reservedMarker},
        // Asked before a wash that has happened since: the write is refused.
        {"washed meanwhile", QStringLiteral("fine"), now - 1, MemoryStoreError::Case::washed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RememberedErrandResult outcome = rememberErrandResult(errand(QStringLiteral("Refused")), c.result,
                                                                    *store, c.generation);
        EXPECT_FALSE(outcome.saved());
        EXPECT_EQ(outcome.failure, MemoryStoreError(c.refusal).description());
        EXPECT_FALSE(noteText(QStringLiteral("Refused")).has_value());
    }
}

// ---------------------------------------------------------------- the card's Remember

class TaskResultCardRememberTest : public ::testing::Test, public NotesFixture
{
protected:
    // Only the Remember service is set. The card offers an action only when its service is there,
    // so cards built from this have neither Share nor Report.
    TaskResultCardServices services()
    {
        TaskResultCardServices made;
        made.remember = ErrandActionServices::rememberInNotes(store);
        return made;
    }
};

// The interface thread never waits on the notes folder: with the folder's
// lock held here, the press returns at once and the note is written once the
// folder is free again; then the card says under which title.
TEST_F(TaskResultCardRememberTest, SavesOffTheInterfaceThreadAndSaysWhere)
{
    TaskResultCard card(errand(QStringLiteral("Tide times")), QStringLiteral("High tide at 06:12."), services());
    QSignalSpy status(&card, &TaskResultCard::statusChanged);
    {
        // While this lock is held the write cannot finish, so the checks in this block see the
        // save under way however fast the other thread runs. The block must end before the wait
        // below, or that wait could not succeed.
        std::unique_lock held(*store->location().lock);
        ASSERT_TRUE(card.trigger(QString::fromLatin1(TaskResultCard::kRemember)));
        EXPECT_TRUE(card.remembering());
        EXPECT_FALSE(actionNamed(card, QStringLiteral("remember")).value(QStringLiteral("enabled")).toBool());
        // A second press while the first is out saves nothing twice.
        EXPECT_FALSE(card.trigger(QString::fromLatin1(TaskResultCard::kRemember)));
        // Runs whatever is already queued for the interface thread. A status set too early, before
        // the note was written, would show up here.
        ClientTest::drainEvents();
        EXPECT_FALSE(card.statusShown());
    }
    ASSERT_TRUE(ClientTest::spinUntil([&] { return !card.remembering(); }));
    EXPECT_EQ(card.remembered(), QStringLiteral("Tide times"));
    EXPECT_EQ(card.statusLine(), QStringLiteral("Oru saved this to Memory as \"Tide times\"."));
    EXPECT_FALSE(card.statusIsFailure());
    // One change for the whole save: neither the first press nor the refused second one announced
    // a status.
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(noteText(QStringLiteral("Tide times")), QStringLiteral("High tide at 06:12."));

    const QVariantMap done = actionNamed(card, QStringLiteral("remember"));
    EXPECT_EQ(done.value(QStringLiteral("symbol")).toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(done.value(QStringLiteral("caption")).toString(), QStringLiteral("Remembered"));
    EXPECT_EQ(done.value(QStringLiteral("accessibleName")).toString(), QStringLiteral("Saved to Memory"));
    EXPECT_FALSE(done.value(QStringLiteral("enabled")).toBool());
    // Once saved, the action stays listed but can no longer be pressed, so one card does not fill
    // the notes with "Tide times 2", "Tide times 3" and so on.
    EXPECT_FALSE(card.trigger(QString::fromLatin1(TaskResultCard::kRemember)));
}

// A failure shows in red and leaves the button on; a later success clears it
// and names the title actually used.
TEST_F(TaskResultCardRememberTest, AFailureCanBeTriedAgain)
{
    // Takes the title "Plan" in advance. The retry below must then save as "Plan 2", which shows
    // that the status line names the title the store accepted and not the errand's own.
    ASSERT_TRUE(rememberErrandResult(errand(QStringLiteral("Plan")), QStringLiteral("older"), *store).saved());
    TaskResultCard card(errand(QStringLiteral("Plan")), QString(12'001, QLatin1Char('x')), services());
    ASSERT_TRUE(card.trigger(QStringLiteral("remember")));
    ASSERT_TRUE(ClientTest::spinUntil([&] { return !card.remembering(); }));
    EXPECT_TRUE(card.statusIsFailure());
    EXPECT_EQ(card.statusLine(), MemoryStoreError(MemoryStoreError::Case::tooLong).description());
    const QVariantMap again = actionNamed(card, QStringLiteral("remember"));
    EXPECT_EQ(again.value(QStringLiteral("caption")).toString(), QStringLiteral("Remember"));
    EXPECT_EQ(again.value(QStringLiteral("accessibleName")).toString(), QStringLiteral("Remember the result in Memory"));
    EXPECT_TRUE(again.value(QStringLiteral("enabled")).toBool());

    // The same card is given a shorter text, and the next press saves that text. This works only
    // because the failed save left the action enabled.
    card.setResult(QStringLiteral("short now"));
    ASSERT_TRUE(card.trigger(QStringLiteral("remember")));
    ASSERT_TRUE(ClientTest::spinUntil([&] { return !card.remembering(); }));
    EXPECT_FALSE(card.statusIsFailure());
    EXPECT_FALSE(card.failure().has_value());
    EXPECT_EQ(card.statusLine(), QStringLiteral("Oru saved this to Memory as \"Plan 2\"."));
}

// The card may go while the note is being written: the write still lands and
// nothing touches the card.
TEST_F(TaskResultCardRememberTest, ACardGoneBeforeTheWriteComesBackIsLeftAlone)
{
    auto card = std::make_unique<TaskResultCard>(errand(QStringLiteral("Gone")), QStringLiteral("kept"), services());
    {
        std::unique_lock held(*store->location().lock);
        ASSERT_TRUE(card->trigger(QStringLiteral("remember")));
        // The card is destroyed while the lock still holds the write back, so the write is certain
        // to finish after the card has gone.
        card.reset();
    }
    // With no card left to ask, the note itself is polled. Taking the folder's lock for each look
    // keeps the read from overlapping the write on the other thread.
    ASSERT_TRUE(ClientTest::spinUntil([&] {
        std::unique_lock held(*store->location().lock);
        return noteText(QStringLiteral("Gone")).has_value();
    }));
    // The note can be on disk before the save's completion has run on this thread. Draining the
    // events gives that completion its turn with the card gone, which is when a stale use of the
    // card would happen.
    ClientTest::drainEvents();
    EXPECT_EQ(noteText(QStringLiteral("Gone")), QStringLiteral("kept"));
}

// ---------------------------------------------------------------- actions and Share

TEST(TaskResultCardTest, ActionsFollowTheServicesAndTheLastStepKey)
{
    const auto noRemember = [](OruTask, QString) -> QCoro::Task<RememberedErrandResult> { co_return {}; };
    const auto noReport = [](OruAPI::ReportRequest) -> QCoro::Task<bool> { co_return false; };
    const auto noShare = [](const QString &, const QString &) {};
    const struct
    {
        const char *name;
        bool share, remember, report;
        std::optional<QString> lastStepKey;
        QStringList keys;
    } cases[] = {
        {"all", true, true, true, QStringLiteral("k"), {"share", "remember", "report"}},
        {"no last step key: no Report", true, true, true, std::nullopt, {"share", "remember"}},
        {"no services", false, false, false, QStringLiteral("k"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TaskResultCardServices services;
        if (c.share)
            services.share = noShare;
        if (c.remember)
            services.remember = noRemember;
        if (c.report)
            services.report = noReport;
        TaskResultCard card(errand(QStringLiteral("T"), c.lastStepKey), QStringLiteral("r"), services);
        EXPECT_EQ(card.actionKeys(), c.keys);
        // Leaving an action out of the list is not enough: triggering its key directly must be
        // refused too. In the second case Report is refused although its service is set, because
        // the errand has no last step key.
        for (const QString &key : {QStringLiteral("share"), QStringLiteral("remember"), QStringLiteral("report")}) {
            if (!c.keys.contains(key)) {
                EXPECT_FALSE(card.trigger(key)) << key.toStdString();
            }
        }
    }
}

// The delivered files start folded and follow the errand as it changes,
// while what the card remembered stays.
TEST(TaskResultCardTest, DeliveriesFollowTheErrand)
{
    OruTask task = errand(QStringLiteral("Photos"));
    TaskResultCard card(task, QStringLiteral("r"), TaskResultCardServices{});
    ASSERT_NE(card.deliveries(), nullptr);
    EXPECT_TRUE(card.deliveries()->empty());
    QList<TaskDelivery> files;
    for (int i = 1; i <= 7; ++i) {
        TaskDelivery file;
        file.name = QStringLiteral("photo-%1.jpg").arg(i);
        file.path = QStringLiteral("deliveries/photo-%1.jpg").arg(i);
        file.type = QStringLiteral("image/jpeg");
        files.append(file);
    }
    task.deliveries = files;
    // This is the same errand with the same id, now with files. The card has to refresh the
    // deliveries it already has, which were empty when it was built.
    card.setTask(task);
    EXPECT_EQ(card.deliveries()->allRows().size(), 7);
    EXPECT_FALSE(card.deliveries()->open());
    // The folded list shows five rows while allRows keeps all seven, so the two counts differ
    // until the list is opened.
    EXPECT_EQ(card.deliveries()->rows()->rowCount(), 5);
}

// The text goes out with its Markdown marks untouched. The file name is the errand's title made
// fit for a file: in "Trip: Lisbon/Porto" the colon is dropped and the slash becomes a space,
// giving "Trip Lisbon Porto.md".
TEST(TaskResultCardTest, ShareHandsOverThePlainResultUnderTheErrandsName)
{
    QStringList shared;
    TaskResultCardServices services;
    services.share = [&](const QString &text, const QString &name) { shared << text << name; };
    TaskResultCard card(errand(QStringLiteral("Trip: Lisbon/Porto")), QStringLiteral("**Day 1** walk"), services);
    const QVariantMap share = actionNamed(card, QStringLiteral("share"));
    EXPECT_EQ(share.value(QStringLiteral("symbol")).toString(), QStringLiteral("square.and.arrow.up"));
    EXPECT_EQ(share.value(QStringLiteral("accessibleName")).toString(), QStringLiteral("Share the result"));
    ASSERT_TRUE(card.trigger(QStringLiteral("share")));
    EXPECT_EQ(shared, (QStringList{QStringLiteral("**Day 1** walk"), QStringLiteral("Trip Lisbon Porto.md")}));
}

// ---------------------------------------------------------------- Report

class TaskResultCardReportTest : public ClientTest::Fixture, public NotesFixture
{
protected:
    // The base fixture is set up first and torn down last. What is installed here points at
    // members of this fixture, so TearDown installs nullptr again before those members are
    // destroyed; otherwise the next test would find dangling pointers.
    void SetUp() override
    {
        ClientTest::Fixture::SetUp();
        ReportsInFlight::install(&reports);
        ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>(store.get()));
        connect();
    }
    void TearDown() override
    {
        ChatMemoryStore::install(nullptr);
        ReportsInFlight::install(nullptr);
        ClientTest::Fixture::TearDown();
    }
    void connect()
    {
        // Notes the size of the set after every change, so a single report that goes out and comes
        // back reads as 1, then 0. An empty list means that no report was ever marked.
        QObject::connect(&reports, &ReportsInFlight::idsChanged, [this] { marks.append(reports.ids().size()); });
    }
    static TaskResultCardServices services()
    {
        TaskResultCardServices made;
        made.report = TaskResultCardServices::reportToService();
        return made;
    }
    QList<QByteArray> bodies() const
    {
        QList<QByteArray> out;
        for (const auto &request : fake.requests("POST", "/v1/report"))
            out.append(request.body);
        return out;
    }

    ReportsInFlight reports;
    QList<qsizetype> marks; // the size of the in-flight set after each change
};

// Bodies are compared as raw text, so the order of the keys counts and an extra or empty field
// fails the test. The note is trimmed, and one of only white space is left out. Removing a memory
// block keeps the line breaks on both sides, which is why "Noted." and "Bye." end up two breaks
// apart.
TEST_F(TaskResultCardReportTest, SendsExactlyItsKeys)
{
    const QString block = QStringLiteral("<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>");
    const struct
    {
        const char *name;
        QString result;
        ReportReason reason;
        QString note;
        QByteArray body;
    } cases[] = {
        {"everything", QStringLiteral("Buy the pills."), ReportReason::dangerous, QStringLiteral("  unsafe \n"),
         R"({"key":"step-key-1","reason":"dangerous","note":"unsafe","content":{"text":"Buy the pills."}})"},
        {"a blank note is left out", QStringLiteral("Text"), ReportReason::other, QStringLiteral(" \n\t \r\n"),
         R"({"key":"step-key-1","reason":"other","content":{"text":"Text"}})"},
        {"memory blocks are not sent", QStringLiteral("Noted.\n") + block + QStringLiteral("\nBye."),
         ReportReason::hateful, QString(), R"({"key":"step-key-1","reason":"hateful","content":{"text":"Noted.\n\nBye."}})"},
        {"nothing left: no content", block, ReportReason::minors, QStringLiteral("n"),
         R"({"key":"step-key-1","reason":"minors","note":"n"})"},
    };
    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the previous case's request, so that the count of one below belongs to this case
        // alone.
        fake.clearRequests();
        TaskResultCard card(errand(QStringLiteral("T")), c.result, services());
        EXPECT_TRUE(ClientTest::run(card.sendReport(c.reason, c.note)));
        const QList<QByteArray> sent = bodies();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent.first().toStdString(), c.body.toStdString());
    }
}

TEST_F(TaskResultCardReportTest, CutsTheTextAndTheNote)
{
    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}));
    // A wave emoji is two units: the cut never splits it.
    const QString wave = QString::fromUtf8("\U0001F30A");
    // The text is 7999 + 2 + 1 = 8002 units. A cut at 8000 would fall inside the wave, so only the
    // 7999 letters are sent. The note works the same way: 499 + 2 units, cut at 500, leaves 499.
    TaskResultCard card(errand(QStringLiteral("T")), QString(7999, QLatin1Char('a')) + wave + QStringLiteral("b"),
                        services());
    EXPECT_TRUE(ClientTest::run(card.sendReport(ReportReason::sexual, QString(499, QLatin1Char('n')) + wave)));
    ASSERT_EQ(bodies().size(), 1);
    const auto body = Json::parse(bodies().first());
    EXPECT_EQ(QString::fromStdString(body["content"]["text"].get<std::string>()), QString(7999, QLatin1Char('a')));
    EXPECT_EQ(QString::fromStdString(body["note"].get<std::string>()), QString(499, QLatin1Char('n')));
    EXPECT_FALSE(body.contains("messageId"));
    EXPECT_FALSE(body["content"].contains("image"));
}

// Only 200 is accepted; the id is in the in-flight set exactly while the
// request is out; an accepted report marks the card, a refused one does not.
TEST_F(TaskResultCardReportTest, OnlyStatus200IsAccepted)
{
    const struct
    {
        int status;
        bool accepted;
    } cases[] = {{200, true}, {201, false}, {204, false}, {500, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        marks.clear();
        fake.on("POST", "/v1/report", Reply(c.status, c.status == 204 ? QByteArray() : QByteArray("{}")));
        TaskResultCard card(errand(QStringLiteral("T")), QStringLiteral("r"), services());
        const OruTask task = card.task();
        EXPECT_EQ(ClientTest::run(card.sendReport(ReportReason::other, QString())), c.accepted);
        // The id goes in once and comes out once whatever the answer was. If a refusal left it
        // behind, the errand would keep looking as if its report were still out.
        EXPECT_EQ(marks, (QList<qsizetype>{1, 0}));
        EXPECT_FALSE(reports.contains(task.id));
        EXPECT_EQ(card.reported(), c.accepted);
        const QVariantMap report = actionNamed(card, QStringLiteral("report"));
        EXPECT_EQ(report.value(QStringLiteral("caption")).toString(),
                  c.accepted ? QStringLiteral("Reported") : QStringLiteral("Report"));
        EXPECT_EQ(report.value(QStringLiteral("symbol")).toString(),
                  c.accepted ? QStringLiteral("flag.fill") : QStringLiteral("flag"));
        EXPECT_EQ(report.value(QStringLiteral("enabled")).toBool(), !c.accepted);
    }
}

TEST_F(TaskResultCardReportTest, WithoutALastStepKeyNothingIsSent)
{
    TaskResultCard card(errand(QStringLiteral("T"), std::nullopt), QStringLiteral("r"), services());
    // Calls sendReport directly, past the action that is not offered, so the check for the key
    // must hold there too. It comes before the id is marked: the in-flight set never changes.
    EXPECT_FALSE(ClientTest::run(card.sendReport(ReportReason::other, QString())));
    EXPECT_TRUE(bodies().isEmpty());
    EXPECT_TRUE(marks.isEmpty());
}

// Report opens the sheet with the errand's id; a send the service takes
// closes it and marks the card; a refused one keeps it open with its failure.
TEST_F(TaskResultCardReportTest, TheSheetSendsThroughTheCard)
{
    TaskResultCard card(errand(QStringLiteral("T")), QStringLiteral("r"), services());
    fake.on("POST", "/v1/report", Reply::json(500, {{"error", "internal"}}));
    ASSERT_TRUE(card.trigger(QStringLiteral("report")));
    ASSERT_TRUE(card.reporting());
    ReportSheetModel *sheet = card.reportSheet();
    EXPECT_EQ(sheet->messageId(), card.task().id);
    sheet->choose(ReportReason::hateful);
    sheet->setNote(QStringLiteral("mean"));
    sheet->send();
    // A refused send leaves the sheet open, so the sheet itself can be watched, and the same
    // pointer serves for the second try.
    ASSERT_TRUE(ClientTest::spinUntil([&] { return !sheet->sending(); }));
    EXPECT_TRUE(card.reporting());
    EXPECT_EQ(sheet->failure(), ReportSheetModel::failureText());
    EXPECT_FALSE(card.reported());

    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}));
    // Nothing is chosen again: the sheet still has its reason and note after the failure.
    sheet->send();
    // This wait watches the card and not the sheet, because an accepted report closes the sheet.
    // The sheet pointer is not used from here on.
    ASSERT_TRUE(ClientTest::spinUntil([&] { return !card.reporting(); }));
    EXPECT_TRUE(card.reported());
    EXPECT_FALSE(card.trigger(QStringLiteral("report")));
    // Both tries reached the service, the refused one and the accepted one. The press after that
    // was turned down and sent nothing.
    EXPECT_EQ(bodies().size(), 2);
}

} // namespace

}  // namespace TaskResultCardTests
