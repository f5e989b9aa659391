// The summary of an index database: its counts, and how stored meta values
// read back.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainSummary.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace BrainStatusSummaryTests {

namespace {

// Checks how an index database is condensed into a BrainDatabaseSummary. The first tests call the
// text readers directly, since stored meta values are text and may be absent or malformed. The
// fixture then opens an index in a temporary folder, fills its tables with plain SQL and its meta
// with setMeta, and compares what BrainSummary::summary returns. Unreadable text is expected to
// fall back to a default instead of raising an error; a closed database is expected to throw.
struct NumberCase
{
    std::optional<QString> text;
    qint64 value;
};

class WholeNumberTest : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(WholeNumberTest, ReadsOnlyPlainSignedDecimals)
{
    const NumberCase &c = GetParam();
    // Zero stands for both a stored zero and unusable text, so a caller cannot tell them apart.
    // The message prints the input because the cases have no names, with "<absent>" for a missing
    // value.
    EXPECT_EQ(BrainSummary::wholeNumber(c.text), c.value) << c.text.value_or("<absent>").toStdString();
}

// A number counts only if the whole text is one: "12a" gives 0, not 12, and a space on either side
// also spoils it. One sign is allowed, but not a sign alone or two of them. The last cases sit on
// the edges of qint64: 9223372036854775807 is kept, while one more gives 0 instead of wrapping or
// stopping at the maximum.
INSTANTIATE_TEST_SUITE_P(
    Values, WholeNumberTest,
    ::testing::Values(NumberCase{"12", 12}, NumberCase{"+5", 5}, NumberCase{"-3", -3}, NumberCase{"007", 7},
                      NumberCase{"12a", 0}, NumberCase{" 5", 0}, NumberCase{"5 ", 0}, NumberCase{"", 0},
                      NumberCase{std::nullopt, 0}, NumberCase{"+", 0}, NumberCase{"--1", 0}, NumberCase{"1.0", 0},
                      NumberCase{QString::fromUtf8("\xD9\xA3"), 0},
                      NumberCase{"9223372036854775807", std::numeric_limits<qint64>::max()},
                      NumberCase{"9223372036854775808", 0},
                      NumberCase{"-9223372036854775808", std::numeric_limits<qint64>::min()},
                      NumberCase{"-9223372036854775809", 0}, NumberCase{"99999999999999999999999", 0}));

TEST(StoredDate, ReadsSecondsSince1970)
{
    // The fraction must survive: 1700000000.5 seconds become 1700000000500 milliseconds.
    EXPECT_EQ(BrainSummary::storedDate(QStringLiteral("1700000000.5")),
              QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC));
    // Zero is a real date, the start of 1970, and must not be mistaken for a missing value.
    EXPECT_EQ(BrainSummary::storedDate(QStringLiteral("0")), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    EXPECT_EQ(BrainSummary::storedDate(QStringLiteral("soon")), std::nullopt);
    // Qt's number parser accepts "nan", so a successful parse is not enough to make a date.
    EXPECT_EQ(BrainSummary::storedDate(QStringLiteral("nan")), std::nullopt);
    // This is a finite double, but as milliseconds it lies far beyond what a qint64 can hold, so
    // it has to be refused before the conversion.
    EXPECT_EQ(BrainSummary::storedDate(QStringLiteral("1e300")), std::nullopt);
    // A value that is present but empty and a value that is absent are different inputs with the
    // same result.
    EXPECT_EQ(BrainSummary::storedDate(QString()), std::nullopt);
    EXPECT_EQ(BrainSummary::storedDate(std::nullopt), std::nullopt);
}

TEST(AudioPressure, ReadsOnlyItsThreeRawValues)
{
    EXPECT_EQ(audioPressureFromRawValue(QStringLiteral("thermal")), BrainAudioPressure::thermal);
    EXPECT_EQ(audioPressureFromRawValue(QStringLiteral("battery")), BrainAudioPressure::battery);
    EXPECT_EQ(audioPressureFromRawValue(QStringLiteral("none")), BrainAudioPressure::none);
    // Matching is case-sensitive, and an unknown word falls back to none, just as an absent value
    // does.
    EXPECT_EQ(audioPressureFromRawValue(QStringLiteral("Thermal")), BrainAudioPressure::none);
    EXPECT_EQ(audioPressureFromRawValue(std::nullopt), BrainAudioPressure::none);
    // Whatever rawValue writes has to read back as the same value, so a renamed raw value must
    // change in both directions together.
    for (BrainAudioPressure pressure : {BrainAudioPressure::none, BrainAudioPressure::thermal, BrainAudioPressure::battery})
        EXPECT_EQ(audioPressureFromRawValue(rawValue(pressure)), pressure);
}

class SummaryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a null m_db.
        ASSERT_TRUE(m_folder.isValid());
        m_db = BrainDatabase::open(m_folder.filePath(QStringLiteral("index")));
    }

    // Writes one document with the given number of chunks and sections and returns its row id,
    // which addEdge takes as the source. Bound parameters count from 1, while result columns count
    // from 0.
    qint64 addDocument(const QString &relpath, const QString &metadata, bool complete, int chunks, int sections)
    {
        BrainDatabase::Statement insert = m_db->prepare(
            "INSERT INTO documents(relpath, mtime, file_size, content_hash, title, metadata, indexed_at, index_complete)\n"
            "VALUES (?, 0, 0, '', '', ?, 0, ?)");
        insert.bindText(1, relpath);
        insert.bindText(2, metadata);
        insert.bindInteger(3, complete ? 1 : 0);
        insert.finish();
        // This has to be read before the chunks go in: SQLite keeps one last row id per
        // connection, and each later insert would replace the document's id with its own.
        BrainDatabase::Statement last = m_db->prepare("SELECT last_insert_rowid()");
        last.step();
        const qint64 id = last.integer(0);
        // Ordinals run from 0, and a count of 0 adds no rows, which is how a recording without
        // speech is set up.
        for (int i = 0; i < chunks; ++i) {
            BrainDatabase::Statement chunk =
                m_db->prepare("INSERT INTO chunks(doc_id, ordinal, breadcrumb, text) VALUES (?, ?, '', 'x')");
            chunk.bindInteger(1, id);
            chunk.bindInteger(2, i);
            chunk.finish();
        }
        for (int i = 0; i < sections; ++i) {
            // Only the document and the ordinal differ between these rows; the tests look at how
            // many sections there are, not at their vectors.
            BrainDatabase::Statement section = m_db->prepare(
                "INSERT INTO sections(doc_id, ordinal, chunk_start, chunk_end, vector, vector_norm)\n"
                "VALUES (?, ?, 0, 0, x'0000803f', 1)");
            section.bindInteger(1, id);
            section.bindInteger(2, i);
            section.finish();
        }
        return id;
    }

    // The target is text such as "wiki:b" and not a row id, so an edge can be added without a
    // document row for its target.
    void addEdge(qint64 from, const char *kind, const QString &target)
    {
        BrainDatabase::Statement insert = m_db->prepare(
            "INSERT INTO edges(from_doc, kind, target, label, weight) VALUES (?, ?, ?, '', 1)");
        insert.bindInteger(1, from);
        insert.bindText(2, QString::fromUtf8(kind));
        insert.bindText(3, target);
        insert.finish();
    }

    // Declared before the database because members are destroyed in reverse order: the database
    // object goes first, then the folder beneath it is deleted.
    QTemporaryDir m_folder;
    std::unique_ptr<BrainDatabase> m_db;
};

