// The transcript cache of a folder's index: windows stored and read back,
// the times and failures it refuses, and rows it cannot trust.
#include "BrainDatabaseTests.h"

#include "oru/Brain/BrainTranscriptStore.h"

#include <QDateTime>

#include <cmath>
#include <functional>
#include <limits>

namespace BrainTranscriptStoreTests {

namespace {

using namespace BrainTranscriptStore;

// Exercises the cache that keeps transcribed audio windows in an index, keyed by content hash,
// engine and window index. The tests write with storeWindow and read back with cachedWindow, going
// to the table by SQL when they need to see or spoil the raw row. The two sides treat trouble
// differently: storeWindow throws a BrainError for times it refuses, while cachedWindow reports a
// damaged row as not cached. The last test needs no database and covers when a stored window may
// stand in for a wanted one.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The hash needs at least one lower-case letter: a later case looks up its upper-case form, which
// must be a different string.
const QString kHash = QStringLiteral("5e1f");
const QString kEngine = QString::fromLatin1(kLocalEngine);

class BrainTranscriptStoreTest : public BrainIndexFixture
{
protected:
    void SetUp() override { m_db = openIndex(); }

    // The message of the BrainError the call throws, or nothing.
    static std::optional<QString> failureOf(const std::function<void()> &call)
    {
        // Only BrainError is caught; any other exception leaves the helper and fails the test.
        try {
            call();
        } catch (const BrainError &error) {
            // Refused times, a failed write and a closed index all pass through here, so each of
            // them must carry the Sqlite kind.
            EXPECT_EQ(error.kind(), BrainError::Kind::Sqlite);
            return error.description();
        }
        return std::nullopt;
    }

    qint64 rows() { return count(*m_db, "SELECT COUNT(*) FROM transcripts"); }

    struct Row
    {
        double start;
        double end;
        QString text;
        QString json;
        double completedAt;
    };
    // Reads the raw row under the shared hash and engine, bypassing cachedWindow. The selected
    // columns must stay in the order of Row's members, because the result is built by position.
    Row row(int index)
    {
        BrainDatabase::Statement select =
            m_db->prepare("SELECT window_start, window_end, text, segments_json, completed_at FROM transcripts\n"
                          "WHERE content_hash = ? AND engine = ? AND window_index = ?");
        select.bindText(1, kHash);
        select.bindText(2, kEngine);
        select.bindInteger(3, index);
        EXPECT_TRUE(select.step());
        return Row{select.real(0), select.real(1), select.text(2), select.text(3), select.real(4)};
    }

    // Writes straight to the table, so a row can hold what storeWindow would refuse. The column
    // name is joined into the SQL because a parameter can stand for a value but not for a name.
    void damage(const char *column, const QString &value)
    {
        BrainDatabase::Statement update =
            m_db->prepare(QByteArray("UPDATE transcripts SET ") + column + " = ? WHERE window_index = 0");
        update.bindText(1, value);
        update.finish();
    }

    static double now() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

    std::unique_ptr<BrainDatabase> m_db;
};

// The second text holds an accented letter and a character outside the 16-bit range, which QString
// keeps as two units, so a lossy encoding would show.
const QList<BrainAudioSegment> kTwoSegments = {{0.0, 2.5, QStringLiteral("Hello")},
                                               {2.5, 4.0, QStringLiteral("wörld \U0001F30D")}};

TEST_F(BrainTranscriptStoreTest, AStoredWindowReadsBackWithItsRowWritten)
{
    const double before = now();
    storeWindow(*m_db, 3, kTwoSegments, kHash, kEngine, 0.0, 30.0);
    const double after = now();

    const auto cached = cachedWindow(*m_db, kHash, kEngine, 3);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->window, (BrainAudioWindow{3, 0.0, 30.0}));
    EXPECT_EQ(cached->segments, kTwoSegments);

