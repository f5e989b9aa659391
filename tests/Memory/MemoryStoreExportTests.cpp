// Export, share, import and copying all notes out of the notes store, and the
// zip writer behind the export. Archives are read back by a reader written
// here from the format (and checked by the system's unzip when it is there),
// so a writer fault cannot hide behind a reader that shares it.
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Platform/ZipArchive.h"
#include "tests/Memory/MemoryTestSupport.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>
#include <zlib.h>

#include <functional>
#include <system_error>

namespace MemoryStoreExportTests {

namespace {

using MemoryTest::pathBookmarks;
using MemoryTest::storeErrorOf;

using Case = MemoryStoreError::Case;

// ---- reading an archive back

struct ReadEntry
{
    // Decoded from the UTF-8 bytes in the central directory, with any folders kept in it, as in
    // "Skills/tool/readme.txt".
    QString name;
    // The unpacked bytes, whichever method the entry was stored with.
    QByteArray data;
    quint16 flags = 0;
    // Zero means stored as is and 8 means deflated. readArchive reports anything else as a
    // failure.
    quint16 method = 0;
};

quint16 le16(const QByteArray &bytes, qsizetype at)
{
    // Each byte passes through quint8 first because char may be signed: a low byte of 0x80 would
    // otherwise widen to a negative int and set all the bits above it. The bytes 50 4b give
    // 0x4b50. There is no length check, so the caller must have both bytes.
    return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8));
}

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    // Low half first: the bytes 50 4b 05 06 give 0x4b50 and 0x0605, joined as 0x06054b50. The
    // upper half is widened before the shift because a quint16 would be promoted to int, and a
    // value of 0x8000 or more shifted by 16 does not fit there.
    return quint32(le16(bytes, at)) | (quint32(le16(bytes, at + 2)) << 16);
}

QByteArray inflateRaw(const QByteArray &packed, quint32 size)
{
    // The buffer has exactly the size the header promises, so a stream that unpacks to more runs
    // out of room and does not reach its end.
    QByteArray out(qsizetype(size), '\0');
    z_stream stream{};
    // Negative window bits tell zlib to expect a raw deflate stream. Zip entries have no zlib
    // header or checksum around them, and a positive value would reject them.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return {};
    // The cast drops const only because zlib's next_in is declared without it; inflate reads the
    // input and does not write to it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // Z_FINISH suits a single call, since all the input and all the output space are already
    // there.
    const int result = inflate(&stream, Z_FINISH);
    // Freed before the result is judged, so both ways out release zlib's state. The total_out read
    // below lives in the local struct and is still valid.
    inflateEnd(&stream);
    // The size check catches a stream that ends properly but short. The text returned on failure
    // is not the entry's data, so the CRC comparison in readArchive fails and shows the fault
    // there.
    if (result != Z_STREAM_END || stream.total_out != size)
        return QByteArray("<inflate failed>");
    return out;
}

