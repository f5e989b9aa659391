/*
 * Opens real SQLite files in temporary folders and checks the schema, rows and errors that
 * BrainDatabase produces. Tests start either from an empty folder or from a file laid out in
 * advance by writeOldFile, then open it and read the result back through prepared statements.
 * Failure tests catch BrainError and compare its kind and texts, since callers see those. The last
 * groups open one index from several connections or threads, where the write lock decides who
 * creates or upgrades the file.
 */
#include "BrainDatabaseTests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace BrainDatabaseTests {

namespace {

using BrainDatabaseTest = BrainIndexFixture;

QStringList columnsOf(BrainDatabase &db, const char *table)
{
    BrainDatabase::Statement info = db.prepare(QByteArray("PRAGMA table_info(") + table + ")");
    QStringList names;
    while (info.step())
        names.append(info.text(1));
    return names;
}

// Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have a NULL sql column, and joining
// NULL with || would turn the whole line into NULL, hence the ifnull. Sorting by name keeps two
// snapshots comparable.
QStringList schemaOf(BrainDatabase &db)
{
    BrainDatabase::Statement rows = db.prepare("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
    QStringList schema;
    while (rows.step())
        schema.append(rows.text(0));
    return schema;
}

// A file as an early version wrote it: documents without the descriptor,
// provider, graph, route and checkpoint columns; chunks without norms,
// pages or times.
void writeOldFile(const QString &directory, const char *provider)
{
    // The ASSERT macros below return from this helper alone, so a caller that must stop on a
    // failed setup has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    QDir().mkpath(directory);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(QDir(directory).filePath(QStringLiteral("index.sqlite3"))).constData(), &db),
              SQLITE_OK);
    // Two documents but one chunk, owned by document 1: the upgrade tests count 2 rows in
    // documents and 1 in chunks.
    std::string sql = "CREATE TABLE documents(id INTEGER PRIMARY KEY, relpath TEXT NOT NULL UNIQUE, mtime REAL NOT NULL,"
                      " file_size INTEGER NOT NULL, content_hash TEXT NOT NULL, title TEXT NOT NULL, indexed_at REAL NOT NULL);"
                      "CREATE TABLE chunks(id INTEGER PRIMARY KEY, doc_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,"
                      " ordinal INTEGER NOT NULL, breadcrumb TEXT NOT NULL, text TEXT NOT NULL, vector BLOB);"
                      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                      "INSERT INTO documents VALUES (1, 'a.md', 1, 2, 'h', 'A', 3);"
                      "INSERT INTO documents VALUES (2, 'b.md', 1, 2, 'h', 'B', 3);"
                      "INSERT INTO chunks VALUES (1, 1, 0, '', 'old text', NULL);";
    // A null provider leaves the meta row out, while "" writes a row with an empty value; both
    // cases are tested. The text goes into the SQL unescaped, so it must not contain a quote.
    if (provider)
        sql += std::string("INSERT INTO meta VALUES ('embedding_provider', '") + provider + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(BrainDatabaseTest, OpeningCreatesTheFolderAndEveryTableWithItsColumnsInOrder)
{
    // Neither level of the connection path exists yet, so opening has to create both folders.
    auto db = openIndex();
    EXPECT_TRUE(QFileInfo(QDir(connectionPath()).filePath(QStringLiteral("index.sqlite3"))).isFile());
    // QStringList equality is ordered. The order matters to inserts that name no columns, such as
    // the one into transcripts in the cascade test.
    EXPECT_EQ(columnsOf(*db, "documents"),
              QStringList({"id", "relpath", "mtime", "file_size", "content_hash", "title", "metadata", "vector_provider",
                           "graph_version", "indexed_at", "route_vector", "route_norm", "chunk_count", "section_count",
                           "index_complete", "chunks_completed"}));
    EXPECT_EQ(columnsOf(*db, "chunks"), QStringList({"id", "doc_id", "ordinal", "breadcrumb", "text", "page_start",
                                                     "page_end", "vector", "vector_norm", "time_start", "time_end"}));
    EXPECT_EQ(columnsOf(*db, "sections"),
              QStringList({"id", "doc_id", "ordinal", "chunk_start", "chunk_end", "vector", "vector_norm"}));
    EXPECT_EQ(columnsOf(*db, "edges"), QStringList({"id", "from_doc", "to_doc", "kind", "target", "label", "weight"}));
    EXPECT_EQ(columnsOf(*db, "chunks_fts"), QStringList({"text", "breadcrumb", "source", "chunk_id"}));
    EXPECT_EQ(columnsOf(*db, "transcripts"), QStringList({"content_hash", "engine", "window_index", "window_start",
                                                          "window_end", "text", "segments_json", "completed_at"}));
    EXPECT_EQ(columnsOf(*db, "meta"), QStringList({"key", "value"}));
    for (const char *index : {"chunks_doc", "chunks_doc_ordinal", "sections_doc", "edges_from", "edges_to", "edges_target"}) {
        BrainDatabase::Statement found = db->prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
        found.bindText(1, QString::fromLatin1(index));
        EXPECT_TRUE(found.step()) << index;
    }
    // WAL mode is stored in the file, but foreign_keys is a setting of the connection and is
    // normally off in SQLite. Without it on this connection, the ON DELETE rules would do nothing.
    BrainDatabase::Statement mode = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), QStringLiteral("wal"));
    EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
}

