// The recovery pass after a crash: every leftover of an interrupted file step
// ends as the note, as a side note, or is dropped only when its text is
// redundant; whatever cannot be settled stays in the journal. Then the
// store's replay around it and its question whether a note is being put back.
#include "oru/Memory/Store/MemoryRecovery.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace MemoryRecoveryTests {

namespace {

using Entry = MemoryJournal::Entry;
using Kind = MemoryJournal::Entry::Kind;
using Files = std::map<QString, QString>;

const QString kOld = QStringLiteral("- eggs\n- milk\n");
const QString kNew = QStringLiteral("- eggs\n- milk\n- bread\n");
const QString kOther = QStringLiteral("written by another program\n");
const QString kPartial = QStringLiteral("- eggs\n- mi");

QString hashOf(const QString &text)
{
    return MemoryFiles::contentHash(text);
}

QString leftoverName(const char *prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::string described(const Files &files)
{
    std::string out;
    for (const auto &[name, text] : files)
        out += "\n  " + name.toStdString() + " = " + text.toStdString();
    return out;
}

class MemoryRecoveryTest : public ::testing::Test
{
protected:
    MemoryRecoveryTest() : m_location(m_root.path(), &m_defaults, MemoryLocation::Bookmarks{}) {}

    QString folder() const { return m_root.path(); }
    QString path(const QString &name) const { return folder() + QLatin1Char('/') + name; }

    void write(const QString &name, const QString &text)
    {
        QFile out(path(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << name.toStdString();
        ASSERT_EQ(out.write(text.toUtf8()), text.toUtf8().size());
    }

    // Every item of the folder, hidden ones included, with its text.
    Files files() const
    {
        Files out;
        const QDir dir(folder());
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            struct stat info {};
            if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
                out[name] = QStringLiteral("<not a file>");
                continue;
            }
            QFile in(dir.filePath(name));
            out[name] = in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QStringLiteral("<unreadable>");
        }
        return out;
    }

    Entry entry(Kind kind, const QString &name, const std::optional<QString> &source = QStringLiteral("Plans.md"))
    {
        Entry made;
        made.id = QUuid::createUuid();
        made.kind = kind;
        made.name = name;
        made.source = source;
        made.folder = QString::fromLatin1(MemoryLocation::kAppIdentity);
        return made;
    }

    void journal(const QList<Entry> &entries) { ASSERT_TRUE(MemoryJournal::save(entries, &m_defaults)); }
    QList<Entry> journaled() const { return MemoryJournal::load(&m_defaults); }

    // Plans.md holds the old text; a journaled, verified staged file the new.
    Entry verifiedRewriteOverOldNote()
    {
        write(QStringLiteral("Plans.md"), kOld);
        Entry made = entry(Kind::Staging, leftoverName(".oru-write-"));
        write(made.name, kNew);
        made.stagedHash = hashOf(kNew);
        made.originalHash = hashOf(kOld);
        made.intended = hashOf(kNew);
        journal({made});
        return made;
    }

    bool run(MemoryStore::RecoveryPass &pass) { return pass.run(folder()); }
    bool run()
    {
        MemoryStore::RecoveryPass pass(m_location);
        return run(pass);
    }

    QTemporaryDir m_root;
    MemoryUserDefaults m_defaults;
    MemoryLocation m_location;
};

// ---- one leftover, every state the note can be found in

struct LeftoverCase
{
    const char *name;
    Kind kind;
    const char *prefix;
    QString leftover;                  // text of the leftover file
    std::optional<QString> note;       // text of Plans.md, none when gone
    std::optional<QString> stagedHash;
    std::optional<QString> originalHash;
    std::optional<QString> intended;
    std::optional<bool> keep;
    std::optional<bool> answer;
    Files after;                       // the folder once settled
};

class MemoryRecoveryLeftovers : public MemoryRecoveryTest, public ::testing::WithParamInterface<LeftoverCase>
{
};

const QString kNote = QStringLiteral("Plans.md");
const QString kSide = QStringLiteral("Plans (recovered).md");

// A staged write of a rewrite, verified before the crash.
LeftoverCase verifiedRewrite(const char *name, std::optional<QString> note, bool answer, Files after)
{
    return {name, Kind::Staging, ".oru-write-", kNew, std::move(note), hashOf(kNew), hashOf(kOld),
            hashOf(kNew), std::nullopt, answer, std::move(after)};
}
// A staged write of a new note, verified before the crash.
LeftoverCase verifiedCreate(const char *name, std::optional<QString> note, bool answer, Files after)
{
    return {name, Kind::Staging, ".oru-write-", kNew, std::move(note), hashOf(kNew), std::nullopt,
            hashOf(kNew), std::nullopt, answer, std::move(after)};
}
// A staged write that crashed before it was verified.
LeftoverCase unverified(const char *name, QString staged, std::optional<QString> note, bool answer, Files after)
{
    return {name, Kind::Staging, ".oru-write-", std::move(staged), std::move(note), std::nullopt,
            std::nullopt, hashOf(kNew), std::nullopt, answer, std::move(after)};
}
// The backup of the old text kept while the new text replaces it.
LeftoverCase backup(const char *name, std::optional<QString> note, Files after)
{
    return {name, Kind::Staging, ".oru-old-", kOld, std::move(note), hashOf(kOld), hashOf(kNew),
            std::nullopt, true, std::nullopt, std::move(after)};
}
// A copy putting an old text back, verified or not.
LeftoverCase putBack(const char *name, bool verified, std::optional<QString> note, Files after)
{
    return {name, Kind::Staging, ".oru-write-", kOld, std::move(note),
            verified ? std::optional(hashOf(kOld)) : std::nullopt, std::nullopt, std::nullopt, true,
            std::nullopt, std::move(after)};
}
// A note renamed away from Plans.md, caught on its hop name.
LeftoverCase hop(const char *name, std::optional<QString> note, Files after)
{
    return {name, Kind::RenameHop, ".oru-rename-", kNew, std::move(note), std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::move(after)};
}

const LeftoverCase kLeftovers[] = {
    verifiedRewrite("RewriteNoteOld_Completed", kOld, false, {{kNote, kNew}}),
    verifiedRewrite("RewriteNoteOld_AnswerDropped", kOld, true, {{kNote, kOld}}),
    verifiedRewrite("RewriteNoteNew_Removed", kNew, false, {{kNote, kNew}}),
    verifiedRewrite("RewriteNoteGone_TakesName", std::nullopt, false, {{kNote, kNew}}),
    verifiedRewrite("RewriteNoteOther_SideCopy", kOther, false, {{kNote, kOther}, {kSide, kNew}}),
    verifiedRewrite("RewriteNoteOther_AnswerDropped", kOther, true, {{kNote, kOther}}),
    {"RewriteSwappedNotCleanedUp_Removed", Kind::Staging, ".oru-write-", kOld, kNew, hashOf(kNew), hashOf(kOld),
     hashOf(kNew), std::nullopt, std::nullopt, {{kNote, kNew}}},
    {"BackupHoldingTheNewText_SideCopy", Kind::Staging, ".oru-old-", kNew, kOld, hashOf(kOld), hashOf(kNew),
     std::nullopt, true, std::nullopt, {{kNote, kOld}, {kSide, kNew}}},
    verifiedCreate("CreateNoteGone_TakesName", std::nullopt, false, {{kNote, kNew}}),
    verifiedCreate("CreateNoteOther_SideCopy", kOther, false, {{kNote, kOther}, {kSide, kNew}}),
    verifiedCreate("CreateNoteOther_AnswerDropped", kOther, true, {{kNote, kOther}}),
    {"VerifiedButAltered_SideCopy", Kind::Staging, ".oru-write-", kPartial, kOld, hashOf(kNew), hashOf(kOld),
     hashOf(kNew), std::nullopt, std::nullopt, {{kNote, kOld}, {kSide, kPartial}}},
    {"VerifiedButAlteredNoteGone_SideCopy", Kind::Staging, ".oru-write-", kPartial, std::nullopt, hashOf(kNew),
     hashOf(kOld), hashOf(kNew), std::nullopt, std::nullopt, {{kSide, kPartial}}},
    unverified("UnverifiedNoteHoldsIt_Removed", kNew, kNew, false, {{kNote, kNew}}),
    unverified("UnverifiedAnswer_Removed", kNew, kOld, true, {{kNote, kOld}}),
    unverified("UnverifiedNoteOld_SideCopy", kNew, kOld, false, {{kNote, kOld}, {kSide, kNew}}),
    unverified("UnverifiedPartial_SideCopy", kPartial, kOld, true, {{kNote, kOld}, {kSide, kPartial}}),
    unverified("UnverifiedNoteGone_SideCopy", kNew, std::nullopt, false, {{kSide, kNew}}),
    backup("BackupNoteOld_Removed", kOld, {{kNote, kOld}}),
    backup("BackupNoteNew_Removed", kNew, {{kNote, kNew}}),
    backup("BackupNoteGone_TakesName", std::nullopt, {{kNote, kOld}}),
    backup("BackupNoteOther_SideCopy", kOther, {{kNote, kOther}, {kSide, kOld}}),
    putBack("PutBackUnverified_SideCopy", false, std::nullopt, {{kSide, kOld}}),
    putBack("PutBackVerifiedNameFree_TakesName", true, std::nullopt, {{kNote, kOld}}),
    putBack("PutBackVerifiedNoteHoldsIt_Removed", true, kOld, {{kNote, kOld}}),
    putBack("PutBackVerifiedNoteOther_SideCopy", true, kOther, {{kNote, kOther}, {kSide, kOld}}),
    hop("HopNameFree_BackUnderOldName", std::nullopt, {{kNote, kNew}}),
    hop("HopNameTaken_SideCopy", kOther, {{kNote, kOther}, {kSide, kNew}}),
};

TEST_P(MemoryRecoveryLeftovers, EndsAsTheNoteASideNoteOrRedundant)
{
    const LeftoverCase &c = GetParam();
    const QString name = leftoverName(c.prefix);
    write(name, c.leftover);
    if (c.note)
        write(kNote, *c.note);
    Entry made = entry(c.kind, name);
    made.stagedHash = c.stagedHash;
    made.originalHash = c.originalHash;
    made.intended = c.intended;
    made.keep = c.keep;
    made.answer = c.answer;
    journal({made});

    EXPECT_TRUE(run());
    EXPECT_EQ(files(), c.after) << described(files());
    EXPECT_TRUE(journaled().isEmpty());

    // Nothing that was not redundant went away: the leftover's text is still
    // somewhere unless the note holds it, the note holds the other text the
    // entry allows, or the write was an answer's that recovery drops. A swap
    // that already put the staged text in place leaves the replaced text
    // behind exactly like a finished backup does.
    const bool replaced = !c.keep && c.note && hashOf(*c.note) == c.stagedHash && hashOf(c.leftover) == c.originalHash;
    const bool redundant = c.answer.value_or(false) || replaced
        || (c.note && (*c.note == c.leftover || hashOf(*c.note) == c.originalHash));
    if (!redundant) {
        bool kept = false;
        for (const auto &[file, text] : c.after)
            kept = kept || text == c.leftover;
        EXPECT_TRUE(kept);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCrashPoint, MemoryRecoveryLeftovers, ::testing::ValuesIn(kLeftovers),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- side names

struct SideNameCase
{
    const char *name;
    QString title;
    QStringList present;   // titles of notes already in the folder
    QString expected;      // title the leftover ends under
};

class MemoryRecoverySideNames : public MemoryRecoveryTest, public ::testing::WithParamInterface<SideNameCase>
{
};

const QString k80 = QString(40, QLatin1Char('a')) + QLatin1Char(' ') + QString(39, QLatin1Char('b'));

const SideNameCase kSideNames[] = {
    {"Free", "Plans", {}, "Plans"},
    {"Taken", "Plans", {"Plans"}, "Plans (recovered)"},
    {"SideTakenToo", "Plans", {"Plans", "Plans (recovered)"}, "Plans (recovered) 2"},
    {"TakenUnderOtherCase", "Plans", {"PLANS", "plans (Recovered)"}, "Plans (recovered) 2"},
    {"LongTitleCut", k80, {k80}, k80.left(68).trimmed() + " (recovered)"},
};

TEST_P(MemoryRecoverySideNames, AHopFileGetsTheFirstFreeName)
{
    const SideNameCase &c = GetParam();
    Files expected;
    for (const QString &title : c.present) {
        write(title + ".md", title);
        expected[title + ".md"] = title;
    }
    const QString name = leftoverName(".oru-rename-");
    write(name, kNew);
    journal({entry(Kind::RenameHop, name, c.title + ".md")});

    EXPECT_TRUE(run());
    expected[c.expected + ".md"] = kNew;
    EXPECT_EQ(files(), expected) << described(files());
    EXPECT_TRUE(journaled().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Titles, MemoryRecoverySideNames, ::testing::ValuesIn(kSideNames),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MemoryRecoveryTest, TheLongTitleCutKeepsSixtyEightUnits)
{
    ASSERT_EQ(k80.size(), 80);
    write(k80 + ".md", kOld);
    const QString name = leftoverName(".oru-rename-");
    write(name, kNew);
    journal({entry(Kind::RenameHop, name, k80 + ".md")});
    EXPECT_TRUE(run());
    const QString side = QString(40, QLatin1Char('a')) + QLatin1Char(' ') + QString(27, QLatin1Char('b'));
    EXPECT_EQ(files()[side + " (recovered).md"], kNew) << described(files());
}

// ---- entries that stay, are skipped or are dropped

TEST_F(MemoryRecoveryTest, OnlyEntriesOfTheCurrentFolderAreSettled)
{
    m_defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), QByteArray("bookmark"));
    m_defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), QStringLiteral("F00D-linked"));

    const QString appName = leftoverName(".oru-rename-");
    const QString linkedName = leftoverName(".oru-rename-");
    write(appName, kOld);
    write(linkedName, kNew);
    const Entry ofApp = entry(Kind::RenameHop, appName, QStringLiteral("Old.md"));
    Entry ofLinked = entry(Kind::RenameHop, linkedName, QStringLiteral("New.md"));
    ofLinked.folder = QStringLiteral("F00D-linked");
    journal({ofApp, ofLinked});

    EXPECT_TRUE(run());
    EXPECT_EQ(files(), (Files{{appName, kOld}, {QStringLiteral("New.md"), kNew}})) << described(files());
    EXPECT_EQ(journaled(), QList<Entry>{ofApp});
}

TEST_F(MemoryRecoveryTest, AnEntryWhoseFileVanishedIsDroppedAlone)
{
    write(kNote, kOld);
    Entry gone = entry(Kind::Staging, leftoverName(".oru-write-"));
    gone.intended = hashOf(kNew);
    journal({gone});
    EXPECT_TRUE(run());
    EXPECT_EQ(files(), (Files{{kNote, kOld}}));
    EXPECT_TRUE(journaled().isEmpty());
}

TEST_F(MemoryRecoveryTest, AnEmptyJournalChangesNothing)
{
    write(kNote, kOld);
    EXPECT_FALSE(run());
    EXPECT_EQ(files(), (Files{{kNote, kOld}}));
}

struct StayCase
{
    const char *name;
    std::optional<QString> source;
    bool pipe;   // the leftover is a FIFO rather than a file
    std::optional<QString> stagedHash;
};

class MemoryRecoveryStays : public MemoryRecoveryTest, public ::testing::WithParamInterface<StayCase>
{
};

const StayCase kStays[] = {
    {"HopWithoutSource", std::nullopt, false, std::nullopt},
    {"HopOfNoNote", QStringLiteral("Plans.txt"), false, std::nullopt},
    {"HopOfPaddedTitle", QStringLiteral(" Plans.md"), false, std::nullopt},
    {"VerifiedStagedPipe", QStringLiteral("Plans.md"), true, hashOf(kNew)},
};

TEST_P(MemoryRecoveryStays, ALeftoverThatCannotBeReasonedAboutStays)
{
    const StayCase &c = GetParam();
    const bool isHop = !c.stagedHash;
    const QString name = leftoverName(isHop ? ".oru-rename-" : ".oru-write-");
    if (c.pipe)
        ASSERT_EQ(::mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0);
    else
        write(name, kNew);
    Entry made = entry(isHop ? Kind::RenameHop : Kind::Staging, name, c.source);
    made.stagedHash = c.stagedHash;
    made.intended = c.stagedHash;
    journal({made});

    EXPECT_FALSE(run());
    EXPECT_EQ(journaled(), QList<Entry>{made});
    EXPECT_TRUE(QFileInfo::exists(path(name)));
    EXPECT_EQ(files().size(), 1u) << described(files());
}

INSTANTIATE_TEST_SUITE_P(Entries, MemoryRecoveryStays, ::testing::ValuesIn(kStays),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MemoryRecoveryTest, AnEntryNamingNoLeftoverOfOursTouchesNoFile)
{
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("keep.md"));
    {
        QFile out(victim);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("mine");
    }
    write(kNote, kOld);
    Entry escaping = entry(Kind::Staging, QStringLiteral("../") + QFileInfo(outside.path()).fileName() + "/keep.md");
    Entry visible = entry(Kind::Staging, kNote, std::nullopt);
    journal({escaping, visible});