    const Row stored = row(3);
    // The text column holds the texts of the segments joined by a single space.
    EXPECT_EQ(stored.text, QStringLiteral("Hello wörld \U0001F30D"));
    // The JSON is compared character by character: the order of the keys, "0.0" keeping its
    // decimal, and non-ASCII characters written as they are and not as escapes.
    EXPECT_EQ(stored.json, QStringLiteral(R"([{"start":0.0,"end":2.5,"text":"Hello"},)"
                                          R"({"start":2.5,"end":4.0,"text":"wörld )"
                                          "\U0001F30D\"}]"));
    // The bounds leave room for a time kept in whole seconds: if the call began at 100.7, a stamp
    // of 100 still passes.
    EXPECT_GE(stored.completedAt, std::floor(before));
    EXPECT_LE(stored.completedAt, after + 1);
}

TEST_F(BrainTranscriptStoreTest, StoringTheSameWindowAgainReplacesItsRow)
{
    storeWindow(*m_db, 0, kTwoSegments, kHash, kEngine, 0.0, 30.0);
    const double first = row(0).completedAt;
    const QList<BrainAudioSegment> later = {{1.0, 3.0, QStringLiteral("Again")}};
    // The times differ from those of the first call, yet the row count stays at 1, so start and
    // end are replaced data and not part of the key.
    storeWindow(*m_db, 0, later, kHash, kEngine, 0.5, 29.5);

    EXPECT_EQ(rows(), 1);
    const Row stored = row(0);
    EXPECT_EQ(stored.text, QStringLiteral("Again"));
    EXPECT_EQ(stored.start, 0.5);
    EXPECT_EQ(stored.end, 29.5);
    // Equality is allowed because both writes can fall within the same clock tick.
    EXPECT_GE(stored.completedAt, first);
    EXPECT_EQ(cachedWindow(*m_db, kHash, kEngine, 0)->segments, later);
}

TEST_F(BrainTranscriptStoreTest, AWindowWithoutSegmentsStoresAnEmptyTextAndList)
{
    // Index 0 is stored with a window starting at 30 seconds: the index is taken as given and not
    // worked out from the times.
    storeWindow(*m_db, 0, {}, kHash, kEngine, 30.0, 60.0);
    const Row stored = row(0);
    EXPECT_EQ(stored.text, QString());
    EXPECT_EQ(stored.json, QStringLiteral("[]"));
    const auto cached = cachedWindow(*m_db, kHash, kEngine, 0);
    // A window without segments is still a cached result. It must differ from nullopt, which means
    // that nothing usable is stored.
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->segments.isEmpty());
}

