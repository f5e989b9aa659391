// Folder statuses: the rule that makes one from a summary, the live
// registry and its change notice, the status read from disk, progress
// reports and failure reports.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainNotifications.h"
#include "oru/Brain/BrainStatusRegistry.h"

#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace BrainStatusRegistryTests {

namespace {

using Phase = BrainIndexStatus::Phase;

// Serves both as the connection's key and as the name of its index folder, which is how the tests
// on disk and those on the registry meet.
const QString kKey = QStringLiteral("5f0c5c1e0000000000000000000000000000000000000000000000000000abcd");

BrainConnection connection()
{
    BrainConnection result;
    result.key = kKey;
    result.name = QStringLiteral("Vault");
    return result;
}

TEST(IndexStatusPhase, HasItsRawValues)
{
    const QList<std::pair<Phase, QString>> phases{{Phase::waiting, "waiting"},
                                                  {Phase::indexing, "indexing"},
                                                  {Phase::ready, "ready"},
                                                  {Phase::unavailable, "unavailable"},
                                                  {Phase::failed, "failed"}};
    // Checks both directions in one pass, so a phase cannot be written under one text and read
    // under another.
    for (const auto &[phase, raw] : phases) {
        EXPECT_EQ(BrainIndexStatus::rawValue(phase), raw);
        EXPECT_EQ(BrainIndexStatus::phaseFromRawValue(raw), phase);
    }
    // The match is exact in case, and an unknown text gives nothing instead of a default phase.
    EXPECT_EQ(BrainIndexStatus::phaseFromRawValue("Ready"), std::nullopt);
}

TEST(StatusOfSummary, ShowsAJobsProgressOnlyWhileItRuns)
{
    BrainDatabaseSummary summary;
    summary.documentCount = 250;
    summary.linkCount = 9;
    summary.chunkCount = 700;
    // The section count has no counterpart in the expected status.
    summary.sectionCount = 90;
    summary.indexByteCount = 4096;
    summary.truncated = true;
    summary.oversizedDocumentCount = 2;
    summary.unreadableDocumentCount = 3;
    summary.longMediaCount = 1;
    summary.audioEngineFailed = true;
    summary.audioDeferred = BrainAudioPressure::thermal;
    summary.repository = BrainRepository{QStringLiteral("main")};
    summary.lastIndexed = QDateTime::fromSecsSinceEpoch(10, Qt::UTC);
    summary.jobState = QStringLiteral("complete");
    // Leftover progress of a finished job, chosen to differ from the 250 documents so that showing
    // it by mistake is noticed.
    summary.jobCompleted = 7;
    summary.jobTotal = 8;

    BrainIndexStatus expected = BrainIndexStatus::empty(kKey, Phase::ready);
    expected.documentCount = 250;
    expected.linkCount = 9;
    expected.chunkCount = 700;
    expected.indexByteCount = 4096;
    expected.truncated = true;
    expected.oversizedDocumentCount = 2;
    expected.unreadableDocumentCount = 3;
    expected.longMediaCount = 1;
    expected.audioEngineFailed = true;
    expected.audioDeferred = BrainAudioPressure::thermal;
    expected.repository = summary.repository;
    expected.lastIndexed = summary.lastIndexed;
    // With the job complete, the bar reads 250 of 250, taken from the document count; the stored 7
    // of 8 is ignored.
    expected.completedDocuments = 250;
    expected.totalDocuments = 250;
    EXPECT_EQ(BrainIndexStatus::ofSummary(kKey, Phase::ready, summary), expected);

    // The same summary with a running job shows the job's own 7 of 8, while the remaining counts
    // stay as they were.
    summary.jobState = QStringLiteral("running");
    expected.completedDocuments = 7;
    expected.totalDocuments = 8;
    expected.phase = Phase::indexing;
    EXPECT_EQ(BrainIndexStatus::ofSummary(kKey, Phase::indexing, summary), expected);
}

class StatusRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The registry is shared by the whole process, so each test starts from an empty one.
        // Draining the loop then delivers notices still queued from before.
        BrainStatusRegistry::shared().clear();
        OruTest::drainEvents();
    }
    void TearDown() override { BrainStatusRegistry::shared().clear(); }

    QString indexDirectory() const { return m_folder.filePath(kKey); }

    // Opening creates the index under the temporary folder, so tests for folders without an index
    // must not call this.
    std::unique_ptr<BrainDatabase> openIndex() { return BrainDatabase::open(indexDirectory()); }

    QTemporaryDir m_folder;
};