// Every entry through the central directory, each checked against its local
// header and its CRC. Adds a gtest failure for anything malformed.
QList<ReadEntry> readArchive(const QByteArray &zip)
{
    QList<ReadEntry> entries;
    // An end record without a comment is 22 bytes long. Anything shorter would make the offset
    // below negative.
    if (zip.size() < 22) {
        ADD_FAILURE() << "too short for an archive";
        return entries;
    }
    // The end record is taken to be the last 22 bytes, which holds only for an archive without a
    // trailing comment. One with a comment would fail the signature check that follows.
    const qsizetype end = zip.size() - 22;
    EXPECT_EQ(le32(zip, end), 0x06054b50u);
    const quint16 count = le16(zip, end + 10);
    // The record holds the entry count twice, for this disk and for the whole archive. In an
    // archive of one piece the two must agree.
    EXPECT_EQ(le16(zip, end + 8), count);
    const quint32 directorySize = le32(zip, end + 12);
    qsizetype at = le32(zip, end + 16);
    // The central directory has to stop exactly where the end record starts, with no gap or
    // overlap. With no entries the offset and size are both 0, and the end record starts at 0 as
    // well.
    EXPECT_EQ(qsizetype(at + directorySize), end);
    for (quint16 i = 0; i < count; ++i) {
        // Reading stops here instead of going on to the next entry, because the position of each
        // later header is worked out from the lengths in this one.
        if (le32(zip, at) != 0x02014b50u) {
            ADD_FAILURE() << "central header " << i << " is missing";
            return entries;
        }
        ReadEntry entry;
        entry.flags = le16(zip, at + 8);
        entry.method = le16(zip, at + 10);
        const quint32 crc = le32(zip, at + 16);
        const quint32 packedSize = le32(zip, at + 20);
        const quint32 size = le32(zip, at + 24);
        const quint16 nameLength = le16(zip, at + 28);
        const quint16 extra = le16(zip, at + 30);
        const quint16 comment = le16(zip, at + 32);
        const quint32 local = le32(zip, at + 42);
        entry.name = QString::fromUtf8(zip.mid(at + 46, nameLength));
        // A central header is 46 fixed bytes followed by name, extra field and comment. For
        // "Plan.md" with neither of the last two, the next header is 46 + 7 = 53 bytes on.
        at += 46 + nameLength + extra + comment;

        // The local header repeats what the central one says, and both must agree. A writer that
        // left CRC and sizes at zero here and put them after the data would fail for any entry
        // with contents.
        EXPECT_EQ(le32(zip, local), 0x04034b50u);
        EXPECT_EQ(le16(zip, local + 8), entry.method);
        EXPECT_EQ(le32(zip, local + 14), crc);
        EXPECT_EQ(le32(zip, local + 18), packedSize);
        EXPECT_EQ(le32(zip, local + 22), size);
        const quint16 localName = le16(zip, local + 26);
        // Compared as bytes, so a name that was not valid UTF-8 also fails: decoding replaces the
        // bad bytes, and encoding again does not bring them back.
        EXPECT_EQ(zip.mid(local + 30, localName), entry.name.toUtf8());
        // Data starts after the 30 fixed bytes, the name and the extra field. The local header's
        // own lengths are used, since its extra field may differ in length from the central one.
        const QByteArray packed = zip.mid(local + 30 + localName + le16(zip, local + 28), packedSize);
        if (entry.method == 0)
            entry.data = packed;
        else if (entry.method == 8)
            entry.data = inflateRaw(packed, size);
        else
            ADD_FAILURE() << "unknown method " << entry.method;
        // The CRC covers the unpacked bytes, so this one check serves stored and deflated entries
        // alike and also exposes a failed inflate.
        EXPECT_EQ(quint32(crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()), uInt(entry.data.size()))),
                  crc)
            << entry.name.toStdString();
        entries.append(entry);
    }
    return entries;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker text instead of empty bytes, so a comparison can
    // tell it from a file that is there but empty.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// The system's own unzip agrees the archive is sound, when it is installed.
void expectUnzipAccepts(const QString &path)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    // Without unzip this check is left out and the test still passes; readArchive has already
    // judged the contents by then.
    if (unzip.isEmpty())
        return;
    QProcess process;
    // The arguments go as a list with no shell in between, so the space in "O.ru Memory.zip" needs
    // no quoting. The options test the archive and keep quiet about what is in order.
    process.start(unzip, {QStringLiteral("-tqq"), path});
    // Waits without a time limit. It is also false when the process could not start, and the
    // assertion then leaves this helper but not the test that called it.
    ASSERT_TRUE(process.waitForFinished(-1));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString()
                                     << process.readAllStandardError().toStdString();
}

// ---- the zip writer

