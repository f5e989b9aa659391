// Re-indexing what a watcher delivery touched, and the live refresh around it.
#include "BrainEntryPointsTests.h"

#include "oru/Brain/BrainIndexJob.h"
#include "oru/Brain/BrainRegistry.h"
#include "oru/Brain/EmbeddingProvider.h"

namespace BrainRefreshTests {

namespace {

using Availability = BrainAudioSupport::Availability;
using Phase = BrainIndexStatus::Phase;

// Gives each test a folder of two notes with an index already built from it. Tests tell a scoped
// pass from a full one by whether last_full_scan has moved from the value kept at set-up. The
// direct passes work on m_db, while the live refresh tests go through the brain queue and the
// connection's own index directory.
class BrainRefreshTest : public BrainEntryPointsFixture
{
protected:
    void SetUp() override
    {
        BrainEntryPointsFixture::SetUp();
        m_root = folder(QStringLiteral("vault"));
        write(m_root + QStringLiteral("/a.md"), "Alpha.");
        write(m_root + QStringLiteral("/notes/b.md"), "Beta.");
        m_db = BrainDatabase::open(m_home.root() + QStringLiteral("/index"));
        // The first delivery of a fresh index indexes everything.
        changes({m_root + QStringLiteral("/a.md")});
        // Read only after the first delivery, because the pass above is what writes it.
        m_firstFullScan = meta("last_full_scan");
    }

    // Runs one pass on the calling thread and returns the recordings that wait for transcription.
    // Relative paths are joined to the folder and absolute ones go through unchanged, so a test
    // can also name a path outside it. Dots are not resolved here: "../outside.md" reaches the
    // indexer as written.
    QList<BrainPendingRecording> changes(const QStringList &relativeOrAbsolute,
                                         Availability audio = Availability::disabled)
    {
        QStringList paths;
        for (const QString &path : relativeOrAbsolute)
            paths.append(path.startsWith(u'/') ? path : m_root + u'/' + path);
        return BrainLiveRefresh::indexChanges(m_root, paths, sharedEmbeddingProvider(), audio, *m_db);
    }

    QString meta(const char *key) { return m_db->metaValue(QString::fromLatin1(key)).value_or(QStringLiteral("<none>")); }

    // Sorted, so comparisons do not depend on the order in which the database hands out its keys.
    QStringList paths()
    {
        QStringList list = m_db->storedDocuments().keys();
        list.sort();
        return list;
    }

