// The catalog of notes offered with a question and the counts-only listing:
// which notes are read, which are only named, what is counted instead, and
// that a note is never opened when it is only counted.
#include "oru/Memory/Store/MemoryCatalog.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace MemoryCatalogTests {

namespace {

using Case = MemoryStoreError::Case;
using Entry = MemoryFiles::Entry;

// Given to the catalog step as the folder's identity and also used to open the journal. The two
// must agree, or the catalog would not see the journal entries that a test adds.
const QString kIdentity = QStringLiteral("5E1F0A11-7D2B-4C3A-9E8F-0123456789AB");
const QString kMarker = MemoryMarkers::kWriteCloser.toString();
// File times count back from this fixed second, so an age of 1 gives 1,899,999,999. The order of
// the notes then does not depend on how fast the test writes its files.
constexpr qint64 kNewest = 1'900'000'000;

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// A valid note text of exactly `size` bytes and at most 12,000 UTF-16 units
// for every size a note file may have: three-byte characters, then ASCII.
QByteArray noteBytes(qint64 size)
{
    const QByteArray euro = QStringLiteral("\u20AC").toUtf8();
    QByteArray bytes;
    bytes.reserve(size);
    // Adds a character only while all three of its bytes fit, so none is ever cut and the text
    // stays valid UTF-8. For 1,000 bytes that is 333 characters and one "a". For 36,000 it is
    // 12,000 characters and no filler, exactly the longest text allowed.
    while (bytes.size() + euro.size() <= size)
        bytes.append(euro);
    bytes.append(QByteArray(size - bytes.size(), 'a'));
    return bytes;
}

// Keeps the order of the notes, so comparing the result checks the order of the catalog as well as
// its content.
QStringList titlesOf(const QList<MemoryNote> &notes)
{
    QStringList titles;
    for (const MemoryNote &note : notes)
        titles.append(note.title);
    return titles;
}

// Turns the expected error into a value that can be compared. Only MemoryStoreError is caught, so
// another exception still ends the test as a failure. When nothing is thrown the failure is
// already recorded, and the returned value only satisfies the signature. It also differs from the
// unavailable that the callers expect.
Case thrownCase(const std::function<void()> &call)
{
    try {
        call();
    } catch (const MemoryStoreError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "nothing was thrown";
    return Case::finishing;
}

// Gives each test a temporary folder and helpers that fill it with files of known size and time.
// Tests that loop over cases swap in a new folder for each one, so that no file of an earlier case
// is counted.
class MemoryCatalogTest : public ::testing::Test
{
protected:
    QString folder() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes a file; `age` seconds older than the newest, so a smaller age
    // lists first.
    QString write(const QString &name, const QByteArray &bytes, qint64 age = 0)
    {
        const QString file = path(name);
        QFile out(file);
        // These checks are EXPECT because the method returns a value, while the ASSERT macros
        // return without one and need a void function. That is why sparse can use ASSERT and this
        // cannot.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << name.toStdString();
        EXPECT_EQ(out.write(bytes), bytes.size());
        // The file is closed before its time is set. Data still in the buffer would be written
        // later and would move the time to the present.
        out.close();
        age_(file, age);
        return file;
    }
    // A file of `size` zero bytes that takes no room on disk.
    void sparse(const QString &name, qint64 size, qint64 age = 0)
    {
        const QString file = path(name);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Growing the file sets its size without writing content. That is enough here, since these
        // files are expected to be turned away by their size.
        ASSERT_TRUE(out.resize(size));
        out.close();
        age_(file, age);
    }
    static void age_(const QString &file, qint64 age)
    {
        // Sets access and modification time alike, to whole seconds, so files of different ages
        // cannot tie. A symbolic link would get the time itself and not pass it on to its target.
        const struct timespec times[2] = {{kNewest - age, 0}, {kNewest - age, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    void mkdir(const QString &name) { ASSERT_TRUE(QDir(folder()).mkdir(name)); }

    MemoryCatalog catalog(UserDefaults *defaults = nullptr) const
    {
        // The identity goes in twice: once to be stamped on the notes, once in the snapshot
        // together with the settings store. Without a store there is no journal to consult.
        return MemoryStore::catalogStep(folder(), kIdentity, MemoryLocation::IdentitySnapshot{defaults, kIdentity});
    }

    QTemporaryDir m_dir;
};

// ---- the count and byte limits, the same for the catalog and the listing

struct LimitCase
{
    const char *name;
    // The position in this list doubles as the file's age and as the number in its title, so the
    // indexes in the next two lists name files directly.
    QList<qint64> sizes;   // newest first; files over 36,000 bytes are sparse
    QList<int> taken;      // indexes read (catalog) or listed (listing)
    QList<int> passedOver; // indexes only named (catalog) or left out (listing)
    qsizetype tooLarge;
};

// The upper end is not included: range(500, 600) gives the hundred indexes from 500 to 599, and
// equal ends give an empty list.
QList<int> range(int from, int to)
{
    QList<int> indexes;
    for (int i = from; i < to; ++i)
        indexes.append(i);
    return indexes;
}

QList<LimitCase> limitCases()
{
    // 145 files of 36,000 bytes fill 5,220,000 of the 5,242,880 bytes and
    // leave 22,880.
    QList<qint64> full(145, 36000);
    QList<qint64> budget = full;
    // Traced with 22,880 bytes left: index 145 with 36,000 does not fit, 146 with 1,000 does and
    // leaves 21,880. Index 147 with 22,000 does not fit, 148 with 21,880 fits exactly and leaves
    // 0, so even the single byte of 149 is passed over. An entry that does not fit takes nothing
    // from the budget.
    budget << 36000 << 1000 << 22000 << 21880 << 1;
    QList<int> budgetTaken = range(0, 145);
    budgetTaken << 146 << 148;

    // Only the size limit acts here. 36,000 is read and 36,001 is not, and the 50,000,000 byte
    // file would use up the whole budget if it were charged to it, yet the empty file after it is
    // still taken.
    QList<qint64> largest{36000, 36001, 50'000'000, 0};

    QList<qint64> countAndSize(499, 10);
    // Index 499 is too large and is counted apart, so only 499 places are used by then. Index 500
    // takes the last of the 500 places and index 501 is passed over, although it would easily fit
    // the byte budget.
    countAndSize << 36001 << 20 << 30;

    return {
        {"six hundred small notes", QList<qint64>(600, 1000), range(0, 500), range(500, 600), 0},
        {"the byte budget skips an entry but takes later smaller ones", budget, budgetTaken, {145, 147, 149}, 0},
        {"a file of exactly the largest size is read, one byte more is not", largest, {0, 3}, {}, 2},
        {"an oversized file does not use up a place", countAndSize, range(0, 499) << 500, {501}, 1},
    };
}

QString limitTitle(int index)
{
    // The number starts after the five characters of "Note ", and the test below reads it back
    // from there. Changing the prefix means changing that offset too.
    return QStringLiteral("Note %1").arg(index);
}

TEST_F(MemoryCatalogTest, CatalogAndListingKeepTheCountAndByteLimits)
{
    for (const LimitCase &c : limitCases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The old folder moves into the local variable and is deleted at the end of this round,
        // while the fixture goes on with the empty new one.
        m_dir.swap(dir);
        for (int i = 0; i < c.sizes.size(); ++i) {
            const qint64 size = c.sizes.at(i);
            // Files up to the limit get real text, because the catalog will read them and a run of
            // zero bytes could not show that the right text came back. The index is used as the
            // age, which makes the list newest first.
            if (size > MemoryCatalog::kLargestNoteFile)
                sparse(limitTitle(i) + QStringLiteral(".md"), size, i);
            else
                write(limitTitle(i) + QStringLiteral(".md"), noteBytes(size), i);
        }
        QStringList taken;
        for (int i : c.taken)
            taken.append(limitTitle(i));
        QStringList passedOver;
        for (int i : c.passedOver)
            passedOver.append(limitTitle(i));

        const MemoryCatalog read = catalog();
        EXPECT_EQ(titlesOf(read.notes), taken);
        EXPECT_EQ(read.omitted, passedOver);
        EXPECT_EQ(read.unlisted, c.tooLarge);
        EXPECT_EQ(read.beyondListing, 0);
        EXPECT_EQ(read.unread, 0);
        EXPECT_EQ(read.omittedUnnamed, 0);
        // Takes the index back out of the title and rebuilds the bytes expected for it. This shows
        // that each text was read whole and belongs to the file its title names.
        for (const MemoryNote &note : read.notes)
            EXPECT_EQ(note.text.toUtf8(), noteBytes(c.sizes.at(int(note.title.mid(5).toInt()))));

        // The listing gets the folder alone and gives numbers without names. What the catalog
        // would read is counted as unread and what it would only name as omittedUnnamed, so both
        // must agree with the same case table.
        const MemoryCatalog counted = MemoryStore::countStep(folder());
        EXPECT_TRUE(counted.notes.isEmpty());
        EXPECT_TRUE(counted.omitted.isEmpty());
        EXPECT_EQ(counted.unread, c.taken.size());
        EXPECT_EQ(counted.omittedUnnamed, c.passedOver.size());
        EXPECT_EQ(counted.unlisted, c.tooLarge);
        EXPECT_EQ(counted.beyondListing, 0);
    }
}

// ---- notes that are counted rather than offered

struct WithheldCase
{
    const char *name;
    QByteArray bytes;
    bool offered;
};

TEST_F(MemoryCatalogTest, OnlyReadableShortMarkerFreeTextsAreOffered)
{
    // The limit counts UTF-16 units, not characters: 11,999 letters and one character that takes
    // two units make 12,001, one too many. A marker withholds a note wherever it stands in the
    // text. The last case ends in the first byte of a two-byte sequence with nothing after it, so
    // it cannot be decoded.
    const QList<WithheldCase> cases{
        {"ordinary text", utf8(QStringLiteral("Milk, eggs")), true},
        {"exactly the longest text", QByteArray(12000, 'a'), true},
        {"one unit longer", QByteArray(12001, 'a'), false},
        {"a character outside the basic plane counts twice",
         QByteArray(11999, 'a') + QStringLiteral("\U0001F600").toUtf8(), false},
        {"a reserved marker", utf8(QStringLiteral("before ") + kMarker + QStringLiteral(" after")), false},
        {"a file fence", utf8(QStringLiteral("see ") + MemoryMarkers::kFileOpener.toString()), false},
        {"bytes that are not UTF-8", QByteArray("caf\xc3", 4), false},
    };
    for (const WithheldCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        m_dir.swap(dir);
        // A plain note beside the tested one shows that withholding a note does not cost the
        // others their place. It is one second older, so the tested note comes first when it is
        // offered.
        write(QStringLiteral("Plain.md"), "plain", 1);
        write(QStringLiteral("Tested.md"), c.bytes, 0);

        const MemoryCatalog read = catalog();
        const QStringList expected = c.offered ? QStringList{QStringLiteral("Tested"), QStringLiteral("Plain")}
                                               : QStringList{QStringLiteral("Plain")};
        EXPECT_EQ(titlesOf(read.notes), expected);
        // A withheld note is only counted. It is not put among the omitted titles, which would
        // tell the reader that such a note exists by name.
        EXPECT_EQ(read.unlisted, c.offered ? 0 : 1);
        EXPECT_TRUE(read.omitted.isEmpty());

        // The listing never opens a note: what the catalog withholds after
        // reading still counts as listed.
        const MemoryCatalog counted = MemoryStore::countStep(folder());
        EXPECT_EQ(counted.unread, 2);
        EXPECT_EQ(counted.unlisted, 0);
        EXPECT_EQ(counted.omittedUnnamed, 0);
    }
}

// ---- a failed read, and entries that must never be opened

struct OpenCase
{
    const char *name;
    // A function and not a list, because the paths depend on the temporary folder, which is known
    // only when the test runs.
    std::function<QList<Entry>(const QString &folder)> entries;
    std::optional<Case> failure;
    QStringList notes;
    QStringList omitted;
    qsizetype unlisted;
};

// Describes a file without creating it. The size is a claim that need not match the disk, which
// lets a case reach the byte budget with a file of four bytes. All entries have the same time, so
// the order in which they are given is the order that counts.
Entry entryAt(const QString &path, const QString &title, qint64 size)
{
    Entry entry;
    entry.title = title;
    entry.path = path;
    entry.size = size;
    entry.modified = QDateTime::fromSecsSinceEpoch(kNewest, Qt::UTC);
    return entry;
}

TEST_F(MemoryCatalogTest, AFailedReadIsCountedWhileTheFolderCanStillBeListed)
{
    const QString ghost = QStringLiteral("/nonexistent-notes-folder-of-the-catalog-tests");
    // Entries in a folder that is not there: opening any of them fails the
    // whole catalog, so a catalog that comes back never opened them.
    const QList<OpenCase> cases{
        {"an oversized entry is never opened",
         [&](const QString &) { return QList<Entry>{entryAt(ghost + QStringLiteral("/Huge.md"), "Huge", 36001)}; },
         std::nullopt, {}, {}, 1},
        {"an entry past the byte budget is never opened",
         [&](const QString &dir) {
             // The entries claim 145 times 36,000 bytes, which leaves 22,880, so the last one does
             // not fit. The file really holds only "kept", so this also shows that the budget is
             // charged with the listed size: by the real size Late would fit, be opened and fail
             // the catalog.
             QList<Entry> entries(145, entryAt(dir + QStringLiteral("/Kept.md"), "Kept", 36000));
             return entries << entryAt(ghost + QStringLiteral("/Late.md"), "Late", 36000);
         },
         std::nullopt, QStringList(145, QStringLiteral("Kept")), {"Late"}, 0},
        {"an entry past the note count is never opened",
         [&](const QString &dir) {
             // At one byte each the byte budget is far away, so only the limit of 500 notes can
             // keep the last entry from being opened.
             QList<Entry> entries(500, entryAt(dir + QStringLiteral("/Kept.md"), "Kept", 1));
             return entries << entryAt(ghost + QStringLiteral("/Late.md"), "Late", 1);
         },
         std::nullopt, QStringList(500, QStringLiteral("Kept")), {"Late"}, 0},
        {"a note gone from a folder that is still there is counted",
         [](const QString &dir) {
             // Gone.md does not exist but its folder does, as when a note is deleted between
             // listing and reading. That costs one count, and the next note is still read.
             return QList<Entry>{entryAt(dir + QStringLiteral("/Gone.md"), "Gone", 10),
                                 entryAt(dir + QStringLiteral("/Kept.md"), "Kept", 10)};
         },
         std::nullopt, {"Kept"}, {}, 1},
        {"a note whose folder is gone fails the catalog",
         [&](const QString &dir) {
             // The first note can be read, but the folder of the second is missing. The whole call
             // must fail instead of returning the part read so far, which would look like a
             // complete folder with few notes.
             return QList<Entry>{entryAt(dir + QStringLiteral("/Kept.md"), "Kept", 10),
                                 entryAt(ghost + QStringLiteral("/Gone.md"), "Gone", 10)};
         },
         Case::unavailable, {}, {}, 0},
    };
    // The only file on disk. Every entry titled Kept points to it, and the other entries have no
    // file behind them.
    write(QStringLiteral("Kept.md"), "kept");
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Entry> entries = c.entries(folder());
        if (c.failure) {
            EXPECT_EQ(thrownCase([&] { MemoryCatalog::build(entries); }), *c.failure);
            continue;
        }
        const MemoryCatalog built = MemoryCatalog::build(entries);
        EXPECT_EQ(titlesOf(built.notes), c.notes);
        EXPECT_EQ(built.omitted, c.omitted);
        EXPECT_EQ(built.unlisted, c.unlisted);
        for (const MemoryNote &note : built.notes) {
            EXPECT_EQ(note.text, QStringLiteral("kept"));
            EXPECT_FALSE(note.folder.has_value()) << "the builder leaves the identity to its caller";
        }
    }
}

// ---- titles that name the same note

TEST_F(MemoryCatalogTest, NamesThatDifferInCaseOrCompositionAreMarkedSameName)
{
    // The same word in two spellings: one has a single character for the accented letter, the
    // other an "e" followed by a combining accent. They differ as strings but share one title key.
    const QString composed = QStringLiteral("Caf\u00E9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    // Needs a file system that keeps names apart when they differ only in case or composition. On
    // one that does not, the second write of a pair would land in the first file and the count of
    // notes would be short.
    write(QStringLiteral("Plan.md"), "upper", 0);
    write(QStringLiteral("plan.md"), "lower", 1);
    write(composed + QStringLiteral(".md"), "composed", 2);
    write(decomposed + QStringLiteral(".md"), "decomposed", 3);
    write(QStringLiteral("Solo.md"), "alone", 4);
    // Too large to be read, yet it still makes its smaller twin ambiguous.
    sparse(QStringLiteral("REPORT.md"), 40000, 5);
    write(QStringLiteral("report.md"), "small", 6);

    const MemoryCatalog read = catalog();
    ASSERT_EQ(titlesOf(read.notes), (QStringList{QStringLiteral("Plan"), QStringLiteral("plan"), composed, decomposed,
                                                 QStringLiteral("Solo"), QStringLiteral("report")}));
    // Every note but Solo must carry the mark, including report, whose twin is too large to be
    // among the notes. The marks therefore have to be worked out from all entries before the large
    // ones are dropped.
    for (const MemoryNote &note : read.notes)
        EXPECT_EQ(note.sameName, note.title != QStringLiteral("Solo")) << note.title.toStdString();
    EXPECT_EQ(read.unlisted, 1);

    QList<Entry> entries;
    for (const QString &title : {QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b"), composed,
                                 decomposed, QStringLiteral("CAF\u00C9")})
        entries.append(entryAt(path(title + QStringLiteral(".md")), title, 1));
    // Gives one key for each group and not one for each title: A and a fold to one key, the three
    // spellings of the word to another. The single b has no twin and must be absent.
    EXPECT_EQ(MemoryCatalog::duplicateKeys(entries),
              (QSet<QString>{MemoryTitle::key(QStringLiteral("a")), MemoryTitle::key(composed)}));
    EXPECT_TRUE(MemoryCatalog::duplicateKeys({}).isEmpty());
}

struct LookupCase
{
    const char *name;
    QStringList titles;
    QString asked;
    // The index of the expected note in the list of titles, or no value when none should match.
    std::optional<int> found;
};

TEST(MemoryCatalogNote, TheEqualTitleWinsOverAFoldedMatch)
{
    const QString composed = QStringLiteral("Caf\u00E9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    // An equal title wins even when a folded match comes earlier: for Plan, index 1 is chosen over
    // plan at index 0. Without an equal title the first folded match in the list wins, so plan at
    // index 1 comes before PLAN at index 2. Equal includes the two spellings of an accented
    // letter. A shorter title such as Pla matches nothing, because the whole title is compared.
    const QList<LookupCase> cases{
        {"equal title after a case match", {"plan", "Plan"}, "Plan", 1},
        {"only a case match", {"Other", "plan", "PLAN"}, "Plan", 1},
        {"a canonically equivalent title is equal", {QStringLiteral("caf\u00E9"), decomposed}, composed, 1},
        {"composition and case differ", {"Other", decomposed.toUpper()}, composed, 1},
        {"no match", {"Plan", "Plans"}, "Pla", std::nullopt},
        {"no notes", {}, "Plan", std::nullopt},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.name);
        QList<MemoryNote> notes;
        for (const QString &title : c.titles) {
            MemoryNote note;
            note.title = title;
            // Gives each note its own text, so that comparing whole notes shows which one was
            // found even where titles are nearly alike.
            note.text = QStringLiteral("text of ") + QString::number(notes.size());
            notes.append(note);
        }
        const std::optional<MemoryNote> found = MemoryCatalog::note(notes, c.asked);
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(*found, notes.at(*c.found));
        }
    }
}

// ---- what the folder-side steps add to the builder's counts

struct StrayCase
{
    const char *name;
    bool withDefaults;
    QStringList journaled; // temporary names the journal still holds
    // How many of the three temporary files in the folder should be counted because the journal
    // does not hold them.
    qsizetype strays;
};

TEST_F(MemoryCatalogTest, TheCatalogStepStampsTheIdentityAndCountsSkippedItemsAndStrayFiles)
{
    // The prefix is followed by a random UUID in capitals without braces, so the three names have
    // the full form of temporary files and are new on each run.
    const QString write_ = QStringLiteral(".oru-write-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString old = QStringLiteral(".oru-old-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString hop = QStringLiteral(".oru-rename-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    write(QStringLiteral("First.md"), "first", 0);
    write(QStringLiteral("Second.md"), "second", 1);
    write(write_, "staged");
    write(old, "backup");
    write(hop, "hop");
    write(QStringLiteral(".DS_Store"), "not ours");
    write(QStringLiteral("Readme.txt"), "not a note");
    mkdir(QStringLiteral("Archive"));       // a visible folder: skipped
    mkdir(QStringLiteral("Skills"));        // our own: not skipped
    mkdir(QStringLiteral("Folder.md"));     // named like a note: skipped
    // The target is a real note next to the link. The link is still skipped, so the same text
    // cannot be offered under a second title.
    ASSERT_EQ(::symlink("First.md", QFile::encodeName(path(QStringLiteral("Link.md"))).constData()), 0);
    // Counts Archive, Folder.md and Link.md. The text file, the hidden .DS_Store and the Skills
    // folder add nothing.
    constexpr qsizetype kSkipped = 3;

    // Each journaled name that is in the folder takes one off the three strays. With two
    // journaled, the catalog's unlisted count is 3 skipped and 1 stray, together 4. A journaled
    // name without a file changes nothing, and without a settings store all three count.
    const QList<StrayCase> cases{
        {"no settings store", false, {}, 3},
        {"an empty journal", true, {}, 3},
        {"the journal holds two of them", true, {write_, hop}, 1},
        {"the journal holds all of them and a name not in the folder", true, {write_, old, hop, QStringLiteral(".oru-write-x")}, 0},
    };
    for (const StrayCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so that entries journaled in one round do not hide strays in
        // the next.
        MemoryUserDefaults defaults;
        const MemoryJournal journal(&defaults, kIdentity);
        for (const QString &name : c.journaled)
            ASSERT_TRUE(journal.append(journal.makeEntry(MemoryJournal::Entry::Kind::Staging, name)));

        const MemoryCatalog read = catalog(c.withDefaults ? &defaults : nullptr);
        EXPECT_EQ(titlesOf(read.notes), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
        for (const MemoryNote &note : read.notes)
            EXPECT_EQ(note.folder, std::optional<QString>(kIdentity));
        EXPECT_EQ(read.unlisted, kSkipped + c.strays);
        EXPECT_EQ(read.beyondListing, 0);

        const MemoryCatalog counted = MemoryStore::countStep(folder());
        // The same folder gives two different totals on purpose: the listing reports the skipped
        // items alone, whatever the journal holds.
        EXPECT_EQ(counted.unlisted, kSkipped) << "the listing does not look for temporary files";
        EXPECT_EQ(counted.unread, 2);
    }
}

TEST_F(MemoryCatalogTest, ItemsPastTheWalkLimitAreCountedBeyondTheListing)
{
    const qsizetype extra = 3;
    // None of these are notes, yet each uses up a step of the walk. The limit therefore applies to
    // the items looked at and not to the notes found, and exactly the three extra ones are left
    // over.
    for (qsizetype i = 0; i < MemoryCatalog::kWalkLimit + extra; ++i) {
        QFile file(path(QStringLiteral("item %1.txt").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // If hidden items were walked too, these five would raise the number beyond the listing from 3
    // to 8.
    for (int i = 0; i < 5; ++i)
        write(QStringLiteral(".hidden %1").arg(i), "hidden items are not walked");

    const MemoryCatalog read = catalog();
    EXPECT_EQ(read.beyondListing, extra);
    EXPECT_TRUE(read.notes.isEmpty());
    const MemoryCatalog counted = MemoryStore::countStep(folder());
    EXPECT_EQ(counted.beyondListing, extra);
    EXPECT_EQ(counted.unread, 0);
}

TEST_F(MemoryCatalogTest, AFolderThatCannotBeWalkedIsUnavailable)
{
    write(QStringLiteral("plain file"), "x");
    // A pipe is a special trap: opening one for reading normally blocks until a writer appears. A
    // step that opened the path that way before checking what it is would hang here instead of
    // reporting unavailable.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    // A missing path, a regular file and a pipe must give the same error in both steps, so that
    // none of them is taken for an empty folder with zero notes.
    for (const QString &name : {QStringLiteral("missing"), QStringLiteral("plain file"), QStringLiteral("pipe")}) {
        SCOPED_TRACE(name.toStdString());
        const QString target = path(name);
        EXPECT_EQ(thrownCase([&] {
                      MemoryStore::catalogStep(target, kIdentity, MemoryLocation::IdentitySnapshot{});
                  }),
                  Case::unavailable);
        EXPECT_EQ(thrownCase([&] { MemoryStore::countStep(target); }), Case::unavailable);
    }
}

} // namespace

}  // namespace MemoryCatalogTests
