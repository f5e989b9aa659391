// The privacy report's model: its fixed texts, the live counts of the chat
// store, the consent row and its one button, and the Memory note count that
// is retaken whenever Memory changes.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAPI.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/PrivacyReport.h"

#include "support/EventLoopHelpers.h"
#include "tests/Privacy/PrivacyReportTestData.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QThreadPool>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>

namespace PrivacyReportTests {

namespace {

// Built from the consent store's own constant, so the tests write the entry that the report and
// the API's consent check read, and a renamed key cannot leave them setting one nobody looks at.
const QString kConsentKey = QString::fromLatin1(AIDataConsentStore::kDefaultsKey);

// GoogleTest makes a new fixture object for each test, so each starts with its own defaults and
// chat container and builds its PrivacyReportView on both. The view gets the defaults as an
// argument, while code such as OruAPI::requireAIDataConsent takes none and depends on the
// process-wide instance set in SetUp. Views are locals of the test body, so they are gone before
// TearDown runs.
class PrivacyReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests and
        // addConversation can dereference the container without a check of their own.
        ASSERT_TRUE(container);
    }
    void TearDown() override
    {
        // Counting notes uses worker threads, and such work can outlast the view that started it.
        // Waiting for the global pool to go idle comes before the defaults are withdrawn, so
        // nothing left over runs into the next test.
        EXPECT_TRUE(OruTest::spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
        // The installed pointer refers to a fixture member, so it must be cleared before the
        // fixture is destroyed or the process-wide defaults would dangle.
        UserDefaults::install(nullptr);
    }

    void addConversation(bool saved, int messages)
    {
        PrivacyReportTestData::addConversation(*container, saved, messages);
    }

    // The rows of a section as "title|detail|H" texts (H when highlighted,
    // "button|title" for the button).
    static QStringList rowsOf(const QVariantList &sections, int index)
    {
        QStringList out;
        // QList::at requires an index in range, so a caller has to check the number of sections
        // first, as the four-section test does with its ASSERT_EQ.
        for (const QVariant &entry : sections.at(index).toMap().value(QStringLiteral("rows")).toList()) {
            const QVariantMap row = entry.toMap();
            // A row without a "kind" gives an empty string here and so takes the title and detail
            // form below.
            if (row.value(QStringLiteral("kind")).toString() == QLatin1String("button")) {
                out.append(QStringLiteral("button|") + row.value(QStringLiteral("title")).toString());
                continue;
            }
            // A row titled "Messages" with detail "0" becomes "Messages|0". A missing
            // "highlighted" entry reads as false and adds no suffix, so "|H" appears just for rows
            // that set it.
            out.append(row.value(QStringLiteral("title")).toString() + QLatin1Char('|')
                       + row.value(QStringLiteral("detail")).toString()
                       + (row.value(QStringLiteral("highlighted")).toBool() ? QStringLiteral("|H") : QString()));
        }
        return out;
    }

    MemoryUserDefaults defaults;
    std::shared_ptr<ModelContainer> container;
};

TEST_F(PrivacyReportTest, FourSectionsInOrderWithTheirTexts)
{
    // The empty braces pass a PrivacyReportMemory with no callbacks, which is why the Memory row
    // expected below says the folder is unavailable rather than giving a number.
    PrivacyReportView report(container, {}, &defaults);
    const QVariantList sections = report.sections();
    ASSERT_EQ(sections.size(), 4);
    QStringList titles;
    for (const QVariant &s : sections)
        titles.append(s.toMap().value(QStringLiteral("title")).toString());
    EXPECT_EQ(titles, (QStringList{"On our server", "On this device", "What leaves when you ask", "What we cannot do"}));

    EXPECT_EQ(rowsOf(sections, 0), (QStringList{QStringLiteral("Your conversations stored|0 \u2014 by design|H"),
                                                QStringLiteral("Your answers in flight|deleted on delivery or expiry \u2014 48h max"),
                                                "Your name, email, phone|never collected", "Your IP in logs|not recorded"}));
    EXPECT_EQ(rowsOf(sections, 1), (QStringList{"Conversations|0 (0 saved)", "Messages|0",
                                                "The tide|washes chats 7 days after last activity",
                                                "Memory|notes folder unavailable, on"}));
    // No consent answer is stored in this test. An absent answer counts as not allowed, so the
    // permission row is highlighted and the button offers the review, not the switch-off.
    EXPECT_EQ(rowsOf(sections, 2),
              (QStringList{"Cloud AI permission|not allowed; cloud requests are blocked|H",
                           QStringLiteral("button|Review and Allow Cloud AI\u2026"),
                           "Question + chosen context|over TLS, only for your request",
                           QStringLiteral("AI processing|Tinfoil\u2019s enclave, DeepInfra, Fireworks AI, Groq, or Cerebras"),
                           "Web research|search queries go to Exa Labs and Brave",
                           "Photos|DeepInfra, or Groq or Fireworks AI when DeepInfra is unavailable",
                           "Grounded answers|citations verified (the truth pass)|H"}));
    EXPECT_EQ(rowsOf(sections, 3), (QStringList{"Read your history|it isn't here", "Recover your key|only you hold it",
                                                "Link you to a payment|Lightning keeps that side"}));
}

TEST_F(PrivacyReportTest, CountsFollowTheStoreLive)
{
    // The view is built before any chat exists, so the totals checked later cannot be numbers
    // taken once at construction.
    PrivacyReportView report(container, {}, &defaults);
    QSignalSpy changed(&report, &PrivacyReportView::changed);
    addConversation(true, 2);
    addConversation(false, 3);
    addConversation(true, 0);
    // The three chats hold 2 + 3 + 0 = 5 messages. The wait runs the event loop, because the view
    // may learn of a save only through a later event.
    ASSERT_TRUE(OruTest::spinUntil([&] { return report.messagesDetail() == QLatin1String("5"); }));
    EXPECT_EQ(report.conversationsDetail(), QStringLiteral("3 (2 saved)"));
    EXPECT_GT(changed.count(), 0);

    // A delete elsewhere shows too.
    const auto all = container->mainContext().fetch(FetchDescriptor<Conversation>());
    // The descriptor asks for no order, yet the figures below need first() to be the first chat
    // added. Removing that saved chat with two messages leaves two chats, one of them saved, and 5
    // - 2 = 3 messages, so a chat's messages must stop counting along with it.
    container->mainContext().remove(all.first());
    container->mainContext().save();
    ASSERT_TRUE(OruTest::spinUntil([&] { return report.conversationsDetail() != QLatin1String("3 (2 saved)"); }));
    EXPECT_EQ(report.conversationsDetail(), QStringLiteral("2 (1 saved)"));
    EXPECT_EQ(report.messagesDetail(), QStringLiteral("3"));
}

TEST_F(PrivacyReportTest, ConsentRowAndButtonFollowTheStoredAnswer)
{
    const struct
    {
        // Only the exact text "allowed" grants permission. A capital letter, a trailing space, an
        // unknown word or no entry at all falls back to blocked, so a damaged setting never reads
        // as consent.
        std::optional<const char *> stored;
        bool allowed;
    } cases[] = {
        {std::nullopt, false}, {"unknown", false}, {"declined", false}, {"Allowed", false}, {"allowed ", false}, {"allowed", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or("(missing)"));
        if (c.stored)
            defaults.set(kConsentKey, QString::fromLatin1(*c.stored));
        else
            defaults.remove(kConsentKey);
        // A new view is built after the defaults are set for the case, so each pass checks what a
        // fresh report reads and nothing carries over from the pass before.
        PrivacyReportView report(container, {}, &defaults);
        EXPECT_EQ(report.consentDetail(),
                  c.allowed ? QStringLiteral("allowed") : QStringLiteral("not allowed; cloud requests are blocked"));
        EXPECT_EQ(report.consentButtonTitle(),
                  c.allowed ? QStringLiteral("Turn Off Cloud AI") : QStringLiteral("Review and Allow Cloud AI\u2026"));
    }
}

TEST_F(PrivacyReportTest, TurnOffWritesDeclinedAtOnceAndCloudRequestsAreRefused)
{
    defaults.set(kConsentKey, QStringLiteral("allowed"));
    PrivacyReportView report(container, {}, &defaults);
    QSignalSpy changed(&report, &PrivacyReportView::changed);

    // One button serves both directions, and the stored answer decides which. Starting from
    // "allowed", the click withdraws consent directly.
    report.consentButtonClicked();

    // Read with no event loop turn in between, so the write has to happen inside the click itself.
    EXPECT_EQ(defaults.stringValue(kConsentKey), QStringLiteral("declined"));
    EXPECT_FALSE(report.showConsent()) << "turning off asks nothing";
    EXPECT_GT(changed.count(), 0);
    EXPECT_EQ(report.consentButtonTitle(), QStringLiteral("Review and Allow Cloud AI\u2026"));
    // This call takes no defaults, so it sees the refusal through the instance installed in SetUp.
    // It ties the report's button to the check that stops cloud requests.
    EXPECT_THROW(OruAPI::requireAIDataConsent(), OruAPI::APIError);
}

TEST_F(PrivacyReportTest, ReviewOpensTheSheetWithoutWritingAndTheSheetClosesIt)
{
    defaults.set(kConsentKey, QStringLiteral("declined"));
    PrivacyReportView report(container, {}, &defaults);
    QSignalSpy shown(&report, &PrivacyReportView::showConsentChanged);

    // From any answer but "allowed" the click merely raises the sheet. The stored text must stay
    // "declined" until the user has answered there.
    report.consentButtonClicked();
    EXPECT_TRUE(report.showConsent());
    EXPECT_EQ(defaults.stringValue(kConsentKey), QStringLiteral("declined"));

    // The sheet's answer lands in the defaults; the report follows it.
    defaults.set(kConsentKey, QStringLiteral("allowed"));
    // The call carries no answer. The report takes the new one from the defaults, so the sheet has
    // to store it before reporting that it is finished.
    report.consentSheetFinished();
    EXPECT_FALSE(report.showConsent());
    // One signal for opening and one for closing.
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(report.consentDetail(), QStringLiteral("allowed"));
}

TEST_F(PrivacyReportTest, MemoryDetailText)
{
    const struct
    {
        // Zero and no value are different results: 0 means the folder was read and held no notes,
        // while nullopt means it could not be counted. Only a count of 1 takes the singular
        // "note".
        std::optional<int> count;
        bool on;
        const char *text;
    } cases[] = {
        {1, true, "1 note, on"},
        {0, false, "0 notes, off"},
        {12, true, "12 notes, on"},
        {std::nullopt, true, "notes folder unavailable, on"},
        {std::nullopt, false, "notes folder unavailable, off"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PrivacyReportView::memoryDetailFor(c.count, c.on), QString::fromLatin1(c.text));
}

TEST_F(PrivacyReportTest, MemoryOnFollowsItsSetting)
{
    PrivacyReportView report(container, {}, &defaults);
    EXPECT_TRUE(report.memoryDetail().endsWith(QLatin1String(", on")));
    // Memory counts as on while the key is absent, as the check above shows. The detail is read
    // straight after this write, so the view must not keep an old copy of the setting.
    defaults.set(QString::fromLatin1(PrivacyReportView::kMemoryOnKey), false);
    EXPECT_EQ(report.memoryDetail(), QStringLiteral("notes folder unavailable, off"));
}

// The count is taken by title only while Memory is locked, on a worker, once
// recovery has finished; a revision change retakes it; a failure shows the
// folder as unavailable.
TEST_F(PrivacyReportTest, NoteCountIsTakenAfterRecoveryAndRetakenOnEachRevision)
{
    // The counting callback runs on a worker while the test thread changes these values, hence the
    // atomics.
    std::atomic<int> notes{4};
    std::atomic<bool> failNext{false};
    auto titlesOnly = std::make_shared<QList<bool>>();
    auto mainThread = QThread::currentThread();
    std::atomic<bool> countedOffMain{true};
    bool locked = true;
    int recoveries = 0;

    PrivacyReportMemory memory;
    memory.isLocked = [&] { return locked; };
    memory.recovered = [&]() -> QCoro::Task<void> { ++recoveries; co_return; };
    memory.countNotes = [&, titlesOnly](bool byTitle) {
        if (QThread::currentThread() == mainThread)
            countedOffMain = false;
        // The list itself is not thread-safe, so the worker posts the append to the application's
        // thread instead of doing it here. Capturing the shared pointer by value keeps the list
        // alive for an event delivered late.
        QMetaObject::invokeMethod(qApp, [titlesOnly, byTitle] { titlesOnly->append(byTitle); }, Qt::QueuedConnection);
        // exchange makes the failure a one-off: the flag is cleared as it is read. The mode was
        // posted before the throw, so a failed count still appears in titlesOnly.
        if (failNext.exchange(false))
            throw std::runtime_error("notes folder gone");
        return notes.load();
    };
    PrivacyReportView report(container, memory, &defaults);
    EXPECT_EQ(report.noteCount(), std::nullopt) << "nothing is counted before the view appears";

    report.appear();
    ASSERT_TRUE(OruTest::spinUntil([&] { return report.noteCount() == 4; }));
    EXPECT_EQ(report.memoryDetail(), QStringLiteral("4 notes, on"));

    // The new lock state and note total are set before the revision is announced, because the
    // recount it starts reads both.
    locked = false;
    notes = 1;
    report.memoryRevisionChanged();
    ASSERT_TRUE(OruTest::spinUntil([&] { return report.noteCount() == 1; }));
    EXPECT_EQ(report.memoryDetail(), QStringLiteral("1 note, on"));

    failNext = true;
    report.memoryRevisionChanged();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !report.noteCount().has_value(); }));
    EXPECT_EQ(report.memoryDetail(), QStringLiteral("notes folder unavailable, on"));

    // The appends are queued events, so they must be delivered before the list is compared.
    OruTest::drainEvents();
    // Three counts ran: one on appearing while locked, by title, then two after unlocking, the
    // second of which threw. Recovery is awaited anew for each of them, which gives 3 below as
    // well.
    EXPECT_EQ(*titlesOnly, (QList<bool>{true, false, false}));
    EXPECT_EQ(recoveries, 3);
    EXPECT_TRUE(countedOffMain);
}