TEST_F(BrainDatabaseTest, OpeningACurrentFileAgainChangesNothing)
{
    // Declared outside the block so that the snapshot outlives the first connection, which closes
    // at the end of the block. The second open therefore meets a file at rest.
    QStringList schema;
    {
        auto db = openIndex();
        db->setMeta(QStringLiteral("embedding_provider"), QStringLiteral("p"));
        addDocument(*db, QStringLiteral("a.md"));
        schema = schemaOf(*db);
    }
    auto db = openIndex();
    EXPECT_EQ(schemaOf(*db), schema);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM documents"), 1);
    const auto stored = db->storedDocument(QStringLiteral("a.md"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->vectorProvider, QStringLiteral("p"));
}

TEST_F(BrainDatabaseTest, AnOldFileIsUpgradedInPlaceAndItsRowsReadAsFinished)
{
    // Uses the same path as openIndex, so the open finds this file instead of creating one.
    writeOldFile(connectionPath(), "provider-x");
    auto db = openIndex();
    // Documents grow from 7 to 16 columns and chunks from 6 to 11. Sizes are compared rather than
    // names in order, because SQLite appends a column added to an existing table, while a new
    // table has it in the middle.
    EXPECT_EQ(columnsOf(*db, "documents").size(), 16);
    EXPECT_EQ(columnsOf(*db, "chunks").size(), 11);
    const auto documents = db->storedDocuments();
    ASSERT_EQ(documents.size(), 2);
    for (const auto &document : documents) {
        // The flag, not the counter, says that a row is finished: upgraded rows read as complete
        // although chunksCompleted is 0.
        EXPECT_TRUE(document.indexComplete);
        EXPECT_EQ(document.chunksCompleted, 0);
        // The old documents table had no provider column, so this value can come only from the
        // embedding_provider row in meta, and it reaches both documents.
        EXPECT_EQ(document.vectorProvider, QStringLiteral("provider-x"));
        EXPECT_EQ(document.graphVersion, QStringLiteral("2"));
        EXPECT_EQ(document.metadata, QString());
    }
    // A missing vector is stored as NULL together with norm 0, the same pair that addDocument
    // writes when it gets no route.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM documents WHERE route_vector IS NULL AND route_norm = 0"), 2);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chunks WHERE time_start IS NULL AND time_end IS NULL AND vector_norm = 0"), 1);
}

TEST_F(BrainDatabaseTest, RowsWithoutAProviderKeepItEmptyUntilTheIndexNamesOne)
{
    struct Case
    {
        const char *provider;
        QString expected;
    };
    // Null means no meta row and "" a row with an empty value; both must read as an empty
    // provider. QString treats null and empty as equal, so one expected value serves both.
    const Case cases[] = {{nullptr, QString()}, {"", QString()}, {"named", QStringLiteral("named")}};
    for (const Case &c : cases) {
        // A folder of its own per case, since the fixture's path would already hold the previous
        // case's file. It is declared before db, so the database closes before the folder is
        // deleted.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("index"));
        writeOldFile(path, c.provider);
        auto db = BrainDatabase::open(path);
        for (const auto &document : db->storedDocuments())
            EXPECT_EQ(document.vectorProvider, c.expected) << (c.provider ? c.provider : "(absent)");
    }
}

TEST_F(BrainDatabaseTest, DeletingADocumentCascadesToItsRowsButNotToFullTextOrTranscripts)
{
    auto db = openIndex();
    // In a new file these two get ids 1 and 2, which the edge inserts below write as literals.
    const qint64 gone = addDocument(*db, QStringLiteral("gone.md"));
    const qint64 kept = addDocument(*db, QStringLiteral("kept.md"));
    addChunk(*db, gone, 0, QStringLiteral("alpha"));
    addSection(*db, gone, 0, std::vector<float>{1, 0});
    // One edge in each direction. Deleting document 1 removes the edge that starts there (1 to 2),
    // while the edge pointing at it (2 to 1) stays with to_doc set to NULL, so a link to a
    // vanished document is still on record.
    db->execute("INSERT INTO edges(from_doc, to_doc, kind, target, label, weight) VALUES (1, 2, 'wikilink', 'kept', 'kept', 1);"
                "INSERT INTO edges(from_doc, to_doc, kind, target, label, weight) VALUES (2, 1, 'wikilink', 'gone', 'gone', 1);"
                "INSERT INTO transcripts VALUES ('hash', 'engine', 0, 0, 1, 't', '[]', 5);");
    BrainDatabase::Statement remove = db->prepare("DELETE FROM documents WHERE id = ?");
    remove.bindInteger(1, gone);
    remove.finish();
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chunks"), 0);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sections"), 0);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM edges"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM edges WHERE from_doc = 2 AND to_doc IS NULL"), 1);
    // The full-text row outlives its chunk, so code that deletes a document has to remove it
    // separately. Transcripts stay too: they are keyed by content hash and engine, not by a
    // document id.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chunks_fts"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM transcripts"), 1);
    Q_UNUSED(kept);
}