TEST(MemoryStoreExportZip, EntriesComeBackAsWrittenInOrder)
{
    // The bytes come from a formula and not a random source, so a failing run can be repeated
    // exactly. The largest sum, at i = 4999, is about 105 million, well within an int, and the
    // mask keeps its low byte.
    QByteArray noise;
    for (int i = 0; i < 5000; ++i)
        noise.append(char((i * 7919 + (i >> 3) * 104729) & 0xff));
    struct Row
    {
        const char *name;
        QList<ZipArchive::Entry> entries;
    };
    const QList<Row> rows = {
        {"no entries", {}},
        {"one text", {{QStringLiteral("Plan.md"), QByteArray("buy milk\n").repeated(50)}}},
        {"empty data and a folder name",
         {{QStringLiteral("Empty.md"), QByteArray()}, {QStringLiteral("Skills/tool/readme.txt"), QByteArray("x")}}},
        {"names beyond ASCII and bytes that do not shrink",
         {{QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x8C\xBF.md"), QByteArray("caf\xC3\xA9")},
          {QStringLiteral("noise.bin"), noise}}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray zip = ZipArchive::make(row.entries, {QStringLiteral("notes"), QStringLiteral("advice")});
        const QList<ReadEntry> read = readArchive(zip);
        // Fatal on purpose: the loop below indexes both lists by the same i and relies on equal
        // lengths. It also relies on the writer keeping the order it was given.
        ASSERT_EQ(read.size(), row.entries.size());
        for (qsizetype i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].name, row.entries[i].name);
            EXPECT_EQ(read[i].data, row.entries[i].data);
            // Bit 0x0800 tells an unpacker that the name is UTF-8. It is expected on plain ASCII
            // names too, not just on the row with an accent and an emoji.
            EXPECT_TRUE(read[i].flags & 0x0800) << "names are flagged as UTF-8";
        }
        // All rows reuse this path, and Truncate drops what the previous, perhaps longer, archive
        // left there.
        const QString path = dir.filePath(QStringLiteral("check.zip"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(zip);
        out.close();
        // The archive without entries is kept from unzip, which answers an empty archive with a
        // warning and a non-zero exit code.
        if (!row.entries.isEmpty())
            expectUnzipAccepts(path);
    }
}

TEST(MemoryStoreExportZip, LimitsOfTheFormatAreRefusedWithTheCallersAdvice)
{
    // The first text is the noun in "There are too many notes for one zip." and the second is the
    // advice put after either refusal. The zip writer itself need not know about notes.
    const ZipArchive::Contents contents{QStringLiteral("notes"), QStringLiteral("Copy all notes to a folder instead.")};
    struct Row
    {
        const char *name;
        qsizetype entries;
        qsizetype nameBytes;
        // Empty means the archive must be made; otherwise it is the kind of refusal expected.
        std::optional<ZipArchive::Limit::Kind> refused;
        const char *sentence;
    };
    // Each limit is tried at its last allowed value and again one above it, so a check that is off
    // by one in either direction fails a row.
    const QList<Row> rows = {
        {"as many entries as fit", ZipArchive::kMaxEntries, 1, std::nullopt, ""},
        {"one entry too many", ZipArchive::kMaxEntries + 1, 1, ZipArchive::Limit::Kind::tooManyEntries,
         "There are too many notes for one zip. Copy all notes to a folder instead."},
        {"the longest name", 1, ZipArchive::kMaxNameBytes, std::nullopt, ""},
        {"a name one byte too long", 1, ZipArchive::kMaxNameBytes + 1, ZipArchive::Limit::Kind::tooLarge,
         "This is too large for one zip. Copy all notes to a folder instead."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QList<ZipArchive::Entry> entries;
        // Only the first entry gets the long name, made of a one-byte letter so that its length in
        // characters equals its length in bytes. The others are named by index, which keeps the
        // names apart.
        for (qsizetype i = 0; i < row.entries; ++i)
            entries.append({i == 0 ? QString(row.nameBytes, u'n') : QString::number(i), QByteArray()});
        try {
            const QByteArray zip = ZipArchive::make(entries, contents);
            // Getting this far means nothing was thrown, which is wrong for the rows that name a
            // refusal.
            EXPECT_FALSE(row.refused.has_value());
            // Offset 10 of the end record holds the total count in 16 bits. The largest allowed
            // number has to come back from it without wrapping round.
            EXPECT_EQ(le16(zip, zip.size() - 22 + 10), quint16(row.entries));
        } catch (const ZipArchive::Limit &limit) {
            ASSERT_TRUE(row.refused.has_value());
            EXPECT_EQ(limit.kind(), *row.refused);
            EXPECT_EQ(limit.description(), QString::fromUtf8(row.sentence));
        }
    }
}

// ---- the store operations

// Skills as an export sees them, standing in for the skills library.
class FakeSkills : public MemorySkills
{
public:
    QList<ZipArchive::Entry> exportFiles(const QString &notesFolder) const override
    {
        // Noted before the failure hook runs, so the folder is known even when the call goes on to
        // throw.
        seenFolder = notesFolder;
        if (failure)
            failure();
        return files;
    }
    QList<ZipArchive::Entry> files;
    // Left empty, it does nothing. A test sets it to something that throws, to stand for a skills
    // folder that cannot be read.
    std::function<void()> failure;
    // Mutable because exportFiles is const and still has to record what it was asked.
    mutable QString seenFolder;
};

class MemoryStoreExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure during SetUp makes gtest skip the test body, so no test runs on a
        // missing folder.
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        ASSERT_TRUE(QDir().mkpath(outside()));
        // The fixture keeps its own pointer to the same object, so a test can change the files or
        // the failure later and the store sees it at its next export.
        store.setSkills(skills);
    }

    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    QString outside() const { return root.path() + QStringLiteral("/Chosen"); }
    QString temp() const { return AppPaths::privateTemp(); }

    // A file with its modification time `age` seconds in the past.
    void put(const QString &path, const QByteArray &bytes, int age = 0)
    {
        // Replaces an existing file at that path. A failed assertion returns from this helper
        // alone, and the calling test goes on.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        // Closed before the time is set, because a later flush of buffered bytes would move the
        // modification time back to now.
        file.close();
        // The base of 1000 seconds keeps even age 0 clearly older than anything the store writes
        // during the test. An age of 300 puts the file 1300 seconds back, so a larger age means an
        // older note.
        const time_t when = time(nullptr) - 1000 - age;
        struct utimbuf times{when, when};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
    void note(const QString &title, const QString &text, int age = 0)
    {
        // The title becomes the file name unchecked, so a test can also create names that clash.
        put(appRoot() + u'/' + title + QStringLiteral(".md"), text.toUtf8(), age);
    }

    QStringList exportFolders() const
    {
        // Matches on the name alone and takes files as well as folders, hidden ones included, so
        // that a stray leftover of either kind shows up in the tests that expect an empty list.
        return QDir(AppPaths::privateTemp())
            .entryList({QStringLiteral("oru-memory-export-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static QStringList itemsOf(const QString &folder)
    {
        return MemoryTest::itemsIn(folder);
    }

    qint64 settledRevision()
    {
        return MemoryTest::settledRevision(store);
    }

    // The order of these members matters, as they are built from top to bottom: location needs
    // root for its path and the address of defaults, and store needs location. Moving one above
    // what it uses would read an object that does not exist yet.
    TempHome home;
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    MemoryLocation location{appRoot(), &defaults, pathBookmarks()};
    MemoryStore store{location};
    std::shared_ptr<FakeSkills> skills = std::make_shared<FakeSkills>();
};

TEST_F(MemoryStoreExportTest, ArchiveHoldsExactlyTheNotesNewestFirstThenTheSkillFiles)
{
    // Written neither by age nor by name. Sorting by name would put Middle first, so the expected
    // Newest, Middle, Oldest can only come from the ages 100, 200 and 300.
    note(QStringLiteral("Oldest"), QStringLiteral("one"), 300);
    note(QStringLiteral("Newest"), QString::fromUtf8("tw\xC3\xB6"), 100);
    note(QStringLiteral("Middle"), QStringLiteral("three"), 200);
    // Neither file counts as a note: one starts with a dot and the other does not end in .md.
    put(appRoot() + QStringLiteral("/.hidden.md"), "not a note");
    put(appRoot() + QStringLiteral("/readme.txt"), "not a note either");
    skills->files = {{QStringLiteral("Skills/greet/skill.md"), QByteArray("hello")}};

    const QString path = store.exportArchive();

    const QFileInfo info(path);
    EXPECT_EQ(info.fileName(), QStringLiteral("O.ru Memory.zip"));
    // Both sides are made canonical because the temporary folder may be reached through a link,
    // and the same place would then have two spellings.
    EXPECT_EQ(QDir(info.absolutePath()).canonicalPath(),
              QDir(temp() + u'/' + info.dir().dirName()).canonicalPath());
    // The folder name ends in a UUID in capitals without braces, in groups of 8, 4, 4, 4 and 12
    // digits, so each export can have a folder to itself.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^oru-memory-export-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(info.dir().dirName())
                    .hasMatch())
        << info.dir().dirName().toStdString();
    EXPECT_EQ(QDir(info.absolutePath()).canonicalPath(), QDir(QFileInfo(temp()).canonicalFilePath() + u'/' + info.dir().dirName()).canonicalPath());
    EXPECT_EQ(itemsOf(info.absolutePath()), QStringList{QStringLiteral("O.ru Memory.zip")});
    // The store hands the skills the notes folder it is exporting from, here the app's own.
    EXPECT_EQ(QDir(skills->seenFolder).canonicalPath(), QDir(appRoot()).canonicalPath());

    const QList<ReadEntry> read = readArchive(fileBytes(path));
    QStringList names;
    for (const ReadEntry &entry : read)
        names.append(entry.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Newest.md"), QStringLiteral("Middle.md"), QStringLiteral("Oldest.md"),
                                  QStringLiteral("Skills/greet/skill.md")}));
    // Fatal, because the lines below index four entries.
    ASSERT_EQ(read.size(), 4);
    EXPECT_EQ(read[0].data, QByteArray("tw\xC3\xB6"));
    EXPECT_EQ(read[1].data, QByteArray("three"));
    EXPECT_EQ(read[2].data, QByteArray("one"));
    EXPECT_EQ(read[3].data, QByteArray("hello"));
    expectUnzipAccepts(path);
}

TEST_F(MemoryStoreExportTest, EmptyMemoryExportsOnlyTheSkillFiles)
{
    for (const bool withSkills : {false, true}) {
        SCOPED_TRACE(withSkills ? "with skill files" : "with nothing at all");
        skills->files.clear();
        if (withSkills)
            skills->files = {{QStringLiteral("Skills/a.txt"), QByteArray("a")}};
        // Having no notes is not an error: even with no skills either, an archive is written, and
        // readArchive insists on a proper end record with a count of 0.
        const QList<ReadEntry> read = readArchive(fileBytes(store.exportArchive()));
        ASSERT_EQ(read.size(), skills->files.size());
        if (withSkills) {
            EXPECT_EQ(read[0].name, QStringLiteral("Skills/a.txt"));
        }
    }
}

TEST_F(MemoryStoreExportTest, ExportFailuresAreToldAsExportFailuresAndLeaveNothingBehind)
{
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        MemoryStoreError expected;
    };
    const QList<Row> rows = {
        {"two notes differ only in case: the newer is named",
         [&] {
             // Both files can exist only where the file system tells "plan" from "Plan". The ages
             // decide which one the error names: 100 is newer than 200, so it is "Plan".
             note(QStringLiteral("plan"), QStringLiteral("older"), 200);
             note(QStringLiteral("Plan"), QStringLiteral("newer"), 100);
         },
         MemoryStoreError::sameNameExport(QStringLiteral("Plan"))},
        {"a note that is not valid text",
         [&] {
             note(QStringLiteral("Fine"), QStringLiteral("text"));
             // The byte 0xff does not occur in UTF-8, so the text cannot be decoded. The error is
             // expected to give the title "Broken", without the extension.
             put(appRoot() + QStringLiteral("/Broken.md"), QByteArray("\xff\xfe broken"));
         },
         MemoryStoreError::unreadableExport(QStringLiteral("Broken"))},
        {"a skill file whose name would leave the unpacked folder",
         [&] { skills->files = {{QStringLiteral("Skills/../../evil.sh"), QByteArray("x")}}; },
         MemoryStoreError(Case::folderUnreadableExport)},
        {"an absolute skill file name",
         [&] { skills->files = {{QStringLiteral("/etc/evil"), QByteArray("x")}}; },
         MemoryStoreError(Case::folderUnreadableExport)},
        {"a skills folder that cannot be walked",
         [&] { skills->failure = [] { throw MemoryStoreError(Case::folderUnreadableExport); }; },
         MemoryStoreError(Case::folderUnreadableExport)},
        {"the notes folder is gone",
         [&] {
             // Links the store to a path that does not exist. The app's own folder is still there,
             // so the expected error also shows that the export does not quietly fall back to it.
             defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), QByteArray("/nonexistent/oru-linked"));
             defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), QStringLiteral("gone"));
         },
         MemoryStoreError(Case::unavailable)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty notes folder with no journal, no link and no skills.
        // Without this, the broken note of one row would decide the error of the next.
        ASSERT_TRUE(QDir(appRoot()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        defaults.remove(QString::fromLatin1(MemoryJournal::kDefaultsKey));
        defaults.remove(QString::fromLatin1(MemoryLocation::kBookmarkKey));
        skills->files.clear();
        skills->failure = nullptr;
        row.arrange();
        const auto error = storeErrorOf([&] { store.exportArchive(); });
        ASSERT_TRUE(error.has_value());
        // Compares the name as well as the case, so the first row fails if the older "plan" is
        // reported.
        EXPECT_EQ(*error, row.expected) << error->description().toStdString();
        // A failed export must take its temporary folder with it, whichever step it failed at.
        EXPECT_EQ(exportFolders(), QStringList());
    }
}

TEST_F(MemoryStoreExportTest, TooManyNotesForOneZipIsRefusedWithTheAdvice)
{
    for (int i = 0; i < 3; ++i)
        note(QStringLiteral("N%1").arg(i), QStringLiteral("t"));
    // The skill files alone just fit the format, and so would the three notes. Only their sum is
    // over the limit, by three, so the check has to count both together.
    for (int i = 0; i < ZipArchive::kMaxEntries; ++i)
        skills->files.append({QStringLiteral("Skills/%1").arg(i), QByteArray()});
    try {
        store.exportArchive();
        ADD_FAILURE() << "an archive beyond the format's count was written";
    } catch (const ZipArchive::Limit &limit) {
        // The refusal arrives as the zip writer's own Limit and not as a MemoryStoreError, so code
        // that calls exportArchive has two kinds of error to handle. The advice comes from the
        // store.
        EXPECT_EQ(limit.description(),
                  QStringLiteral("There are too many notes for one zip. Copy all notes to a folder instead."));
    }
    EXPECT_EQ(exportFolders(), QStringList());
}

TEST_F(MemoryStoreExportTest, SavingPlacesTheExportAndThenRemovesItsFolder)
{
    note(QStringLiteral("Plan"), QStringLiteral("milk"));
    struct Row
    {
        const char *name;
        std::optional<QByteArray> already;
    };
    const QList<Row> rows = {{"a new name", std::nullopt}, {"over an existing file", QByteArray("old contents")}};
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString destination = outside() + QStringLiteral("/saved-%1.zip").arg(++n);
        if (row.already)
            put(destination, *row.already);
        const QString exported = store.exportArchive();
        // Read before saving, since saveExport removes the exported file together with its folder.
        const QByteArray bytes = fileBytes(exported);
        store.saveExport(exported, destination, store.washGeneration());
        EXPECT_EQ(fileBytes(destination), bytes);
        EXPECT_EQ(readArchive(fileBytes(destination)).size(), 1);
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(exported).absolutePath()));
        EXPECT_EQ(exportFolders(), QStringList());
        // A temporary file next to the destination must be gone once the save is done, whether or
        // not an older file was replaced.
        EXPECT_EQ(itemsOf(outside()).filter(QStringLiteral(".tmp")), QStringList()) << "no temporary file is left";
    }
}