TEST_F(PrivacyReportTest, ANewerCountSupersedesOneStillRunning)
{
    QSemaphore releaseFirst;
    std::atomic<int> calls{0};
    PrivacyReportMemory memory;
    memory.countNotes = [&](bool) {
        // fetch_add returns the value before the increment, so just the first call sees 0 and
        // blocks; a later one returns 7 straight away.
        if (calls.fetch_add(1) == 0) {
            releaseFirst.acquire(); // the first count is slow
            return 100;
        }
        return 7;
    };
    PrivacyReportView report(container, memory, &defaults);
    report.appear();
    // The first count must already be inside the callback before the revision changes. Otherwise
    // the newer count could be the one that gets 0 and blocks.
    ASSERT_TRUE(OruTest::spinUntil([&] { return calls.load() == 1; }));
    report.memoryRevisionChanged();
    // The first count is still held here, so 7 can arrive only if the second runs beside it and
    // does not queue behind it.
    ASSERT_TRUE(OruTest::spinUntil([&] { return report.noteCount() == 7; }));

    // The worker waits on a local semaphore, so it has to be let go and finished before the test
    // returns.
    releaseFirst.release();
    ASSERT_TRUE(OruTest::spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    // An idle pool means the old count has returned 100; draining then gives that result its
    // chance to reach the view before the final check.
    OruTest::drainEvents();
    EXPECT_EQ(report.noteCount(), 7) << "the slower, older count must not win";
}

TEST_F(PrivacyReportTest, LockSettingDecidesTitleOnlyListingWhenMemoryInstallsNoLock)
{
    const struct
    {
        // With no isLocked callback the view falls back to this setting. Only a stored false
        // unlocks; an absent entry keeps the lock on.
        std::optional<DefaultsValue> stored;
        bool titlesOnly;
    } cases[] = {
        {std::nullopt, true},
        {DefaultsValue(true), true},
        {DefaultsValue(false), false},
        {DefaultsValue(QStringLiteral("no")), true}, // not a flag: the lock stays on
    };
    for (const auto &c : cases) {
        if (c.stored)
            defaults.set(QString::fromLatin1(PrivacyReportView::kMemoryLockKey), *c.stored);
        else
            defaults.remove(QString::fromLatin1(PrivacyReportView::kMemoryLockKey));
        // -1 stands for "never called", so a count that did not happen cannot pass for either
        // mode.
        std::atomic<int> seen{-1};
        PrivacyReportMemory memory;
        memory.countNotes = [&](bool byTitle) {
            seen = byTitle ? 1 : 0;
            return 2;
        };
        PrivacyReportView report(container, memory, &defaults);
        report.appear();
        ASSERT_TRUE(OruTest::spinUntil([&] { return report.noteCount() == 2; }));
        EXPECT_EQ(seen.load(), c.titlesOnly ? 1 : 0);
    }
}

TEST_F(PrivacyReportTest, WithoutMemoryTheFolderStaysUnavailable)
{
    PrivacyReportView report(container, {}, &defaults);
    report.appear();
    // Anything that appear() might have queued is delivered first, so the check is not passed
    // merely by running too early.
    OruTest::drainEvents();
    EXPECT_EQ(report.noteCount(), std::nullopt);
    EXPECT_EQ(report.memoryDetail(), QStringLiteral("notes folder unavailable, on"));
}

// Over the real notes store: both ways of counting see every note the folder
// holds, the one too large to read included, and the lock follows the setting.
TEST_F(PrivacyReportTest, TheLiveMemoryCountsTheNotesFolderAndFollowsTheLock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Memory"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto put = [&](const QString &name, const QByteArray &bytes) {
        QFile file(QDir(folder).filePath(name));
        // ASSERT_TRUE needs a function returning void and on failure leaves only this lambda. The
        // file closes as the lambda ends, so its bytes are written out before any count.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    put(QStringLiteral("Tea.md"), "green");
    put(QStringLiteral("Trains.md"), "the 8:15");
    put(QStringLiteral("Huge.md"), QByteArray(40000, 'x'));
    put(QStringLiteral("readme.txt"), "not a note");

    MemoryStore store(MemoryLocation(folder, &defaults));
    MemoryLock lock(nullptr);
    const PrivacyReportMemory memory = PrivacyReportMemory::live(store, lock);
    // Three of the four files end in .md; readme.txt is left out by both ways of counting.
    EXPECT_EQ(memory.countNotes(true), 3);
    EXPECT_EQ(memory.countNotes(false), 3);

    EXPECT_TRUE(memory.isLocked()) << "the lock is on while the setting is absent";
    defaults.set(QStringLiteral("oru-memory-lock"), DefaultsValue(false));
    // The same memory object gives the new answer, so the setting is read on each call and not
    // fixed when live() builds it.
    EXPECT_FALSE(memory.isLocked());

    QDir(folder).removeRecursively();
    // The temporary QFile creates an empty file and closes it at once. With a plain file at that
    // path no directory can be made there, so counting has to throw instead of finding an empty
    // folder.
    ASSERT_TRUE(QFile(folder).open(QIODevice::WriteOnly)) << "a file where the folder was";
    EXPECT_THROW(memory.countNotes(true), std::system_error) << "the app folder cannot be made";
}

} // namespace

}  // namespace PrivacyReportTests