TEST_F(BrainDatabaseTest, MetaIsUpsertedAndAMissingKeyIsNotAnEmptyOne)
{
    auto db = openIndex();
    // An unset key gives nullopt, while a key set to a null QString gives a present, empty value.
    // Callers can thus tell "never written" from "written empty".
    EXPECT_EQ(db->metaValue(QStringLiteral("never")), std::nullopt);
    db->setMeta(QStringLiteral("k"), QString());
    EXPECT_EQ(db->metaValue(QStringLiteral("k")), QString());
    db->setMeta(QStringLiteral("k"), QStringLiteral("one"));
    db->setMeta(QStringLiteral("k"), QStringLiteral("two"));
    EXPECT_EQ(db->metaValue(QStringLiteral("k")), QStringLiteral("two"));
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM meta WHERE key = 'k'"), 1);
    // This number needs 12 significant digits, more than the 6 that QString::number gives by
    // default. The 0.1 check compares exactly, as the text must convert back to the same double.
    EXPECT_EQ(BrainDatabase::metaNumber(1765753200.25), QStringLiteral("1765753200.25"));
    EXPECT_EQ(BrainDatabase::metaNumber(0.1).toDouble(), 0.1);
}

TEST_F(BrainDatabaseTest, TextWithANulInsideIsStoredWhole)
{
    auto db = openIndex();
    // Text bound or read as a C string would stop at the NUL and return "before". The accented
    // letters also make the UTF-8 byte count differ from the QString length, so mixing up the two
    // would show.
    const QString text = QStringLiteral("before") + QChar(0) + QStringLiteral("after ünï");
    db->setMeta(QStringLiteral("nul"), text);
    const auto read = db->metaValue(QStringLiteral("nul"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, text);
    EXPECT_EQ(read->size(), text.size());
}

TEST_F(BrainDatabaseTest, BindsThatSQLiteRefusesFailWithTheirOwnTexts)
{
    auto db = openIndex();
    // One parameter, and SQLite counts them from 1, so the indexes 2 and 0 used below are both out
    // of range.
    BrainDatabase::Statement statement = db->prepare("SELECT ?");
    try {
        statement.bindText(2, QStringLiteral("x"));
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "an out-of-range text bind went through";
    } catch (const BrainError &error) {
        EXPECT_EQ(error.kind(), BrainError::Kind::Sqlite);
        EXPECT_EQ(error.description(), QStringLiteral("The brain index could not bind text."));
    }
    try {
        // Eight bytes is the size of two packed floats, so the blob itself is acceptable and the
        // index 0 is what gets refused.
        BrainDatabase::bindVector(QByteArray(8, 'v'), statement.handle(), 0);
        FAIL() << "an out-of-range vector bind went through";
    } catch (const BrainError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("The brain index could not bind a vector."));
    }
    try {
        BrainDatabase::bindText(QStringLiteral("x"), nullptr, 1);
        FAIL() << "a bind without a statement went through";
    } catch (const BrainError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("The brain index could not bind text."));
    }
}

