#include "oru/Brain/BrainRetrievalSearch.h"

#include "oru/Brain/BrainIndexHelpers.h"
#include "oru/Brain/BrainRetrievalRanking.h"
#include "oru/Brain/BrainRetrievalSql.h"
#include "oru/Brain/BrainRoutingTable.h"

#include <QHash>

#include <algorithm>
#include <map>

namespace {

using BrainRetrievalSql::audioClause;
using BrainRetrievalSql::placeholders;
using Candidate = BrainDatabase::Candidate;
using Candidates = std::map<qint64, Candidate>;

// The question as the index compares it: its words, and its vector in the
// precision the index stores, with the norm computed once.
struct Question
{
    QStringList terms;
    std::optional<std::vector<float>> vector;
    double norm = 0;

    double cosineWith(QByteArrayView stored, double storedNorm) const
    {
        return vector ? BrainVectors::cosine(*vector, norm, stored, storedNorm) : 0.0;
    }
};

std::optional<qint64> optionalInteger(const BrainDatabase::Statement &row, int column)
{
    return row.isNull(column) ? std::nullopt : std::optional<qint64>(row.integer(column));
}

std::optional<double> optionalReal(const BrainDatabase::Statement &row, int column)
{
    return row.isNull(column) ? std::nullopt : std::optional<double>(row.real(column));
}

// Where each column of a candidate row sits; the two passes select them in
// different orders.
struct RowColumns
{
    int chunkID, documentID, breadcrumb, text, vector, path, pageStart, pageEnd, title, metadata, contentHash,
        vectorNorm, timeStart, timeEnd;
};

constexpr RowColumns kSemanticColumns{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
constexpr RowColumns kLexicalColumns{0, 1, 2, 3, 10, 4, 5, 6, 7, 8, 9, 11, 12, 13};

// Builds candidates from rows, scoring each document's title, metadata and
// path against the question once however many of its chunks come by.
class CandidateReader
{
public:
    explicit CandidateReader(const Question &question) : m_question(question) {}

    Candidate make(const BrainDatabase::Statement &row, const RowColumns &at)
    {
        Candidate candidate;
        candidate.documentID = row.integer(at.documentID);
        const Described &document = describe(candidate.documentID, row, at);
        candidate.chunk.source = document.path;
        candidate.chunk.breadcrumb = row.text(at.breadcrumb);
        // The text is read only for the chunks a search returns (see
        // withTexts): most candidates are scored and dropped.
        candidate.chunk.pageStart = optionalInteger(row, at.pageStart);
        candidate.chunk.pageEnd = optionalInteger(row, at.pageEnd);
        candidate.chunk.timeStart = optionalReal(row, at.timeStart);
        candidate.chunk.timeEnd = optionalReal(row, at.timeEnd);
        candidate.contentHash = document.contentHash;
        candidate.semantic = semanticOf(row, at);
        candidate.metadata = document.metadata;
        return candidate;
    }

    double semanticOf(const BrainDatabase::Statement &row, const RowColumns &at) const
    {
        return m_question.cosineWith(row.blob(at.vector), row.real(at.vectorNorm));
    }

private:
    // What every chunk of a document shares, read from its first row.
    struct Described
    {
        QString path;
        QString contentHash;
        double metadata = 0;
    };

    const Described &describe(qint64 documentID, const BrainDatabase::Statement &row, const RowColumns &at)
    {
        const auto known = m_documents.constFind(documentID);
        if (known != m_documents.cend())
            return *known;
        Described document;
        document.path = row.text(at.path);
        document.contentHash = row.text(at.contentHash);
        const QString described = row.text(at.title) + QLatin1Char(' ') + row.text(at.metadata) + QLatin1Char(' ')
                                  + document.path;
        document.metadata = BrainDatabase::termOverlap(m_question.terms, described);
        return *m_documents.insert(documentID, std::move(document));
    }

    const Question &m_question;
    QHash<qint64, Described> m_documents;
};

// The chunk rows of the given sections, or (with no sections) of the given
// documents, or of every finished document, each made a candidate.
template<class Sink>
void readSemanticRows(BrainDatabase &db, const QList<qint64> &sectionIDs, const QList<qint64> &documentIDs,
                      bool includeAudio, CandidateReader &reader, Sink &&sink)
{
    QByteArray sql = "SELECT c.id, c.doc_id, c.breadcrumb, c.text, c.vector, d.relpath,\n"
                     "       c.page_start, c.page_end, d.title, d.metadata, d.content_hash,\n"
                     "       c.vector_norm, c.time_start, c.time_end\n"
                     "FROM chunks c JOIN documents d ON d.id = c.doc_id\n";
    const QList<qint64> *bound = nullptr;
    if (!sectionIDs.isEmpty()) {
        sql += "JOIN sections s ON s.doc_id = c.doc_id\n"
               "    AND c.ordinal BETWEEN s.chunk_start AND s.chunk_end\n"
               "WHERE c.vector IS NOT NULL\n"
               "    AND d.index_complete = 1\n"
               "    AND s.id IN (" + placeholders(sectionIDs.size()) + ")";
        bound = &sectionIDs;
    } else if (!documentIDs.isEmpty()) {
        sql += "WHERE c.vector IS NOT NULL AND d.index_complete = 1 AND c.doc_id IN (" + placeholders(documentIDs.size())
               + ")";
        bound = &documentIDs;
    } else {
        sql += "WHERE c.vector IS NOT NULL AND d.index_complete = 1";
    }
    sql += audioClause(includeAudio);

    BrainDatabase::Statement rows = db.prepare(sql);
    if (bound)
        BrainRetrievalSql::bindIDs(rows, 1, *bound);
    while (rows.step())
        sink(rows.integer(kSemanticColumns.chunkID), reader.make(rows, kSemanticColumns));
}

QList<qint64> routedSections(const BrainRoutingTable &routing, const Question &question, int limit,
                             const QList<qint64> &filter, bool includeAudio)
{
    const QHash<qint64, double> documentScores =
        routing.documentRoutes(*question.vector, filter, includeAudio, question.norm);
    QList<qint64> ids;
    for (const BrainDatabase::SectionRoute &section : routing.sectionRoutes(
             *question.vector, documentScores, filter, includeAudio, std::max(64, 8 * limit), question.norm))
        ids.append(section.id);
    return ids;
}

// Chunks of the sections closest to the question, or of every finished
// document (of the filter) when routing found no section.
void semanticPass(BrainDatabase &db, const BrainRoutingTable &routing, const Question &question, int limit,
                  const QList<qint64> &filter, bool includeAudio, CandidateReader &reader, Candidates &candidates)
{
    const QList<qint64> sections = routedSections(routing, question, limit, filter, includeAudio);
    readSemanticRows(db, sections, filter, includeAudio, reader,
                     [&](qint64 chunkID, Candidate &&candidate) { candidates.insert_or_assign(chunkID, std::move(candidate)); });
}

// Full-text hits, best first; a hit's weight falls with its place in the
// ranking (among the searched documents), not with bm25's own number, so
// scores of different folders and questions stay comparable.
// The rows of the chosen chunks as candidates: a chunk the semantic pass
// found already keeps what it had, and only its vector can add to it.
template<class Known>
std::map<qint64, Candidate> readLexicalRows(BrainDatabase &db, const QList<qint64> &chosen, CandidateReader &reader,
                                            Known &&known)
{
    BrainDatabase::Statement rows =
        db.prepare("SELECT c.id, c.doc_id, c.breadcrumb, c.text, d.relpath,\n"
                   "       c.page_start, c.page_end, d.title, d.metadata, d.content_hash,\n"
                   "       c.vector, c.vector_norm, c.time_start, c.time_end\n"
                   "FROM chunks c JOIN documents d ON d.id = c.doc_id\n"
                   "WHERE d.index_complete = 1 AND c.id IN (" + placeholders(chosen.size()) + ")");
    BrainRetrievalSql::bindIDs(rows, 1, chosen);
    std::map<qint64, Candidate> found;
    while (rows.step()) {
        const qint64 chunkID = rows.integer(kLexicalColumns.chunkID);
        if (const Candidate *before = known(rows.integer(kLexicalColumns.documentID), chunkID)) {
            Candidate update = *before;
            update.semantic = std::max(update.semantic, reader.semanticOf(rows, kLexicalColumns));
            found.insert_or_assign(chunkID, std::move(update));
        } else {
            found.insert_or_assign(chunkID, reader.make(rows, kLexicalColumns));
        }
    }
    return found;
}

// Gives the chosen chunks their place weights, best first.
void placeLexicalRows(const QList<qint64> &chosen, qint64 rowLimit, std::map<qint64, Candidate> &found,
                      Candidates &candidates)
{
    for (qsizetype position = 0; position < chosen.size(); ++position) {
        const auto row = found.find(chosen[position]);
        if (row == found.end())
            continue; // removed by an index run since the ranking was read
        row->second.lexical = Candidate::lexicalWeight(position, rowLimit);
        candidates.insert_or_assign(row->first, std::move(row->second));
    }
}

qint64 lexicalRowLimit(int limit)
{
    return std::max<qint64>(128, 8 * qint64(limit));
}

// Full-text hits, best first; a hit's weight falls with its place in the
// ranking (among the searched documents), not with bm25's own number, so
// scores of different folders and questions stay comparable.
void lexicalPass(BrainDatabase &db, BrainRetrievalRanking &ranking, int limit, const QList<qint64> &filter,
                 CandidateReader &reader, Candidates &candidates)
{
    const qint64 rowLimit = lexicalRowLimit(limit);
    const QList<qint64> chosen = ranking.best(rowLimit, filter);
    if (chosen.isEmpty())
        return;
    std::map<qint64, Candidate> found = readLexicalRows(db, chosen, reader, [&](qint64, qint64 chunkID) {
        const auto before = candidates.find(chunkID);
        return before == candidates.end() ? nullptr : &before->second;
    });
    placeLexicalRows(chosen, rowLimit, found, candidates);
}

// The best-scoring excerpts, leaving out copies: a content hash belongs to the
// first document that brought it, so a duplicated note counts once. Gives
// the chunk id of each beside it.
QList<std::pair<ScoredBrainChunk, qint64>> bestDistinct(const Candidates &candidates,
                                                        const std::optional<std::vector<float>> &questionVector,
                                                        int limit)
{
    // Scored in chunk id order, as the candidates lie.
    QList<std::pair<ScoredBrainChunk, QString>> scored = BrainDatabase::scoreCandidates(candidates, questionVector);
    QList<qsizetype> order;
    order.reserve(scored.size());
    for (qsizetype i = 0; i < scored.size(); ++i) {
        if (scored[i].first.score > 0)
            order.append(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return scored[a].first.score > scored[b].first.score; });
    QList<qint64> chunkIDs;
    chunkIDs.reserve(qsizetype(candidates.size()));
    for (const auto &entry : candidates)
        chunkIDs.append(entry.first);
    QHash<QString, qint64> owners;
    QList<std::pair<ScoredBrainChunk, qint64>> results;
    for (const qsizetype at : std::as_const(order)) {
        if (results.size() >= limit)
            break;
        auto &[chunk, contentHash] = scored[at];
        const auto owner = owners.constFind(contentHash);
        if (owner != owners.cend() && *owner != chunk.documentID)
            continue;
        owners.insert(contentHash, chunk.documentID);
        results.append({std::move(chunk), chunkIDs[at]});
    }
    return results;
}

// The chosen chunks with their text, read in one statement (in the search's
// snapshot, so every chosen chunk is there).
QList<ScoredBrainChunk> withTexts(BrainDatabase &db, QList<std::pair<ScoredBrainChunk, qint64>> chosen)
{
    QList<ScoredBrainChunk> results;
    if (chosen.isEmpty())
        return results;
    QList<qint64> ids;
    ids.reserve(chosen.size());
    for (const auto &entry : std::as_const(chosen))
        ids.append(entry.second);
    BrainDatabase::Statement rows = db.prepare("SELECT id, text FROM chunks WHERE id IN (" + placeholders(ids.size()) + ")");
    BrainRetrievalSql::bindIDs(rows, 1, ids);
    QHash<qint64, QString> texts;
    while (rows.step())
        texts.insert(rows.integer(0), rows.text(1));
    results.reserve(chosen.size());
    for (auto &[result, chunkID] : chosen) {
        result.chunk.text = texts.value(chunkID);
        results.append(std::move(result));
    }
    return results;
}

} // namespace

namespace BrainRetrievalSearch {

QString matchExpression(const QStringList &terms)
{
    QStringList quoted;
    quoted.reserve(terms.size());
    for (QString term : terms) {
        term.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        quoted.append(QLatin1Char('"') + term + QLatin1Char('"'));
    }
    return quoted.join(QStringLiteral(" OR "));
}

QList<ScoredBrainChunk> search(BrainDatabase &db, const QString &question, const EmbeddingProvider &provider,
                               int limit, const std::optional<QSet<qint64>> &documents, bool includeAudio)
{
    if (limit < 1 || (documents && documents->isEmpty()))
        return {};
    BrainQuestionSearch session(db, question, provider, includeAudio);
    return session.search(limit, documents);
}

} // namespace BrainRetrievalSearch

struct BrainQuestionSearch::State
{
    State(BrainDatabase &db, bool includeAudio) : db(db), includeAudio(includeAudio), reader(question) {}

