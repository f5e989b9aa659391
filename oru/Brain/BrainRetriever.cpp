#include "oru/Brain/BrainRetriever.h"
#include "oru/Brain/BrainLiveRefresh.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainGraphReads.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRegistry.h"
#include "oru/Brain/BrainRetrievalHandles.h"
#include "oru/Brain/BrainRetrievalSearch.h"
#include "oru/Brain/BrainRetrievalSql.h"
#include "oru/Brain/BrainRoutingTable.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// The most places graph neighbours may take; the rest go to direct hits.
constexpr int kMostGraphSlots = 4;
// The share of a neighbour's own best chunk in its score; the edge's weight
// makes up the rest.
constexpr double kNeighborChunkShare = 0.7;
constexpr double kNeighborEdgeShare = 0.3;

void logFailure(const char *what, const BrainConnection &connection, const std::exception &error)
{
    qCCritical(BrainLog::log()).noquote() << QStringLiteral("%1 failed for %2").arg(QLatin1String(what), Log::masked(connection.name))
                                          << "-" << error.what() << "- the other folders go on";
}

// Best first; equal scores by path so that several folders rank the same way
// every time; otherwise the order found.
void rank(QList<BrainMatch> &matches)
{
    std::stable_sort(matches.begin(), matches.end(), [](const BrainMatch &a, const BrainMatch &b) {
        if (a.result.score != b.result.score)
            return a.result.score > b.result.score;
        return a.result.chunk.source < b.result.chunk.source;
    });
}

// One folder's open index with the question's searches of it. Members go in
// reverse order: the searches, then the snapshot, then the handle.
struct OpenIndex
{
    BrainRetrievalHandles::Lease handle;
    std::unique_ptr<BrainRetrievalSql::ReadTransaction> snapshot;
    std::unique_ptr<BrainQuestionSearch> search;

    BrainDatabase &db() const { return handle.database(); }
};

// One retrieval: the indexes it opened stay open until it is done, so the
// graph reads and the relations of the chosen excerpts use the same handles.
class RetrievalRun
{
public:
    RetrievalRun(const BrainRetriever &retriever, const BrainRetriever::Environment &environment, QString question,
                 int limit)
        : m_retriever(retriever)
        , m_environment(environment)
        , m_provider(environment.provider ? *environment.provider : sharedEmbeddingProvider())
        , m_includeAudio(environment.includeAudio ? environment.includeAudio()
                                                  : UserDefaults::standard().boolOr(
                                                        QLatin1String(BrainRetriever::kAudioSettingKey), false))
        , m_question(std::move(question))
        , m_limit(limit)
    {
    }