TEST_F(BrainDatabaseTest, StatementFailuresCarrySQLitesMessage)
{
    auto db = openIndex();
    struct Case
    {
        const char *sql;
        bool viaPrepare;
        const char *contains;
    };
    // SQLite compiles empty SQL without an error but hands back no statement, so prepare has to
    // detect that itself. There is no SQLite message to look for, and since "" is contained in
    // every string, that row checks little more than the error kind.
    const Case cases[] = {
        {"", true, ""},
        {"SELEKT 1", true, "syntax error"},
        {"SELEKT 1", false, "syntax error"},
        {"INSERT INTO missing_table VALUES (1)", false, "no such table"},
    };
    for (const Case &c : cases) {
        try {
            if (c.viaPrepare)
                db->prepare(c.sql);
            else
                db->execute(c.sql);
            // ADD_FAILURE keeps the loop going, so one case without an exception does not hide the
            // others.
            ADD_FAILURE() << "no failure for '" << c.sql << "'";
        } catch (const BrainError &error) {
            EXPECT_EQ(error.kind(), BrainError::Kind::Sqlite);
            EXPECT_TRUE(error.message().contains(QString::fromLatin1(c.contains))) << error.what();
        }
    }
}

TEST_F(BrainDatabaseTest, AClosedIndexSaysSo)
{
    auto db = openIndex();
    // Closing leaves the object alive, and later calls must throw instead of handing SQLite a
    // closed connection.
    db->close();
    const auto expectClosed = [](const std::function<void()> &call) {
        try {
            call();
            ADD_FAILURE() << "a closed index ran a statement";
        } catch (const BrainError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("The brain index is closed."));
        }
    };
    expectClosed([&] { db->execute("SELECT 1"); });
    expectClosed([&] { db->prepare("SELECT 1"); });
    expectClosed([&] { db->setMeta(QStringLiteral("k"), QStringLiteral("v")); });
}

TEST_F(BrainDatabaseTest, AWriteThatCannotFinishFailsWithSQLitesMessage)
{
    auto db = openIndex();
    // The insert still compiles; the trigger aborts it when it runs. This covers failure while
    // stepping, where the cases above fail in compiling.
    db->execute("CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'meta is frozen'); END");
    try {
        db->setMeta(QStringLiteral("k"), QStringLiteral("v"));
        FAIL() << "the refused write went through";
    } catch (const BrainError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("meta is frozen"));
    }
}