    QString m_root;
    std::unique_ptr<BrainDatabase> m_db;
    QString m_firstFullScan;
};

} // namespace

TEST_F(BrainRefreshTest, TheFirstDeliveryOfAFreshIndexIndexesTheWholeFolder)
{
    // Set-up named only a.md, so finding notes/b.md here shows that the pass went beyond the
    // delivered path.
    EXPECT_EQ(paths(), (QStringList{QStringLiteral("a.md"), QStringLiteral("notes/b.md")}));
    EXPECT_NE(m_firstFullScan, QStringLiteral("<none>"));
    EXPECT_EQ(meta("index_job_state"), QStringLiteral("complete"));
}

TEST_F(BrainRefreshTest, AScopedPassFollowsFilesFoldersAndRemovals)
{
    write(m_root + QStringLiteral("/c.md"), "Gamma.");
    write(m_root + QStringLiteral("/fresh/d.md"), "Delta.");
    write(m_root + QStringLiteral("/fresh/e.md"), "Epsilon.");
    ASSERT_TRUE(QFile::remove(m_root + QStringLiteral("/notes/b.md")));
    // Taken after the files change but before the pass, as the value the pass must leave alone.
    const QString completed = meta("index_job_completed");

    // One delivery mixes a new file named twice, a new folder, a deleted file and a path that
    // leads out of the folder. The folder stands for the two files in it, the repeat adds nothing,
    // the deleted file leaves the index and the outside path adds no entry. a.md stays although it
    // is not named.
    EXPECT_TRUE(changes({QStringLiteral("c.md"), QStringLiteral("fresh"), QStringLiteral("notes/b.md"),
                         QStringLiteral("c.md"), QStringLiteral("../outside.md")})
                    .isEmpty());
    EXPECT_EQ(paths(), (QStringList{QStringLiteral("a.md"), QStringLiteral("c.md"), QStringLiteral("fresh/d.md"),
                                    QStringLiteral("fresh/e.md")}));
    // A scoped pass leaves the job counters and scan findings alone.
    EXPECT_EQ(meta("last_full_scan"), m_firstFullScan);
    EXPECT_EQ(meta("index_job_completed"), completed);
}

TEST_F(BrainRefreshTest, PathsThatAreAllGoneStillRunAScopedPass)
{
    ASSERT_TRUE(QDir(m_root + QStringLiteral("/notes")).removeRecursively());
    // Only the folder is named and it no longer exists on disk, so the pass has to drop the stored
    // documents beneath it, here notes/b.md.
    changes({QStringLiteral("notes")});
    EXPECT_EQ(paths(), QStringList{QStringLiteral("a.md")});
    EXPECT_EQ(meta("last_full_scan"), m_firstFullScan);
}

TEST_F(BrainRefreshTest, ChangesOutsideTheFolderRunNothing)
{
    const QString indexed = meta("last_indexed");
    // The second path would lead back to a.md if its dots were resolved, yet it must run nothing,
    // just like the absolute path outside the folder.
    EXPECT_TRUE(changes({m_home.root() + QStringLiteral("/elsewhere.md"), QStringLiteral("a/../a.md")}).isEmpty());
    EXPECT_EQ(meta("last_indexed"), indexed);
}

TEST_F(BrainRefreshTest, TheWholeFolderIsIndexedAgainWhenThePartsWouldNotFit)
{
    struct Case
    {
        const char *name;
        std::function<void(BrainDatabase &)> prepare;
        QString changed;
    };
    // The first three cases spoil the stored provider or schema version, so entries already in the
    // index can't be mixed with new ones. The last spoils nothing: the name .gitignore among the
    // changed paths is enough, and no such file is written.
    const Case cases[] = {
        {"another embedder", [](BrainDatabase &db) { db.setMeta(QStringLiteral("embedding_provider"), QStringLiteral("other")); },
         QStringLiteral("a.md")},
        {"another schema", [](BrainDatabase &db) { db.setMeta(QStringLiteral("schema_version"), QStringLiteral("6")); },
         QStringLiteral("a.md")},
        {"no schema", [](BrainDatabase &db) { db.execute("DELETE FROM meta WHERE key = 'schema_version'"); },
         QStringLiteral("a.md")},
        {"the folder's ignore rules", [](BrainDatabase &) {}, QStringLiteral(".gitignore")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker in place of the real value: any full scan overwrites it, so the check below
        // does not depend on two scans recording different values.
        m_db->setMeta(QStringLiteral("last_full_scan"), QStringLiteral("1"));
        c.prepare(*m_db);
        changes({c.changed});
        EXPECT_NE(meta("last_full_scan"), QStringLiteral("1"));
        // The full pass also has to write back the values that prepare spoiled, which lets the
        // next case start from a sound index.
        EXPECT_EQ(meta("schema_version"), QStringLiteral("7"));
        EXPECT_EQ(meta("embedding_provider"), sharedEmbeddingProvider().identifier());
    }
}

TEST_F(BrainRefreshTest, RecordingsAreCollectedOnlyWhileTranscriptionIsOn)
{
    write(m_root + QStringLiteral("/talk.mp3"), "not really audio");
    EXPECT_TRUE(changes({QStringLiteral("talk.mp3")}, Availability::disabled).isEmpty());
    // The same unchanged file is delivered again. A missing model still counts as transcription
    // being on, so the recording is collected to wait, although the pass before had already seen
    // the file.
    const QList<BrainPendingRecording> waiting = changes({QStringLiteral("talk.mp3")}, Availability::modelMissing);
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_EQ(waiting.first().relativePath, QStringLiteral("talk.mp3"));
}

TEST_F(BrainRefreshTest, ALiveRefreshOfAnInactiveFolderChangesNothing)
{
    const BrainConnection connection = connectionTo(m_root, QStringLiteral("Vault"));
    // The connection was never activated. The refresh is called directly on the brain queue, so it
    // has ended before the checks look for a status or an index directory.
    onBrainQueue([&] { BrainLiveRefresh::liveRefresh(connection, {m_root + QStringLiteral("/a.md")}, false); });
    EXPECT_FALSE(liveStatus(connection.key).has_value());
    EXPECT_FALSE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(connection.key)));
}

