// The notes folder on disk: which items are notes, walking and listing,
// lookups that ignore case and composition, and reading one note safely.
#include "oru/Memory/Store/MemoryFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace MemoryFilesTests {

namespace {

using Case = MemoryStoreError::Case;
using MemoryFiles::Presence;

// Gives each test its own temporary folder plus helpers that fill it with files, folders, links
// and pipes. A test lays out a small folder, calls the MemoryFiles functions on its path, and
// checks either the returned values or the kind of MemoryStoreError thrown. GoogleTest builds a
// new fixture object for each test, so no test sees another's items, and m_dir removes the folder
// when the fixture is destroyed.
class MemoryFilesTest : public ::testing::Test
{
protected:
    // Only joins the name to the folder, so it also serves for items that do not exist.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Opening with WriteOnly empties a file that is already there, which lets the table tests
    // reuse one name for case after case. The checks are EXPECT rather than ASSERT because ASSERT
    // needs a function that returns void.
    QString write(const QString &name, const QByteArray &bytes, std::optional<qint64> mtimeSeconds = std::nullopt)
    {
        const QString file = path(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << name.toStdString();
        EXPECT_EQ(out.write(bytes), bytes.size());
        out.close();
        // The times are set after close, since a write flushed later would move the modification
        // time to now.
        if (mtimeSeconds) {
            // The first element is the access time and the second the modification time. The
            // nanoseconds are zero, so a test can compare against a whole second exactly.
            struct timespec times[2] = {{*mtimeSeconds, 0}, {*mtimeSeconds, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        return file;
    }
    // A failed ASSERT in a helper ends only the helper; the calling test goes on with the failure
    // recorded.
    void folder(const QString &name) { ASSERT_TRUE(QDir(m_dir.path()).mkdir(name)); }
    // The target is stored as given and need not exist, which is how a dangling link is made.
    // Inside the fixture this name hides the system's link function, so a hard link has to be made
    // with ::link.
    void link(const QString &target, const QString &name)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()), 0);
    }
    void fifo(const QString &name) { ASSERT_EQ(::mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0); }

    // Catches only MemoryStoreError; an exception of another type passes through and fails the
    // test. When nothing is thrown the failure is recorded here, and the returned value only
    // satisfies the signature.
    static Case thrownCase(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const MemoryStoreError &error) {
            return error.kind();
        }
        ADD_FAILURE() << "nothing was thrown";
        return Case::finishing;
    }

    // Sorted, so the expectations do not depend on the order in which the folder is read. The sort
    // is by code unit: "." comes before capitals and capitals before small letters, which puts
    // "Note.MD" ahead of "Notes.txt" and "note.md" last.
    static QStringList names(const QStringList &paths)
    {
        QStringList result;
        for (const QString &p : paths)
            result.append(p.section(u'/', -1));
        result.sort();
        return result;
    }
    // Left unsorted on purpose of the checks: the order of the entries is part of what is tested.
    static QStringList titles(const QList<MemoryFiles::Entry> &entries)
    {
        QStringList result;
        for (const auto &entry : entries)
            result.append(entry.title);
        return result;
    }

