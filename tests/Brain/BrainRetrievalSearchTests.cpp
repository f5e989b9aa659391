// Searching one folder's index: the full-text and vector passes, their
// blend, and what never comes back (unfinished documents, recordings without
// consent, copies of a document).
#include "BrainRetrievalTestIndex.h"

#include "oru/Brain/BrainRetrievalSearch.h"

#include <gtest/gtest.h>

namespace BrainRetrievalSearchTests {

namespace {

// Fills a fresh index with notes and chunks for each test and checks which chunks a question
// brings back, in what order and with what score. Most tests go through search(), which runs one
// question on the fixture's index. With noVectors only the words count, while keywords adds
// vectors, stored with the chunks and compared with the question's. Tests that need several
// searches for one question hold a BrainQuestionSearch, since what it has read for one search must
// not change the next. Expected values come from hand-worked scores, a plain SQL ranking, or
// separate searches of the same notes.
class BrainRetrievalSearchTest : public ::testing::Test
{
protected:
    QTemporaryDir m_folder; // before the index that lives in it
    // The index lives inside the temporary folder, so it has to be declared after it: it is then
    // built later and destroyed earlier.
    TestIndex index{m_folder.filePath(QStringLiteral("index"))};
    NullEmbeddingProvider noVectors;
    KeywordEmbeddingProvider keywords{{QStringLiteral("budget"), QStringLiteral("garden"), QStringLiteral("piano")}};

    // Leaving documents at nullopt searches the whole folder, which is different from an empty
    // set, where nothing may be found. Recordings stay out unless a test asks for them.
    QList<ScoredBrainChunk> search(const QString &question, const EmbeddingProvider &provider, int limit = 24,
                                   const std::optional<QSet<qint64>> &documents = std::nullopt,
                                   bool includeAudio = false)
    {
        return BrainRetrievalSearch::search(index.db(), question, provider, limit, documents, includeAudio);
    }

