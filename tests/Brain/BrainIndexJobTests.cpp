// The index job on real folders: what it reads again, what it removes, what
// it records, and how an interrupted pass resumes.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainIndexJob.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/FolderWalk/FolderScan.h"
#include "oru/Platform/Crypto.h"
#include "support/ChildRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>

namespace BrainIndexJobTests {

namespace {

using Availability = BrainAudioSupport::Availability;

// No vectors (chunks are still stored and found by their words), under a
// name the test chooses.
class NamedProvider final : public EmbeddingProvider
{
public:
    explicit NamedProvider(QString identifier)
        : m_identifier(std::move(identifier))
    {
    }
    // The job stores this name with each document. A later pass under another name reads the
    // document again, which the tests use to force a rewrite.
    QString identifier() const override { return m_identifier; }
    std::optional<QList<double>> vector(const QString &) const override { return std::nullopt; }

private:
    QString m_identifier;
};

// Gives each test an empty folder, an open index database and a provider, and drives passes
// through fullPass() and run(). State stays in the database between passes, so a test can run one,
// change the disk or the rows, and run the next.
class BrainIndexJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/folder");
        ASSERT_TRUE(QDir().mkpath(m_root));
        // The index lies beside the scanned folder, not in it, so a scan cannot come across the
        // database files.
        m_db = BrainDatabase::open(m_dir.path() + QStringLiteral("/index"));
    }

    // The file is closed when the helper returns. A test that needs a fixed date must call
    // setModified() afterwards, since writing sets a new one.
    QString write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = m_root + u'/' + relative;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static void setModified(const QString &path, time_t seconds)
    {
        // The first entry is the access time and the second the modification time. Both get zero
        // nanoseconds, so the stored date is an exact number of seconds.
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    // Scans the disk at the moment of the call, so files must be in place before it. Recordings
    // are included in the scan unless audio is disabled.
    BrainIndexJob::Inputs fullPass(Availability audio = Availability::disabled)
    {
        const FolderScan::Result scan =
            FolderScan::scan(FolderScan::linkedFolder(m_root, audio != Availability::disabled));
        BrainIndexJob::Inputs inputs = BrainIndexJob::fullPass(m_root, scan, m_provider, audio);
        // Reports are appended over several passes, so a test that looks at the reports of a later
        // pass clears m_reports first.
        inputs.progress = [this](qint64 completed, qint64 total) { m_reports.append({completed, total}); };
        return inputs;
    }

    QList<BrainPendingRecording> run(const BrainIndexJob::Inputs &inputs)
    {
        return BrainIndexJob::runIndexJob(*m_db, inputs);
    }

    // The placeholder separates a key that was never written from one stored with an empty value;
    // several tests rely on that difference.
    QString meta(const char *key) { return m_db->metaValue(QString::fromLatin1(key)).value_or(QStringLiteral("<none>")); }

    QStringList storedPaths()
    {
        QStringList paths = m_db->storedDocuments().keys();
        paths.sort();
        return paths;
    }

    // A path that is not stored gives a default record and no failure, so check storedPaths() when
    // presence matters.
    BrainRecords::StoredDocument stored(const QString &relative) { return m_db->storedDocuments().value(relative); }

    // Returns the first column of the first row, so it suits queries such as COUNT(*) that yield a
    // single number.
    qint64 scalar(const char *sql)
    {
        BrainDatabase::Statement statement = m_db->prepare(sql);
        EXPECT_TRUE(statement.step());
        return statement.integer(0);
    }

    // Members are destroyed in reverse order, so the database is closed before the temporary
    // folder that holds it is removed.
    QTemporaryDir m_dir;
    QString m_root;
    std::unique_ptr<BrainDatabase> m_db;
    NamedProvider m_provider{QStringLiteral("test-provider-a")};
    QList<std::pair<qint64, qint64>> m_reports;
};

} // namespace