    std::optional<BrainRetrieval> run(const QList<BrainConnection> &connections)
    {
        for (const BrainConnection &connection : connections)
            searchFolder(connection);
        rank(m_matches);
        if (m_matches.isEmpty())
            return std::nullopt;

        const int graphSlots = std::clamp(m_limit - 1, 0, kMostGraphSlots);
        QList<BrainMatch> expansion = graphSlots > 0 ? expandThroughGraph(graphSlots) : QList<BrainMatch>();
        std::stable_sort(expansion.begin(), expansion.end(),
                         [](const BrainMatch &a, const BrainMatch &b) { return a.result.score > b.result.score; });
        if (expansion.size() > graphSlots)
            expansion.resize(graphSlots);

        // Neighbours always follow the direct hits, whatever their scores:
        // they are context for those hits, not better answers.
        QList<BrainMatch> chosen = m_matches.mid(0, m_limit - expansion.size());
        chosen.append(expansion);
        for (BrainMatch &match : chosen)
            match.result.chunk = excerptOf(match);
        return BrainRetrieval::of(chosen);
    }

private:
    // Inactive folders and folders never indexed are passed over quietly; a
    // folder whose index fails is logged and left out.
    void searchFolder(const BrainConnection &connection)
    {
        if (m_searched.contains(connection.key))
            return;
        m_searched.insert(connection.key);
        const bool active = m_environment.isActive ? m_environment.isActive(connection.key)
                                                   : BrainRegistry::shared().isActive(connection.key);
        if (!active)
            return;
        const std::optional<QString> file = m_retriever.indexFilePath(connection.key);
        // Never create an index here: a folder that was linked but not yet
        // indexed simply has nothing to give.
        if (!file || !QFileInfo(*file).isFile())
            return;
        OpenIndex index;
        try {
            index.handle = BrainRetrievalHandles::shared().take(QFileInfo(*file).absolutePath());
            // Kept before the snapshot begins, so an unchanged index routes
            // from memory (see BrainRoutingTable::of).
            BrainRoutingTable::of(index.db());
            // One snapshot for every read of this folder in this retrieval.
            index.snapshot = std::make_unique<BrainRetrievalSql::ReadTransaction>(index.db());
            index.snapshot->fixSnapshot();
            index.search = std::make_unique<BrainQuestionSearch>(index.db(), m_question, m_provider, m_includeAudio);
            const QList<ScoredBrainChunk> found = index.search->search(std::max(24, 2 * m_limit));
            for (const ScoredBrainChunk &result : found)
                m_matches.append(BrainMatch{connection, result});
            m_open.emplace(connection.key, std::move(index));
            m_order.append(connection);
        } catch (const std::exception &error) {
            // A handle that failed is not kept for the next question.
            index.handle.discard();
            logFailure("Retrieval", connection, error);
        }
    }

    // The neighbours of each folder's best hits, each scored by its own best
    // chunk for the question and the weight of the edge that reached it.
    QList<BrainMatch> expandThroughGraph(int graphSlots)
    {
        const qsizetype primaryCount = std::max(1, m_limit - graphSlots);
        const int neighborLimit = std::max(12, 4 * graphSlots);
        QList<BrainMatch> expansion;
        for (const BrainConnection &connection : std::as_const(m_order)) {
            QList<qint64> seeds;
            QSet<qint64> excluded;
            for (qsizetype i = 0; i < m_matches.size() && i < m_limit; ++i) {
                const BrainMatch &match = m_matches[i];
                if (match.connection.key != connection.key)
                    continue;
                excluded.insert(match.result.documentID);
                if (i < primaryCount)
                    seeds.append(match.result.documentID);
            }
            if (seeds.isEmpty())
                continue;
            OpenIndex &index = m_open.at(connection.key);
            try {
                const QList<GraphNeighbor> neighbors =
                    BrainGraphReads::neighbors(index.db(), seeds, excluded, neighborLimit);
                // Every neighbour's best chunk, read together; should that
                // fail, one at a time, so that those found before a failing
                // one still count.
                QList<qint64> ids;
                for (const GraphNeighbor &neighbor : neighbors)
                    ids.append(neighbor.documentID);
                std::optional<QHash<qint64, QList<ScoredBrainChunk>>> together;
                try {
                    together = index.search->searchEach(1, ids);
                } catch (const std::exception &error) {
                    qCWarning(BrainLog::log()) << "Reading the linked notes together failed:" << error.what()
                                               << "- reading them one by one";
                }
                for (const GraphNeighbor &neighbor : neighbors) {
                    const QList<ScoredBrainChunk> best = together ? together->value(neighbor.documentID)
                                                                  : index.search->search(1, QSet<qint64>{neighbor.documentID});
                    if (best.isEmpty())
                        continue;
                    ScoredBrainChunk result = best.first();
                    result.chunk.relation = neighbor.relation;
                    result.score = kNeighborChunkShare * result.score + kNeighborEdgeShare * neighbor.weight;
                    expansion.append(BrainMatch{connection, std::move(result)});
                }
            } catch (const std::exception &error) {
                // What this folder already added stays; only its expansion ends.
                index.handle.discard();
                logFailure("Graph expansion", connection, error);
            }
        }
        return expansion;
    }