    BrainDatabase &db;
    const bool includeAudio;
    Question question;
    CandidateReader reader;
    std::optional<BrainRetrievalRanking> ranking; // read on the first search that needs it
    std::shared_ptr<const BrainRoutingTable> routing; // taken on the first search that routes
};

BrainQuestionSearch::BrainQuestionSearch(BrainDatabase &db, const QString &questionText,
                                         const EmbeddingProvider &provider, bool includeAudio)
    : m_state(std::make_unique<State>(db, includeAudio))
{
    Question &question = m_state->question;
    question.terms = BrainDatabase::searchTerms(questionText);
    if (const std::optional<QList<double>> vector = provider.vector(questionText)) {
        question.vector = BrainVectors::narrowed(*vector);
        question.norm = question.vector->empty() ? 0.0 : double(BrainVectors::norm(*question.vector));
    }
}

BrainQuestionSearch::~BrainQuestionSearch() = default;

QList<ScoredBrainChunk> BrainQuestionSearch::search(int limit, const std::optional<QSet<qint64>> &documents)
{
    if (limit < 1 || (documents && documents->isEmpty()))
        return {};
    QList<qint64> filter;
    if (documents) {
        filter = QList<qint64>(documents->cbegin(), documents->cend());
        std::sort(filter.begin(), filter.end());
    }
    State &state = *m_state;
    const BrainRetrievalSql::ReadTransaction snapshot(state.db);
    Candidates candidates;
    if (state.question.vector) {
        if (!state.routing)
            state.routing = BrainRoutingTable::of(state.db);
        semanticPass(state.db, *state.routing, state.question, limit, filter, state.includeAudio, state.reader,
                     candidates);
    }
    if (!state.question.terms.isEmpty()) {
        if (!state.ranking)
            state.ranking.emplace(state.db, state.question.terms, state.includeAudio);
        lexicalPass(state.db, *state.ranking, limit, filter, state.reader, candidates);
    }
    return withTexts(state.db, bestDistinct(candidates, state.question.vector, limit));
}

QHash<qint64, QList<ScoredBrainChunk>> BrainQuestionSearch::searchEach(int limit, const QList<qint64> &documents)
{
    QHash<qint64, QList<ScoredBrainChunk>> results;
    if (limit < 1 || documents.isEmpty())
        return results;
    State &state = *m_state;
    const BrainRetrievalSql::ReadTransaction snapshot(state.db);
    QList<qint64> ids = documents;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::map<qint64, Candidates> candidates; // by document
    for (const qint64 id : ids)
        candidates[id];

    if (state.question.vector) {
        if (!state.routing)
            state.routing = BrainRoutingTable::of(state.db);
        // Each document's own routing, as its own search would route it; the
        // rows of all of them are then read together.
        QList<qint64> sections;
        QList<qint64> unrouted;
        for (const qint64 id : ids) {
            const QList<qint64> own = routedSections(*state.routing, state.question, limit, {id}, state.includeAudio);
            if (own.isEmpty())
                unrouted.append(id);
            sections.append(own);
        }
        const auto keep = [&](qint64 chunkID, Candidate &&candidate) {
            const auto owner = candidates.find(candidate.documentID);
            if (owner != candidates.end())
                owner->second.insert_or_assign(chunkID, std::move(candidate));
        };
        if (!sections.isEmpty())
            readSemanticRows(state.db, sections, {}, state.includeAudio, state.reader, keep);
        if (!unrouted.isEmpty())
            readSemanticRows(state.db, {}, unrouted, state.includeAudio, state.reader, keep);
    }
    if (!state.question.terms.isEmpty()) {
        if (!state.ranking)
            state.ranking.emplace(state.db, state.question.terms, state.includeAudio);
        const qint64 rowLimit = lexicalRowLimit(limit);
        const QHash<qint64, QList<qint64>> chosen = state.ranking->bestOfEach(rowLimit, ids);
        QList<qint64> all;
        for (const QList<qint64> &own : chosen)
            all.append(own);
        if (!all.isEmpty()) {
            std::map<qint64, Candidate> found =
                readLexicalRows(state.db, all, state.reader, [&](qint64 documentID, qint64 chunkID) -> const Candidate * {
                    const auto owner = candidates.find(documentID);
                    if (owner == candidates.end())
                        return nullptr;
                    const auto before = owner->second.find(chunkID);
                    return before == owner->second.end() ? nullptr : &before->second;
                });
            for (auto &[id, own] : candidates)
                placeLexicalRows(chosen.value(id), rowLimit, found, own);
        }
    }
    // Every document's best, with the texts of all of them read together.
    QList<std::pair<ScoredBrainChunk, qint64>> chosen;
    QList<std::pair<qint64, qsizetype>> counts;
    for (const auto &[id, own] : candidates) {
        QList<std::pair<ScoredBrainChunk, qint64>> best = bestDistinct(own, state.question.vector, limit);
        counts.append({id, best.size()});
        chosen.append(std::move(best));
    }
    const QList<ScoredBrainChunk> texts = withTexts(state.db, std::move(chosen));
    qsizetype at = 0;
    for (const auto &[id, count] : std::as_const(counts)) {
        results.insert(id, texts.mid(at, count));
        at += count;
    }
    return results;
}