TEST_F(MemoryStoreExportTest, OnlyExportFilesOfOurOwnAreSavedOrDiscarded)
{
    const QString stranger = outside() + QStringLiteral("/mine.zip");
    put(stranger, "the person's own file");
    // This name has the right prefix and sits in the right folder, but it becomes a link to a
    // folder elsewhere. Checking the path's text alone would accept it.
    const QString look = temp() + QStringLiteral("/oru-memory-export-lookalike");
    ASSERT_TRUE(QDir().mkpath(outside() + QStringLiteral("/oru-memory-export-x")));
    // Here the folder and file names look right but the place is wrong: it lies in the person's
    // folder, not in the app's temporary one.
    const QString nested = outside() + QStringLiteral("/oru-memory-export-x/O.ru Memory.zip");
    put(nested, "not ours either");
    ASSERT_TRUE(QFile::link(outside() + QStringLiteral("/oru-memory-export-x"), look));

    for (const QString &path : {stranger, nested, look + QStringLiteral("/O.ru Memory.zip"), QStringLiteral("relative.zip")}) {
        SCOPED_TRACE(path.toStdString());
        // Saving a foreign path throws a system_error, while discarding one just returns false.
        // Both have to refuse, because each would otherwise delete the folder around the file.
        EXPECT_THROW(store.saveExport(path, outside() + QStringLiteral("/copy.zip"), store.washGeneration()),
                     std::system_error);
        EXPECT_FALSE(MemoryStore::discardExport(path));
    }
    // The sources must be untouched and no copy made, so the refusal comes before anything is
    // written or removed.
    EXPECT_EQ(fileBytes(stranger), QByteArray("the person's own file"));
    EXPECT_EQ(fileBytes(nested), QByteArray("not ours either"));
    EXPECT_FALSE(QFileInfo::exists(outside() + QStringLiteral("/copy.zip")));
}