TEST_F(BrainIndexJobTest, FirstPassWritesEveryDocumentAndRecordsTheScan)
{
    write(QStringLiteral("a.md"), "# Alpha\n\nFirst note about budgets. [[b]]\n");
    write(QStringLiteral("sub/b.md"), "Second note without a heading.\n");
    EXPECT_TRUE(run(fullPass()).isEmpty());

    EXPECT_EQ(storedPaths(), (QStringList{QStringLiteral("a.md"), QStringLiteral("sub/b.md")}));
    const auto a = stored(QStringLiteral("a.md"));
    EXPECT_EQ(a.title, QStringLiteral("Alpha"));
    // This note has no heading, so its title is the file name without the suffix.
    EXPECT_EQ(stored(QStringLiteral("sub/b.md")).title, QStringLiteral("b"));
    // The expected hash leaves out the final newline that was written to the file, so it covers
    // the text as read and not the raw bytes.
    EXPECT_EQ(a.contentHash, Crypto::sha256Hex(QByteArray("# Alpha\n\nFirst note about budgets. [[b]]")));
    EXPECT_EQ(a.vectorProvider, QStringLiteral("test-provider-a"));
    EXPECT_TRUE(a.indexComplete);
    EXPECT_EQ(meta("index_job_state"), QStringLiteral("complete"));
    EXPECT_EQ(meta("index_job_total"), QStringLiteral("2"));
    EXPECT_EQ(meta("index_job_completed"), QStringLiteral("2"));
    EXPECT_EQ(meta("schema_version"), QStringLiteral("7"));
    EXPECT_EQ(meta("embedding_provider"), QStringLiteral("test-provider-a"));
    EXPECT_EQ(meta("last_full_scan"), meta("last_indexed"));
    EXPECT_EQ(meta("scan_truncated"), QStringLiteral("0"));
    EXPECT_EQ(meta("scan_unreadable"), QStringLiteral("0"));
    EXPECT_EQ(meta("repository"), QStringLiteral("0"));
    // The key is present with an empty value; a missing key would have come back as the
    // placeholder.
    EXPECT_EQ(meta("repository_branch"), QString());
    EXPECT_EQ(meta("scan_audio_deferred"), QString());
    // Progress starts with a report of nothing done, before the first document, and ends with the
    // full count.
    EXPECT_EQ(m_reports.first(), (std::pair<qint64, qint64>{0, 2}));
    EXPECT_EQ(m_reports.last(), (std::pair<qint64, qint64>{2, 2}));
    EXPECT_GT(scalar("SELECT COUNT(*) FROM chunks"), 0);
}