    run();
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_EQ(files(), (Files{{kNote, kOld}}));
    EXPECT_TRUE(journaled().isEmpty());
}

// ---- failing moves

TEST_F(MemoryRecoveryTest, TwentyFailedMovesKeepTheEntryAndTheFile)
{
    write(kNote, kOther);
    const QString name = leftoverName(".oru-rename-");
    write(name, kNew);
    const Entry made = entry(Kind::RenameHop, name);
    journal({made});

    MemoryStore::RecoveryPass pass(m_location);
    QStringList tried;
    pass.move = [&tried](const QString &, const QString &to) {
        tried << QFileInfo(to).fileName();
        return FileOps::Result::failure(EBUSY, QStringLiteral("busy"));
    };
    EXPECT_FALSE(run(pass));
    EXPECT_FALSE(pass.ended);
    EXPECT_EQ(tried.size(), MemoryStore::RecoveryPass::kSideAttempts);
    EXPECT_EQ(QSet<QString>(tried.begin(), tried.end()).size(), tried.size()) << "a name was tried twice";
    EXPECT_EQ(tried.value(1), QStringLiteral("Plans (recovered) 2.md"));
    EXPECT_EQ(journaled(), QList<Entry>{made});
    EXPECT_EQ(files(), (Files{{kNote, kOther}, {name, kNew}}));
}