TEST_F(MemoryStoreExportTest, SharingWritesTheGivenTextUnderItsTitleOrRefusesAnUnsafeTitle)
{
    note(QStringLiteral("Plan"), QStringLiteral("on disk"));
    // The text differs from the note on disk, which shows that sharing writes what it is given and
    // does not read the file again.
    MemoryNote shared{QStringLiteral("Plan"), QStringLiteral("as shown"), QDateTime::currentDateTimeUtc(), false, {}};
    const QString path = store.shareNote(shared);
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Plan.md"));
    EXPECT_EQ(fileBytes(path), QByteArray("as shown"));
    EXPECT_TRUE(QFileInfo(path).absolutePath().contains(QStringLiteral("/oru-memory-export-")));
    EXPECT_TRUE(MemoryStore::discardExport(path));
    EXPECT_EQ(exportFolders(), QStringList());

    // The title becomes a file name, so separators could lead out of the export folder, a leading
    // dot would hide the file and an empty title would leave just the extension. Each must be
    // refused with no folder left behind.
    for (const char *title : {"../escape", "a/b", ".hidden", "", "back\\slash"}) {
        SCOPED_TRACE(title);
        MemoryNote unsafe{QString::fromUtf8(title), QStringLiteral("x"), QDateTime::currentDateTimeUtc(), false, {}};
        const auto error = storeErrorOf([&] { store.shareNote(unsafe); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), Case::title);
        EXPECT_EQ(exportFolders(), QStringList());
    }
}

