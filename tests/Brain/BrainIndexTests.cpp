/*
 * Checks the index database, its helpers for search terms, scoring and vectors, the connection
 * registry and the change notifier. The index tests open a database, fill it through helper
 * functions or plain SQL, and compare what the getters and row counts give back. The helper tests
 * call static functions on fixed input and need no database. The notifier test depends on posted
 * events, so it first drains what earlier tests left behind and then delivers its own notices by
 * hand.
 */
#include "BrainDatabaseTests.h"

#include "oru/Brain/BrainNotifications.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include <thread>

namespace BrainIndexTests {

namespace {

using BrainIndexUpkeepTest = BrainIndexFixture;

TEST_F(BrainIndexUpkeepTest, TheByteCountAddsTheIndexFilesThatExist)
{
    auto db = openIndex();
    // This write goes to the write-ahead journal first, which gives the side files a size to be
    // counted.
    db->setMeta(QStringLiteral("k"), QStringLiteral("v"));
    const QDir directory(connectionPath());
    qint64 expected = 0;
    // QFileInfo gives size 0 for a file that does not exist, so the sum needs no check for
    // existence.
    for (const char *name : {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"})
        expected += QFileInfo(directory.filePath(QString::fromLatin1(name))).size();
    // With an empty journal the total could equal the main file alone, and the comparison below
    // would not show that the side files are counted.
    EXPECT_GT(QFileInfo(directory.filePath(QStringLiteral("index.sqlite3-wal"))).size(), 0);
    EXPECT_EQ(db->indexByteCount(), expected);

    // Closing the last connection folds the journal back and removes it.
    db->close();
    // The last check takes the main file as the whole index, so a journal left behind must stop
    // the test here. The count is asked of a closed database and therefore has to come from the
    // files, not from a query.
    ASSERT_FALSE(QFileInfo::exists(directory.filePath(QStringLiteral("index.sqlite3-wal"))));
    EXPECT_EQ(db->indexByteCount(), QFileInfo(directory.filePath(QStringLiteral("index.sqlite3"))).size());
}

TEST_F(BrainIndexUpkeepTest, TheRepositoryIsReadFromTheLastFullPass)
{
    struct Case
    {
        // An unset optional leaves the meta key unwritten, which is a different state from a
        // stored empty string.
        std::optional<QString> flag;
        std::optional<QString> branch;
        std::optional<BrainRepository> expected;
    };
    // The flag decides whether there is a repository at all: with "0" or no flag the stored branch
    // is ignored. With "1", a missing and an empty branch both give a repository without a branch,
    // and "detached" is passed through like any other branch name.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("main"), std::nullopt},
        {QStringLiteral("0"), QStringLiteral("main"), std::nullopt},
        {QStringLiteral("1"), std::nullopt, BrainRepository{}},
        {QStringLiteral("1"), QString(), BrainRepository{}},
        {QStringLiteral("1"), QStringLiteral("main"), BrainRepository{QStringLiteral("main")}},
        {QStringLiteral("1"), QStringLiteral("detached"), BrainRepository{QStringLiteral("detached")}},
    };
    int index = 0;
    for (const Case &c : cases) {
        // Each case gets its own folder, so no meta value carries over from the case before. The
        // folder is declared before the database and is therefore removed after it is destroyed.
        QTemporaryDir folder;
        auto db = BrainDatabase::open(folder.path());
        if (c.flag)
            db->setMeta(QStringLiteral("repository"), *c.flag);
        if (c.branch)
            db->setMeta(QStringLiteral("repository_branch"), *c.branch);
        EXPECT_EQ(db->repository(), c.expected) << "case " << index;
        ++index;
    }
}

TEST_F(BrainIndexUpkeepTest, StoredDocumentsAreReadByPath)
{
    auto db = openIndex();
    addDocument(*db, QStringLiteral("notes/a.md"), QStringLiteral("transcript"));
    // Puts the row into a half-indexed state directly, so that the two progress fields checked
    // below hold known values.
    db->execute("UPDATE documents SET index_complete = 0, chunks_completed = 64 WHERE relpath = 'notes/a.md'");
    addDocument(*db, QStringLiteral("b.md"));
    const auto documents = db->storedDocuments();
    ASSERT_EQ(documents.size(), 2);
    const BrainDatabase::StoredDocument a = documents.value(QStringLiteral("notes/a.md"));
    // Only the path and the metadata were passed in above. The other values expected here are the
    // ones addDocument fills in by itself, so a change there has to be repeated here.
    EXPECT_EQ(a.mtime, 1.5);
    EXPECT_EQ(a.fileSize, 10);
    EXPECT_EQ(a.contentHash, QStringLiteral("hash"));
    EXPECT_EQ(a.title, QStringLiteral("Title"));
    EXPECT_EQ(a.metadata, QStringLiteral("transcript"));
    EXPECT_EQ(a.vectorProvider, QStringLiteral("p"));
    EXPECT_EQ(a.graphVersion, QStringLiteral("2"));
    EXPECT_FALSE(a.indexComplete);
    EXPECT_EQ(a.chunksCompleted, 64);
    // The lookup of one path must build the same record as the full map, and an unknown path gives
    // no record instead of a default one.
    EXPECT_EQ(db->storedDocument(QStringLiteral("notes/a.md")), a);
    EXPECT_EQ(db->storedDocument(QStringLiteral("missing.md")), std::nullopt);
}

TEST_F(BrainIndexUpkeepTest, DeletingContentRemovesSectionsFullTextAndChunksButKeepsTheRowAndEdges)
{
    auto db = openIndex();
    const qint64 doc = addDocument(*db, QStringLiteral("a.md"));
    const qint64 other = addDocument(*db, QStringLiteral("b.md"));
    for (int i = 0; i < 3; ++i)
        addChunk(*db, doc, i, QStringLiteral("chunk %1").arg(i));
    addChunk(*db, other, 0, QStringLiteral("other chunk"));
    addSection(*db, doc, 0, std::vector<float>{1, 2});
    // The ids 1 and 2 rely on a fresh index numbering its first two documents in order. The edge
    // starts at the document whose content is deleted, so it would vanish if the deletion reached
    // the edges.
    db->execute("INSERT INTO edges(from_doc, to_doc, kind, target, label, weight) VALUES (1, 2, 'tag', 't', 't', 1)");
    db->deleteContent(doc);
    // Four chunks went in, three for a.md and one for b.md, so the one left belongs to the other
    // document. The full-text table has to shrink in step, or searches would hit text whose chunk
    // is gone.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chunks"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chunks_fts"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sections"), 0);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM documents"), 2);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM edges"), 1);
}

TEST(BrainIndexHelpersTest, TheEmbeddingTextLeavesOutOnlyEmptyParts)
{
    RagChunk chunk;
    chunk.breadcrumb = QStringLiteral("## Plan");
    chunk.text = QStringLiteral("Ship it.");
    EXPECT_EQ(BrainDatabase::embeddingText(QStringLiteral("Roadmap"), QStringLiteral("project"), chunk),
              QStringLiteral("Roadmap\nproject\n## Plan\nShip it."));
    EXPECT_EQ(BrainDatabase::embeddingText(QString(), QString(), chunk), QStringLiteral("## Plan\nShip it."));
    chunk.breadcrumb.clear();
    EXPECT_EQ(BrainDatabase::embeddingText(QString(), QString(), chunk), QStringLiteral("Ship it."));
    // A single space is not empty, so it keeps its own line: parts are tested for length and are
    // not trimmed.
    EXPECT_EQ(BrainDatabase::embeddingText(QStringLiteral(" "), QString(), chunk), QStringLiteral(" \nShip it."));
}

TEST(BrainIndexHelpersTest, SearchTermsAreDistinctSortedWordsWithoutStopWords)
{
    struct Case
    {
        QString text;
        QStringList terms;
    };
    // The expected order follows character codes: digits before letters, and Hiragana before
    // Katakana. Underscores and hyphens split words, and a word that differs only in case is
    // returned once. "Q3" drops out as two Latin characters. Length is counted in whole
    // characters: n, é, e makes three and is kept, while é, e makes two and is dropped although it
    // is three code units long.
    const Case cases[] = {
        {QStringLiteral("What is the plan for the Q3 roadmap?"), {QStringLiteral("plan"), QStringLiteral("roadmap")}},
        {QStringLiteral("Crème brûlée, crème!"), {QStringLiteral("brûlée"), QStringLiteral("crème")}},
        {QStringLiteral("what is it to me"), {}},
        {QString(), {}},
        {QStringLiteral("Zeta_alpha-2024 ALPHA"), {QStringLiteral("2024"), QStringLiteral("alpha"), QStringLiteral("zeta")}},
        // A base letter and its combining mark are one character.
        {QStringLiteral("ne\u0301e"), {QStringLiteral("ne\u0301e")}},
        {QStringLiteral("e\u0301e"), {}},
        // Words of two Han, Hangul or Kana characters are words; one
        // character, or two of another script, are not.
        {QStringLiteral("예산 회의 집"), {QStringLiteral("예산"), QStringLiteral("회의")}},
        {QStringLiteral("会議、予算。书"), {QStringLiteral("予算"), QStringLiteral("会議")}},
        {QStringLiteral("カメラ ノート ねこ"), {QStringLiteral("ねこ"), QStringLiteral("カメラ"), QStringLiteral("ノート")}},
        {QStringLiteral("ラー 々"), {QStringLiteral("ラー")}},
        {QStringLiteral("ab 예a Qt"), {}},
        {QStringLiteral("𠀀𠀁 x"), {QStringLiteral("𠀀𠀁")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BrainDatabase::searchTerms(c.text), c.terms) << c.text.toStdString();
}

TEST(BrainIndexHelpersTest, TermOverlapIsTheShareOfQuestionTermsFound)
{
    const QStringList terms{QStringLiteral("plan"), QStringLiteral("roadmap")};
    // The text holds "roadmap" twice, but the share counts question terms, not hits: one of two
    // terms gives 0.5.
    EXPECT_DOUBLE_EQ(BrainDatabase::termOverlap(terms, QStringLiteral("Roadmap 2025 notes/roadmap.md")), 0.5);
    EXPECT_DOUBLE_EQ(BrainDatabase::termOverlap(terms, QStringLiteral("The plan and the roadmap")), 1.0);
    // Terms match whole words, so "planning" does not count as "plan".
    EXPECT_DOUBLE_EQ(BrainDatabase::termOverlap(terms, QStringLiteral("planning")), 0.0);
    // An empty term list gives 0 and must not lead to a division by zero. A question made up of
    // stop words ends in the same case.
    EXPECT_DOUBLE_EQ(BrainDatabase::termOverlap({}, QStringLiteral("plan roadmap")), 0.0);
    EXPECT_DOUBLE_EQ(BrainDatabase::termOverlap(BrainDatabase::searchTerms(QStringLiteral("what is it")),
                                                QStringLiteral("anything")),
                     0.0);
}

TEST(BrainIndexHelpersTest, TermOverlapCountsTheQuestionTermsAmongTheTextsOwnTerms)
{
    // The share of the question's terms found among searchTerms of the text,
    // whatever the terms given (stop words, short words, marks, repeats).
    const QStringList texts{
        QStringLiteral("Roadmap 2025 notes/roadmap.md"), QStringLiteral("The plan, THE plan"),
        QStringLiteral("café naïve cafe\u0301 e\u0301e\u0301"), QStringLiteral("서울 여행 a 서"),
        QStringLiteral("東京 の 旅 カメラ"), QStringLiteral("x-y_z 1 12 123 ab"), QStringLiteral(""),
        QStringLiteral("𠀀𠀁 x 𠀀"), QStringLiteral("Ünïcödé ÜNÏCÖDÉ ß SS"),
    };
    const QList<QStringList> questions{
        {},
        {QStringLiteral("plan"), QStringLiteral("roadmap"), QStringLiteral("notes")},
        {QStringLiteral("the"), QStringLiteral("plan"), QStringLiteral("plan")},
        {QStringLiteral("café"), QStringLiteral("cafe\u0301"), QStringLiteral("e\u0301e\u0301"), QStringLiteral("naïve")},
        {QStringLiteral("서울"), QStringLiteral("서"), QStringLiteral("여행")},
        {QStringLiteral("東京"), QStringLiteral("旅"), QStringLiteral("カメラ"), QStringLiteral("の")},
        {QStringLiteral("ab"), QStringLiteral("12"), QStringLiteral("123"), QStringLiteral("x"), QStringLiteral("y_z")},
        {QStringLiteral("𠀀𠀁"), QStringLiteral("𠀀")},
        {QStringLiteral("ünïcödé"), QStringLiteral("ß"), QStringLiteral("ss")},
    };
    for (const QString &text : texts) {
        const QStringList own = BrainDatabase::searchTerms(text);
        for (QStringList terms : questions) {
            // Adding the text's own first term makes sure that each text with terms has a match.
            // For the empty text mid() gives an empty list, so together with the empty question
            // the list stays empty and the 0.0 branch is used.
            terms.append(BrainDatabase::searchTerms(text).mid(0, 1));
            qsizetype found = 0;
            // A repeated term counts each time, above and below the line. For "The plan, THE plan"
            // and the terms the, plan, plan plus the added plan, three of four are found, which
            // gives 0.75.
            for (const QString &term : std::as_const(terms))
                found += own.contains(term) ? 1 : 0;
            const double expected = terms.isEmpty() ? 0.0 : double(found) / double(terms.size());
            EXPECT_DOUBLE_EQ(BrainDatabase::termOverlap(terms, text), expected)
                << text.toStdString() << " / " << terms.join(u',').toStdString();
        }
    }
}

TEST(BrainIndexHelpersTest, CandidatesAreScoredInChunkOrderWithTheirContentHash)
{
    std::map<qint64, BrainDatabase::Candidate> candidates;
    BrainDatabase::Candidate later;
    later.documentID = 2;
    later.contentHash = QStringLiteral("h2");
    later.lexical = 1;
    later.semantic = 0.5;
    later.metadata = 0.2;
    BrainDatabase::Candidate earlier;
    earlier.documentID = 1;
    earlier.contentHash = QStringLiteral("h1");
    earlier.semantic = 1;
    // The higher key goes in first, so the order of the result can only come from the map's keys.
    candidates.emplace(20, later);
    candidates.emplace(10, earlier);

    const auto withVector = BrainDatabase::scoreCandidates(candidates, std::vector<float>{1, 0});
    ASSERT_EQ(withVector.size(), 2);
    EXPECT_EQ(withVector[0].first.documentID, 1);
    EXPECT_EQ(withVector[0].second, QStringLiteral("h1"));
    // With a query vector the weights are 0.5 semantic, 0.35 lexical and 0.15 metadata. The first
    // candidate gets 0.5 * 1 = 0.5 and the second 0.25 + 0.35 + 0.03 = 0.63, yet the lower score
    // stays first because the result is not sorted by score.
    EXPECT_DOUBLE_EQ(withVector[0].first.score, 0.5);
    EXPECT_DOUBLE_EQ(withVector[1].first.score, 0.5 * 0.5 + 0.35 + 0.15 * 0.2);

    const auto withoutVector = BrainDatabase::scoreCandidates(candidates, std::nullopt);
    // Without a query vector the semantic part is ignored, so the first candidate falls to 0. The
    // second gets 0.75 lexical plus 0.25 * 0.2 metadata, which is 0.8.
    EXPECT_DOUBLE_EQ(withoutVector[0].first.score, 0.0);
    EXPECT_DOUBLE_EQ(withoutVector[1].first.score, 0.75 + 0.25 * 0.2);
}

TEST(BrainIndexHelpersTest, VectorsPackAsRawFloatsAndOddBlobsAreNotVectors)
{
    const std::vector<float> vector{1.5f, -2.0f, 0.25f};
    const QByteArray bytes = BrainVectors::pack(vector);
    EXPECT_EQ(bytes.size(), 12);
    EXPECT_EQ(BrainVectors::unpack(bytes), vector);
    // Six bytes are not a whole number of four-byte floats, and no bytes at all are not a vector
    // either. Eight zero bytes are accepted as two floats, as the length decides and not the
    // content.
    EXPECT_EQ(BrainVectors::unpack(QByteArray(6, '\0')), std::nullopt);
    EXPECT_EQ(BrainVectors::unpack(QByteArray()), std::nullopt);
    EXPECT_EQ(BrainVectors::unpack(QByteArray(8, '\0'))->size(), 2u);
    EXPECT_EQ(BrainVectors::narrowed({0.1, 2.0}), (std::vector<float>{0.1f, 2.0f}));
    // Long enough to use every lane of the dot product and its tail.
    std::vector<float> longer(19);
    // The values run from -9 to 9, so the sum of squares is 570, which a float holds exactly.
    // Nineteen is not a multiple of 4, 8 or 16, so each of these lane widths leaves a tail.
    for (size_t i = 0; i < longer.size(); ++i)
        longer[i] = float(i) - 9.0f;
    float expected = 0;
    for (float v : longer)
        expected += v * v;
    EXPECT_FLOAT_EQ(BrainVectors::dot(longer, longer), expected);
    EXPECT_FLOAT_EQ(BrainVectors::norm(std::vector<float>{3, 4}), 5.0f);
}

TEST(BrainRegistryTest, RegisteringKeepsTheLaterConnectionAndOtherKeys)
{
    BrainRegistry registry;
    const BrainConnection first(QStringLiteral("First"), QByteArray("one"));
    // The copy keeps the key and changes only the name, which makes the two compete for one entry.
    BrainConnection renamed = first;
    renamed.name = QStringLiteral("Renamed");
    const BrainConnection second(QStringLiteral("Second"), QByteArray("two"));
    registry.registerConnections({second});
    // The list holds the same key twice and the later entry wins. The connection registered by the
    // earlier call has to survive, so registering adds to the registry and does not replace it.
    registry.registerConnections({first, renamed});
    EXPECT_EQ(registry.connections().size(), 2);
    EXPECT_EQ(registry.connection(first.key)->name, QStringLiteral("Renamed"));
    EXPECT_EQ(registry.connection(second.key), second);
    EXPECT_EQ(registry.connection(QStringLiteral("unknown")), std::nullopt);
}

TEST(BrainRegistryTest, RetainingKeepsExactlyTheActiveKeys)
{
    const BrainConnection a(QStringLiteral("A"), QByteArray("a"));
    const BrainConnection b(QStringLiteral("B"), QByteArray("b"));
    const QHash<QString, BrainConnection> all{{a.key, a}, {b.key, b}};
    EXPECT_TRUE(BrainDatabase::retainConnections({}, all).isEmpty());
    // An active key without a known connection is left out of the result; no empty entry is made
    // for it.
    EXPECT_EQ(BrainDatabase::retainConnections({a.key, QStringLiteral("absent")}, all),
              (QHash<QString, BrainConnection>{{a.key, a}}));

    BrainRegistry registry;
    registry.registerConnections({a, b});
    const BrainConnection c(QStringLiteral("C"), QByteArray("c"));
    // Activating registers the connections passed along and drops those whose key is not active.
    // Here b stays without being passed again, c is new, and a goes.
    registry.activate({b.key, c.key}, {c});
    EXPECT_EQ(registry.activeKeys(), (QSet<QString>{b.key, c.key}));
    EXPECT_FALSE(registry.connection(a.key));
    EXPECT_TRUE(registry.connection(b.key));
    EXPECT_TRUE(registry.connection(c.key));
    EXPECT_TRUE(registry.isActive(c.key));
    EXPECT_FALSE(registry.isActive(a.key));
}

TEST(BrainNotificationsTest, TheChangeNoticeArrivesLaterOnTheInterfaceThread)
{
    EXPECT_STREQ(kBrainIndexDidChange, "oru-brain-index-did-change");
    BrainIndexNotifier &notifier = BrainIndexNotifier::shared();
    EXPECT_EQ(notifier.thread(), QCoreApplication::instance()->thread());
    // Notices of earlier tests' work (the brain queue may still be finishing
    // some) are delivered before this test counts its own.
    BrainQueues::brain().submit([] {}).wait();
    QCoreApplication::sendPostedEvents(&notifier);
    QThread *emittedOn = nullptr;
    int notices = 0;
    // Declared after the variables the lambda captures, so it is destroyed first and its
    // connection ends before they do. The notifier is shared and outlives this test.
    QObject receiver;
    // A direct connection runs the lambda on the emitting thread, so emittedOn shows where the
    // signal was really raised.
    QObject::connect(&notifier, &BrainIndexNotifier::indexDidChange, &receiver, [&] {
        emittedOn = QThread::currentThread();
        ++notices;
    }, Qt::DirectConnection);

    BrainDatabase::notifyIndexChanged();
    EXPECT_EQ(notices, 0) << "the notice must not arrive inside the writer's call";
    std::thread worker([] { BrainDatabase::notifyIndexChanged(); });
    // The join makes sure that the worker's notice is posted before the events are delivered
    // below.
    worker.join();
    QCoreApplication::sendPostedEvents(&notifier);
    // One notice per call: the two are not merged into one.
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(emittedOn, QCoreApplication::instance()->thread());
}

} // namespace

}  // namespace BrainIndexTests