TEST_F(BrainDatabaseTest, OpeningFailsCleanlyWhereNoIndexCanBe)
{
    // The connection folder is a file: the folder cannot be made.
    QFile blocker(connectionPath());
    // Creates just the parent folders, so that the last part of the path is free to become a plain
    // file.
    QDir().mkpath(QFileInfo(connectionPath()).path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Failure to create the folder surfaces as the standard library's exception, not as
    // BrainError. Callers that catch BrainError alone will not see it.
    EXPECT_THROW(openIndex(), std::filesystem::filesystem_error);

    // The database file is a directory: SQLite cannot use it.
    const QString other = m_folder.filePath(QStringLiteral("other"));
    // Creates a directory under the database's own file name. The index folder is then usable and
    // the failure moves on to SQLite.
    QDir().mkpath(QDir(other).filePath(QStringLiteral("index.sqlite3")));
    try {
        BrainDatabase::open(other);
        FAIL() << "a directory opened as an index";
    } catch (const BrainError &error) {
        EXPECT_EQ(error.kind(), BrainError::Kind::Sqlite);
        EXPECT_FALSE(error.message().isEmpty());
    }
}

TEST_F(BrainDatabaseTest, AFileThatIsNotAnIndexFailsToOpenAndIsLeftAlone)
{
    QDir().mkpath(connectionPath());
    QFile garbage(QDir(connectionPath()).filePath(QStringLiteral("index.sqlite3")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Long enough to hold a full SQLite header, but without its signature. SQLite usually notices
    // when it first reads the file, not in the open call, so the error may come from the first
    // statement.
    const QByteArray noise(8192, 'x');
    garbage.write(noise);
    garbage.close();
    try {
        openIndex();
        FAIL() << "a file of noise opened as an index";
    } catch (const BrainError &error) {
        EXPECT_EQ(error.kind(), BrainError::Kind::Sqlite);
        EXPECT_TRUE(error.message().contains(QStringLiteral("not a database"))) << error.what();
    }
    // Byte for byte the same: a failed open must not replace or truncate a file it does not
    // recognise.
    ASSERT_TRUE(garbage.open(QIODevice::ReadOnly));
    EXPECT_EQ(garbage.readAll(), noise);
}

TEST_F(BrainDatabaseTest, AddingAColumnHappensOnceAndRefusesOddNames)
{
    auto db = openIndex();
    db->addColumnIfMissing("meta", "extra", "TEXT");
    db->addColumnIfMissing("meta", "extra", "TEXT");
    EXPECT_EQ(columnsOf(*db, "meta"), QStringList({"key", "value", "extra"}));
    // Case matters: "Extra" is another name to the comparison, and SQLite
    // refuses it as a duplicate, which surfaces as the failure.
    EXPECT_THROW(db->addColumnIfMissing("meta", "Extra", "TEXT"), BrainError);
    // Identifiers cannot be bound as parameters, so a table name with other characters must be
    // rejected. The count below shows that meta still exists with its three columns.
    EXPECT_THROW(db->addColumnIfMissing("meta; DROP TABLE meta", "x", "TEXT"), BrainError);
    EXPECT_EQ(columnsOf(*db, "meta").size(), 3);
}

TEST_F(BrainDatabaseTest, ACachedStatementIsReusedWithFreshBindings)
{
    auto db = openIndex();
    // Both columns read parameter 1, so one bind feeds them and an unbound parameter shows as 1 in
    // column 0.
    const char *sql = "SELECT ?1 IS NULL, ?1";
    BrainDatabase::Statement &first = db->cached(sql);
    first.bindInteger(1, 7);
    ASSERT_TRUE(first.step());
    EXPECT_EQ(first.integer(1), 7);
    // The same SQL returns the same object, reset and with its bindings cleared: the 7 is gone and
    // column 0 reads 1. Asking again while still reading rows from the first reference would
    // therefore disturb that reading.
    BrainDatabase::Statement &second = db->cached(sql);
    EXPECT_EQ(&first, &second);
    ASSERT_TRUE(second.step());
    EXPECT_EQ(second.integer(0), 1);
}

TEST_F(BrainDatabaseTest, TwoInstancesOnOneFileSeeEachOthersWrites)
{
    auto writer = openIndex();
    auto reader = openIndex();
    // Takes the write lock at once. In WAL mode the reader is not blocked by it and keeps seeing
    // the last committed state, so the key is absent until COMMIT.
    writer->execute("BEGIN IMMEDIATE");
    writer->setMeta(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(reader->metaValue(QStringLiteral("k")), std::nullopt);
    writer->execute("COMMIT");
    EXPECT_EQ(reader->metaValue(QStringLiteral("k")), QStringLiteral("v"));
}

// Opening runs beside the brain queue too (status, retrieval): several first
// opens of one new index at once must all succeed, none adding a column twice.
TEST_F(BrainDatabaseTest, ManyFirstOpensOfOneIndexAtOnceAllSucceed)
{
    constexpr int kRounds = 12;
    constexpr int kOpeners = 6;
    for (int round = 0; round < kRounds; ++round) {
        // A new path per round, because only the first open of an index has to create its tables.
        const QString directory = connectionPath() + QString::number(round);
        std::atomic<int> ready = 0;
        std::atomic<int> failed = 0;
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i) {
            openers.emplace_back([&] {
                ++ready;
                // Each thread spins until all six have started, which brings their opens as close
                // together as possible and makes a clash more likely.
                while (ready.load() < kOpeners) {
                }
                try {
                    BrainDatabase::open(directory);
                } catch (const std::exception &error) {
                    ADD_FAILURE() << error.what();
                    ++failed;
                }
            });
        }
        // Joining inside the round is required: the threads hold references to this round's
        // directory and counters.
        for (std::thread &opener : openers)
            opener.join();
        ASSERT_EQ(failed.load(), 0) << "round " << round;
        auto db = BrainDatabase::open(directory);
        EXPECT_TRUE(columnsOf(*db, "documents").contains(QStringLiteral("route_norm")));
    }
}

TEST_F(BrainDatabaseTest, OpeningAnExistingIndexNeverMakesOne)
{
    // Two cases: first the folder is missing, then it exists without a database file. In neither
    // may the attempt leave anything behind.
    EXPECT_THROW(BrainDatabase::openExisting(connectionPath()), BrainError);
    EXPECT_FALSE(QFileInfo::exists(connectionPath()));
    ASSERT_TRUE(QDir().mkpath(connectionPath()));
    EXPECT_THROW(BrainDatabase::openExisting(connectionPath()), BrainError);
    EXPECT_FALSE(QFileInfo::exists(QDir(connectionPath()).filePath(QStringLiteral("index.sqlite3"))));

    // The temporary database closes at the end of this statement, so the next line opens a
    // finished file.
    openIndex()->setMeta(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(BrainDatabase::openExisting(connectionPath())->metaValue(QStringLiteral("k")), QStringLiteral("v"));
}

// An index written by an older version is brought up to date by whichever
// opener comes first, under the write lock, while others open it too.
TEST_F(BrainDatabaseTest, AnOldFileOpenedByManyAtOnceIsUpgradedOnce)
{
    // Stops the test here if the old file could not be written; otherwise the threads would fail
    // for an unrelated reason.
    ASSERT_NO_FATAL_FAILURE(writeOldFile(connectionPath(), "p"));
    std::atomic<int> failed = 0;
    std::vector<std::thread> openers;
    for (int i = 0; i < 6; ++i) {
        openers.emplace_back([&] {
            try {
                BrainDatabase::openExisting(connectionPath());
            } catch (const std::exception &error) {
                // The exception is caught within the thread, since one that escaped a std::thread
                // would end the whole test program.
                ADD_FAILURE() << error.what();
                ++failed;
            }
        });
    }
    for (std::thread &opener : openers)
        opener.join();
    EXPECT_EQ(failed.load(), 0);
    auto db = openIndex();
    // Both old rows received the provider from meta, so the upgrade filled in data and did not
    // merely add columns.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM documents WHERE vector_provider = 'p'"), 2);
}

} // namespace

}  // namespace BrainDatabaseTests