    QTemporaryDir m_dir;
};

// In upper case and 36 characters long. Both matter: the same value in lower case or cut to 35
// characters is not accepted in a temporary name.
const QString kUuid = QStringLiteral("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0");

// A folder holding every kind of item the layout rules tell apart.
TEST_F(MemoryFilesTest, TheLayoutRulesSortAMixedFolder)
{
    // These two names differ only in case, so the test needs a file system that tells them apart;
    // otherwise the second write would replace the first. The times 1000 and 2000 fix their order
    // in the listing.
    write(QStringLiteral("Note.MD"), "upper", 1000);
    write(QStringLiteral("note.md"), "lower", 2000);
    write(QStringLiteral("Notes.txt"), "text");
    write(QStringLiteral(".hidden.md"), "hidden");
    write(QStringLiteral(".Draft.md.icloud"), "placeholder");
    write(QStringLiteral(".oru-write-") + kUuid, "staged");
    write(QStringLiteral(".DS_Store"), "");
    folder(QStringLiteral("Skills"));
    folder(QStringLiteral("Archive"));
    folder(QStringLiteral(".git"));

    // Ten items go in and six paths come out. The placeholder, the staged write, .DS_Store and
    // .git are left out, while .hidden.md stays in although its name starts with a dot.
    const auto walked = MemoryFiles::walk(m_dir.path(), MemoryFiles::kNoLimit);
    EXPECT_EQ(names(walked.paths),
              (QStringList{QStringLiteral(".hidden.md"), QStringLiteral("Archive"), QStringLiteral("Note.MD"),
                           QStringLiteral("Notes.txt"), QStringLiteral("Skills"), QStringLiteral("note.md")}));
    // The .icloud item is counted here instead of appearing among the paths.
    EXPECT_EQ(walked.placeholders, 1);
    EXPECT_EQ(walked.unread, 0);
    EXPECT_EQ(walked.faults, 0);

    // Of the six walked paths only two become entries. Note.MD is one of them, so the extension is
    // matched without regard to case, and the title drops it.
    const auto all = MemoryFiles::entries(m_dir.path());
    EXPECT_EQ(titles(all), (QStringList{QStringLiteral("note"), QStringLiteral("Note")})) << "newest first";
    ASSERT_EQ(all.size(), 2);
    // "lower" is five bytes, and so is "upper"; the modification time below is what shows that
    // note.md came first.
    EXPECT_EQ(all.at(0).size, 5);
    EXPECT_EQ(all.at(0).modified, QDateTime::fromSecsSinceEpoch(2000, Qt::UTC));

    const auto listed = MemoryFiles::listing(m_dir.path(), 5000);
    EXPECT_EQ(titles(listed.entries), titles(all));
    // Four of the six walked paths are not entries, but only two are counted: Notes.txt and Skills
    // drop out without adding to the number.
    EXPECT_EQ(listed.skipped, 2) << ".hidden.md and Archive";
    EXPECT_EQ(listed.unread, 0);

    // A lookup returns both notes whose titles differ only in case and does not pick one, so a
    // caller must be ready for more than one result.
    EXPECT_EQ(MemoryFiles::findByNormalizedName(QStringLiteral("NOTE"), m_dir.path()).size(), 2);
    EXPECT_EQ(MemoryFiles::leftoverNames(m_dir.path(), 5000), QStringList{QStringLiteral(".oru-write-") + kUuid});
}

TEST_F(MemoryFilesTest, AWalkTakesAtMostTheLimitAndCountsTheRest)
{
    for (int i = 0; i < 5; ++i)
        write(QStringLiteral("n%1.md").arg(i), "x");
    write(QStringLiteral(".skipped"), "hidden items are not counted as unread");
    // Five visible notes with a limit of 3 leave 5 - 3 = 2 unread. Counting .skipped would make it
    // 3. Only the sizes are checked, because which three are taken depends on the order of the
    // folder.
    const auto walked = MemoryFiles::walk(m_dir.path(), 3);
    EXPECT_EQ(walked.paths.size(), 3);
    EXPECT_EQ(walked.unread, 2);
    const auto listed = MemoryFiles::listing(m_dir.path(), 3);
    EXPECT_EQ(listed.entries.size(), 3);
    EXPECT_EQ(listed.unread, 2);
    // A limit of zero looks at nothing and is not a way to ask for no limit; kNoLimit is that.
    EXPECT_TRUE(MemoryFiles::leftoverNames(m_dir.path(), 0).isEmpty());
}

// A listing names our temporary items among the same first items a leftover
// scan looks at, hidden or not, whatever the limit.
TEST_F(MemoryFilesTest, AListingNamesTheLeftoversALeftoverScanWould)
{
    write(QStringLiteral("Note.md"), "x");
    write(QStringLiteral(".oru-write-") + kUuid, "staged");
    write(QStringLiteral(".oru-old-") + kUuid, "backup");
    write(QStringLiteral(".oru-rename-") + kUuid, "hop");
    write(QStringLiteral(".oru-other-") + kUuid, "not ours");
    write(QStringLiteral(".hidden"), "hidden");
    write(QStringLiteral("Other.md"), "y");
    // Four names start with .oru-, but .oru-other- is not one of the known prefixes, so three
    // remain.
    ASSERT_EQ(MemoryFiles::leftoverNames(m_dir.path(), 5000).size(), 3);
    // The folder holds seven items. The limits cover none of them, a scan cut off partway (1, 2
    // and 4), exactly all (7) and far more than there are.
    for (const qsizetype limit : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(4), qsizetype(7), qsizetype(5000)}) {
        SCOPED_TRACE(limit);
        // The lists are compared in order, so both calls must look at the same first items of the
        // unchanged folder. With a limit of 2, a temporary item in third place has to be absent
        // from both.
        EXPECT_EQ(MemoryFiles::listing(m_dir.path(), limit).leftovers, MemoryFiles::leftoverNames(m_dir.path(), limit));
    }
    EXPECT_EQ(MemoryFiles::listing(m_dir.path(), MemoryFiles::kNoLimit).leftovers,
              MemoryFiles::leftoverNames(m_dir.path(), 5000));
}