// A move that fails while its file disappears means the folder is in a state
// the pass cannot reason about: it stops, and later entries wait too.
TEST_F(MemoryRecoveryTest, AFileThatVanishesDuringAFailedMoveEndsThePass)
{
    const QString first = leftoverName(".oru-rename-");
    const QString second = leftoverName(".oru-rename-");
    write(first, kNew);
    write(second, kOld);
    const Entry one = entry(Kind::RenameHop, first, QStringLiteral("One.md"));
    const Entry two = entry(Kind::RenameHop, second, QStringLiteral("Two.md"));
    journal({one, two});

    MemoryStore::RecoveryPass pass(m_location);
    QString elsewhere;
    pass.move = [&](const QString &from, const QString &) {
        elsewhere = from + QStringLiteral(".moved-by-someone");
        EXPECT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(elsewhere).constData()), 0);
        return FileOps::Result::failure(EIO, QStringLiteral("i/o"));
    };
    EXPECT_FALSE(run(pass));
    EXPECT_TRUE(pass.ended);
    EXPECT_EQ(journaled(), (QList<Entry>{one, two}));
    EXPECT_TRUE(QFileInfo::exists(path(second)));
}

struct SwapFailureCase
{
    const char *name;
    bool stagedVanishes;
    bool expectEnded;
};

