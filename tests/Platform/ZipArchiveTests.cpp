/*
 * Checks a writer that packs named blocks of bytes into a ZIP archive in memory, storing them
 * uncompressed. The expected results do not come from the writer itself: they are field offsets of
 * the ZIP format, the output of Python's zipfile module, and known CRC-32 values. Further tests
 * cover the DOS time stamp that the entries of an archive share, the largest counts and lengths
 * the 16-bit fields can hold, and the sentence that a refusal gives to the user.
 */
#include "oru/Platform/ZipArchive.h"
#include "Platform/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <thread>

namespace ZipArchiveTests {

using namespace ZipTest;

namespace {

// The first text names the things being packed; the second is optional advice. Both end up in a
// refusal's sentence.
const ZipArchive::Contents kNotes{QStringLiteral("notes"), QStringLiteral("Copy all notes to a folder instead.")};
// A local time with an odd second, chosen because DOS stamps count in steps of two seconds: 59 is
// stored as 29 and reads back as 58.
const QDateTime kWhen(QDate(2024, 3, 5), QTime(13, 45, 59));

// Turns the exception into a value that can be compared. nullopt means the archive was built, and
// the result is discarded. Other exceptions are not caught and fail the test.
std::optional<ZipArchive::Limit> refusalOf(const QList<ZipArchive::Entry> &entries,
                                           const ZipArchive::Contents &contents)
{
    try {
        ZipArchive::make(entries, contents, kWhen);
        return std::nullopt;
    } catch (const ZipArchive::Limit &limit) {
        return limit;
    }
}

} // namespace

TEST(ZipArchive, AnEmptyListIsTheEndRecordAlone)
{
    const QByteArray zip = ZipArchive::make({}, kNotes, kWhen);
    // The end record takes 22 bytes: a 4-byte signature and 18 bytes that are zero here, as there
    // are no entries, no directory and no comment.
    EXPECT_EQ(zip, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
}

TEST(ZipArchive, WritesStoredEntriesWithTheFormatsHeaders)
{
    // Seven characters but eight bytes, since the accented letter takes two in UTF-8. Lengths
    // counted in characters would fail the checks below.
    const QByteArray name = QByteArray("Caf\xC3\xA9.md");
    const QByteArray data("123456789");
    const QByteArray zip = ZipArchive::make({{QString::fromUtf8(name), data}}, kNotes, kWhen);
    // Hours, minutes and two-second units are packed as 5, 6 and 5 bits: 26624 + 1440 + 29 =
    // 28093. The date packs years since 1980, month and day: 22528 + 96 + 5 = 22629.
    const quint16 time = 13 * 2048 + 45 * 32 + 29;
    const quint16 date = (2024 - 1980) * 512 + 3 * 32 + 5;

    // Start of the central directory: a 30-byte local header, 8 bytes of name and 9 of data give
    // 47. A 46-byte central header, the name again and the 22-byte end record bring the total to
    // 123.
    const qsizetype c = 30 + name.size() + data.size();
    ASSERT_EQ(zip.size(), c + 46 + name.size() + 22);
    struct Field
    {
        const char *name;
        qsizetype at;
        int width;
        quint32 value;
    };
    // Flag 0x0800 marks the name as UTF-8. Method 0 means stored, so both size fields hold 9. The
    // end record is addressed from the back, at size - 22; it must give a directory of 54 bytes
    // starting at 47.
    const QList<Field> fields = {
        {"local signature", 0, 4, 0x04034B50u}, {"local version", 4, 2, 20}, {"local flags", 6, 2, 0x0800},
        {"local method", 8, 2, 0}, {"local time", 10, 2, time}, {"local date", 12, 2, date},
        {"local crc", 14, 4, 0xCBF43926u}, {"local compressed", 18, 4, 9}, {"local size", 22, 4, 9},
        {"local name length", 26, 2, quint32(name.size())}, {"local extra", 28, 2, 0},
        {"central signature", c, 4, 0x02014B50u}, {"made by", c + 4, 2, 20}, {"central version", c + 6, 2, 20},
        {"central flags", c + 8, 2, 0x0800}, {"central method", c + 10, 2, 0}, {"central time", c + 12, 2, time},
        {"central date", c + 14, 2, date}, {"central crc", c + 16, 4, 0xCBF43926u},
        {"central compressed", c + 20, 4, 9}, {"central size", c + 24, 4, 9},
        {"central name length", c + 28, 2, quint32(name.size())}, {"central extra", c + 30, 2, 0},
        {"comment", c + 32, 2, 0}, {"disk", c + 34, 2, 0}, {"internal", c + 36, 2, 0},
        {"external", c + 38, 4, 0}, {"offset", c + 42, 4, 0},
        {"end entries here", zip.size() - 22 + 8, 2, 1}, {"end entries", zip.size() - 22 + 10, 2, 1},
        {"end directory size", zip.size() - 22 + 12, 4, quint32(46 + name.size())},
        {"end directory offset", zip.size() - 22 + 16, 4, quint32(c)},
    };
    for (const Field &field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(field.width == 2 ? le16(zip, field.at) : le32(zip, field.at), field.value);
    }
    // The name follows the 30-byte local header and is repeated after the 46-byte central one. The
    // data comes straight after the first copy.
    EXPECT_EQ(zip.mid(30, name.size()), name);
    EXPECT_EQ(zip.mid(30 + name.size(), data.size()), data);
    EXPECT_EQ(zip.mid(c + 46, name.size()), name);
}

TEST(ZipArchive, AnIndependentReaderAcceptsTheArchive)
{
    // The bytes look irregular but are the same on each run. The largest sum is about 105 million,
    // which fits an int.
    QByteArray noise;
    for (int i = 0; i < 5000; ++i)
        noise.append(char((i * 7919 + (i >> 3) * 104729) & 0xff));
    // "Plan.md" appears twice with different data: the writer must keep both entries, in order,
    // without merging or renaming them. The empty entry checks zero sizes and a zero CRC.
    const QList<ZipArchive::Entry> entries = {
        {QStringLiteral("Plan.md"), QByteArray("buy milk\n")},
        {QStringLiteral("Empty.md"), QByteArray()},
        {QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x8C\xBF.md"), QByteArray("caf\xC3\xA9")},
        {QStringLiteral("Plan.md"), noise},
    };
    // Python's zipfile checks every CRC while it reads; it prints each
    // entry's name, size, CRC, method and stamp.
    const QByteArray listing = python(QStringLiteral(R"(
import io, sys, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
assert z.testzip() is None
for i in z.infolist():
    data = z.read(i)
    print(i.filename, len(data), '%08x' % i.CRC, i.compress_type, i.flag_bits, i.date_time, data == z.read(i))
)"), ZipArchive::make(entries, kNotes, kWhen));
    // The second is 58, not 59, because of the two-second steps of the stamp.
    const QString stamp = QStringLiteral("(2024, 3, 5, 13, 45, 58)");
    // In each line, 0 is the stored method and 2048 is the UTF-8 flag, 0x0800. QString::number()
    // drops leading zeros, so the CRCs are padded to eight digits to match Python's %08x.
    EXPECT_EQ(QString::fromUtf8(listing),
              QStringLiteral("Plan.md 9 %1 0 2048 %3 True\n"
                             "Empty.md 0 00000000 0 2048 %3 True\n"
                             "%2 5 %4 0 2048 %3 True\n"
                             "Plan.md 5000 %5 0 2048 %3 True\n")
                  .arg(QString::number(ZipArchive::crc32Of("buy milk\n"), 16).rightJustified(8, u'0'),
                       QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x8C\xBF.md"), stamp,
                       QString::number(ZipArchive::crc32Of("caf\xC3\xA9"), 16).rightJustified(8, u'0'),
                       QString::number(ZipArchive::crc32Of(noise), 16).rightJustified(8, u'0')));
}

TEST(ZipArchive, CrcMatchesTheFormatsCheckValues)
{
    EXPECT_EQ(ZipArchive::crc32Of({}), 0u);
    EXPECT_EQ(ZipArchive::crc32Of("123456789"), 0xCBF43926u);
    EXPECT_EQ(ZipArchive::crc32Of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    // The table is built once even when threads race to it.
    std::vector<quint32> results(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, with `i` captured by value, and the vector keeps its
    // size, so no lock is needed. The joins come before the results are read.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = ZipArchive::crc32Of("123456789"); });
    for (std::thread &thread : threads)
        thread.join();
    for (const quint32 result : results)
        EXPECT_EQ(result, 0xCBF43926u);
}

TEST(ZipArchive, StampsEntriesInTheLocalCalendarWithinTheFormatsYears)
{
    struct Row
    {
        const char *name;
        QDateTime when;
        quint16 time;
        quint16 date;
    };
    // The year field holds 0 to 127, that is 1980 to 2107. 1975 is raised to 0 and 2200 lowered to
    // 127, while month, day and time stay as given. An invalid moment becomes 1 January 1980, or
    // 33, since months and days count from 1.
    const QList<Row> rows = {
        {"an ordinary moment", kWhen, 13 * 2048 + 45 * 32 + 29, 44 * 512 + 3 * 32 + 5},
        {"the first moment", QDateTime(QDate(1980, 1, 1), QTime(0, 0)), 0, 1 * 32 + 1},
        {"odd seconds round down", QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59)), 23 * 2048 + 59 * 32 + 29,
         20 * 512 + 12 * 32 + 31},
        {"before 1980 keeps its month and day", QDateTime(QDate(1975, 6, 7), QTime(8, 9, 10)),
         8 * 2048 + 9 * 32 + 5, 0 * 512 + 6 * 32 + 7},
        {"after 2107 keeps its month and day", QDateTime(QDate(2200, 2, 3), QTime(4, 5, 6)), 4 * 2048 + 5 * 32 + 3,
         127 * 512 + 2 * 32 + 3},
        {"no moment at all", QDateTime(), 0, 1 * 32 + 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ZipArchive::DosStamp stamp = ZipArchive::dosStamp(row.when);
        EXPECT_EQ(stamp.time, row.time);
        EXPECT_EQ(stamp.date, row.date);
    }
    // A moment given in another zone is read in the local one.
    const QDateTime utc = kWhen.toUTC();
    // Wherever local time differs from UTC, a stamp taken from the UTC clock reading would fail
    // here.
    EXPECT_EQ(ZipArchive::dosStamp(utc).time, ZipArchive::dosStamp(kWhen).time);

    const QByteArray zip = ZipArchive::make(
        {{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "22"}, {QStringLiteral("c"), "333"}}, kNotes, kWhen);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const qsizetype record = centralRecord(zip, i);
        // Offset 42 of a central record holds the position of the entry's local header. These are
        // 0, 32 and 65: an entry takes 30 bytes plus a one-byte name plus its data, so 32 bytes
        // for "a" and 33 for "b".
        const qsizetype local = qsizetype(le32(zip, record + 42));
        EXPECT_EQ(le16(zip, record + 12), rows[0].time);
        EXPECT_EQ(le16(zip, record + 14), rows[0].date);
        EXPECT_EQ(le16(zip, local + 10), rows[0].time);
        EXPECT_EQ(le16(zip, local + 12), rows[0].date);
    }
}

TEST(ZipArchive, RefusesWhatTheClassicFormatCannotHoldBeforeWriting)
{
    struct Row
    {
        const char *name;
        qsizetype entries;
        QString firstName;
        std::optional<ZipArchive::Limit::Kind> refused;
    };
    const QString e = QString::fromUtf8("\xC3\xA9");   // two bytes in UTF-8
    // Each pair sits on either side of 65535, the most a 16-bit field can hold. Names are measured
    // in UTF-8 bytes: 65533 + 2 = 65535 fits, while 65534 + 2 = 65536 does not.
    const QList<Row> rows = {
        {"as many entries as fit", 65535, QStringLiteral("n"), std::nullopt},
        {"one entry too many", 65536, QStringLiteral("n"), ZipArchive::Limit::Kind::tooManyEntries},
        {"the longest name", 1, QString(65533, u'n') + e, std::nullopt},
        {"a name one byte too long", 1, QString(65534, u'n') + e, ZipArchive::Limit::Kind::tooLarge},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QList<ZipArchive::Entry> entries;
        entries.reserve(row.entries);
        entries.append({row.firstName, QByteArray()});
        // Numbered names keep the entries distinct from each other and from "n", so the count
        // alone decides the outcome.
        for (qsizetype i = 1; i < row.entries; ++i)
            entries.append({QString::number(i), QByteArray()});
        const std::optional<ZipArchive::Limit> refusal = refusalOf(entries, kNotes);
        ASSERT_EQ(refusal.has_value(), row.refused.has_value());
        if (refusal) {
            EXPECT_EQ(*refusal, ZipArchive::Limit(*row.refused, kNotes));
            // Equality has to include the wording: the same kind of refusal without the advice is
            // a different value.
            EXPECT_NE(*refusal, ZipArchive::Limit(*row.refused, {QStringLiteral("notes"), std::nullopt}));
        } else {
            const QByteArray zip = ZipArchive::make(entries, kNotes, kWhen);
            // Offset 10 of the end record is the total number of entries, so 65535 must be stored
            // in full at the limit.
            EXPECT_EQ(le16(zip, zip.size() - 22 + 10), quint16(row.entries));
            EXPECT_EQ(le16(zip, 26), quint16(row.firstName.toUtf8().size()));
        }
    }
}

TEST(ZipArchive, ARefusalSpeaksWithTheCallersWords)
{
    using Kind = ZipArchive::Limit::Kind;
    struct Row
    {
        Kind kind;
        ZipArchive::Contents contents;
        const char *sentence;
    };
    // With advice, the sentence is followed by a space and the advice. Without it, the text must
    // end at the full stop, with no space left over.
    const QList<Row> rows = {
        {Kind::tooManyEntries, kNotes, "There are too many notes for one zip. Copy all notes to a folder instead."},
        {Kind::tooLarge, kNotes, "This is too large for one zip. Copy all notes to a folder instead."},
        {Kind::tooManyEntries, {QStringLiteral("files"), std::nullopt}, "There are too many files for one zip."},
        {Kind::tooLarge, {QStringLiteral("files"), std::nullopt}, "This is too large for one zip."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.sentence);
        const ZipArchive::Limit limit(row.kind, row.contents);
        EXPECT_EQ(limit.description(), QString::fromUtf8(row.sentence));
        EXPECT_EQ(limit.contents(), row.contents);
    }
}

}  // namespace ZipArchiveTests