TEST_F(MemoryStoreExportTest, LaunchCleanupRemovesEarlierExportFoldersOnlyAndNeverFollowsALink)
{
    const QString exported = store.exportArchive();
    const QString shared = store.shareNote({QStringLiteral("S"), QStringLiteral("s"), {}, false, {}});
    // Has the form of a real export folder, but this run's store did not make it. That difference
    // is what the launch cleanup goes by.
    const QString earlier = temp() + QStringLiteral("/oru-memory-export-00000000-0000-0000-0000-000000000000");
    ASSERT_TRUE(QDir().mkpath(earlier));
    put(earlier + QStringLiteral("/O.ru Memory.zip"), "left by an earlier run");
    const QString unrelated = temp() + QStringLiteral("/keep-me");
    put(unrelated, "unrelated");
    const QString target = outside() + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    put(target + QStringLiteral("/precious.txt"), "precious");
    // The link's name matches the export prefix, so it is due for removal. Only the link itself
    // may go, not the folder it points to.
    ASSERT_TRUE(QFile::link(target, temp() + QStringLiteral("/oru-memory-export-link")));

    // At launch: what earlier runs left goes; this run's exports, which the
    // person may be saving right now, stay.
    EXPECT_TRUE(MemoryStore::cleanExportLeftovers());
    EXPECT_FALSE(QFileInfo::exists(earlier));
    // Asks about the link itself, because exists() follows links and would answer for the target.
    EXPECT_FALSE(QFileInfo(temp() + QStringLiteral("/oru-memory-export-link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(exported));
    EXPECT_TRUE(QFileInfo::exists(shared));

    // The wash's removal takes this run's too.
    EXPECT_TRUE(MemoryStore::removeExportFolders());
    EXPECT_EQ(exportFolders(), QStringList());
    EXPECT_EQ(fileBytes(unrelated), QByteArray("unrelated"));
    // Checked after both removals, so neither may have gone through the link into the person's
    // folder.
    EXPECT_EQ(fileBytes(target + QStringLiteral("/precious.txt")), QByteArray("precious"));
}

TEST_F(MemoryStoreExportTest, ImportAddsNotesUnderFreeNamesAndNeverOverwrites)
{
    note(QStringLiteral("Plan"), QStringLiteral("already here"));
    const QString chosen = outside() + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkpath(chosen));
    put(chosen + QStringLiteral("/Plan.txt"), "imported plan");
    put(chosen + QStringLiteral("/Idea.txt"), "same text");
    put(chosen + QStringLiteral("/Idea.md"), "same text");
    // Colons are not allowed in a title, so nothing usable is left of this name and the note is
    // expected as "Note".
    put(chosen + QStringLiteral("/:::.txt"), "no usable name");
    // One character over the 12,000 a note may hold.
    put(chosen + QStringLiteral("/Long.txt"), QByteArray(12001, 'a'));
    put(chosen + QStringLiteral("/Marker.txt"), "a <<<ORUMEMORY marker");
    put(chosen + QStringLiteral("/Bad.txt"), QByteArray("\xff\xfe not UTF-8"));
    // Opening a pipe for reading normally waits until someone writes to it. An import that did not
    // rule out such a file first could hang here for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(chosen + QStringLiteral("/Pipe.txt")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(chosen + QStringLiteral("/Folder.txt")));
    const QStringList files = {
        chosen + QStringLiteral("/Plan.txt"),   chosen + QStringLiteral("/Idea.txt"),
        chosen + QStringLiteral("/Idea.md"),    chosen + QStringLiteral("/:::.txt"),
        chosen + QStringLiteral("/Long.txt"),   chosen + QStringLiteral("/Marker.txt"),
        chosen + QStringLiteral("/Bad.txt"),    chosen + QStringLiteral("/Pipe.txt"),
        chosen + QStringLiteral("/Folder.txt"), chosen + QStringLiteral("/Missing.txt"),
    };
    const qint64 before = settledRevision();

    // Plan.txt, both Idea files and :::.txt are taken. The other six are passed over one by one:
    // too long, reserved marker, not UTF-8, a pipe, a folder and a missing file. One bad file does
    // not stop the rest.
    EXPECT_EQ(store.importFiles(files), 4);
    EXPECT_GT(settledRevision(), before);
    const QStringList expected = {QStringLiteral("Idea (imported).md"), QStringLiteral("Idea.md"),
                                  QStringLiteral("Note.md"), QStringLiteral("Plan (imported).md"),
                                  QStringLiteral("Plan.md")};
    EXPECT_EQ(itemsOf(appRoot()), expected);
    EXPECT_EQ(fileBytes(appRoot() + QStringLiteral("/Plan.md")), QByteArray("already here"));
    // The name Plan was taken, so the newcomer gets a suffix and the existing note keeps its text.
    // The two Idea files show the same rule within a single import, even though their texts are
    // equal.
    EXPECT_EQ(fileBytes(appRoot() + QStringLiteral("/Plan (imported).md")), QByteArray("imported plan"));
    EXPECT_EQ(fileBytes(appRoot() + QStringLiteral("/Idea.md")), QByteArray("same text"));
    EXPECT_EQ(fileBytes(appRoot() + QStringLiteral("/Idea (imported).md")), QByteArray("same text"));
    EXPECT_EQ(fileBytes(appRoot() + QStringLiteral("/Note.md")), QByteArray("no usable name"));

    // The same files again: the same count, nothing written.
    EXPECT_EQ(store.importFiles(files), 4);
    EXPECT_EQ(itemsOf(appRoot()), expected);
    // No journal entry may be left open once an import has finished.
    EXPECT_TRUE(MemoryJournal::load(&defaults).isEmpty());
}

TEST_F(MemoryStoreExportTest, ImportGoesIntoTheLinkedFolder)
{
    const QString linked = root.path() + QStringLiteral("/Linked");
    ASSERT_TRUE(QDir().mkpath(linked));
    // The bookmark in these tests is simply the folder's path as bytes. Together with the folder
    // id it makes the store work in the linked folder.
    defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), linked.toUtf8());
    defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), QStringLiteral("linked-id"));
    put(outside() + QStringLiteral("/Trip.md"), "pack");
    EXPECT_EQ(store.importFiles({outside() + QStringLiteral("/Trip.md")}), 1);
    EXPECT_EQ(itemsOf(linked), QStringList{QStringLiteral("Trip.md")});
    // The app's own folder must stay empty: a note goes to one place, not to both.
    EXPECT_EQ(itemsOf(appRoot()), QStringList());
}