    // Keeps the order of the results, so comparing the lists also checks the ranking.
    static QStringList texts(const QList<ScoredBrainChunk> &results)
    {
        QStringList list;
        for (const ScoredBrainChunk &result : results)
            list.append(result.chunk.text);
        return list;
    }

};

TEST(BrainRetrievalMatchExpression, EveryTermIsQuotedSoNoQuestionBecomesQuerySyntax)
{
    struct Case
    {
        QStringList terms;
        QString expected;
    };
    // No terms give an empty expression. The whole sentence loses "is", "the" and "for", and its
    // other words come back in lower case and alphabetical order. A quote inside a term is
    // doubled, as FTS5 strings require, and "near" and "not" are plain words once quoted.
    const Case cases[] = {
        {{}, QString()},
        {{QStringLiteral("budget")}, QStringLiteral("\"budget\"")},
        {BrainDatabase::searchTerms(QStringLiteral("Where is the budget for the offsite?")),
         QStringLiteral("\"budget\" OR \"offsite\" OR \"where\"")},
        {{QStringLiteral("say\"hi")}, QStringLiteral("\"say\"\"hi\"")},
        {{QStringLiteral("near"), QStringLiteral("not")}, QStringLiteral("\"near\" OR \"not\"")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BrainRetrievalSearch::matchExpression(c.terms), c.expected) << c.terms.join(u',').toStdString();
}

TEST_F(BrainRetrievalSearchTest, WithoutVectorsTheBestFullTextHitScoresFromItsRankAndTitle)
{
    const qint64 plan = index.document({QStringLiteral("plans/offsite.md"), QStringLiteral("Offsite plan")});
    index.chunk(plan, {QStringLiteral("The budget for the offsite is set."), QStringLiteral("Money")});
    const qint64 other = index.document({QStringLiteral("misc.md"), QStringLiteral("Misc")});
    // This chunk shares "money" only with the other note's breadcrumb, not with the question, so
    // it must not match.
    index.chunk(other, {QStringLiteral("Nothing about money here.")});

    // Without vectors the score is 0.75 times the rank weight plus 0.25 times the share of terms
    // in title and path. Only "offsite" of "budget", "offsite" and "where" is there, so it comes
    // to 0.75 + 0.25 / 3, about 0.833.
    const QList<ScoredBrainChunk> results = search(QStringLiteral("Where is the budget for the offsite?"), noVectors);
    ASSERT_EQ(results.size(), 1);
    // First of the full-text rows (weight 1) and two of three question terms
    // in the title and path ("offsite"; "budget" and "where" are not there).
    EXPECT_DOUBLE_EQ(results[0].score, 0.75 * 1.0 + 0.25 * (1.0 / 3.0));
    EXPECT_EQ(results[0].documentID, plan);
    EXPECT_EQ(results[0].chunk.source, QStringLiteral("plans/offsite.md"));
    EXPECT_EQ(results[0].chunk.breadcrumb, QStringLiteral("Money"));
    // A plain search leaves both fields unset.
    EXPECT_FALSE(results[0].chunk.relation.has_value());
    EXPECT_FALSE(results[0].chunk.localSource.has_value());
}

TEST_F(BrainRetrievalSearchTest, QuestionsThatLookLikeQuerySyntaxOnlySearchTheirWords)
{
    const qint64 doc = index.document({QStringLiteral("a.md")});
    index.chunk(doc, {QStringLiteral("garden notes and a piano")});
    // Each question holds "garden" among operators, column filters or SQL. Read as syntax, the
    // third would rule out the chunk for containing "piano"; read as words, each one finds it.
    const QString hostile[] = {
        QStringLiteral("garden\" OR chunk_id:* NEAR(piano"),
        QStringLiteral("'); DROP TABLE documents; -- garden"),
        QStringLiteral("garden AND NOT ^piano*"),
        QStringLiteral("{text breadcrumb}: garden"),
    };
    for (const QString &question : hostile) {
        const QList<ScoredBrainChunk> results = search(question, noVectors);
        ASSERT_EQ(results.size(), 1) << question.toStdString();
        EXPECT_EQ(results[0].documentID, doc);
    }
    // The documents table still exists with its one row, so the DROP TABLE text was only searched
    // for and never run.
    BrainDatabase::Statement count = index.db().prepare("SELECT COUNT(*) FROM documents");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 1);
}

TEST_F(BrainRetrievalSearchTest, QuestionsWithoutTermsOrVectorFindNothing)
{
    const qint64 doc = index.document({QStringLiteral("a.md")});
    index.chunk(doc, {QStringLiteral("what is it to me")});
    // The chunk has the very same words, but they are all stop words, so no term is left to match,
    // and this provider supplies no vector to search by.
    EXPECT_TRUE(search(QStringLiteral("What is it to me?"), noVectors).isEmpty());
    EXPECT_TRUE(search(QString(), noVectors).isEmpty());
}

TEST_F(BrainRetrievalSearchTest, TheVectorPassFindsChunksWithoutSharedWords)
{
    // The document gets a vector as well as its chunk, both made by the provider that later turns
    // the question into a vector.
    const qint64 doc = index.document({QStringLiteral("music.md"), QStringLiteral("Music"), QString(), QString(), true,
                                       keywords.of(QStringLiteral("piano"))});
    const qint64 chunk = index.chunk(doc, {QStringLiteral("Scales every morning."), QString(),
                                          keywords.of(QStringLiteral("piano"))});
    Q_UNUSED(chunk);

    // "piano" is not in the chunk's words, so only the vector finds it; a
    // stop-word question needs the vector alone.
    const QList<ScoredBrainChunk> results = search(QStringLiteral("piano"), keywords);
    // With vectors the score is 0.5 for likeness, 0.35 for the full-text rank and 0.15 for the
    // title. Likeness is complete and the other two are zero, since neither the text, title nor
    // path has "piano", which leaves 0.5.
    ASSERT_EQ(results.size(), 1);
    EXPECT_DOUBLE_EQ(results[0].score, 0.5 * 1.0 + 0.35 * 0.0 + 0.15 * 0.0);
    EXPECT_TRUE(search(QStringLiteral("piano"), noVectors).isEmpty());
}

TEST_F(BrainRetrievalSearchTest, BothPassesBlendAndBrokenVectorsCountAsNoLikeness)
{
    const qint64 good = index.document({QStringLiteral("good.md"), QStringLiteral("Budget"), QString(), QString(), true,
                                        keywords.of(QStringLiteral("budget"))});
    index.chunk(good, {QStringLiteral("budget lines"), QString(), keywords.of(QStringLiteral("budget"))});
    const qint64 broken = index.document({QStringLiteral("broken.md"), QStringLiteral("Other")});
    // Three bytes cannot hold even one 32-bit float, so this blob cannot be read as a vector.
    index.chunk(broken, {QStringLiteral("budget again"), QString(), std::nullopt, std::nullopt, std::nullopt,
                         QByteArray("\x01\x02\x03", 3)});

    const QList<ScoredBrainChunk> results = search(QStringLiteral("budget"), keywords);
    ASSERT_EQ(results.size(), 2);
    // The whole vector, the first full-text row (or the second) and the title.
    EXPECT_EQ(results[0].documentID, good);
    // Taking off full likeness (0.5) and the full title share (0.15) leaves the full-text part. It
    // is 0.35 for the first row, or 0.35 * 127 / 128, about 0.347, for the second, so the test
    // does not depend on which chunk bm25 puts first.
    const double lexicalGood = results[0].score - 0.5 - 0.15;
    EXPECT_TRUE(qFuzzyCompare(lexicalGood, 0.35) || qFuzzyCompare(lexicalGood, 0.35 * (1 - 1.0 / 128)));
    // The broken blob gives no likeness and no error: only its full-text rank.
    EXPECT_EQ(results[1].documentID, broken);
    // Neither its title nor its path has "budget", so 0.35 for the full-text part is the most it
    // can reach. The small margin allows for rounding.
    EXPECT_LT(results[1].score, 0.35 + 1e-9);
}

TEST_F(BrainRetrievalSearchTest, UnfinishedDocumentsAndRecordingsWithoutConsentStayOut)
{
    // The last argument marks the document as unfinished. Its chunk matches the question and must
    // stay out in both searches below, with or without recordings.
    const qint64 half = index.document({QStringLiteral("half.md"), QStringLiteral("Note"), QString(), QString(), false});
    index.chunk(half, {QStringLiteral("garden half written")});
    const qint64 recording = index.document({QStringLiteral("talk.m4a"), QStringLiteral("Talk"),
                                             QStringLiteral("transcript")});
    index.chunk(recording, {QStringLiteral("[0:05] garden talk"), QString(), std::nullopt, 5.0});
    const qint64 note = index.document({QStringLiteral("note.md")});
    index.chunk(note, {QStringLiteral("garden plan")});

    EXPECT_EQ(texts(search(QStringLiteral("garden"), noVectors)), QStringList{QStringLiteral("garden plan")});
    const QList<ScoredBrainChunk> withAudio = search(QStringLiteral("garden"), noVectors, 24, std::nullopt, true);
    ASSERT_EQ(withAudio.size(), 2);
    // The order of the two hits is not fixed here, so the loop checks each one by its id.
    for (const ScoredBrainChunk &result : withAudio) {
        EXPECT_NE(result.documentID, half);
        if (result.documentID == recording) {
            EXPECT_EQ(result.chunk.timeStart, 5.0);
        }
    }
}

TEST_F(BrainRetrievalSearchTest, CopiesOfADocumentGiveOnlyTheBetterOnesChunks)
{
    const qint64 original = index.document({QStringLiteral("garden.md"), QStringLiteral("Garden"), QString(),
                                            QStringLiteral("same")});
    index.chunk(original, {QStringLiteral("garden roses")});
    index.chunk(original, {QStringLiteral("garden tulips")});
    // Both documents carry the same content mark. The original has "garden" in title and path
    // while the copy has it in neither, so the original scores better and the copy's chunk is
    // dropped, even though its text matches just as well.
    const qint64 copy = index.document({QStringLiteral("old/copy.md"), QStringLiteral("Copy"), QString(),
                                        QStringLiteral("same")});
    index.chunk(copy, {QStringLiteral("garden roses")});

    const QList<ScoredBrainChunk> results = search(QStringLiteral("garden"), noVectors);
    ASSERT_EQ(results.size(), 2);
    for (const ScoredBrainChunk &result : results)
        EXPECT_EQ(result.documentID, original);
}

TEST_F(BrainRetrievalSearchTest, ADocumentSetLimitsTheSearchAndAnEmptyOneFindsNothing)
{
    const qint64 first = index.document({QStringLiteral("one.md")});
    index.chunk(first, {QStringLiteral("garden one"), QString(), keywords.of(QStringLiteral("garden"))});
    const qint64 second = index.document({QStringLiteral("two.md")});
    index.chunk(second, {QStringLiteral("garden two"), QString(), keywords.of(QStringLiteral("garden"))});

    // Both providers are tried because the document set has to limit the full-text pass and the
    // vector pass alike.
    for (const EmbeddingProvider *provider : {static_cast<const EmbeddingProvider *>(&noVectors),
                                              static_cast<const EmbeddingProvider *>(&keywords)}) {
        const QList<ScoredBrainChunk> only = search(QStringLiteral("garden"), *provider, 24, QSet<qint64>{second});
        ASSERT_EQ(only.size(), 1);
        EXPECT_EQ(only[0].documentID, second);
        // An empty set allows no document and so finds nothing; it must not be taken for a search
        // without a limit.
        EXPECT_TRUE(search(QStringLiteral("garden"), *provider, 24, QSet<qint64>{}).isEmpty());
    }
    // Two chunks match, and the limit lets one through.
    EXPECT_EQ(search(QStringLiteral("garden"), noVectors, 1).size(), 1);
}

TEST_F(BrainRetrievalSearchTest, ANotesOwnRankingIsTheSameWhetherOrNotRowIdsFollowChunkIds)
{
    // A second index whose full-text row ids are shifted against its chunk
    // ids; both must rank a note's chunks alike.
    TestIndex shifted(m_folder.filePath(QStringLiteral("shifted")));
    // The extra row takes the first full-text row id, so later rows no longer have the same number
    // as their chunks. Its text does not match "garden", so it cannot show up in a result.
    shifted.db().execute("INSERT INTO chunks_fts(text, breadcrumb, source, chunk_id) VALUES ('x', '', '', 0)");
    for (TestIndex *target : {&index, &shifted}) {
        const qint64 other = target->document({QStringLiteral("other.md")});
        target->chunk(other, {QStringLiteral("garden garden garden")});
        const qint64 doc = target->document({QStringLiteral("doc.md")});
        target->chunk(doc, {QStringLiteral("a garden among many other words in a long line of text")});
        target->chunk(doc, {QStringLiteral("garden garden")});
        target->chunk(doc, {QStringLiteral("nothing")});
    }
    QList<QStringList> rankings;
    for (TestIndex *target : {&index, &shifted}) {
        BrainQuestionSearch session(target->db(), QStringLiteral("garden"), noVectors, false);
        // The folder-wide search runs first on the same session, so the note's own ranking is also
        // checked after other rows have been read. Three of the four chunks contain "garden".
        ASSERT_EQ(session.search(24).size(), 3);
        // Document 2 is the second one added to each index, the one with three chunks.
        rankings.append(texts(session.search(24, QSet<qint64>{2})));
    }
    // The short text with the word twice outranks the long one that has it once, and the chunk
    // without the word is missing.
    EXPECT_EQ(rankings[0], (QStringList{QStringLiteral("garden garden"),
                                        QStringLiteral("a garden among many other words in a long line of text")}));
    EXPECT_EQ(rankings[1], rankings[0]);
}

// The folder-wide ranking is read a page at a time; whatever page a search
// stops in, its rows are the best finished rows of the whole bm25 ranking,
// in that order, for every limit and for a note's own share of it.
TEST_F(BrainRetrievalSearchTest, RankingReadInPagesIsTheWholeRankingsHead)
{
    // Many matching rows, the best ones in unfinished documents, so the
    // first page of the ranking holds too few rows a search may take.
    QList<qint64> unfinished;
    // Multiples of three are unfinished: 234 of the 700 notes, which leaves 466 that a search may
    // return.
    for (int n = 0; n < 700; ++n) {
        const bool complete = n % 3 != 0;
        const qint64 doc = index.document({QStringLiteral("n%1.md").arg(n), QStringLiteral("Note"), QString(),
                                           QString(), complete});
        if (!complete)
            unfinished.append(doc);
        QString text = QStringLiteral("garden");
        // Up to 22 filler words give the finished chunks 23 different lengths, so many of them tie
        // in bm25 and the row id has to decide their order.
        for (int w = 0; w < n % 23; ++w)
            text += QStringLiteral(" filler%1").arg(w);
        if (!complete)
            text = QStringLiteral("garden garden garden");
        index.chunk(doc, {text});
    }
    // What the whole ranking says, read in one statement.
    QStringList whole;
    {
        // SQLite's bm25 gives better matches lower numbers, hence the ascending order. The weights
        // follow the table's columns: text, breadcrumb, source and chunk_id, where the zero keeps
        // the id from counting.
        BrainDatabase::Statement rows = index.db().prepare(
            "SELECT c.text FROM chunks_fts f JOIN chunks c ON c.id = f.chunk_id JOIN documents d ON d.id = c.doc_id\n"
            "WHERE chunks_fts MATCH '\"garden\"' AND d.index_complete = 1\n"
            "ORDER BY bm25(chunks_fts, 1.0, 1.8, 2.4, 0.0), f.rowid");
        while (rows.step())
            whole.append(rows.text(0));
    }
    // Makes sure the reference list is far longer than the largest limit asked for below, so that
    // comparing with its head means something.
    ASSERT_GT(whole.size(), 400);
    // Limits whose row counts (128, 320, 480, 1,040) end in the first page,
    // the second, and past the last row.
    for (const int limit : {1, 16, 40, 60, 130}) {
        // A new session for each limit starts reading from the first page again. The row counts
        // are eight per result but at least 128, so limits 1 and 16 both give 128 and 40 gives
        // 320.
        BrainQuestionSearch session(index.db(), QStringLiteral("garden"), noVectors, false);
        const QList<ScoredBrainChunk> found = session.search(limit);
        ASSERT_EQ(found.size(), limit);
        // Scores fall with the place in the ranking, so the order is the ranking's.
        EXPECT_EQ(texts(found), whole.mid(0, limit)) << limit;
        // No title or path contains "garden", so only the rank sets the score, and it must fall
        // strictly even between chunks whose bm25 values are equal.
        for (qsizetype i = 1; i < found.size(); ++i)
            EXPECT_LT(found[i].score, found[i - 1].score) << limit << " at " << i;
    }
    // A note's own share: its best chunk, whatever the pages read before.
    BrainQuestionSearch session(index.db(), QStringLiteral("garden"), noVectors, false);
    // This search makes the session read from the folder-wide ranking first, so the two searches
    // for single notes below run with rows already read.
    ASSERT_FALSE(session.search(5).isEmpty());
    // This note's chunk is among the strongest matches, yet being named in the set does not let an
    // unfinished document through.
    EXPECT_TRUE(session.search(1, QSet<qint64>{unfinished.first()}).isEmpty());
    // Document 2 was made with n = 1 and is the first finished one; document 1, with n = 0, is
    // unfinished.
    const QList<ScoredBrainChunk> own = session.search(1, QSet<qint64>{2});
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own[0].documentID, 2);
}

// Korean, Chinese and Japanese words are often two characters long; a
// question made of such words still finds its note by its words.
TEST_F(BrainRetrievalSearchTest, ShortWordsOfHanHangulAndKanaFindTheirNote)
{
    const struct
    {
        const char *title;
        const char *text;
        const char *question;
    } cases[] = {
        {"예산 회의", "다음 주 예산 회의 준비", "예산 회의"},
        {"会议", "下周 会议 的 准备", "会议"},
        {"ねこ", "うちの ねこ の 写真", "ねこ"},
    };
    QList<qint64> documents;
    for (const auto &c : cases) {
        const qint64 doc = index.document({QString::fromUtf8(c.title) + QStringLiteral(".md"), QString::fromUtf8(c.title)});
        index.chunk(doc, {QString::fromUtf8(c.text)});
        documents.append(doc);
    }
    // A note in the same scripts but with other words, so finding the right note takes more than
    // matching the kind of characters.
    const qint64 other = index.document({QStringLiteral("other.md")});
    index.chunk(other, {QStringLiteral("다른 메모 其他 ほか")});
    for (qsizetype i = 0; i < documents.size(); ++i) {
        // Only the first hit is checked, so further results would not fail the test. The documents
        // were added in the order of the cases, so one index serves both lists.
        const QList<ScoredBrainChunk> found = search(QString::fromUtf8(cases[i].question), noVectors);
        ASSERT_FALSE(found.isEmpty()) << cases[i].question;
        EXPECT_EQ(found[0].documentID, documents[i]) << cases[i].question;
    }
}

TEST_F(BrainRetrievalSearchTest, PagesAndTimesComeBackAsStored)
{
    const qint64 doc = index.document({QStringLiteral("paper.pdf")});
    // Only one page number is given, and it comes back as both the first and the last page. No
    // time was stored, so both times must be unset, not zero.
    index.chunk(doc, {QStringLiteral("garden study"), QStringLiteral("Page 3"), std::nullopt, std::nullopt, 3});
    const QList<ScoredBrainChunk> results = search(QStringLiteral("garden"), noVectors);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].chunk.pageStart, 3);
    EXPECT_EQ(results[0].chunk.pageEnd, 3);
    EXPECT_FALSE(results[0].chunk.timeStart.has_value());
    EXPECT_FALSE(results[0].chunk.timeEnd.has_value());
}


