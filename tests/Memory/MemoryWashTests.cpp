// The wash of Memory: after it nothing of Memory is left but a higher wash
// generation, a linked folder keeps the person's notes, work begun before it
// is refused, and the result tells when something could not be removed.
#include "oru/Memory/Store/MemoryStore.h"
#include "support/ImmutableFiles.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/MemoryTestSupport.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace MemoryWashTests {

namespace {

using MemoryTest::pathBookmarks;

using Case = MemoryStoreError::Case;

// The identity that journal entries and retained confirmations carry here when they belong to the
// app's own notes folder.
const QString kApp = QString::fromLatin1(MemoryLocation::kAppIdentity);

class SecretsVault : public MemorySkills
{
public:
    void removeAllSecrets() override
    {
        ++removals;
        if (fails)
            throw std::runtime_error("the vault refused");
    }
    int removals = 0;
    bool fails = false;
};

using OruTest::setImmutable;

// Makes `path` impossible to remove, for the superuser as for anyone else.
bool pin(const QString &path, bool on)
{
    return OruTest::pinAgainstRemoval(path, on);
}

// Works in one temporary directory that holds the app's notes folder, a folder to link and a
// folder outside of Memory. The settings live in `defaults`, and a further MemoryStore built from
// `location` uses the same notes folder and settings as `store`. Tests rely on this to wash with a
// second store what the first one filled.
class MemoryWashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        ASSERT_TRUE(QDir().mkpath(linkedRoot()));
        store.setSkills(vault);
    }
    void TearDown() override
    {
        // Runs before the temporary directory is deleted with the fixture. A file still pinned
        // then could not be removed, and this also covers a test that stopped early at a failed
        // assertion.
        for (const QString &path : std::as_const(immutable))
            pin(path, false);
    }

    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    QString linkedRoot() const { return root.path() + QStringLiteral("/Linked"); }
    QString outside() const { return root.path() + QStringLiteral("/Outside"); }

    // Creates the parent folders as needed and replaces an existing file. A failed assertion in
    // here ends only this helper; the calling test goes on with the failure recorded.
    void put(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // A file that cannot be opened yields a marker text, so it is not mistaken for an empty file.
    static QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return file.readAll();
    }
    static QStringList itemsOf(const QString &folder)
    {
        return MemoryTest::itemsIn(folder);
    }

    // Writes the three link settings directly instead of going through the store. The bookmark is
    // simply the folder's path in UTF-8, and `identity` is what journal entries for this folder
    // must carry to be recognised as its own.
    void link(const QString &folder, const QString &identity)
    {
        defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), folder.toUtf8());
        defaults.set(QString::fromLatin1(MemoryLocation::kFolderNameKey), QFileInfo(folder).fileName());
        defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), identity);
    }

    // A creation journaled for `identity` whose staged file is still in
    // `folder`: the write stopped before the file got its name.
    MemoryJournal::Entry stagedCreation(const QString &folder, const QString &identity, const QString &title,
                                        const QString &text)
    {
        MemoryJournal::Entry entry;
        entry.id = QUuid::createUuid();
        // The staged name starts with a dot, which hides the file, and ends in the entry's own id,
        // so each entry has its own file.
        entry.name = QStringLiteral(".oru-write-") + entry.id.toString(QUuid::WithoutBraces).toUpper();
        entry.source = title + QStringLiteral(".md");
        entry.folder = identity;
        // The hash is taken from the same text that goes into the staged file, so file and entry
        // agree. The entry is only returned: the caller must save it to the journal.
        entry.intended = MemoryFiles::contentHash(text);
        put(folder + u'/' + entry.name, text.toUtf8());
        return entry;
    }

    // Every Memory key the wash must leave absent.
    QStringList memoryKeysLeft() const
    {
        // Collects the names of the keys still present, so a failed comparison with an empty list
        // shows which ones survived. The wash generation is not among them, because it has to
        // outlive the wash.
        QStringList left;
        for (const char *key : {MemoryJournal::kDefaultsKey, "oru-memory-link-cleanup-pending",
                                MemoryStore::kSkillsOfferedKey, MemoryLocation::kBookmarkKey,
                                MemoryLocation::kFolderNameKey, MemoryLocation::kFolderIdKey,
                                MemoryLocation::kIdentitiesKey, MemoryLocation::kRetainedConfirmationsKey}) {
            if (defaults.contains(QString::fromLatin1(key)))
                left.append(QString::fromLatin1(key));
        }
        return left;
    }

    // Leaves something in each place the wash has to clear: a note, a hidden staged file, a nested
    // skill, the journal, the other Memory settings and an exported copy of a note. Without this a
    // wash that skipped one of them could still pass.
    void fillEverything()
    {
        put(appRoot() + QStringLiteral("/Plan.md"), "milk");
        put(appRoot() + QStringLiteral("/.oru-write-LEFTOVER"), "staged");
        put(appRoot() + QStringLiteral("/Skills/greet/skill.md"), "hello");
        // The entry is journaled for the app's own folder, so both the journal and the staged file
        // it names are there to be cleared.
        ASSERT_TRUE(MemoryJournal::save({stagedCreation(appRoot(), kApp, QStringLiteral("New"), QStringLiteral("n"))},
                                        &defaults));
        defaults.set(QStringLiteral("oru-memory-link-cleanup-pending"), QByteArray(R"({"originals":{},"strays":[]})"));
        defaults.set(QString::fromLatin1(MemoryStore::kSkillsOfferedKey), true);
        DefaultsDictionary identities;
        identities.insert(QStringLiteral("f1"), DefaultsValue(QStringLiteral("id-1")));
        defaults.set(QString::fromLatin1(MemoryLocation::kIdentitiesKey), identities);
        DefaultsDictionary confirmations;
        confirmations.insert(QStringLiteral("m#plan"), DefaultsValue(kApp));
        defaults.set(QString::fromLatin1(MemoryLocation::kRetainedConfirmationsKey), confirmations);
        // Sharing writes a copy outside the notes folder. Removing that folder alone would leave
        // this copy behind.
        const QString shared = store.shareNote({QStringLiteral("Plan"), QStringLiteral("milk"), {}, false, {}});
        ASSERT_TRUE(QFileInfo::exists(shared));
    }

    // Hidden entries, plain files and links count too, so anything left under the export prefix is
    // noticed.
    QStringList exportFolders() const
    {
        return QDir(AppPaths::privateTemp())
            .entryList({QStringLiteral("oru-memory-export-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    qint64 settledRevision()
    {
        return MemoryTest::settledRevision(store);
    }

    TempHome home;
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    // The order of these members matters, as they are initialised from top to bottom: the path
    // comes from `root`, the location needs `defaults`, and the store needs the location.
    MemoryLocation location{appRoot(), &defaults, pathBookmarks()};
    MemoryStore store{location};
    std::shared_ptr<SecretsVault> vault = std::make_shared<SecretsVault>();
    // Paths a test has pinned, kept here so that TearDown can unpin them.
    QStringList immutable;
};

TEST_F(MemoryWashTest, LeavesNothingOfMemoryButAHigherGeneration)
{
    fillEverything();
    // Set before the next store is built, so that this store begins at 4 and its wash has to
    // arrive at 5.
    defaults.set(QString::fromLatin1(MemoryLocation::kWashGenerationKey), qint64(4));
    MemoryStore fresh(location);
    fresh.setSkills(vault);
    QList<qint64> stepGenerations;
    // The step is handed the generation after the raise, 5 and not 4. Returning true reports that
    // it forgot everything it holds.
    fresh.addWashStep([&](qint64 generation) {
        stepGenerations.append(generation);
        return true;
    });
    // Posted events are delivered before the revision is read. A change still queued from the
    // setup could otherwise raise it later and pass for the one the wash must cause.
    QCoreApplication::sendPostedEvents(&fresh);
    const qint64 revision = fresh.revision();

    EXPECT_TRUE(fresh.wash());

    EXPECT_FALSE(QFileInfo::exists(appRoot()));
    EXPECT_EQ(memoryKeysLeft(), QStringList());
    EXPECT_EQ(exportFolders(), QStringList());
    EXPECT_EQ(vault->removals, 1);
    EXPECT_EQ(stepGenerations, QList<qint64>{5});
    EXPECT_EQ(fresh.washGeneration(), 5);
    // The raised number must be in the settings as well as in the store, or a store built later
    // would accept work from before the wash.
    EXPECT_EQ(defaults.int64Value(QString::fromLatin1(MemoryLocation::kWashGenerationKey)), 5);
    QCoreApplication::sendPostedEvents(&fresh);
    EXPECT_GT(fresh.revision(), revision);

    // The next note starts a new, empty notes folder.
    fresh.saveNote(QStringLiteral("After"), QStringLiteral("new"), std::optional<QString>(), 5, false);
    EXPECT_EQ(itemsOf(appRoot()), QStringList{QStringLiteral("After.md")});
}

TEST_F(MemoryWashTest, WashingNothingSucceedsAndEachWashRaisesTheGenerationByOne)
{
    // A missing notes folder is no failure. No generation has been stored yet, so counting starts
    // from zero: the first wash gives 1, the second 2.
    ASSERT_TRUE(QDir(appRoot()).removeRecursively());
    EXPECT_TRUE(store.wash());
    EXPECT_EQ(store.washGeneration(), 1);
    EXPECT_TRUE(store.wash());
    EXPECT_EQ(store.washGeneration(), 2);
    EXPECT_EQ(defaults.int64Value(QString::fromLatin1(MemoryLocation::kWashGenerationKey)), 2);
}

TEST_F(MemoryWashTest, LinksAreUnlinkedAndNeverFollowed)
{
    put(outside() + QStringLiteral("/precious.md"), "the person's");
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
    };
    const QList<Row> rows = {
        {"a link inside the notes folder",
         [&] {
             put(appRoot() + QStringLiteral("/Plan.md"), "milk");
             ASSERT_TRUE(QFile::link(outside(), appRoot() + QStringLiteral("/Elsewhere")));
             ASSERT_TRUE(QFile::link(outside() + QStringLiteral("/precious.md"), appRoot() + QStringLiteral("/Alias.md")));
         }},
        {"the notes folder itself a link",
         [&] {
             // The real folder has to go first, because a link cannot be created under a name that
             // is taken.
             ASSERT_TRUE(QDir(appRoot()).removeRecursively());
             ASSERT_TRUE(QFile::link(outside(), appRoot()));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        EXPECT_TRUE(store.wash());
        // exists() follows a link and is false when its target is gone, so isSymLink() is needed
        // to notice a link that was left behind.
        EXPECT_FALSE(QFileInfo(appRoot()).exists() || QFileInfo(appRoot()).isSymLink());
        // The wash may remove the links but not what they point to: the outside folder must keep
        // both its file and the file's content.
        EXPECT_EQ(itemsOf(outside()), QStringList{QStringLiteral("precious.md")});
        EXPECT_EQ(bytesOf(outside() + QStringLiteral("/precious.md")), QByteArray("the person's"));
        // The wash removed the notes folder, and the next row begins by taking it away itself.
        ASSERT_TRUE(QDir().mkpath(appRoot()));
    }
}

TEST_F(MemoryWashTest, ResultIsFalseWhenSomethingWasNotForgottenAndTheRestIsStillWashed)
{
    struct Row
    {
        const char *name;
        // Runs on the store about to be washed, so a row can add a failing step to just that
        // store.
        std::function<bool(MemoryStore &subject)> arrange;  // false: the system cannot stage this failure
    };
    const QList<Row> rows = {
        {"the skill secrets cannot be removed", [&](MemoryStore &) {
             vault->fails = true;
             return true;
         }},
        {"a wash step could not forget everything", [&](MemoryStore &subject) {
             subject.addWashStep([](qint64) { return false; });
             return true;
         }},
        {"a wash step throws", [&](MemoryStore &subject) {
             // A throwing step must count as a failure of the wash without escaping from it or
             // stopping the rest.
             subject.addWashStep([](qint64) -> bool { throw std::runtime_error("registry"); });
             return true;
         }},
        {"the washed settings do not reach the disk", [&](MemoryStore &) {
             defaults.setFailing(true);
             return true;
         }},
        {"a file of the notes folder cannot be removed", [&](MemoryStore &) {
             const QString stuck = appRoot() + QStringLiteral("/Stuck.md");
             put(stuck, "stuck");
             if (!pin(stuck, true))
                 return false;
             immutable.append(stuck);
             return true;
         }},
        {"an export folder cannot be removed", [&](MemoryStore &subject) {
             const QString shared = subject.shareNote({QStringLiteral("S"), QStringLiteral("s"), {}, false, {}});
             if (!pin(shared, true))
                 return false;
             immutable.append(shared);
             return true;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has a store of its own, because a step added by one row would otherwise make
        // the following rows fail too.
        MemoryStore subject(location);
        subject.setSkills(vault);
        // Filling comes before the row's obstacle: with the settings already set to fail, the
        // staging itself could not be relied on.
        fillEverything();
        // A row that cannot be staged is reported as a failure rather than skipped, so a missing
        // check does not go unnoticed.
        if (!row.arrange(subject)) {
            ADD_FAILURE() << "the file system cannot make a file unremovable here";
            continue;
        }
        const qint64 generation = subject.washGeneration();

        EXPECT_FALSE(subject.wash());

        // Saving works again from here on, which the second wash below needs in order to succeed.
        defaults.setFailing(false);
        // The generation rises even when the wash reports a failure, so work begun earlier is
        // refused in that case too.
        EXPECT_EQ(subject.washGeneration(), generation + 1);
        EXPECT_EQ(memoryKeysLeft(), QStringList());
        EXPECT_EQ(vault->removals > 0, true);
        // The pins go before the second wash, which is expected to remove the very files that
        // resisted the first one.
        for (const QString &path : std::as_const(immutable))
            pin(path, false);
        immutable.clear();
        vault->fails = false;
        // With the obstacle gone, a wash by a store without the failing
        // steps completes.
        MemoryStore again(location);
        EXPECT_TRUE(again.wash());
        EXPECT_FALSE(QFileInfo::exists(appRoot()));
        EXPECT_EQ(exportFolders(), QStringList());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
    }
}

TEST_F(MemoryWashTest, WorkBegunBeforeTheWashIsRefusedAndWritesNothing)
{
    put(appRoot() + QStringLiteral("/Plan.md"), "milk");
    // The number a piece of work would have noted when it began. The wash raises the store's own
    // number by one, so all four calls below arrive with an outdated one.
    const qint64 captured = store.washGeneration();
    ASSERT_TRUE(store.wash());
    // The folder is put back so that a refusal cannot be blamed on its absence, and so that the
    // listing at the end looks into a real folder.
    ASSERT_TRUE(QDir().mkpath(appRoot()));

    struct Row
    {
        const char *name;
        std::function<void()> work;
    };
    const QList<Row> rows = {
        {"a new note", [&] { store.saveNote(QStringLiteral("Late"), QStringLiteral("x"), std::optional<QString>(), captured, false); }},
        {"an update", [&] {
             // The callback offers a text even for a note that does not exist, so an update that
             // got through would leave a note named Late behind.
             store.updateNote(QStringLiteral("Late"), std::nullopt, captured, false, false, nullptr,
                              [](const std::optional<QString> &) { return std::optional<QString>(QStringLiteral("x")); });
         }},
        {"an export", [&] { store.exportArchive(captured); }},
        {"an import", [&] { store.importFiles({}, captured); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.work();
            ADD_FAILURE() << "work from before the wash went through";
        } catch (const MemoryStoreError &error) {
            // The kind is checked too: any other store error would mean that the work was stopped
            // for a different reason than the wash.
            EXPECT_EQ(error.kind(), Case::washed);
        }
    }
    EXPECT_EQ(itemsOf(appRoot()), QStringList());
    EXPECT_EQ(exportFolders(), QStringList());
}

TEST_F(MemoryWashTest, ALinkedFolderKeepsItsNotesAndOnlyItsOwnUnfinishedWriteIsSettled)
{
    const QString other = root.path() + QStringLiteral("/Other");
    put(linkedRoot() + QStringLiteral("/Mine.md"), "the person's note");
    put(other + QStringLiteral("/Theirs.md"), "another folder");
    link(linkedRoot(), QStringLiteral("linked-id"));
    // This entry carries the identity of the linked folder, so settling it falls to the wash. The
    // entry after it names a folder that is not linked.
    const MemoryJournal::Entry ours = stagedCreation(linkedRoot(), QStringLiteral("linked-id"), QStringLiteral("New"),
                                                     QStringLiteral("begun before the wash"));
    const MemoryJournal::Entry elsewhere = stagedCreation(other, QStringLiteral("other-id"), QStringLiteral("Far"),
                                                          QStringLiteral("somewhere else"));
    ASSERT_TRUE(MemoryJournal::save({ours, elsewhere}, &defaults));

    EXPECT_TRUE(store.wash());
    // Settling the linked folder is a task of its own that may still be running when wash()
    // returns. The folder can be judged only once the task has finished.
    const std::optional<QFuture<void>> settling = MemoryStore::washSettleTask();
    ASSERT_TRUE(settling.has_value());
    // waitForFinished() needs a future that is not const. The copy refers to the same task.
    QFuture<void> task = *settling;
    task.waitForFinished();

    EXPECT_EQ(store.folderName(), std::nullopt);
    EXPECT_EQ(memoryKeysLeft(), QStringList());
    EXPECT_EQ(bytesOf(linkedRoot() + QStringLiteral("/Mine.md")), QByteArray("the person's note"));
    // The staged creation is no longer a hidden leftover: it was placed or
    // found redundant, and its text is not lost.
    EXPECT_FALSE(QFileInfo::exists(linkedRoot() + u'/' + ours.name));
    bool kept = false;
    // The name under which the text ends up is left open, so every file in the folder is compared
    // by content.
    for (const QString &name : itemsOf(linkedRoot()))
        kept = kept || bytesOf(linkedRoot() + u'/' + name) == QByteArray("begun before the wash");
    EXPECT_TRUE(kept);
    // The other folder's entry was dropped without touching it.
    EXPECT_EQ(bytesOf(other + u'/' + elsewhere.name), QByteArray("somewhere else"));
    EXPECT_EQ(itemsOf(other), (QStringList{elsewhere.name, QStringLiteral("Theirs.md")}));

    // New notes go to a new, empty app folder.
    store.saveNote(QStringLiteral("After"), QStringLiteral("x"), std::optional<QString>(), store.washGeneration(), false);
    // With the link gone, a new note must land in the app's folder and no longer in the linked
    // one.
    EXPECT_EQ(itemsOf(appRoot()), QStringList{QStringLiteral("After.md")});
}

} // namespace

}  // namespace MemoryWashTests