TEST_F(BrainTranscriptStoreTest, TextIsStoredWholeAndEveryIndexOfThirtyTwoBitsIsItsOwnKey)
{
    const QList<BrainAudioSegment> withNul = {{0.0, 1.0, QStringLiteral("a") + QChar(0) + QStringLiteral("b")}};
    // The extremes of int, negative ones included, must neither be cut short nor collide, so three
    // writes leave three rows.
    for (const int index : {0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
        storeWindow(*m_db, index, withNul, kHash, kEngine, 0.0, 30.0);
    EXPECT_EQ(rows(), 3);
    // SQLite's length() stops at the first NUL in a text, so the cast to BLOB is needed to count
    // all three bytes.
    EXPECT_EQ(count(*m_db, "SELECT length(CAST(text AS BLOB)) FROM transcripts WHERE window_index = 0"), 3);
    for (const int index : {0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        const auto cached = cachedWindow(*m_db, kHash, kEngine, index);
        ASSERT_TRUE(cached) << index;
        EXPECT_EQ(cached->window.index, index);
        EXPECT_EQ(cached->segments, withNul);
    }
}

TEST_F(BrainTranscriptStoreTest, OnlyTheSameRecordingEngineAndNumberFindAWindow)
{
    storeWindow(*m_db, 1, kTwoSegments, kHash, kEngine, 0.0, 30.0);
    struct Case
    {
        const char *name;
        QString hash;
        QString engine;
        int index;
    };
    // Each case changes exactly one part of the stored key, so a hit would show which part the
    // lookup ignores.
    const Case misses[] = {
        {"another engine", kHash, QStringLiteral("other-engine"), 1},
        {"another recording", QStringLiteral("77aa"), kEngine, 1},
        {"another window", kHash, kEngine, 2},
        {"a hash in another case", kHash.toUpper(), kEngine, 1},
    };
    for (const Case &c : misses)
        EXPECT_EQ(cachedWindow(*m_db, c.hash, c.engine, c.index), std::nullopt) << c.name;
}

TEST_F(BrainTranscriptStoreTest, ImpossibleTimesAreRefusedBeforeTheIndexIsTouched)
{
    struct Case
    {
        const char *name;
        double start;
        double end;
        QList<BrainAudioSegment> segments;
        bool accepted;
    };
    const auto one = [](double start, double end) { return QList<BrainAudioSegment>{{start, end, QStringLiteral("x")}}; };
    // A segment may stick out of its window a little: with a window from 30 to 60, a start of 29.6
    // passes and 29.4 does not. The window at 1e20 is finite and its segment lies within it.
    // Adding 30 is lost in rounding there, which leaves a window of no length, and that alone is
    // allowed, so its size must be what gets it refused.
    const Case cases[] = {
        {"a segment 0.4 s before the window", 30.0, 60.0, one(29.6, 31.0), true},
        {"a segment 0.4 s past the window", 30.0, 60.0, one(59.0, 60.4), true},
        {"a window of no length", 30.0, 30.0, one(30.0, 30.0), true},
        {"a segment 0.6 s before the window", 30.0, 60.0, one(29.4, 31.0), false},
        {"a segment 0.6 s past the window", 30.0, 60.0, one(59.0, 60.6), false},
        {"a window that starts after it ends", 60.0, 30.0, {}, false},
        {"a segment that starts after it ends", 30.0, 60.0, one(40.0, 39.0), false},
        {"an infinite window end", 30.0, kInfinity, {}, false},
        {"a window start that is not a number", kNaN, 60.0, {}, false},
        {"an infinite segment start", 30.0, 60.0, one(-kInfinity, 31.0), false},
        {"a segment end that is not a number", 30.0, 60.0, one(30.0, kNaN), false},
        {"a window far beyond any recording", 1e20, 1e20 + 30, one(1e20, 1e20), false},
        {"a segment far beyond any recording", 0.0, kInfinity, one(0.0, 1e20), false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = rows();
        // Each case gets an index of its own, so an accepted one adds a row instead of replacing
        // an earlier one. Counting starts at 1, which leaves 0 for the write after the loop.
        const auto failure = failureOf([&] { storeWindow(*m_db, ++index, c.segments, kHash, kEngine, c.start, c.end); });
        if (c.accepted) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(rows(), before + 1);
        } else {
            EXPECT_EQ(failure, QString::fromLatin1(kTimesMakeNoSense));
            EXPECT_EQ(rows(), before);
        }
    }
    // Nothing was left half done: a plain write still goes through.
    storeWindow(*m_db, 0, {}, kHash, kEngine, 0.0, 30.0);
}

TEST_F(BrainTranscriptStoreTest, ADamagedRowReadsAsNotCached)
{
    struct Case
    {
        const char *name;
        const char *column;
        QString value;
    };
    // The cases range from text that does not parse to valid JSON of the wrong shape and right
    // shapes with impossible values. An empty text is fine where a missing one is not, so the last
    // JSON case fails on its times alone. The window end of -5 lies before the stored start of 0.
    const Case cases[] = {
        {"segments that are not JSON", "segments_json", QStringLiteral("[{\"start\":")},
        {"empty segments", "segments_json", QString()},
        {"segments that are not a list", "segments_json", QStringLiteral("{}")},
        {"a segment without text", "segments_json", QStringLiteral(R"([{"start":1,"end":2}])")},
        {"a segment time of the wrong type", "segments_json", QStringLiteral(R"([{"start":"1","end":2,"text":""}])")},
        {"a segment time beyond any recording", "segments_json",
         QStringLiteral(R"([{"start":1e300,"end":1e300,"text":""}])")},
        {"a window that ends before it starts", "window_end", QStringLiteral("-5")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Storing again replaces the row damaged in the previous round. The check after it proves
        // the row was readable, so the later miss can only come from this round's damage.
        storeWindow(*m_db, 0, kTwoSegments, kHash, kEngine, 0.0, 30.0);
        ASSERT_TRUE(cachedWindow(*m_db, kHash, kEngine, 0));
        damage(c.column, c.value);
        EXPECT_EQ(cachedWindow(*m_db, kHash, kEngine, 0), std::nullopt);
    }
}

TEST_F(BrainTranscriptStoreTest, AFailedWriteRollsBackAndSaysWhy)
{
    // The row must exist beforehand: the trigger fires on an update, so it is the second write to
    // the same key that fails.
    storeWindow(*m_db, 0, kTwoSegments, kHash, kEngine, 0.0, 30.0);
    // A TEMP trigger belongs to the connection that made it, so it has to be created through the
    // same m_db that storeWindow uses. The text given to RAISE is the message expected back.
    m_db->execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON transcripts\n"
                  "BEGIN SELECT RAISE(ABORT, 'the disk said no'); END");
    EXPECT_EQ(failureOf([&] { storeWindow(*m_db, 0, {}, kHash, kEngine, 0.0, 30.0); }),
              QStringLiteral("the disk said no"));
    // The earlier text is still there, so the failed write did not clear or half replace the row.
    EXPECT_EQ(row(0).text, QStringLiteral("Hello wörld \U0001F30D"));
    // The transaction was closed: the index takes the next write.
    m_db->execute("DROP TRIGGER refuse");
    storeWindow(*m_db, 0, {}, kHash, kEngine, 0.0, 30.0);
    EXPECT_EQ(row(0).text, QString());
}

TEST_F(BrainTranscriptStoreTest, AClosedIndexSaysSo)
{
    m_db->close();
    const QString closed = QString::fromLatin1(BrainError::kClosed);
    EXPECT_EQ(failureOf([&] { storeWindow(*m_db, 0, kTwoSegments, kHash, kEngine, 0.0, 30.0); }), closed);
    // Reading throws here too. Unlike a damaged row, a closed index must not pass for a window
    // that is not cached.
    EXPECT_EQ(failureOf([&] { cachedWindow(*m_db, kHash, kEngine, 0); }), closed);
}

TEST(BrainTranscriptReuseTest, AStoredWindowStandsInWhenBothEdgesAreClose)
{
    struct Case
    {
        BrainAudioWindow stored;
        bool reusable;
    };
    const BrainAudioWindow wanted{2, 60.0, 90.0};
    // Each edge may be off by up to half a second in either direction, with the limit included:
    // 60.5 against 60.0 passes, 60.6 does not. One edge out of range is enough to refuse, even if
    // the other matches exactly. A NaN edge must be refused as well, which a test for "difference
    // too large" would miss, since comparisons with NaN are false.
    const Case cases[] = {
        {{2, 60.0, 90.0}, true},
        {{2, 60.5, 89.5}, true},
        {{2, 59.6, 90.4}, true},
        {{2, 60.6, 90.0}, false},
        {{2, 60.0, 89.4}, false},
        {{2, kNaN, 90.0}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isReusable(c.stored, wanted), c.reusable) << c.stored.start << " " << c.stored.end;
}

} // namespace

}  // namespace BrainTranscriptStoreTests