class MemoryRecoverySwapFailures : public MemoryRecoveryTest, public ::testing::WithParamInterface<SwapFailureCase>
{
};

const SwapFailureCase kSwapFailures[] = {
    {"StagedStays", false, false},
    {"StagedVanishes", true, true},
};

// A file system that cannot swap names still gets the rewrite finished.
TEST_F(MemoryRecoveryTest, WithoutSwapsTheRewriteIsFinishedByOneRename)
{
    verifiedRewriteOverOldNote();
    MemoryStore::RecoveryPass pass(m_location);
    pass.swap = [](const QString &, const QString &) {
        return FileOps::Result::failure(EINVAL, QStringLiteral("no swaps here"));
    };
    EXPECT_TRUE(run(pass));
    EXPECT_EQ(files(), (Files{{kNote, kNew}})) << described(files());
    EXPECT_TRUE(journaled().isEmpty());
}

TEST_P(MemoryRecoverySwapFailures, AFailedRollForwardLeavesTheNoteAlone)
{
    const SwapFailureCase &c = GetParam();
    const Entry made = verifiedRewriteOverOldNote();

    MemoryStore::RecoveryPass pass(m_location);
    pass.swap = [&](const QString &a, const QString &) {
        if (c.stagedVanishes) {
            EXPECT_EQ(::rename(QFile::encodeName(a).constData(), QFile::encodeName(a + ".away").constData()), 0);
        }
        return FileOps::Result::failure(EXDEV, QStringLiteral("cannot swap"));
    };
    EXPECT_FALSE(run(pass));
    EXPECT_EQ(pass.ended, c.expectEnded);
    EXPECT_EQ(journaled(), QList<Entry>{made});
    EXPECT_EQ(files()[kNote], kOld);
}

