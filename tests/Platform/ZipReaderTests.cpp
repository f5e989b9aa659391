/*
 * Opens archives with MiniZip and compares names, bytes, text and refusals with what is known to
 * be inside. Many of the tests share one sample built by Python's zipfile, so python3 must be
 * installed; others build their own archive, by script or with ZipArchive. The damage tests copy
 * the sample, overwrite a few bytes at offsets found through endRecord and centralRecord, and open
 * the copy. They draw a line between two kinds of failure: a directory that does not add up makes
 * open return nothing, while a fault in one entry costs that entry alone.
 */
#include "oru/Platform/ZipArchive.h"
#include "oru/Platform/ZipReader.h"
#include "Platform/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace ZipReaderTests {

using namespace ZipTest;

namespace {

// Has to match `doc` in the script below byte for byte: 12 + 2000 * 5 + 13 = 10025 bytes. The
// repetition makes the deflated form much shorter, which the size comparison relies on.
const QByteArray kDocument = QByteArray("<w:document>") + QByteArray("text ").repeated(2000) + "</w:document>";

// One archive from an independent writer: stored and deflated entries, a
// folder, an empty file, a name beyond ASCII, a name climbing out with
// "..", a name written twice and two methods we do not read.
const char *kSample = R"(
import io, sys, zipfile, warnings
warnings.simplefilter('ignore')
doc = ('<w:document>' + 'text ' * 2000 + '</w:document>').encode()
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    z.writestr('word/', b'')
    z.writestr('stored.txt', b'plain text\n' * 3, compress_type=zipfile.ZIP_STORED)
    z.writestr('word/document.xml', doc, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('empty.txt', b'', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('Caf\u00e9 \U0001F33F.txt', 'caf\u00e9'.encode(), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('../evil.txt', b'outside', compress_type=zipfile.ZIP_STORED)
    z.writestr('twice.txt', b'first', compress_type=zipfile.ZIP_STORED)
    z.writestr('twice.txt', b'second', compress_type=zipfile.ZIP_STORED)
    z.writestr('bzip2.txt', b'b' * 100, compress_type=zipfile.ZIP_BZIP2)
    z.writestr('lzma.txt', b'l' * 100, compress_type=zipfile.ZIP_LZMA)
sys.stdout.buffer.write(b.getvalue())
)";

// The script runs on the first call and its output is kept for the rest of the process, so a
// failing script is reported in whichever test asks first.
const QByteArray &sample()
{
    static const QByteArray bytes = python(QString::fromUtf8(kSample));
    return bytes;
}

// Throws because gtest's ASSERT macros need a function returning void; the exception ends the
// calling test as a failure before it can work on a missing archive.
MiniZip openSample()
{
    const std::optional<MiniZip> zip = MiniZip::open(sample());
    if (!zip)
        throw std::runtime_error("the sample archive did not open");
    return *zip;
}

// Position of the first entry with this name, or -1. Entries come in directory order, so the
// result also serves as the index for centralRecord; "twice.txt" gives 6, not 7.
int indexOf(const MiniZip &zip, const QString &name)
{
    for (int i = 0; i < zip.entries().size(); ++i)
        if (zip.entries()[i].name == name)
            return i;
    return -1;
}

// Gives nullopt both for a name that is absent and for an entry whose data is refused.
std::optional<QByteArray> read(const MiniZip &zip, const QString &name)
{
    const int i = indexOf(zip, name);
    return i < 0 ? std::nullopt : zip.data(zip.entries()[i]);
}

} // namespace

TEST(MiniZip, ListsEveryEntryAsStoredInDirectoryOrder)
{
    const MiniZip zip = openSample();
    QStringList names;
    for (const MiniZip::Entry &entry : zip.entries())
        names.append(entry.name);
    // zipfile writes the directory in the order of the writestr calls. The folder keeps its slash,
    // both twins are listed, and the entries with unsupported methods appear too: listing does not
    // depend on being able to read the data.
    EXPECT_EQ(names, (QStringList{QStringLiteral("word/"), QStringLiteral("stored.txt"),
                                  QStringLiteral("word/document.xml"), QStringLiteral("empty.txt"),
                                  QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x8C\xBF.txt"), QStringLiteral("../evil.txt"),
                                  QStringLiteral("twice.txt"), QStringLiteral("twice.txt"), QStringLiteral("bzip2.txt"),
                                  QStringLiteral("lzma.txt")}));
    const MiniZip::Entry &document = zip.entries()[2];
    // In the zip format method 8 is deflate and method 0 is stored.
    EXPECT_EQ(document.method, 8);
    EXPECT_EQ(document.uncompressedSize, kDocument.size());
    EXPECT_LT(document.compressedSize, document.uncompressedSize);
    EXPECT_EQ(zip.entries()[1].method, 0);
    EXPECT_EQ(zip.data(), sample()) << "the archive's bytes are kept unchanged";
}

TEST(MiniZip, ReadsStoredAndDeflatedEntriesAndRefusesOtherMethods)
{
    const MiniZip zip = openSample();
    struct Row
    {
        const char *name;
        std::optional<QByteArray> expected;
    };
    // An empty file and a folder must yield a value holding no bytes, while an unsupported method
    // yields nullopt. Callers can thus tell "nothing in it" from "cannot be read".
    const QList<Row> rows = {
        {"stored.txt", QByteArray("plain text\n").repeated(3)},
        {"word/document.xml", kDocument},
        {"empty.txt", QByteArray()},
        {"word/", QByteArray()},
        {"Caf\xC3\xA9 \xF0\x9F\x8C\xBF.txt", QByteArray("caf\xC3\xA9")},
        {"bzip2.txt", std::nullopt},
        {"lzma.txt", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QByteArray> got = read(zip, QString::fromUtf8(row.name));
        EXPECT_EQ(got, row.expected);
    }
}

TEST(MiniZip, LooksUpNamesExactlyAndTakesTheFirstOfTwins)
{
    const MiniZip zip = openSample();
    // A lookup by name stops at the first match in directory order. The second twin can still be
    // read by passing its own Entry to data().
    EXPECT_EQ(zip.text(QStringLiteral("twice.txt")), QStringLiteral("first"));
    EXPECT_EQ(zip.text(QStringLiteral("word/document.xml")), QString::fromUtf8(kDocument));
    // Names are not normalised: a climbing name is only found as written.
    EXPECT_TRUE(zip.contains(QStringLiteral("../evil.txt")));
    EXPECT_EQ(zip.text(QStringLiteral("../evil.txt")), QStringLiteral("outside"));
    // Each of these is one small step from a real name: the climb removed, the folder's slash
    // missing, a "./" in front, other letter case, a slash too many. None may match.
    for (const char *absent : {"evil.txt", "word", "./stored.txt", "STORED.TXT", "word/document.xml/"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(zip.contains(QString::fromUtf8(absent)));
        EXPECT_EQ(zip.text(QString::fromUtf8(absent)), std::nullopt);
    }
    EXPECT_EQ(zip.text(QStringLiteral("bzip2.txt")), std::nullopt) << "an entry that cannot be read has no text";
}

TEST(MiniZip, EntriesWithATrailingDataDescriptorReadTheSame)
{
    // A writer that cannot seek back puts the sizes after the data and
    // zeros in the local header; the directory still has them.
    const QByteArray bytes = python(QStringLiteral(R"(
import io, sys, zipfile
class Stream(io.RawIOBase):
    def __init__(self): self.bytes = bytearray()
    def writable(self): return True
    def write(self, data): self.bytes += data; return len(data)
s = Stream()
with zipfile.ZipFile(s, 'w') as z:
    z.writestr('a.xml', b'<a>' + b'a' * 3000 + b'</a>', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('b.txt', b'bee', compress_type=zipfile.ZIP_STORED)
sys.stdout.buffer.write(bytes(s.bytes))
)"));
    const std::optional<MiniZip> zip = MiniZip::open(bytes);
    ASSERT_TRUE(zip.has_value());
    // Fatal on purpose, since the next lines index the entries directly.
    ASSERT_EQ(zip->entries().size(), 2);
    EXPECT_TRUE(zip->entries()[0].flags & 0x8) << "the sample really uses a data descriptor";
    EXPECT_EQ(zip->text(QStringLiteral("a.xml")), QStringLiteral("<a>") + QString(3000, u'a') + QStringLiteral("</a>"));
    EXPECT_EQ(zip->text(QStringLiteral("b.txt")), QStringLiteral("bee"));
}

TEST(MiniZip, FindsTheEndRecordOnlyWithinTheLongestComment)
{
    // The end record has 22 fixed bytes and a 16-bit comment length, so it starts at most 22 +
    // 65535 = 65557 bytes before the end. This comment has 32767 * 2 + 1 = 65535 bytes, and its
    // repeated "PK" offers the first half of the signature again and again to a backward search.
    const QByteArray commented = python(QStringLiteral(R"(
import io, sys, zipfile
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    z.writestr('a.txt', b'a')
    z.comment = b'PK' * 32767 + b'!'
sys.stdout.buffer.write(b.getvalue())
)"));
    // With no entries the archive is just the 22-byte end record, so its first 21 bytes are one
    // too few.
    const QByteArray empty = ZipArchive::make({}, {QStringLiteral("files"), std::nullopt});
    struct Row
    {
        const char *name;
        QByteArray bytes;
        std::optional<qsizetype> entries;
    };
    // Appending "x" moves the end record to 65558 bytes before the end, one more than the search
    // may cover. The sample has no comment, so dropping its last byte cuts into the end record
    // itself, and halving it loses that record altogether.
    const QList<Row> rows = {
        {"no bytes", QByteArray(), std::nullopt},
        {"21 bytes", empty.left(21), std::nullopt},
        {"the end record alone", empty, 0},
        {"a comment of the longest length", commented, 1},
        {"an end record one byte further away", commented + "x", std::nullopt},
        {"an archive cut in half", sample().left(sample().size() / 2), std::nullopt},
        {"an archive missing its last byte", sample().chopped(1), std::nullopt},
        {"bytes that are no archive", QByteArray(4096, 'P'), std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<MiniZip> zip = MiniZip::open(row.bytes);
        // Comparing both sides first makes the dereference of row.entries below valid: if the
        // archive opened, the row has a count.
        ASSERT_EQ(zip.has_value(), row.entries.has_value());
        if (zip) {
            EXPECT_EQ(zip->entries().size(), *row.entries);
        }
    }
    // The comment length is the last field of the end record, directly before the comment, hence
    // 65535 + 2 bytes from the end.
    ASSERT_EQ(le16(commented, commented.size() - 2 - 65535), 65535) << "the sample's comment has the longest length";
}

TEST(MiniZip, RefusesTheWholeArchiveAtTheFirstInconsistency)
{
    // Offsets are taken once from the untouched sample. They stay valid in the copies because the
    // patches overwrite bytes and do not insert or remove them.
    const qsizetype end = endRecord(sample());
    // The record of "stored.txt". Using the second record means one good entry has already been
    // passed, and the archive must still be refused as a whole.
    const qsizetype second = centralRecord(sample(), 1);
    struct Row
    {
        const char *name;
        std::function<void(QByteArray &)> patch;
    };
    // Offsets follow the zip layout: in the end record 10 is the entry count and 16 the
    // directory's start; in a directory record 20 and 24 are the sizes, 28 the name length, 42 the
    // local header's offset, and the name begins at 46. All bits set is the format's marker for a
    // value kept in a ZIP64 record. With the count raised from 10 to 11, the eleventh read lands
    // on the end record, whose signature differs.
    const QList<Row> rows = {
        {"an entry count of 0xFFFF", [&](QByteArray &b) { put16(b, end + 10, 0xFFFF); }},
        {"a directory at 0xFFFFFFFF", [&](QByteArray &b) { put32(b, end + 16, 0xFFFFFFFF); }},
        {"a directory past the end", [&](QByteArray &b) { put32(b, end + 16, quint32(b.size())); }},
        {"more entries announced than held", [&](QByteArray &b) { put16(b, end + 10, le16(b, end + 10) + 1); }},
        {"a bad directory signature", [&](QByteArray &b) { b[second + 3] = 0x7; }},
        {"a compressed size of 0xFFFFFFFF", [&](QByteArray &b) { put32(b, second + 20, 0xFFFFFFFF); }},
        {"an uncompressed size of 0xFFFFFFFF", [&](QByteArray &b) { put32(b, second + 24, 0xFFFFFFFF); }},
        {"a header offset of 0xFFFFFFFF", [&](QByteArray &b) { put32(b, second + 42, 0xFFFFFFFF); }},
        {"a name running past the end", [&](QByteArray &b) { put16(b, centralRecord(b, 9) + 28, 0xFFFE); }},
        {"a name in a legacy code page", [&](QByteArray &b) { b[second + 46] = char(0xE9); }},
        {"an overlong encoding in a name", [&](QByteArray &b) {
             // C0 AF is a two-byte spelling of "/" (0x2F), which UTF-8 forbids. It replaces the
             // "st" of "stored.txt", so the name's length still fits.
             b[second + 46] = char(0xC0);
             b[second + 47] = char(0xAF);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row; QByteArray detaches on the first write, so the shared sample
        // stays as it was.
        QByteArray bytes = sample();
        row.patch(bytes);
        EXPECT_FALSE(MiniZip::open(bytes).has_value());
    }
}

TEST(MiniZip, AnEntryThatCannotBeReadLeavesItsNeighboursReadable)
{
    const MiniZip original = openSample();
    const int document = indexOf(original, QStringLiteral("word/document.xml"));
    // An entry is described twice, in the directory and in its local header. The size, flag and
    // method patches below touch the directory record alone, and the results follow it; the local
    // header matters for its signature and for the lengths that lead to the data.
    const qsizetype record = centralRecord(sample(), document);
    const qsizetype local = qsizetype(original.entries()[document].headerOffset);
    struct Row
    {
        const char *name;
        std::function<void(QByteArray &)> patch;
        std::optional<QByteArray> expected;
    };
    // For a deflated entry the declared size is a limit on the output: 12 returns the first 12
    // bytes, "<w:document>", and 0 returns an empty value. One byte more than the stream yields,
    // 10026 instead of 10025, is refused, as is a stream that ends early. Bit 0 of the flags at
    // offset 8 marks encryption.
    const QList<Row> rows = {
        {"encrypted", [&](QByteArray &b) { put16(b, record + 8, le16(b, record + 8) | 1); }, std::nullopt},
        {"a bad local signature", [&](QByteArray &b) { b[local] = 'X'; }, std::nullopt},
        {"a local header past the end", [&](QByteArray &b) { put32(b, record + 42, quint32(b.size() - 10)); },
         std::nullopt},
        {"a local extra field running past the end", [&](QByteArray &b) { put16(b, local + 28, 0xFFFF); },
         std::nullopt},
        {"data running past the end", [&](QByteArray &b) { put32(b, record + 20, quint32(b.size())); }, std::nullopt},
        {"a stream cut short", [&](QByteArray &b) { put32(b, record + 20, le32(b, record + 20) / 2); },
         std::nullopt},
        {"a declared size above what the stream gives",
         [&](QByteArray &b) { put32(b, record + 24, le32(b, record + 24) + 1); }, std::nullopt},
        {"a declared size below what the stream gives",
         [&](QByteArray &b) { put32(b, record + 24, 12); }, kDocument.left(12)},
        {"garbage instead of a stream", [&](QByteArray &b) {
             // Data starts after the 30 fixed bytes of the local header, the name and the extra
             // field. The 17-character name alone puts it at local + 47, plus whatever extra field
             // there is.
             const qsizetype data = local + 30 + le16(b, local + 26) + le16(b, local + 28);
             // Deflate reads the lowest bits first: all ones mean a final block of type 3, which
             // is reserved, so decoding fails at once.
             for (qsizetype i = 0; i < 16; ++i)
                 b[data + i] = char(0xFF);
         }, std::nullopt},
        {"method 99", [&](QByteArray &b) { put16(b, record + 10, 99); }, std::nullopt},
        {"an empty declared size", [&](QByteArray &b) { put32(b, record + 24, 0); }, QByteArray()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes = sample();
        row.patch(bytes);
        const std::optional<MiniZip> zip = MiniZip::open(bytes);
        // Unlike a broken directory, none of these faults may stop the archive from opening.
        ASSERT_TRUE(zip.has_value());
        EXPECT_EQ(zip->data(zip->entries()[document]), row.expected);
        // One neighbour lies before the damaged entry and one after it.
        EXPECT_EQ(zip->text(QStringLiteral("stored.txt")), QStringLiteral("plain text\n").repeated(3));
        EXPECT_EQ(zip->text(QStringLiteral("../evil.txt")), QStringLiteral("outside"));
    }
}

TEST(MiniZip, AStoredEntryIsReturnedAsStoredWhateverItsDeclaredSize)
{
    const int stored = indexOf(openSample(), QStringLiteral("stored.txt"));
    // The entry holds 3 * 11 = 33 bytes, so the values lie below, at and above the truth. Its
    // compressed size is left at 33 and decides what is returned, in contrast to deflated entries,
    // where the declared size cuts or refuses.
    for (const quint32 declared : {1u, 5u, 33u, 1000u}) {
        SCOPED_TRACE(declared);
        QByteArray bytes = sample();
        put32(bytes, centralRecord(bytes, stored) + 24, declared);
        const std::optional<MiniZip> zip = MiniZip::open(bytes);
        ASSERT_TRUE(zip.has_value());
        EXPECT_EQ(zip->data(zip->entries()[stored]), QByteArray("plain text\n").repeated(3));
    }
}

TEST(MiniZip, OneEntryTakesAtMostSixtyFourMebibytes)
{
    // Zeros deflate to almost nothing: the declared size alone decides.
    const QByteArray bytes = python(QStringLiteral(R"(
import io, sys, zipfile
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    z.writestr('limit.bin', bytes(67108864), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('over.bin', bytes(67108865), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('stored.bin', bytes(67108865), compress_type=zipfile.ZIP_STORED)
sys.stdout.buffer.write(b.getvalue())
)"));
    // Entry 2 will declare 10 bytes while its compressed size stays 67108865.
    QByteArray lying = bytes;
    // A stored entry claiming to be small is still bounded by what it holds.
    put32(lying, centralRecord(lying, 2) + 24, 10);
    const std::optional<MiniZip> zip = MiniZip::open(lying);
    ASSERT_TRUE(zip.has_value());
    const std::optional<QByteArray> limit = zip->data(zip->entries()[0]);
    ASSERT_TRUE(limit.has_value());
    // The limit is inclusive: 64 * 1024 * 1024 = 67108864 bytes still pass and one more is
    // refused. Counting the zeros shows that the whole output was filled.
    EXPECT_EQ(limit->size(), MiniZip::kMaxEntryBytes);
    EXPECT_EQ(limit->count('\0'), MiniZip::kMaxEntryBytes);
    EXPECT_EQ(zip->data(zip->entries()[1]), std::nullopt);
    EXPECT_EQ(zip->data(zip->entries()[2]), std::nullopt);
}

TEST(MiniZip, TextIsStrictUtf8WhileNamesKeepEveryByte)
{
    // QString::fromUtf8 drops a leading mark, so the name is built by hand.
    const QByteArray bom("\xEF\xBB\xBF");
    const QString marked = QChar(0xFEFF) + QStringLiteral("marked.xml");
    const QByteArray bytes = ZipArchive::make(
        {{marked, bom + "<x/>"}, {QStringLiteral("latin1.txt"), "caf\xE9"},
         {QStringLiteral("nul.txt"), QByteArray("a\0b", 3)}},
        {QStringLiteral("files"), std::nullopt});
    const std::optional<MiniZip> zip = MiniZip::open(bytes);
    ASSERT_TRUE(zip.has_value());
    // The first local header starts at 0 and its name at 30. This confirms that the writer kept
    // the mark; otherwise the name checks below would prove nothing.
    ASSERT_EQ(bytes.mid(30, 3), bom);
    EXPECT_EQ(zip->entries()[0].name, marked) << "a mark in a name is kept";
    EXPECT_FALSE(zip->contains(QStringLiteral("marked.xml")));
    // In content, unlike in a name, a leading mark is dropped from the text.
    EXPECT_EQ(zip->text(marked), QStringLiteral("<x/>"));
    // A lone E9 at the end is an unfinished UTF-8 sequence, so there is no text, but data() still
    // hands out the raw bytes.
    EXPECT_EQ(zip->text(QStringLiteral("latin1.txt")), std::nullopt);
    EXPECT_EQ(zip->data(zip->entries()[1]), QByteArray("caf\xE9"));
    // The explicit length keeps the NUL and the "b" after it; without it the literal would end at
    // the NUL.
    EXPECT_EQ(zip->text(QStringLiteral("nul.txt")), QString::fromUtf8("a\0b", 3));
}

TEST(MiniZip, NumbersAreReadOnlyInsideTheArchive)
{
    const QByteArray bytes = ZipArchive::make({}, {QStringLiteral("files"), std::nullopt});
    const std::optional<MiniZip> zip = MiniZip::open(bytes);
    ASSERT_TRUE(zip.has_value());
    // The bytes 50 4B 05 06 read as little-endian. They stand at offset 0 because an archive
    // without entries begins with its end record.
    EXPECT_EQ(zip->uint32(0), 0x06054B50u);
    EXPECT_EQ(zip->uint16(0), 0x4B50u);
    // In 22 bytes the last 16-bit number starts at 20 and the last 32-bit number at 18; one
    // further would need a 23rd byte.
    EXPECT_EQ(zip->uint16(20), 0u);
    EXPECT_EQ(zip->uint16(21), std::nullopt);
    EXPECT_EQ(zip->uint32(18), 0u);
    EXPECT_EQ(zip->uint32(19), std::nullopt);
    EXPECT_EQ(zip->uint16(-1), std::nullopt);
    // Here offset + 4 does not fit in a qint64, so the bounds check has to hold without relying on
    // that sum.
    EXPECT_EQ(zip->uint32(std::numeric_limits<qint64>::max()), std::nullopt);
    EXPECT_EQ(zip->uint32(std::numeric_limits<qint64>::min()), std::nullopt);
}

TEST(MiniZip, ReadsBackWhatTheWriterWrote)
{
    // Longer than 65535 bytes, so its size needs more than 16 bits. As 7919 is odd, the low byte
    // runs through all 256 values before it repeats.
    QByteArray binary;
    for (int i = 0; i < 70000; ++i)
        binary.append(char((i * 7919) & 0xff));
    const QList<ZipArchive::Entry> entries = {
        {QStringLiteral("Plan.md"), QByteArray("buy milk\n")},
        {QStringLiteral("Empty.md"), QByteArray()},
        {QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x8C\xBF.md"), QByteArray("caf\xC3\xA9")},
        {QStringLiteral("Skills/tool/data.bin"), binary},
        {QStringLiteral("Plan.md"), QByteArray("second plan")},
    };
    const std::optional<MiniZip> zip = MiniZip::open(ZipArchive::make(entries, {QStringLiteral("notes"), std::nullopt}));
    ASSERT_TRUE(zip.has_value());
    ASSERT_EQ(zip->entries().size(), entries.size());
    // Compared by position, because a lookup by name would give the first "Plan.md" for both
    // entries of that name.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zip->entries()[i].name, entries[i].name);
        EXPECT_EQ(zip->entries()[i].method, 0);
        EXPECT_EQ(zip->data(zip->entries()[i]), entries[i].data);
    }
    EXPECT_EQ(zip->text(QStringLiteral("Plan.md")), QStringLiteral("buy milk\n"));
}

TEST(MiniZip, TellsLinksAndSpecialFilesOnlyFromUnixMadeEntries)
{
    // The upper 16 bits of the external attributes hold the Unix mode, which counts only if the
    // entry says it was made on Unix (system 3). "dos" carries the mode of a link but system 0, so
    // it is an ordinary entry; "bare" has no file type set and is ordinary too.
    const QByteArray bytes = python(QStringLiteral(R"(
import io, sys, zipfile
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    for name, system, mode in [('file', 3, 0o100644), ('folder/', 3, 0o040755), ('link', 3, 0o120777),
                               ('fifo', 3, 0o010644), ('dos', 0, 0o120777), ('bare', 3, 0)]:
        info = zipfile.ZipInfo(name)
        info.create_system = system
        info.external_attr = mode << 16
        z.writestr(info, b'x')
sys.stdout.buffer.write(b.getvalue())
)"));
    const std::optional<MiniZip> zip = MiniZip::open(bytes);
    ASSERT_TRUE(zip.has_value());
    QStringList links;
    QStringList special;
    for (const MiniZip::Entry &entry : zip->entries()) {
        if (entry.isSymbolicLink())
            links.append(entry.name);
        if (entry.isSpecial())
            special.append(entry.name);
    }
    EXPECT_EQ(links, QStringList{QStringLiteral("link")});
    // A symbolic link is reported by both checks, a fifo by isSpecial alone; folders are not
    // special.
    EXPECT_EQ(special, (QStringList{QStringLiteral("link"), QStringLiteral("fifo")}));
}

}  // namespace ZipReaderTests