TEST_F(SummaryTest, AnEmptyIndexSummarisesToNothing)
{
    const BrainDatabaseSummary summary = BrainSummary::summary(*m_db);
    BrainDatabaseSummary expected;
    // The size on disk cannot be predicted, so it is copied over to let the other fields be
    // compared in one go, and is checked separately below.
    expected.indexByteCount = summary.indexByteCount;
    EXPECT_EQ(summary, expected);
    EXPECT_GT(summary.indexByteCount, 0);
}

TEST_F(SummaryTest, CountsOnlyCompleteDocumentsAndLeavesSilentRecordingsAmongTheUnreadable)
{
    const qint64 note = addDocument("a.md", QString(), true, 3, 1);
    addDocument("b.md", QString(), false, 5, 2);
    addDocument("talk.m4a", "transcript", true, 2, 1);
    addDocument("quiet.m4a", "transcript no-speech", true, 0, 0);
    addEdge(note, "wikilink", "wiki:b");
    addEdge(note, "tag", "tag:x");
    addEdge(note, "folder", "folder:.");
    // Both counts feed the unreadable total, and "+1" shows that a signed number is accepted here
    // as well.
    m_db->setMeta("scan_unreadable", "2");
    m_db->setMeta("scan_audio_unreadable", "+1");

    const BrainDatabaseSummary summary = BrainSummary::summary(*m_db);
    EXPECT_EQ(summary.documentCount, 2);
    // Three edges were added, but only two of them count as links.
    EXPECT_EQ(summary.linkCount, 2);
    // The chunks of a.md and talk.m4a make 3 + 2 = 5; the five of the incomplete b.md are left
    // out. Sections follow the same rule, 1 + 1 = 2.
    EXPECT_EQ(summary.chunkCount, 5);
    EXPECT_EQ(summary.sectionCount, 2);
    // The two stored counts give 2 + 1 = 3, and the silent recording quiet.m4a is the fourth.
    // Although its row is complete, it is missing from documentCount.
    EXPECT_EQ(summary.unreadableDocumentCount, 4);
}