TEST_F(StatusRegistryTest, StoringAStatusReplacesItAndAnnouncesItLater)
{
    // Notices left by earlier tests arrive before this one counts its own.
    QCoreApplication::sendPostedEvents(&BrainIndexNotifier::shared());
    // Created after the flush and before the store, so that it counts just the notice of this
    // store.
    QSignalSpy spy(&BrainIndexNotifier::shared(), &BrainIndexNotifier::indexDidChange);
    BrainIndexStatus status = BrainIndexStatus::empty(kKey, Phase::indexing);
    status.documentCount = 3;
    BrainStatusRegistry::shared().store(status);
    // Announced through the event loop, never inside the writer's call.
    EXPECT_EQ(spy.count(), 0);
    // Lets the event loop run until the queued notice arrives, or fails if it never does.
    EXPECT_TRUE(OruTest::spinUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(BrainStatusRegistry::shared().status(kKey), status);

    status.phase = Phase::ready;
    // A second store under the same key replaces the whole status.
    BrainStatusRegistry::shared().store(status);
    EXPECT_EQ(BrainStatusRegistry::shared().status(kKey)->phase, Phase::ready);
    BrainStatusRegistry::shared().remove(kKey);
    EXPECT_EQ(BrainStatusRegistry::shared().status(kKey), std::nullopt);
}

TEST_F(StatusRegistryTest, AFailureKeepsTheLastCountsAndShowsItsMessage)
{
    BrainIndexStatus live = BrainIndexStatus::empty(kKey, Phase::indexing);
    live.documentCount = 12;
    live.chunkCount = 40;
    // The audio counts are set so that the failure has something to clear; they describe running
    // work, unlike the document and chunk counts, which stay true after it stops.
    live.audioCompleted = 2;
    live.audioTotal = 5;
    // Set but empty, to check that a known repository is kept and not turned into an absent one.
    live.repository = BrainRepository{};
    BrainStatusRegistry::shared().store(live);

    BrainStatus::recordFailure(BrainError::bookmark(), connection(), Phase::unavailable);
    // Copied from the live status and then changed in four fields, so any other field lost by the
    // failure shows up here.
    BrainIndexStatus expected = live;
    expected.phase = Phase::unavailable;
    expected.message = QStringLiteral("The folder permission could not be restored. Relink the folder.");
    expected.audioCompleted = 0;
    expected.audioTotal = 0;
    EXPECT_EQ(BrainStatusRegistry::shared().status(kKey), expected);
}

TEST_F(StatusRegistryTest, AFailureOfAFolderWithoutStatusStartsFromNothing)
{
    // Nothing is stored for the key, so the report builds on an empty status. The phase is the
    // caller's choice: an interruption waits where the bookmark error above was unavailable.
    BrainStatus::reportFailureStatus(BrainError::interrupted(), connection(), Phase::waiting);
    BrainIndexStatus expected = BrainIndexStatus::empty(kKey, Phase::waiting);
    expected.message = QStringLiteral("Indexing paused and will resume when O.ru opens again.");
    EXPECT_EQ(BrainStatusRegistry::shared().status(kKey), expected);
}

TEST_F(StatusRegistryTest, ANeverIndexedFolderWaitsAndNoIndexIsCreated)
{
    EXPECT_EQ(BrainStatus::storedStatus(indexDirectory(), kKey), BrainIndexStatus::empty(kKey, Phase::waiting));
    // Asking for a status must not create the folder, or a folder that was never indexed would
    // look like one with an index the next time.
    EXPECT_FALSE(QFileInfo::exists(indexDirectory()));
}

// One job as stored on disk, and the phase and progress it must show. The counts are text because
// that is how they are written to the index's metadata; an absent state means its key is never
// written.
struct StoredCase
{
    const char *name;
    std::optional<QString> state;
    QString completed;
    QString total;
    Phase phase;
    qint64 shownCompleted;
    qint64 shownTotal;
};

class StoredStatusTest : public StatusRegistryTest, public ::testing::WithParamInterface<StoredCase>
{
};

TEST_P(StoredStatusTest, AnUnfinishedJobOnDiskWaits)
{
    const StoredCase &c = GetParam();
    {
        // The inner block closes the writing handle before the status is read, so the result comes
        // from what reached the disk.
        auto db = openIndex();
        if (c.state)
            db->setMeta("index_job_state", *c.state);
        db->setMeta("index_job_completed", c.completed);
        db->setMeta("index_job_total", c.total);
    }
    const BrainIndexStatus status = BrainStatus::storedStatus(indexDirectory(), kKey);
    EXPECT_EQ(status.phase, c.phase) << c.name;
    EXPECT_EQ(status.completedDocuments, c.shownCompleted) << c.name;
    EXPECT_EQ(status.totalDocuments, c.shownTotal) << c.name;
    EXPECT_EQ(status.message, std::nullopt);
    // Reading from disk leaves the registry alone; otherwise an old status could later pass for a
    // live one.
    EXPECT_EQ(BrainStatusRegistry::shared().status(kKey), std::nullopt);
}

// A running job at 40 of 100 was cut short, so it waits and keeps its progress. At 100 of 100
// nothing is left to do and it is ready. A complete job ignores its stored 3 of 100 and shows the
// document count, which is 0 in this empty index. An index without any job state is ready, not
// waiting, because it exists.
INSTANTIATE_TEST_SUITE_P(Jobs, StoredStatusTest,
                         ::testing::Values(StoredCase{"running", "running", "40", "100", Phase::waiting, 40, 100},
                                           StoredCase{"running done", "running", "100", "100", Phase::ready, 100, 100},
                                           StoredCase{"complete", "complete", "3", "100", Phase::ready, 0, 0},
                                           StoredCase{"never", std::nullopt, "0", "0", Phase::ready, 0, 0}));

TEST_F(StatusRegistryTest, AnIndexThatCannotBeOpenedFailsWithTheDatabasesText)
{
    ASSERT_TRUE(QDir().mkpath(indexDirectory()));
    QFile file(QDir(indexDirectory()).filePath("index.sqlite3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Filler without SQLite's file header, so the file is there but cannot be read as a database.
    // That must give a failure, not the waiting phase of a missing index.
    file.write(QByteArray(4096, 'x'));
    file.close();

    const BrainIndexStatus status = BrainStatus::storedStatus(indexDirectory(), kKey);
    EXPECT_EQ(status.phase, Phase::failed);
    ASSERT_TRUE(status.message);
    EXPECT_FALSE(status.message->isEmpty());
    BrainIndexStatus expected = BrainIndexStatus::empty(kKey, Phase::failed);
    // The wording is the database's own, so it is taken over as it is and the comparison checks
    // the remaining fields.
    expected.message = status.message;
    EXPECT_EQ(status, expected);
}

TEST_F(StatusRegistryTest, TheQueryPrefersLiveStatusesAndReadsTheRestFromDisk)
{
    BrainConnection live = connection();
    // This key has no index in the folder. Read from disk it would come back as waiting with no
    // documents, so finding the stored status proves that the registry was asked first.
    live.key = QStringLiteral("live");
    BrainIndexStatus liveStatus = BrainIndexStatus::empty(live.key, Phase::indexing);
    liveStatus.documentCount = 5;
    BrainStatusRegistry::shared().store(liveStatus);
    {
        auto db = openIndex();
        db->setMeta("index_job_state", "complete");
    }

    const QList<BrainConnection> connections{live, connection()};
    // Runs the asynchronous query to its end; the synchronous form below must give the same answer
    // for the same folders.
    const QHash<QString, BrainIndexStatus> found =
        OruTest::run(BrainStatus::status(connections, m_folder.path()));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.value(live.key), liveStatus);
    EXPECT_EQ(found.value(kKey).phase, Phase::ready);
    EXPECT_EQ(BrainStatus::statuses(connections, m_folder.path()), found);
    // What the disk said stays out of the registry.
    EXPECT_EQ(BrainStatusRegistry::shared().status(kKey), std::nullopt);
}

class ProgressReportTest : public StatusRegistryTest
{
protected:
    void SetUp() override
    {
        StatusRegistryTest::SetUp();
        m_db = openIndex();
        // One document row, so that the summary has a count of 1 to report.
        m_db->execute("INSERT INTO documents(relpath, mtime, file_size, content_hash, title, indexed_at)\n"
                      "VALUES ('a.md', 0, 0, '', '', 0)");
        // Seconds since the epoch, stored as text; the first test expects it back as a UTC date.
        m_db->setMeta("last_indexed", "1000");
    }

    BrainStatus::ProgressReport makeReport(BrainStatus::TranscriptionCounts counts = {})
    {
        // The flag says that the scan was truncated and 4 is its number of oversized files. The
        // clock is passed in and reads m_now, so tests move time with advance() instead of
        // waiting.
        return BrainStatus::ProgressReport(*m_db, connection(), true, 4, BrainRepository{QStringLiteral("dev")},
                                           std::move(counts), [this] { return m_now; });
    }

    void advance(std::chrono::milliseconds by) { m_now += by; }

    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    // Destroyed before the base class's temporary folder, so the database is closed by the time
    // its files are deleted.
    std::unique_ptr<BrainDatabase> m_db;
};

TEST_F(ProgressReportTest, BuildsAnIndexingStatusFromTheSummaryAndTheScan)
{
    // Gives the completed and total transcriptions, which come from this callback and not from the
    // index.
    BrainStatus::ProgressReport report = makeReport([] { return std::pair<qint64, qint64>{2, 5}; });
    report(3, 10);
    BrainIndexStatus expected = BrainIndexStatus::empty(kKey, Phase::indexing);
    expected.completedDocuments = 3;
    expected.totalDocuments = 10;
    expected.documentCount = 1;
    // Asked from the database itself, since the size of its files depends on SQLite and cannot be
    // written down as a number.
    expected.indexByteCount = m_db->indexByteCount();
    expected.lastIndexed = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    expected.truncated = true;
    expected.oversizedDocumentCount = 4;
    expected.repository = BrainRepository{QStringLiteral("dev")};
    expected.audioCompleted = 2;
    expected.audioTotal = 5;
    EXPECT_EQ(BrainStatusRegistry::shared().status(kKey), expected);
}

TEST_F(ProgressReportTest, DropsReportsCloserThanHalfASecondExceptTheLast)
{
    BrainStatus::ProgressReport report = makeReport();
    // Reads the registry, so a dropped report is seen as the previous value still being there.
    auto shown = [] { return BrainStatusRegistry::shared().status(kKey)->completedDocuments; };
    report(1, 10);
    EXPECT_EQ(shown(), 1);
    advance(std::chrono::milliseconds(200));
    // 200 ms after the first report, so it is dropped and 1 stays.
    report(2, 10);
    EXPECT_EQ(shown(), 1);
    advance(std::chrono::milliseconds(200));
    // Just 400 ms after the first report, but completed equals total, and the end must not be
    // lost.
    report(10, 10);
    EXPECT_EQ(shown(), 10);
    // The interval counts from the last report shown: 900 - 400 = 500 ms, and exactly half a
    // second is enough.
    advance(std::chrono::milliseconds(500));
    // The progress may go backwards and the total may grow; reports are limited by time, not by
    // value.
    report(4, 12);
    EXPECT_EQ(shown(), 4);
}

TEST_F(ProgressReportTest, WithoutASummaryTheLiveCountsStay)
{
    BrainIndexStatus live = BrainIndexStatus::empty(kKey, Phase::indexing);
    live.documentCount = 77;
    live.chunkCount = 300;
    live.lastIndexed = QDateTime::fromSecsSinceEpoch(5, Qt::UTC);
    live.message = QStringLiteral("old");
    BrainStatusRegistry::shared().store(live);
    BrainStatus::ProgressReport report = makeReport();
    // Closed but not destroyed: the report was made from this object, and now it can no longer get
    // a summary from it.
    m_db->close();

    report(1, 2);
    const BrainIndexStatus status = *BrainStatusRegistry::shared().status(kKey);
    // The counts come from the live status, as zeros would make the folder look empty in the
    // middle of indexing.
    EXPECT_EQ(status.documentCount, 77);
    EXPECT_EQ(status.chunkCount, 300);
    EXPECT_EQ(status.lastIndexed, live.lastIndexed);
    // An old message must not outlive the report that work is going on, even when the counts are
    // carried over.
    EXPECT_EQ(status.message, std::nullopt);
    EXPECT_EQ(status.completedDocuments, 1);
    // No transcription callback was given, so the audio counts are 0.
    EXPECT_EQ(status.audioTotal, 0);
}

} // namespace

}  // namespace BrainStatusRegistryTests