TEST_F(MemoryFilesTest, AMissingFolderFailsEveryWayItShould)
{
    const QString missing = path(QStringLiteral("gone"));
    // walk lets a std::system_error out, while the three calls below report the same missing
    // folder as Case::unavailable. The leftover scan does not throw at all and answers with an
    // empty list.
    EXPECT_THROW(MemoryFiles::walk(missing, 10), std::system_error);
    EXPECT_EQ(thrownCase([&] { MemoryFiles::entries(missing); }), Case::unavailable);
    EXPECT_EQ(thrownCase([&] { MemoryFiles::findByNormalizedName(QStringLiteral("a"), missing); }), Case::unavailable);
    EXPECT_EQ(thrownCase([&] { MemoryFiles::normalizedNamesWithPrefix(missing, QStringLiteral("a")); }),
              Case::unavailable);
    EXPECT_TRUE(MemoryFiles::leftoverNames(missing, 10).isEmpty());
}

TEST_F(MemoryFilesTest, ASymbolicLinkNamedLikeANoteIsNeverANote)
{
    // The target lies in a second folder and is an ordinary, readable .md file, so being a link is
    // the only reason left to refuse it.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("Secret.md"));
    {
        // The inner block ends the life of this QFile, which closes the file and flushes its bytes
        // before the link is made.
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("outside the folder");
    }
    link(target, QStringLiteral("Secret.md"));

    EXPECT_FALSE(MemoryFiles::Entry::fromPath(path(QStringLiteral("Secret.md"))).has_value());
    EXPECT_TRUE(MemoryFiles::isSymbolicLink(path(QStringLiteral("Secret.md"))));
    // The link is not an entry, but the listing still counts it, so it does not vanish without
    // trace.
    EXPECT_EQ(MemoryFiles::listing(m_dir.path(), 10).skipped, 1);
    EXPECT_TRUE(MemoryFiles::entries(m_dir.path()).isEmpty());
    EXPECT_TRUE(MemoryFiles::findByNormalizedName(QStringLiteral("secret"), m_dir.path()).isEmpty());
    // A link has its own error kind, apart from the notAFile given for pipes and folders.
    EXPECT_EQ(thrownCase([&] { MemoryFiles::readBytes(path(QStringLiteral("Secret.md"))); }), Case::symlink);
    EXPECT_EQ(thrownCase([&] { MemoryFiles::readText(path(QStringLiteral("Secret.md"))); }), Case::symlink);
}