// Whatever lands under the staged name between the swap and the clean-up
// was written by someone else: it is not the replaced text and must stay.
TEST_F(MemoryRecoveryTest, TheCleanUpAfterARollForwardDeletesOnlyTheReplacedText)
{
    const QString name = verifiedRewriteOverOldNote().name;

    MemoryStore::RecoveryPass pass(m_location);
    pass.swap = [this, name](const QString &a, const QString &b) {
        const FileOps::Result swapped = FileOps::exchange(a, b);
        write(name, kOther);
        return swapped;
    };
    EXPECT_TRUE(run(pass));
    EXPECT_EQ(files(), (Files{{kNote, kNew}, {name, kOther}})) << described(files());
    EXPECT_TRUE(journaled().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Swaps, MemoryRecoverySwapFailures, ::testing::ValuesIn(kSwapFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- several entries in one pass

TEST_F(MemoryRecoveryTest, SettledEntriesLeaveTheJournalOthersStayInOrder)
{
    const QString hopName = leftoverName(".oru-rename-");
    write(hopName, kNew);
    const Entry settles = entry(Kind::RenameHop, hopName, QStringLiteral("Trip.md"));
    const QString stuckName = leftoverName(".oru-rename-");
    write(stuckName, kOld);
    const Entry stays = entry(Kind::RenameHop, stuckName, std::nullopt);
    Entry foreign = entry(Kind::RenameHop, leftoverName(".oru-rename-"), QStringLiteral("Far.md"));
    foreign.folder = QStringLiteral("F00D-elsewhere");
    const Entry vanished = entry(Kind::Staging, leftoverName(".oru-write-"));
    journal({stays, settles, foreign, vanished});

    EXPECT_TRUE(run());
    EXPECT_EQ(journaled(), (QList<Entry>{stays, foreign}));
    EXPECT_EQ(files(), (Files{{QStringLiteral("Trip.md"), kNew}, {stuckName, kOld}})) << described(files());
}

// A staged file without the hash of what it was meant to hold cannot be shown
// redundant: its text is kept as a side note rather than deleted.
TEST_F(MemoryRecoveryTest, AnUnverifiedStagedFileWithoutIntentIsKept)
{
    write(kNote, kOld);
    const QString name = leftoverName(".oru-write-");
    write(name, kNew);
    journal({entry(Kind::Staging, name)});
    EXPECT_TRUE(run());
    EXPECT_EQ(files(), (Files{{kNote, kOld}, {kSide, kNew}})) << described(files());
}

// ---- the store's replay and its question about notes being put back

class MemoryRecoveryReplay : public ::testing::Test
{
protected:
    MemoryRecoveryReplay() : m_store(MemoryLocation(appRoot(), &m_defaults)) {}

    QString appRoot() const { return m_root.path() + QStringLiteral("/Memory"); }
    QString hopIn(const QString &folder, const QString &source, const QString &identity)
    {
        const QString name = leftoverName(".oru-rename-");
        QFile out(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kNew.toUtf8());
        Entry made;
        made.id = QUuid::createUuid();
        made.kind = Kind::RenameHop;
        made.name = name;
        made.source = source;
        made.folder = identity;
        QList<Entry> entries = MemoryJournal::load(&m_defaults);
        entries << made;
        EXPECT_TRUE(MemoryJournal::save(entries, &m_defaults));
        return name;
    }
    void link(const QString &folder, const QString &identity)
    {
        m_defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), m_store.location().bookmarks.make(folder));
        m_defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), identity);
    }

    QTemporaryDir m_root;
    MemoryUserDefaults m_defaults;
    MemoryStore m_store;
};