    // The excerpt as callers see it: named with its folder, with how it sits
    // in the folder's graph and where to open it.
    RagChunk excerptOf(const BrainMatch &match)
    {
        RagChunk chunk = match.result.chunk;
        const QString relativePath = chunk.source;
        chunk.source = match.connection.name + QLatin1Char('/') + relativePath;
        if (!chunk.relation) {
            const auto db = m_open.find(match.connection.key);
            if (db != m_open.end()) {
                try {
                    chunk.relation = BrainGraphReads::relation(db->second.db(), match.result.documentID);
                } catch (const std::exception &error) {
                    qCWarning(BrainLog::log()) << "Reading how an excerpt is linked failed:" << error.what()
                                               << "- it goes out without that";
                }
            }
        }
        OruLocalSource source;
        source.connectionKey = match.connection.key;
        source.connectionName = match.connection.name;
        source.relativePath = relativePath;
        source.relation = chunk.relation;
        source.pageStart = chunk.pageStart;
        source.pageEnd = chunk.pageEnd;
        source.timeStart = chunk.timeStart;
        source.timeEnd = chunk.timeEnd;
        chunk.localSource = std::move(source);
        return chunk;
    }

    const BrainRetriever &m_retriever;
    const BrainRetriever::Environment &m_environment;
    const EmbeddingProvider &m_provider;
    const bool m_includeAudio;
    const QString m_question;
    const int m_limit;

    QSet<QString> m_searched;
    QList<BrainConnection> m_order; // the folders opened, in the order given
    std::map<QString, OpenIndex> m_open;
    QList<BrainMatch> m_matches;
};

bool isPlainKey(const QString &key)
{
    if (key.isEmpty())
        return false;
    return std::all_of(key.cbegin(), key.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    });
}

} // namespace

BrainRetriever::BrainRetriever(Environment environment)
    : m_environment(std::move(environment))
{
    // Without a root of its own the retrieval reads where the index runs write.
    if (m_environment.indexRoot.isEmpty())
        m_environment.indexRoot = BrainLiveRefresh::indexRoot();
}

std::optional<QString> BrainRetriever::indexFilePath(const QString &connectionKey) const
{
    // The key names a directory; anything that could step out of the index
    // root or name something else is refused.
    if (!isPlainKey(connectionKey) || m_environment.indexRoot.isEmpty())
        return std::nullopt;
    return QDir(m_environment.indexRoot).filePath(connectionKey + QLatin1Char('/') + QLatin1String(BrainDatabase::kFileName));
}

std::optional<BrainRetrieval> BrainRetriever::retrieveHere(const QString &question,
                                                           const QList<BrainConnection> &connections, int limit) const
{
    if (connections.isEmpty() || limit < 1)
        return std::nullopt;
    try {
        RetrievalRun run(*this, m_environment, question, limit);
        return run.run(connections);
    } catch (const std::exception &error) {
        qCCritical(BrainLog::log()) << "Retrieval failed:" << error.what() << "- the question goes on without excerpts";
        return std::nullopt;
    }
}

QCoro::Task<std::optional<BrainRetrieval>> BrainRetriever::retrieve(QString question, QList<BrainConnection> connections,
                                                                     int limit) const
{
    if (connections.isEmpty() || limit < 1)
        co_return std::nullopt;
    BrainSerialQueue &queue = m_environment.queue ? *m_environment.queue : BrainQueues::retrieval();
    // The work holds its own copies: the caller may let the retriever go
    // while the work waits its turn. (Built before the await: a lambda made
    // inside an awaited expression is mishandled by some compilers.)
    auto work = [self = BrainRetriever(m_environment), question, connections, limit] {
        return self.retrieveHere(question, connections, limit);
    };
    std::optional<BrainRetrieval> result = co_await queue.run(std::move(work));
    co_return result;
}