// A retrieval reads the best chunk of each linked note together; each note
// must get what its own search gives, over notes with and without vectors,
// unfinished ones, recordings, copies, and full-text rows whose ids do or do
// not follow the chunks' ids.
TEST_F(BrainRetrievalSearchTest, NotesSearchedTogetherFindWhatEachOwnSearchFinds)
{
    TestIndex shifted(m_folder.filePath(QStringLiteral("shifted")));
    // As in the ranking test above, one extra row moves the full-text row ids away from the chunk
    // ids.
    shifted.db().execute("INSERT INTO chunks_fts(text, breadcrumb, source, chunk_id) VALUES ('x', '', '', 0)");
    const QStringList words{QStringLiteral("budget"), QStringLiteral("garden"), QStringLiteral("piano"),
                            QStringLiteral("river"), QStringLiteral("lamp")};
    QList<qint64> ids;
    for (TestIndex *target : {&index, &shifted}) {
        // Both indexes get the same inserts in the same order and so the same ids. The list left
        // from the second pass therefore serves for both.
        ids.clear();
        for (int n = 0; n < 24; ++n) {
            // Notes 3, 10 and 17 are unfinished.
            const bool complete = n % 7 != 3;
            const QString copy = n % 11 == 5 ? QStringLiteral("same") : QString();
            const qint64 doc = target->document({QStringLiteral("n%1.md").arg(n), words[n % 5], QString(), copy,
                                                 complete, n % 2 ? std::optional(keywords.of(words[(n + 1) % 5]))
                                                                 : std::nullopt});
            ids.append(doc);
            // A note gets between none and four chunks, so some notes have nothing to find and
            // others have more than the largest limit of 3.
            for (int c = 0; c < n % 5; ++c) {
                const QString text = words[(n + c) % 5] + QLatin1Char(' ') + words[(n * c + 2) % 5]
                                     + QStringLiteral(" and some words %1").arg(c);
                std::optional<std::vector<float>> vector;
                // Where n + c is divisible by three the chunk has no vector, so a single note can
                // mix chunks with and without one.
                if ((n + c) % 3 != 0)
                    vector = keywords.of(text);
                target->chunk(doc, {text, QString(), vector, c == 3 ? std::optional(12.0) : std::nullopt});
            }
        }
    }
    // An id asked for twice must not change its result, and an unknown one must give an empty
    // list, just as its own search does.
    const QList<qint64> asked = ids + QList<qint64>{ids[4], 9999}; // repeated and unknown too
    for (TestIndex *target : {&index, &shifted}) {
        for (const EmbeddingProvider *provider : std::initializer_list<const EmbeddingProvider *>{&noVectors, &keywords}) {
            for (const QString &question : {QStringLiteral("garden budget"), QStringLiteral("piano"),
                                            QStringLiteral("lamp river words"), QStringLiteral("of")}) {
                for (const bool audio : {false, true}) {
                    for (const int limit : {1, 3}) {
                        SCOPED_TRACE(testing::Message() << question.toStdString() << ", limit " << limit << ", audio "
                                                        << audio << ", vectors " << (provider == &keywords));
                        // The two sessions are kept apart, so the joint search cannot profit from
                        // rows that the single searches have read, nor the other way round.
                        BrainQuestionSearch together(target->db(), question, *provider, audio);
                        // The limit applies to each note and not to the whole answer, since every
                        // entry is compared with a search of that one note under the same limit.
                        const auto found = together.searchEach(limit, asked);
                        BrainQuestionSearch alone(target->db(), question, *provider, audio);
                        int nonEmpty = 0;
                        for (const qint64 id : asked) {
                            const QList<ScoredBrainChunk> own = alone.search(limit, QSet<qint64>{id});
                            // For an id that has no entry, value() gives an empty list, so leaving
                            // a note out counts the same as finding nothing for it.
                            EXPECT_EQ(found.value(id), own) << "note " << id;
                            nonEmpty += own.isEmpty() ? 0 : 1;
                        }
                        // Two sides that are both empty would also be equal, so more than three
                        // notes must really find something. The question "of" is a stop word
                        // without a search term and is left out of this check.
                        if (question != QStringLiteral("of")) {
                            EXPECT_GT(nonEmpty, 3);
                        }
                    }
                }
            }
        }
    }
}

} // namespace

}  // namespace BrainRetrievalSearchTests