TEST_F(MemoryFilesTest, ReadingRefusesWhatIsNotARegularFile)
{
    fifo(QStringLiteral("Pipe.md"));
    folder(QStringLiteral("Dir.md"));
    // The FIFO has no writer: a blocking open would hang here.
    EXPECT_EQ(thrownCase([&] { MemoryFiles::readBytes(path(QStringLiteral("Pipe.md"))); }), Case::notAFile);
    EXPECT_EQ(thrownCase([&] { MemoryFiles::readBytes(path(QStringLiteral("Dir.md"))); }), Case::notAFile);
    // A missing file is unreadable, not notAFile: there is no item whose kind could be wrong.
    EXPECT_EQ(thrownCase([&] { MemoryFiles::readBytes(path(QStringLiteral("Missing.md"))); }), Case::unreadable);
    EXPECT_EQ(thrownCase([&] { MemoryFiles::fileKind(path(QStringLiteral("Pipe.md"))); }), Case::notAFile);
    // fileKind refuses the pipe but accepts a folder and a missing path, so a call that returns
    // does not prove there is a file to read.
    EXPECT_NO_THROW(MemoryFiles::fileKind(path(QStringLiteral("Dir.md"))));
    EXPECT_NO_THROW(MemoryFiles::fileKind(path(QStringLiteral("Missing.md"))));

    // Shows that the kind is checked before the body is called, not only that an error comes out
    // in the end.
    bool ran = false;
    EXPECT_EQ(thrownCase([&] {
                  MemoryFiles::coordinatedRead(path(QStringLiteral("Pipe.md")), [&](const QString &) {
                      ran = true;
                      return 0;
                  });
              }),
              Case::notAFile);
    EXPECT_FALSE(ran);
    // A FIFO and a folder named like notes are not notes, and a lookup passes
    // them by instead of failing.
    EXPECT_TRUE(MemoryFiles::findByNormalizedName(QStringLiteral("pipe"), m_dir.path()).isEmpty());
    EXPECT_TRUE(MemoryFiles::findByNormalizedName(QStringLiteral("dir"), m_dir.path()).isEmpty());
}

TEST_F(MemoryFilesTest, ReadTextGivesWholeValidTextOrNothing)
{
    // The euro sign takes three bytes in UTF-8, so 12,000 of them make exactly 36,000 bytes. That
    // shows the limit counts bytes, not characters, and that the limit itself is still allowed.
    const QByteArray threeByte = QStringLiteral("\u20AC").toUtf8();
    const struct
    {
        const char *why;
        QByteArray bytes;
        bool reads;
    } cases[] = {
        {"empty file", QByteArray(), true},
        {"exactly the limit", QByteArray(36000, 'a'), true},
        {"one byte over the limit", QByteArray(36001, 'a'), false},
        {"far over the limit", QByteArray(100000, 'a'), false},
        {"12,000 three-byte characters", threeByte.repeated(12000), true},
        {"one invalid byte", QByteArray("good \xFF text"), false},
        {"a sequence cut off at the end", QByteArray("text ") + threeByte.left(2), false},
        {"an encoded surrogate half", QByteArray("\xED\xA0\x80"), false},
        {"an overlong encoding of '/'", QByteArray("\xC0\xAF"), false},
        {"a byte-order mark is kept as written", QByteArray("\xEF\xBB\xBFhello"), true},
    };
    // Each case overwrites the same Note.md, so a shorter case also relies on write emptying the
    // file first.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const QString file = write(QStringLiteral("Note.md"), c.bytes);
        if (c.reads) {
            // Encoding the text again must give back the same bytes, which would fail if a
            // byte-order mark were dropped or a bad byte replaced.
            const QString text = MemoryFiles::readText(file);
            EXPECT_EQ(text.toUtf8(), c.bytes) << "the text is exactly the file's bytes";
        } else {
            EXPECT_EQ(thrownCase([&] { MemoryFiles::readText(file); }), Case::unreadable);
        }
        // Reading stops one byte past the limit: the file of 100,000 bytes gives 36,001, enough to
        // know it is too long. No decoding happens here, so the invalid cases come back unchanged
        // as well.
        EXPECT_EQ(MemoryFiles::readBytes(file), c.bytes.left(MemoryFiles::kNoteByteLimit + 1));
        // The size is the full one, 100,000 for that same file, not the capped count.
        EXPECT_EQ(MemoryFiles::fileSize(file), c.bytes.size());
    }
}