TEST_F(BrainIndexJobTest, AnUnchangedRescanOpensNoFile)
{
    const QString path = write(QStringLiteral("a.md"), "aaaa");
    setModified(path, 1'700'000'000);
    run(fullPass());
    // Same size and date, other text: only a read would notice.
    write(QStringLiteral("a.md"), "bbbb");
    setModified(path, 1'700'000'000);
    m_reports.clear();
    EXPECT_TRUE(run(fullPass()).isEmpty());

    // The old hash proves that the pass trusted size and date and never saw the new text.
    EXPECT_EQ(stored(QStringLiteral("a.md")).contentHash, Crypto::sha256Hex("aaaa"));
    // A document that is skipped as unchanged still counts as completed; otherwise the pass would
    // end at 0 of 1.
    EXPECT_EQ(m_reports.last(), (std::pair<qint64, qint64>{1, 1}));
    EXPECT_EQ(meta("index_job_completed"), QStringLiteral("1"));
    EXPECT_EQ(meta("index_job_state"), QStringLiteral("complete"));
}

// Each case makes one stored document out of date in a different way while its text stays the
// same. The second pass must bring the row up to date and keep its id.
TEST_F(BrainIndexJobTest, DocumentsThatAreNotUpToDateAreReadAgain)
{
    struct Case
    {
        const char *name;
        // Changes either the file's date or the stored row between the two passes. The case with
        // another embedder changes nothing here, as its provider name is the difference.
        std::function<void(BrainDatabase &, const QString &path)> change;
        QString provider;
    };
    const Case cases[] = {
        {"touched without a content change",
         [](BrainDatabase &, const QString &path) { setModified(path, 1'700'000'100); },
         QStringLiteral("test-provider-a")},
        {"another embedder wrote it", [](BrainDatabase &, const QString &) {}, QStringLiteral("test-provider-b")},
        {"an older link graph",
         [](BrainDatabase &db, const QString &) { db.execute("UPDATE documents SET graph_version = '1'"); },
         QStringLiteral("test-provider-a")},
        {"left unfinished",
         [](BrainDatabase &db, const QString &) {
             db.execute("UPDATE documents SET index_complete = 0, chunks_completed = 0");
         },
         QStringLiteral("test-provider-a")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with no stored document, and the next line restores the provider name
        // that an earlier case may have changed.
        m_db->execute("DELETE FROM documents");
        m_provider = NamedProvider(QStringLiteral("test-provider-a"));
        const QString path = write(QStringLiteral("a.md"), "# Note\n\nThe same words as before.");
        setModified(path, 1'700'000'000);
        run(fullPass());
        const qint64 id = stored(QStringLiteral("a.md")).id;

        c.change(*m_db, path);
        // Assigned before fullPass() builds its inputs, so the second pass runs under the case's
        // name.
        m_provider = NamedProvider(c.provider);
        m_reports.clear();
        run(fullPass());

        const auto after = stored(QStringLiteral("a.md"));
        EXPECT_EQ(after.id, id);  // the row is updated in place
        // The row keeps the date in seconds as a floating-point number. A file dated
        // 1,700,000,100,000 milliseconds is stored as 1700000100.0.
        EXPECT_EQ(after.mtime, QFileInfo(path).lastModified().toMSecsSinceEpoch() / 1000.0);
        EXPECT_EQ(after.vectorProvider, c.provider);
        // In the case that set the version to 1, this shows that the pass rewrote the link graph
        // and not only the other columns.
        EXPECT_EQ(after.graphVersion, QStringLiteral("2"));
        EXPECT_TRUE(after.indexComplete);
        EXPECT_EQ(after.contentHash, Crypto::sha256Hex("# Note\n\nThe same words as before."));
        EXPECT_EQ(m_reports.last(), (std::pair<qint64, qint64>{1, 1}));
    }
}

TEST_F(BrainIndexJobTest, UnreadableTextRemovesTheOldRowsAndIsCounted)
{
    const QString path = write(QStringLiteral("a.md"), "Readable words.");
    write(QStringLiteral("b.md"), "Other words.");
    run(fullPass());
    // Sixty-four control bytes stand in for a file that cannot be read as text.
    write(QStringLiteral("a.md"), QByteArray(64, '\x01'));
    setModified(path, 1'700'000'200);
    run(fullPass());

    EXPECT_EQ(storedPaths(), QStringList{QStringLiteral("b.md")});
    // Searches the full-text table as well, since a word left behind there would still be found
    // after its document was gone.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks_fts WHERE text MATCH 'readable'"), 0);
    EXPECT_EQ(meta("scan_unreadable"), QStringLiteral("1"));
    // The unreadable file was dealt with, so it counts as completed along with b.md, giving 2.
    EXPECT_EQ(meta("index_job_completed"), QStringLiteral("2"));
}

TEST_F(BrainIndexJobTest, AFileWhoseAttributesCannotBeReadIsLeftAsItIs)
{
    write(QStringLiteral("a.md"), "Words.");
    run(fullPass());
    const auto before = stored(QStringLiteral("a.md"));
    ASSERT_TRUE(QFile::remove(m_root + QStringLiteral("/a.md")));
    BrainIndexJob::Inputs inputs = fullPass();
    // The fresh scan no longer lists a.md, so the path is put back by hand. A listed document that
    // cannot be examined must not be taken for a deleted one.
    inputs.documents = {m_root + QStringLiteral("/a.md")};  // listed, then gone before it was looked at
    run(inputs);
    EXPECT_EQ(stored(QStringLiteral("a.md")), before);
    // The pass does not get stuck on it: the document counts as completed although its row was
    // left untouched.
    EXPECT_EQ(meta("index_job_completed"), QStringLiteral("1"));
}

// Runs three kinds of pass over the same index. Each has its own rule for a stored document that
// is not in the list: check the scope, check the disk, or remove it.
TEST_F(BrainIndexJobTest, VanishedDocumentsByKindOfPass)
{
    for (const char *relative : {"notes/a.md", "notes/sub/b.md", "notes2/c.md", "other.md", "kept.md"})
        write(QString::fromLatin1(relative), QByteArray("Text of ") + relative);
    run(fullPass());
    const QString completedBefore = meta("index_job_completed");
    const QString scanBefore = meta("last_full_scan");

    // A scoped pass removes only what lies at or under its paths.
    for (const char *relative : {"notes/a.md", "notes/sub/b.md", "notes2/c.md", "other.md"})
        ASSERT_TRUE(QFile::remove(m_root + u'/' + QString::fromLatin1(relative)));
    // Built by hand with an empty document list, so the pass has nothing to read and only decides
    // what to remove.
    BrainIndexJob::Inputs scoped;
    scoped.root = m_root;
    // Covers notes/a.md and notes/sub/b.md. The name notes2 only begins with the same letters, so
    // notes2/c.md stays, as does other.md, although both files are gone from the disk.
    scoped.scope = QSet<QString>{QStringLiteral("notes")};
    scoped.provider = &m_provider;
    run(scoped);
    EXPECT_EQ(storedPaths(), (QStringList{QStringLiteral("kept.md"), QStringLiteral("notes2/c.md"), QStringLiteral("other.md")}));
    // The totals and the scan date describe the last full pass, so a scoped pass must not write
    // them.
    EXPECT_EQ(meta("index_job_completed"), completedBefore);
    EXPECT_EQ(meta("last_full_scan"), scanBefore);

    // A truncated full scan keeps what it did not reach while the file exists.
    BrainIndexJob::Inputs truncated = fullPass();
    // Acts as if the scan had stopped before it listed anything. Absence from the list then proves
    // nothing, so each stored path is checked on disk: kept.md exists and stays, the other two go.
    truncated.documents = {};
    truncated.truncated = true;
    run(truncated);
    EXPECT_EQ(storedPaths(), QStringList{QStringLiteral("kept.md")});
    EXPECT_EQ(meta("scan_truncated"), QStringLiteral("1"));

    // A complete scan of an empty folder removes everything.
    ASSERT_TRUE(QFile::remove(m_root + QStringLiteral("/kept.md")));
    m_reports.clear();
    run(fullPass());
    EXPECT_TRUE(storedPaths().isEmpty());
    EXPECT_EQ(meta("index_job_total"), QStringLiteral("0"));
    EXPECT_EQ(meta("index_job_state"), QStringLiteral("complete"));
    // With nothing to do there is still one report, 0 of 0, so a listener learns that the pass
    // took place.
    EXPECT_EQ(m_reports, (QList<std::pair<qint64, qint64>>{{0, 0}}));
}

TEST_F(BrainIndexJobTest, RecordingsWaitUnlessTranscriptionIsOff)
{
    write(QStringLiteral("a.md"), "Words.");
    const QString talk = write(QStringLiteral("talk.m4a"), "not really audio");
    // No document has the content hash orphan, so this row is the one a prune would remove.
    m_db->execute("INSERT INTO transcripts VALUES ('orphan', 'engine', 0, 0, 30, 't', '[]', 0)");

    // Without the model the recording cannot be transcribed, so the job hands it back to the
    // caller and indexes only the text.
    const QList<BrainPendingRecording> waiting = run(fullPass(Availability::modelMissing));
    EXPECT_EQ(waiting, (QList<BrainPendingRecording>{{QUrl::fromLocalFile(talk), QStringLiteral("talk.m4a")}}));
    // The text is finished, but one recording is outstanding. The total of 2 includes it, and the
    // job is not yet complete.
    EXPECT_EQ(meta("index_job_state"), QStringLiteral("running"));
    EXPECT_EQ(meta("index_job_total"), QStringLiteral("2"));
    // Missing, not zero: this count is not written while recordings wait.
    EXPECT_EQ(meta("scan_media_too_long"), QStringLiteral("<none>"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transcripts"), 1);  // kept while recordings wait

    // With audio disabled the scan leaves out the recording, so the total drops to 1 and the job
    // can complete.
    EXPECT_TRUE(run(fullPass(Availability::disabled)).isEmpty());
    EXPECT_EQ(meta("index_job_total"), QStringLiteral("1"));
    EXPECT_EQ(meta("index_job_state"), QStringLiteral("complete"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transcripts"), 1);  // not pruned with transcription off

    write(QStringLiteral("talk.m4a"), "");
    ASSERT_TRUE(QFile::remove(talk));
    // Audio is on again but no recording is left to wait for, so the pass completes, prunes the
    // orphan and writes the count of recordings that were too long.
    EXPECT_TRUE(run(fullPass(Availability::modelMissing)).isEmpty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transcripts"), 0);
    EXPECT_EQ(meta("scan_media_too_long"), QStringLiteral("0"));
}

// Stops a pass in the middle of one document and checks that the next pass goes on from the stored
// chunks and keeps the same row.
TEST_F(BrainIndexJobTest, AnInterruptedLongDocumentResumesOnTheNextPass)
{
    QByteArray text;
    // Each paragraph has over 1,300 characters and becomes a chunk of its own, so the document
    // gives 90 chunks, enough to pass the checkpoint at 64.
    for (int i = 0; i < 90; ++i)
        text += "Paragraph " + QByteArray::number(i) + ' ' + QByteArray(1300, 'a' + char(i % 26)) + "\n\n";
    write(QStringLiteral("long.md"), text);

    BrainIndexJob::Inputs inputs = fullPass();
    int asked = 0;
    inputs.shouldContinue = [&asked] { return ++asked < 2; };  // yes before the document, no at its checkpoint
    try {
        run(inputs);
        FAIL() << "the pass should have stopped";
    } catch (const BrainError &error) {
        EXPECT_EQ(error.kind(), BrainError::Kind::Interrupted);
    }
    const auto partial = stored(QStringLiteral("long.md"));
    EXPECT_FALSE(partial.indexComplete);
    // The chunks up to the checkpoint are stored together with their number, which tells the next
    // pass where to go on.
    EXPECT_EQ(partial.chunksCompleted, 64);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 64);
    EXPECT_EQ(meta("index_job_state"), QStringLiteral("running"));
    // A partly stored document does not count as completed.
    EXPECT_EQ(meta("index_job_completed"), QStringLiteral("0"));

    // These inputs do not carry the stopping callback, so the pass runs to its end and adds the
    // remaining 26 chunks: 64 + 26 = 90.
    run(fullPass());
    const auto finished = stored(QStringLiteral("long.md"));
    EXPECT_TRUE(finished.indexComplete);
    EXPECT_EQ(finished.id, partial.id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 90);
    EXPECT_EQ(meta("index_job_state"), QStringLiteral("complete"));
}

TEST_F(BrainIndexJobTest, StopsBeforeADocumentWithNoTransactionOpen)
{
    write(QStringLiteral("a.md"), "Words.");
    BrainIndexJob::Inputs inputs = fullPass();
    // Refuses at the first question, which is asked before a document is begun, so nothing may
    // have been stored.
    inputs.shouldContinue = [] { return false; };
    EXPECT_THROW(run(inputs), BrainError);
    EXPECT_TRUE(storedPaths().isEmpty());
    // SQLite does not nest transactions, so this statement shows whether the interrupted pass left
    // one open. The rollback ends it again.
    m_db->execute("BEGIN IMMEDIATE");  // would fail inside an open transaction
    m_db->execute("ROLLBACK");
}

TEST_F(BrainIndexJobTest, PruneKeepsTranscriptsOfDocumentsAndOfTheKeepSet)
{
    write(QStringLiteral("a.md"), "Words.");
    run(fullPass());
    const QString used = stored(QStringLiteral("a.md")).contentHash;
    // Three transcripts: one with the hash of a stored document, one named in the keep set below,
    // and one that nothing refers to.
    for (const QString &hash : {used, QStringLiteral("kept"), QStringLiteral("dropped")}) {
        BrainDatabase::Statement insert =
            m_db->prepare("INSERT INTO transcripts VALUES (?, 'engine', 0, 0, 30, 't', '[]', 0)");
        insert.bindText(1, hash);
        insert.finish();
    }
    // Removes only the transcript that is neither used nor kept, leaving 2. Without a keep set the
    // next call also removes the kept one, leaving 1.
    BrainIndexJob::pruneTranscripts(*m_db, {QStringLiteral("kept")});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transcripts"), 2);
    BrainIndexJob::pruneTranscripts(*m_db);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transcripts"), 1);
}

// The first heading of any level gives the title, with surrounding spaces and the carriage return
// removed. If that heading is empty or there is none, the file name without its last suffix is
// used, so Plan.v2.md gives Plan.v2 even though a second heading follows.
TEST(BrainIndexJob, DocumentTitle)
{
    struct Case
    {
        QString path;
        QString text;
        QString title;
    };
    const Case cases[] = {
        {QStringLiteral("a/Plan.md"), QStringLiteral("intro\r\n  ## Budget 2025  \r\n# Later"), QStringLiteral("Budget 2025")},
        {QStringLiteral("a/Plan.md"), QStringLiteral("\t#\tTabbed"), QStringLiteral("\tTabbed")},
        {QStringLiteral("a/Plan.md"), QStringLiteral("no heading here"), QStringLiteral("Plan")},
        {QStringLiteral("a/Plan.v2.md"), QStringLiteral("# # #\n# Second"), QStringLiteral("Plan.v2")},  // first heading is empty
        {QStringLiteral("README"), QString(), QStringLiteral("README")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BrainIndexJob::documentTitle(c.path, c.text), c.title) << c.text.toStdString();
}

TEST(BrainIndexJob, RelativePath)
{
    EXPECT_EQ(BrainIndexJob::relativePath(QStringLiteral("/v/notes/a.md"), QStringLiteral("/v")), QStringLiteral("notes/a.md"));
    // Double slashes, dot components and a trailing slash on the root are folded before the two
    // paths are compared.
    EXPECT_EQ(BrainIndexJob::relativePath(QStringLiteral("/v//notes/./a.md"), QStringLiteral("/v/")), QStringLiteral("notes/a.md"));
    // A path outside the root falls back to its file name. The folder /v2 begins with the same
    // letters as /v but does not lie under it, so comparing plain prefixes would give a wrong
    // result.
    EXPECT_EQ(BrainIndexJob::relativePath(QStringLiteral("/v2/a.md"), QStringLiteral("/v")), QStringLiteral("a.md"));
    EXPECT_EQ(BrainIndexJob::relativePath(QStringLiteral("/elsewhere/b.md"), QStringLiteral("/v")), QStringLiteral("b.md"));
}


// A provider that kills its process at the 40th vector it is asked for.
class DyingProvider final : public EmbeddingProvider
{
public:
    QString identifier() const override { return QStringLiteral("test-provider-dying"); }
    std::optional<QList<double>> vector(const QString &text) const override
    {
        // SIGKILL cannot be caught, so no destructor runs and no rollback is issued. The database
        // files stay just as they were at that moment.
        if (++m_calls == 40)
            ::raise(SIGKILL);
        // Returns real vectors, unlike NamedProvider, so that vectors are being stored when the
        // process dies. The middle value varies with the length of the text: 15 characters give 1.
        return QList<double>{1.0, double(text.size() % 7), 0.5};
    }

private:
    // Mutable because vector() is const but has to count its calls.
    mutable int m_calls = 0;
};

// The child's side of the test below (the same test program, started again
// with the folder in its environment): indexes that folder and is killed
// while it writes the vectors of a document in the middle of the run.
void indexThenDieMidDocument(const QString &folder)
{
    // The names folder and index must match those in the fixture's SetUp(), since the parent
    // reopens the same paths after the kill.
    const QString root = folder + QStringLiteral("/folder");
    std::unique_ptr<BrainDatabase> db = BrainDatabase::open(folder + QStringLiteral("/index"));
    const DyingProvider provider;
    const FolderScan::Result scan = FolderScan::scan(FolderScan::linkedFolder(root, false));
    BrainIndexJob::runIndexJob(*db, BrainIndexJob::fullPass(root, scan, provider, Availability::disabled));
}

// The parent fills a folder, lets a child process index it and die, and then examines the database
// that is left. A second run in the parent must finish the folder.
TEST_F(BrainIndexJobTest, AKilledRunLeavesEveryCommittedDocumentWholeAndTheIndexSound)
{
    // This branch runs in the child. It works on the parent's folder, named by the variable, and
    // not on the empty one its own fixture made. Reaching FAIL() means the kill never happened.
    if (const QByteArray childFolder = qgetenv("ORU_BRAIN_CRASH_CHILD"); !childFolder.isEmpty()) {
        indexThenDieMidDocument(QString::fromUtf8(childFolder));
        FAIL() << "still alive after SIGKILL";
    }
    // Thirty notes of four paragraphs make 120 paragraphs, so a kill at the 40th vector falls
    // after some notes are stored and before others are begun. Each note links to the next, and
    // the last one, (29 + 1) % 30 = 0, links back to the first.
    for (int n = 0; n < 30; ++n) {
        QByteArray text = "# Note " + QByteArray::number(n) + "\n\n";
        for (int paragraph = 0; paragraph < 4; ++paragraph)
            text += "Paragraph " + QByteArray::number(paragraph) + " of note " + QByteArray::number(n)
                  + QByteArray(" with enough words to stand as a chunk of its own. ").repeated(12) + "[[Note "
                  + QByteArray::number((n + 1) % 30) + "]] #t" + QByteArray::number(n % 4) + "\n\n";
        write(QStringLiteral("n%1.md").arg(n), text);
    }
    // Closes the parent's connection, so the child is the only one using the index while it runs.
    m_db.reset();
    QProcess child;
    OruTest::startThisTestAgain(child, QStringLiteral("ORU_BRAIN_CRASH_CHILD"), m_dir.path());
    ASSERT_TRUE(child.waitForFinished(120000));
    // A failed check in the child would end it with an ordinary exit code. Only a crash exit shows
    // that the signal ended it.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

    // Opening the database again lets SQLite undo whatever the killed process had not committed.
    m_db = BrainDatabase::open(m_dir.path() + QStringLiteral("/index"));
    // Used twice, after the kill and after the finishing run. The ASSERT inside leaves only the
    // lambda, so the test itself goes on.
    const auto expectSound = [this] {
        BrainDatabase::Statement check = m_db->prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), QStringLiteral("ok"));
        // No half-written document: every row is whole, its chunks, full-text
        // rows and sections all there.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents WHERE index_complete = 0"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents d WHERE chunk_count != (SELECT COUNT(*) FROM chunks c WHERE c.doc_id = d.id)"), 0);
        // The full-text rows must match the chunks in number; a difference would mean that one
        // table was written without the other.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks_fts"), scalar("SELECT COUNT(*) FROM chunks"));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE doc_id NOT IN (SELECT id FROM documents)"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents d WHERE section_count != (SELECT COUNT(*) FROM sections s WHERE s.doc_id = d.id)"), 0);
    };
    expectSound();
    const qint64 survived = scalar("SELECT COUNT(*) FROM documents");
    // Both bounds are needed: zero notes would mean that nothing was committed along the way, and
    // thirty that the kill came too late to test anything.
    EXPECT_GT(survived, 0) << "documents committed before the kill are kept";
    EXPECT_LT(survived, 30) << "the run died before its end";

    // The next run finishes the folder.
    EXPECT_TRUE(run(fullPass()).isEmpty());
    // The finishing run uses a provider with another name than the child's, so it rewrites the
    // surviving notes as well as adding the missing ones. The same checks must hold after that.
    expectSound();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents"), 30);
}

}  // namespace BrainIndexJobTests