TEST_F(MemoryStoreExportTest, CopyingAllNotesOutIsRepeatableAndRefusesTheAppsOwnFolder)
{
    note(QStringLiteral("Plan"), QStringLiteral("milk"), 10);
    note(QStringLiteral("Trip"), QStringLiteral("pack"), 20);
    const QString destination = outside() + QStringLiteral("/copy");
    ASSERT_TRUE(QDir().mkpath(destination));
    // A file of the person's with the same name as a note. The copy has to go beside it under
    // another name, not over it.
    put(destination + QStringLiteral("/Plan.md"), "the person's own plan");
    const qint64 before = settledRevision();

    // Counts both notes, including the one that had to be renamed.
    EXPECT_EQ(store.copyAllNotes(destination), 2);
    const QStringList expected = {QStringLiteral("Plan (from O.ru).md"), QStringLiteral("Plan.md"),
                                  QStringLiteral("Trip.md")};
    EXPECT_EQ(itemsOf(destination), expected);
    EXPECT_EQ(fileBytes(destination + QStringLiteral("/Plan.md")), QByteArray("the person's own plan"));
    EXPECT_EQ(fileBytes(destination + QStringLiteral("/Plan (from O.ru).md")), QByteArray("milk"));
    EXPECT_EQ(settledRevision(), before) << "the notes folder did not change";

    // The second run has to recognise its own earlier copies, the renamed one too. Otherwise it
    // would add yet another Plan beside the two already there.
    EXPECT_EQ(store.copyAllNotes(destination), 2);
    EXPECT_EQ(itemsOf(destination), expected);

    // Lets the rows below try a folder inside the notes folder, so comparing the destination with
    // the notes folder for plain equality would not be enough.
    ASSERT_TRUE(QDir().mkpath(appRoot() + QStringLiteral("/inner")));
    struct Row
    {
        const char *name;
        QString destination;
        Case expected;
    };
    const QList<Row> rows = {
        {"the app's own notes folder", appRoot(), Case::appOwnFolder},
        {"a folder inside it", appRoot() + QStringLiteral("/inner"), Case::appOwnFolder},
        {"a folder that is not there", outside() + QStringLiteral("/missing"), Case::unavailable},
        {"a file, not a folder", destination + QStringLiteral("/Plan.md"), Case::unavailable},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = storeErrorOf([&] { store.copyAllNotes(row.destination); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), row.expected);
    }
    // None of the refused copies wrote into the notes folder.
    EXPECT_EQ(itemsOf(appRoot()), (QStringList{QStringLiteral("Plan.md"), QStringLiteral("Trip.md"),
                                               QStringLiteral("inner")}));
}