// readText decodes well-formed bytes by a quicker way than the strict
// decoder; on every case it must give what the strict decoder gives, and
// refuse what the decoder finds an error in.
TEST_F(MemoryFilesTest, ReadTextAgreesWithTheStrictDecoderByteForByte)
{
    // This is 31 bytes long, so a byte appended to it lands in the last place of the second run of
    // sixteen.
    const QByteArray ascii("a plain stretch of ASCII words ");
    // Many cases sit on either side of a UTF-8 boundary: ED 9F BF is U+D7FF, the last valid value
    // before the surrogates, and F4 8F BF BF is U+10FFFF, one below the refused F4 90 80 80. The
    // NUL case passes its length, since the constructor would otherwise stop at the NUL. The
    // literal after \x1F is split because the "d" that follows would be read as part of the
    // escape.
    const QList<QPair<const char *, QByteArray>> cases{
        {"ASCII only", ascii},
        {"accents after a long ASCII run", ascii + "Z\xC3\xBCrich caf\xC3\xA9"},
        {"a character outside the Basic Multilingual Plane", ascii + "\xF0\x9F\x99\x82 ok"},
        {"the highest scalar", QByteArray("\xF4\x8F\xBF\xBF")},
        {"noncharacters", QByteArray("\xEF\xBF\xBE \xEF\xBF\xBF")},
        {"the last scalar before the surrogates", QByteArray("\xED\x9F\xBF")},
        {"the first scalar after the surrogates", QByteArray("\xEE\x80\x80")},
        {"a byte-order mark first", QByteArray("\xEF\xBB\xBF") + ascii},
        {"two byte-order marks first", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") + ascii},
        {"a byte-order mark inside", ascii + "\xEF\xBB\xBF" + ascii},
        {"a lone continuation byte", ascii + "\x80"},
        {"a continuation byte inside an ASCII run", QByteArray("abcdefg\x80hijklmnop")},
        {"an overlong two-byte form", QByteArray("\xC1\xBF")},
        {"an overlong three-byte form", QByteArray("\xE0\x9F\xBF")},
        {"an overlong four-byte form", QByteArray("\xF0\x8F\xBF\xBF")},
        {"an encoded low surrogate", QByteArray("\xED\xBF\xBF")},
        {"past the highest scalar", QByteArray("\xF4\x90\x80\x80")},
        {"a lead byte past F4", QByteArray("\xF5\x80\x80\x80")},
        {"a lead byte without its continuation", QByteArray("\xC3 x")},
        {"a four-byte form cut off at the end", ascii + "\xF0\x9F\x99"},
        {"a NUL byte", QByteArray("a\0b", 3)},
        // Runs of ASCII are taken sixteen bytes at a time: other bytes at
        // each place in such a run, and runs cut short by the end.
        {"an accent as the first byte of a run", QByteArray("\xC3\xA9") + ascii + ascii},
        {"an accent as the last two bytes of a run", QByteArray("abcdefghijklmn\xC3\xA9") + ascii},
        {"an accent across two runs", QByteArray("abcdefghijklmno\xC3\xA9") + ascii},
        {"accents every few bytes", QByteArray("caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9")},
        {"fifteen ASCII bytes", QByteArray("abcdefghijklmno")},
        {"seventeen ASCII bytes", QByteArray("abcdefghijklmnopq")},
        {"a continuation byte at the end of a run", QByteArray("abcdefghijklmno\x80") + ascii},
        {"a lead byte cut off at the end of a long run", ascii + ascii + "\xE2\x82"},
        {"a DEL and controls inside a run", QByteArray("abc\x7F\x01\x1F" "defghijklmnopqrstuvwxyz")},
    };
    for (const auto &[why, bytes] : cases) {
        SCOPED_TRACE(why);
        // A new decoder for each case, so an error cannot carry over to the next. Stateless makes
        // a sequence cut off at the end an error instead of keeping it for a later call, and
        // ConvertInitialBom keeps a leading byte-order mark in the text, where the decoder would
        // normally drop it.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        // decode does its work only when the result is turned into a QString, so hasError means
        // something only after this assignment.
        const QString expected = decoder.decode(bytes);
        const QString file = write(QStringLiteral("Note.md"), bytes);
        // Input that starts with a byte-order mark is checked only through isWellFormedUtf8 and
        // readText below, not by a direct call to decodeWellFormedUtf8.
        if (!bytes.startsWith("\xEF\xBB\xBF")) {
            EXPECT_EQ(MemoryFiles::decodeWellFormedUtf8(bytes),
                      decoder.hasError() ? std::nullopt : std::optional<QString>(expected));
        }
        if (decoder.hasError()) {
            EXPECT_FALSE(MemoryFiles::isWellFormedUtf8(bytes));
            EXPECT_EQ(thrownCase([&] { MemoryFiles::readText(file); }), Case::unreadable);
        } else {
            EXPECT_TRUE(MemoryFiles::isWellFormedUtf8(bytes));
            EXPECT_EQ(MemoryFiles::readText(file), expected);
        }
    }
}

TEST_F(MemoryFilesTest, ALookupIgnoresCaseAndCompositionButNotOuterSpace)
{
    // "Café" written decomposed: e followed by a combining acute accent.
    write(QStringLiteral("Cafe\u0301 Plans.md"), "decomposed");
    // Apart from the leading space this is the same name, so it would raise the counts below from
    // 1 to 2 if outer space were ignored. The .txt file does the same for the extension.
    write(QStringLiteral(" Cafe\u0301 Plans.md"), "space before the title");
    write(QStringLiteral("Caf\u00E9 Plans.txt"), "not markdown");
    write(QStringLiteral("Other.md"), "other");

    // "Cafe Plans" finds nothing: case and composition are ignored, but the accent itself still
    // counts.
    const struct
    {
        QString name;
        int found;
    } cases[] = {
        {QStringLiteral("Caf\u00E9 Plans"), 1},
        {QStringLiteral("CAF\u00C9 PLANS"), 1},
        {QStringLiteral("cafe\u0301 plans"), 1},
        {QStringLiteral("Cafe Plans"), 0},
        {QStringLiteral("other"), 1},
        {QStringLiteral("Nothing"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto found = MemoryFiles::findByNormalizedName(c.name, m_dir.path());
        ASSERT_EQ(found.size(), c.found);
        // Titles are compared by key, because the entry keeps the decomposed spelling of the file
        // name while the lookup may have used the composed one.
        for (const auto &entry : found)
            EXPECT_EQ(MemoryTitle::key(entry.title), MemoryTitle::key(c.name));
    }
    // A title with a space in front does not make an entry at all, so that file is missing from
    // every result above.
    EXPECT_FALSE(MemoryFiles::Entry::fromPath(path(QStringLiteral(" Cafe\u0301 Plans.md"))).has_value());

    // The prefix is passed as a key, not as typed text. It stops before the "e", so it matches
    // however the accent is stored.
    const auto keys = MemoryFiles::normalizedNamesWithPrefix(m_dir.path(), MemoryTitle::key(QStringLiteral("caf")));
    EXPECT_EQ(keys, QSet<QString>{MemoryTitle::key(QStringLiteral("Caf\u00E9 Plans"))});
}

TEST_F(MemoryFilesTest, TemporaryNamesNeedOurPrefixAndACanonicalUuid)
{
    // The refused names each break one rule: lower-case digits, text after the UUID, a UUID one
    // character short, no leading dot, and an unknown word in the prefix.
    const struct
    {
        QString name;
        bool temporary;
    } cases[] = {
        {QStringLiteral(".oru-write-") + kUuid, true},
        {QStringLiteral(".oru-old-") + kUuid, true},
        {QStringLiteral(".oru-rename-") + kUuid, true},
        {QStringLiteral(".oru-write-") + kUuid.toLower(), false},
        {QStringLiteral(".oru-write-") + kUuid + QStringLiteral(".md"), false},
        {QStringLiteral(".oru-write-") + kUuid.left(35), false},
        {QStringLiteral("oru-write-") + kUuid, false},
        {QStringLiteral(".oru-other-") + kUuid, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemoryFiles::isTemporaryName(c.name), c.temporary) << c.name.toStdString();
    // The extensions of a placeholder are matched without regard to case, but the leading dot is
    // required.
    EXPECT_TRUE(MemoryFiles::isPlaceholderName(QStringLiteral(".Plan.MD.iCloud")));
    EXPECT_FALSE(MemoryFiles::isPlaceholderName(QStringLiteral("Plan.md.icloud")));
}

TEST_F(MemoryFilesTest, PresenceAndIdentityNeverFollowALink)
{
    const QString note = write(QStringLiteral("A.md"), "a");
    const QString other = write(QStringLiteral("B.md"), "b");
    // A hard link: A.md and A2.md are two names for one file, so comparing paths alone would
    // wrongly call them different.
    ASSERT_EQ(::link(QFile::encodeName(note).constData(), QFile::encodeName(path(QStringLiteral("A2.md"))).constData()), 0);
    link(path(QStringLiteral("nowhere")), QStringLiteral("Dangling.md"));

    EXPECT_EQ(MemoryFiles::presence(note), Presence::present);
    // The link leads nowhere, yet its name is taken, so it counts as present.
    EXPECT_EQ(MemoryFiles::presence(path(QStringLiteral("Dangling.md"))), Presence::present);
    EXPECT_EQ(MemoryFiles::presence(path(QStringLiteral("None.md"))), Presence::absent);

    EXPECT_FALSE(MemoryFiles::isOtherFile(note, note));
    EXPECT_FALSE(MemoryFiles::isOtherFile(note, path(QStringLiteral("A2.md")))) << "one file under two names";
    EXPECT_TRUE(MemoryFiles::isOtherFile(note, other));
    // The order of the arguments matters when one item is missing: an existing file against a
    // missing one is true, and the reverse below is false.
    EXPECT_TRUE(MemoryFiles::isOtherFile(note, path(QStringLiteral("None.md"))));
    EXPECT_FALSE(MemoryFiles::isOtherFile(path(QStringLiteral("None.md")), note));
    EXPECT_FALSE(MemoryFiles::isSymbolicLink(note));
    // Zero is the answer for a missing file too, so it does not prove that an empty file is there.
    EXPECT_EQ(MemoryFiles::fileSize(path(QStringLiteral("None.md"))), 0);
}

TEST_F(MemoryFilesTest, CoordinatedBodiesRunWithTheItemAndPassTheirErrorsOn)
{
    const QString note = write(QStringLiteral("A.md"), "a");
    EXPECT_EQ(MemoryFiles::coordinatedRead(note, [](const QString &p) { return MemoryFiles::readText(p); }),
              QStringLiteral("a"));
    // The body returns its own argument, which shows that it is given the same path the caller
    // passed in and that its result is handed back.
    EXPECT_EQ(MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::merging,
                                             [](const QString &p) { return p; }),
              note);
    EXPECT_EQ(thrownCase([&] {
                  // The return type is written out because the body only throws; without it the
                  // lambda would be deduced to return void.
                  MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::deleting, [](const QString &) -> int {
                      throw MemoryStoreError(Case::changed);
                  });
              }),
              Case::changed);
    // The lock was released by the failing body: a second write gets through.
    EXPECT_EQ(MemoryFiles::coordinatedAccess(note, MemoryFiles::Writing::replacing, [](const QString &) { return 7; }), 7);
}

// Items the system will not describe: a folder whose path is so long that
// the path of any item inside exceeds the system limit, while the folder
// itself can still be opened. Answering "no such note" there would let a
// write create a second note of the same name.
TEST_F(MemoryFilesTest, ANoteThatCannotBeExaminedIsNeverAnsweredAsMissing)
{
    QString deep = m_dir.path();
    // PATH_MAX includes the closing NUL. With the Linux value of 4096 the folder path has 4092
    // characters and still fits, but "/Note.md" adds eight and makes 4100.
    const qsizetype target = PATH_MAX - 4; // "/Note.md" after it is too long
    while (deep.size() < target) {
        // One character of what is left goes to the slash. Names are held to 200 because a single
        // name has its own limit, usually 255 bytes.
        const qsizetype room = std::min<qsizetype>(200, target - deep.size() - 1);
        ASSERT_GT(room, 0);
        deep += u'/' + QString(room, u'd');
        ASSERT_EQ(::mkdir(QFile::encodeName(deep).constData(), 0700), 0);
    }
    ASSERT_EQ(deep.size(), target);
    // The folder is opened by its full path while that still fits. The note is then created
    // relative to this descriptor, since its own full path would be refused.
    const int folderFd = ::open(QFile::encodeName(deep).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folderFd, 0);
    const int fileFd = ::openat(folderFd, "Note.md", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fileFd, 0);
    ASSERT_EQ(::write(fileFd, "text", 4), 4);
    ::close(fileFd);
    const QString note = deep + QStringLiteral("/Note.md");

    EXPECT_EQ(thrownCase([&] { MemoryFiles::findByNormalizedName(QStringLiteral("NOTE"), deep); }), Case::unreadable);
    // Written out instead of using thrownCase, because the whole error is compared, including the
    // title of the note it names.
    try {
        MemoryFiles::entries(deep);
        ADD_FAILURE() << "a folder with an unexaminable note was listed";
    } catch (const MemoryStoreError &error) {
        EXPECT_EQ(error, MemoryStoreError::unreadableNote(QStringLiteral("Note")));
    }
    // Unlike entries, the listing does not fail as a whole; it counts the note it cannot examine
    // and goes on.
    EXPECT_EQ(MemoryFiles::listing(deep, 10).skipped, 1);
    // A third answer besides present and absent, so a caller must not treat everything that is not
    // present as free to use.
    EXPECT_EQ(MemoryFiles::presence(note), Presence::unknown);
    // This path is too long as well, yet the answer is a firm absent, so the two cannot be told
    // apart by looking up the full path alone.
    EXPECT_EQ(MemoryFiles::presence(deep + QStringLiteral("/Other.md")), Presence::absent);
    EXPECT_EQ(thrownCase([&] { MemoryFiles::readText(note); }), Case::unreadable);
    // Names of other notes need no examination of this one.
    EXPECT_TRUE(MemoryFiles::findByNormalizedName(QStringLiteral("Other"), deep).isEmpty());

    // The path is too long for the temporary folder's own clean-up.
    EXPECT_EQ(::unlinkat(folderFd, "Note.md", 0), 0);
    ::close(folderFd);
    // Takes the first folder name below the temporary folder and removes the chain from there. It
    // comes after the note is unlinked, because what remains is only folders whose full paths fit
    // the limit.
    EXPECT_TRUE(QDir(m_dir.path() + u'/' + deep.mid(m_dir.path().size() + 1).section(u'/', 0, 0)).removeRecursively());
}

} // namespace

}  // namespace MemoryFilesTests