struct MetaCase
{
    const char *name;
    QList<std::pair<QString, QString>> meta;
    std::function<void(BrainDatabaseSummary &)> expect; // applied to an empty summary
};

// SummaryTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SummaryMetaTest : public SummaryTest, public ::testing::WithParamInterface<MetaCase>
{
};

TEST_P(SummaryMetaTest, ReadsTheFactsOfTheLastJobs)
{
    const MetaCase &c = GetParam();
    for (const auto &[key, value] : c.meta)
        m_db->setMeta(key, value);
    const BrainDatabaseSummary summary = BrainSummary::summary(*m_db);
    BrainDatabaseSummary expected;
    c.expect(expected);
    expected.indexByteCount = summary.indexByteCount;
    // The whole summary is compared, so a case whose expect does nothing demands that the stored
    // value changes no field at all.
    EXPECT_EQ(summary, expected) << c.name;
}

// Flags react to "1" alone, so "yes" and "2" leave truncated unset. A repository with an empty
// branch is still a repository, while "0" discards the branch stored beside it. For the date,
// last_full_scan is used only when last_indexed is absent: with "x" stored there, the result is no
// date, not second 5.
INSTANTIATE_TEST_SUITE_P(
    Meta, SummaryMetaTest,
    ::testing::Values(
        MetaCase{"truncated", {{"scan_truncated", "1"}}, [](BrainDatabaseSummary &s) { s.truncated = true; }},
        MetaCase{"truncated word", {{"scan_truncated", "yes"}}, [](BrainDatabaseSummary &) {}},
        MetaCase{"truncated other number", {{"scan_truncated", "2"}}, [](BrainDatabaseSummary &) {}},
        MetaCase{"truncated empty", {{"scan_truncated", ""}}, [](BrainDatabaseSummary &) {}},
        MetaCase{"oversized", {{"scan_oversize_skipped", "4"}}, [](BrainDatabaseSummary &s) { s.oversizedDocumentCount = 4; }},
        MetaCase{"oversized with a space", {{"scan_oversize_skipped", " 4"}}, [](BrainDatabaseSummary &) {}},
        MetaCase{"long media", {{"scan_media_too_long", "3"}}, [](BrainDatabaseSummary &s) { s.longMediaCount = 3; }},
        MetaCase{"engine failed", {{"scan_audio_failed", "1"}}, [](BrainDatabaseSummary &s) { s.audioEngineFailed = true; }},
        MetaCase{"deferred battery", {{"scan_audio_deferred", "battery"}},
                 [](BrainDatabaseSummary &s) { s.audioDeferred = BrainAudioPressure::battery; }},
        MetaCase{"deferred unknown", {{"scan_audio_deferred", "hot"}}, [](BrainDatabaseSummary &) {}},
        MetaCase{"repository without branch", {{"repository", "1"}, {"repository_branch", ""}},
                 [](BrainDatabaseSummary &s) { s.repository = BrainRepository{}; }},
        MetaCase{"repository with branch", {{"repository", "1"}, {"repository_branch", "main"}},
                 [](BrainDatabaseSummary &s) { s.repository = BrainRepository{QStringLiteral("main")}; }},
        MetaCase{"no repository", {{"repository", "0"}, {"repository_branch", "main"}}, [](BrainDatabaseSummary &) {}},
        MetaCase{"last indexed", {{"last_indexed", "1700000000"}, {"last_full_scan", "5"}},
                 [](BrainDatabaseSummary &s) { s.lastIndexed = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); }},
        MetaCase{"last full scan instead", {{"last_full_scan", "5"}},
                 [](BrainDatabaseSummary &s) { s.lastIndexed = QDateTime::fromSecsSinceEpoch(5, Qt::UTC); }},
        MetaCase{"last indexed no number", {{"last_indexed", "x"}, {"last_full_scan", "5"}}, [](BrainDatabaseSummary &) {}},
        MetaCase{"job", {{"index_job_state", "running"}, {"index_job_completed", "40"}, {"index_job_total", "12a"}},
                 [](BrainDatabaseSummary &s) {
                     s.jobState = QStringLiteral("running");
                     // The job total stays at its default, because "12a" is not a whole number;
                     // the other job fields are still read.
                     s.jobCompleted = 40;
                 }}));

TEST_F(SummaryTest, AClosedIndexHasNoSummary)
{
    m_db->close();
    // A closed index must raise an error, since an empty summary would look the same as an index
    // with nothing in it.
    EXPECT_THROW(BrainSummary::summary(*m_db), BrainError);
}

} // namespace

}  // namespace BrainStatusSummaryTests