TEST_F(MemoryStoreExportTest, WorkBegunBeforeAWashIsRefusedAndWritesNothing)
{
    note(QStringLiteral("Plan"), QStringLiteral("milk"));
    const QString destination = outside() + QStringLiteral("/copy");
    ASSERT_TRUE(QDir().mkpath(destination));
    put(outside() + QStringLiteral("/In.txt"), "imported");
    // Made before the wash, so that the save row has a real export to work with and can be refused
    // for its generation alone.
    const QString exported = store.exportArchive();
    // Must be read before the generation is raised. Captured afterwards it would be current, and
    // none of the five calls would count as begun before the wash.
    const qint64 captured = store.washGeneration();
    store.raiseWashGeneration();

    struct Row
    {
        const char *name;
        std::function<void()> work;
    };
    const QList<Row> rows = {
        {"export", [&] { store.exportArchive(captured); }},
        {"share", [&] { store.shareNote({QStringLiteral("Plan"), QStringLiteral("milk"), {}, false, {}}, captured); }},
        {"save", [&] { store.saveExport(exported, outside() + QStringLiteral("/saved.zip"), captured); }},
        {"import", [&] { store.importFiles({outside() + QStringLiteral("/In.txt")}, captured); }},
        {"copy all", [&] { store.copyAllNotes(destination, captured); }},
    };
    // Each kind of work that writes something has a row, and all must fail with the same case,
    // whatever else might be right about the call.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = storeErrorOf(row.work);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), Case::washed);
        EXPECT_EQ(error->description(), QStringLiteral("Memory was washed away, so this was not saved."));
    }
    // The refused export and share left no folder of their own, and the refused save did not
    // remove the one it was asked to save from.
    EXPECT_EQ(exportFolders().size(), 1) << "only the export made before";
    EXPECT_FALSE(QFileInfo::exists(outside() + QStringLiteral("/saved.zip")));
    EXPECT_EQ(itemsOf(appRoot()), QStringList{QStringLiteral("Plan.md")});
    EXPECT_EQ(itemsOf(destination), QStringList());
}

} // namespace

}  // namespace MemoryStoreExportTests