TEST_F(BrainRefreshTest, ALiveRefreshEndsReadyWithTheIndexCounts)
{
    const BrainConnection connection = connectionTo(m_root, QStringLiteral("Vault"));
    BrainEntryPoints::activateConnections({connection});
    // Lets the first index run end before c.md is written, so only the live refresh can account
    // for the third document.
    drainBrainQueue();
    write(m_root + QStringLiteral("/c.md"), "Gamma.");
    BrainLiveRefresh::scheduleLiveRefresh(connection, {m_root + QStringLiteral("/c.md")}, false);
    drainBrainQueue();
    const BrainIndexStatus status = *liveStatus(connection.key);
    EXPECT_EQ(status.phase, Phase::ready);
    // The two notes from set-up and c.md.
    EXPECT_EQ(status.documentCount, 3);
    EXPECT_EQ(status.completedDocuments, 3);
    EXPECT_EQ(status.totalDocuments, 3);

    // A request to look at everything runs the full refresh.
    ASSERT_TRUE(QFile::remove(m_root + QStringLiteral("/a.md")));
    // No path is named, so the removal of a.md can be found only by looking at the whole folder.
    BrainLiveRefresh::scheduleLiveRefresh(connection, {}, true);
    drainBrainQueue();
    EXPECT_EQ(storedPaths(connection.key), (QStringList{QStringLiteral("c.md"), QStringLiteral("notes/b.md")}));
    // Asked on the brain queue, so the question does not run beside work that may change the
    // watchers.
    EXPECT_TRUE(onBrainQueue([&] { return BrainEntryPoints::Work::hasWatcher(connection.key); }));
}

TEST_F(BrainRefreshTest, ALiveRefreshOfADeletedFolderShowsItOutOfReach)
{
    const BrainConnection connection = connectionTo(m_root, QStringLiteral("Vault"));
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    ASSERT_TRUE(QDir(m_root).removeRecursively());
    BrainLiveRefresh::scheduleLiveRefresh(connection, {m_root + QStringLiteral("/a.md")}, false);
    drainBrainQueue();
    const BrainIndexStatus status = *liveStatus(connection.key);
    EXPECT_EQ(status.phase, Phase::unavailable);
    EXPECT_EQ(status.message, QStringLiteral("The folder permission could not be restored. Relink the folder."));
    // The counts of the last good index survive: both notes are still reported although the folder
    // is gone.
    EXPECT_EQ(status.documentCount, 2);
}

TEST_F(BrainRefreshTest, TranscriptionWaitsForItsModelOnceSwitchedOn)
{
    // An absent setting and an explicit false must give the same answer. Only true moves on to the
    // question of the model.
    EXPECT_EQ(BrainAudioSupport::availability(&m_defaults), Availability::disabled);  // absent
    m_defaults.set(QString::fromLatin1(BrainAudioSupport::kSettingKey), false);
    EXPECT_EQ(BrainAudioSupport::availability(&m_defaults), Availability::disabled);
    m_defaults.set(QString::fromLatin1(BrainAudioSupport::kSettingKey), true);
    EXPECT_EQ(BrainAudioSupport::availability(), Availability::modelMissing);  // the installed settings

    // A full run keeps the waiting recordings for the transcription and says
    // the folder is not done yet: its transcription run ends early for want
    // of the model and the folder waits.
    write(m_root + QStringLiteral("/talk.mp3"), "not really audio");
    const BrainConnection connection = connectionTo(m_root, QStringLiteral("Vault"));
    BrainEntryPoints::refreshNow(connection);
    drainBrainQueue(); // the index run, which queues the transcription run
    drainBrainQueue(); // the transcription run
    const BrainIndexStatus status = *liveStatus(connection.key);
    EXPECT_EQ(status.phase, Phase::waiting);
    EXPECT_EQ(status.audioCompleted, 0);
    EXPECT_TRUE(BrainAudioRuns::retryPending(connection.key)) << "tried again later";
    const QList<BrainPendingRecording> waiting = BrainAudioRuns::waiting(connection.key);
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_EQ(waiting.first().relativePath, QStringLiteral("talk.mp3"));

    // Removal has to clear the waiting list too, or recordings of a folder that is no longer
    // linked would still be held for transcription.
    OruTest::run(BrainRemoval::remove(connection));
    EXPECT_TRUE(BrainAudioRuns::waiting(connection.key).isEmpty());
}

}  // namespace BrainRefreshTests