// An empty journal is the usual case: the replay does not even open the
// notes folder (so the app's folder is not made) nor raise the revision.
TEST_F(MemoryRecoveryReplay, AnEmptyJournalReturnsAtOnce)
{
    for (const std::optional<QByteArray> &stored : {std::optional<QByteArray>(), std::optional(QByteArray("[]"))}) {
        if (stored) {
            m_defaults.set(QString::fromLatin1(MemoryJournal::kDefaultsKey), *stored);
        }
        m_store.replayJournal();
        EXPECT_FALSE(QFileInfo::exists(appRoot()));
        EXPECT_EQ(m_store.revision(), 0);
    }
}

struct ReplayCase
{
    const char *name;
    bool linkedFolderExists;   // only with a linked folder
    bool linked;
    bool settles;
};

class MemoryRecoveryReplays : public MemoryRecoveryReplay, public ::testing::WithParamInterface<ReplayCase>
{
};

const ReplayCase kReplays[] = {
    {"AppFolder", false, false, true},
    {"LinkedFolder", true, true, true},
    {"LinkedFolderGone", false, true, false},
};

TEST_P(MemoryRecoveryReplays, SettlesInTheCurrentFolderAndRaisesTheRevisionOnce)
{
    const ReplayCase &c = GetParam();
    const QString linked = m_root.path() + QStringLiteral("/Linked");
    const QString folder = c.linked ? linked : appRoot();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString identity = c.linked ? QStringLiteral("F00D-linked") : QString::fromLatin1(MemoryLocation::kAppIdentity);
    if (c.linked)
        link(linked, identity);
    const QString hop = hopIn(folder, QStringLiteral("Plans.md"), identity);
    if (!c.linkedFolderExists && c.linked) {
        ASSERT_TRUE(QDir(linked).removeRecursively());
    }
    const QList<Entry> before = MemoryJournal::load(&m_defaults);

    m_store.replayJournal();

    EXPECT_EQ(m_store.revision(), c.settles ? 1 : 0);
    EXPECT_EQ(MemoryJournal::load(&m_defaults), c.settles ? QList<Entry>{} : before);
    if (c.settles) {
        QFile note(folder + QStringLiteral("/Plans.md"));
        ASSERT_TRUE(note.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(note.readAll()), kNew);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, MemoryRecoveryReplays, ::testing::ValuesIn(kReplays),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MemoryRecoveryReplay, NothingSettledLeavesTheRevisionAlone)
{
    ASSERT_TRUE(QDir().mkpath(appRoot()));
    hopIn(appRoot(), QStringLiteral("Plans.txt"), QString::fromLatin1(MemoryLocation::kAppIdentity));
    m_store.replayJournal();
    EXPECT_EQ(m_store.revision(), 0);
    EXPECT_EQ(MemoryJournal::load(&m_defaults).size(), 1);
}

struct BeingRecoveredCase
{
    const char *name;
    std::optional<QString> source;
    bool ofCurrentFolder;
    QString title;
    bool expected;
};

class MemoryRecoveryBeingRecovered : public MemoryRecoveryReplay,
                                     public ::testing::WithParamInterface<BeingRecoveredCase>
{
};

const BeingRecoveredCase kBeingRecovered[] = {
    {"SameTitleOtherCase", QStringLiteral("Groceries.md"), true, QStringLiteral("groceries"), true},
    {"ExtensionInCapitals", QStringLiteral("Groceries.MD"), true, QStringLiteral("Groceries"), true},
    {"OtherComposition", QString::fromUtf8("Cafe\xCC\x81.md"), true, QString::fromUtf8("caf\xC3\xA9"), true},
    {"NotANoteFile", QStringLiteral("Groceries.txt"), true, QStringLiteral("groceries"), false},
    {"OtherFolder", QStringLiteral("Groceries.md"), false, QStringLiteral("groceries"), false},
    {"OtherNote", QStringLiteral("Plans.md"), true, QStringLiteral("groceries"), false},
    {"NoSource", std::nullopt, true, QStringLiteral("groceries"), false},
};

TEST_P(MemoryRecoveryBeingRecovered, AnswersForNotesOfTheCurrentFolderByTitleKey)
{
    const BeingRecoveredCase &c = GetParam();
    Entry made;
    made.id = QUuid::createUuid();
    made.kind = Kind::Staging;
    made.name = leftoverName(".oru-write-");
    made.source = c.source;
    made.folder = c.ofCurrentFolder ? QString::fromLatin1(MemoryLocation::kAppIdentity) : QStringLiteral("F00D-linked");
    ASSERT_TRUE(MemoryJournal::save({made}, &m_defaults));
    EXPECT_EQ(m_store.isBeingRecovered(c.title), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, MemoryRecoveryBeingRecovered, ::testing::ValuesIn(kBeingRecovered),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

}  // namespace MemoryRecoveryTests
