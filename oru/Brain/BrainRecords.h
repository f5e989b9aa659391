#pragma once
// The plain values that the index job, the refresher, the routing reads, the
// link graph and the retrieval hand each other. None holds a lock or a
// database; they are copied freely between the brain's queues and the
// interface thread. The ones that belong to one folder's index are also
// reachable as BrainDatabase::StoredDocument and so on.
#include "oru/Brain/RagChunk.h"
#include "oru/Chat/BrainConnection.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace BrainRecords {

// The graph extraction version every written document carries; rows of an
// older extraction are rewritten by the next run.
inline constexpr const char *kGraphVersion = "2";

// One row of the documents table as read back before a job.
struct StoredDocument
{
    qint64 id = 0;
    double mtime = 0;         // seconds since 1970, 0 when unknown
    qint64 fileSize = 0;      // bytes
    QString contentHash;      // lower-case hex SHA-256 of the extracted text
    QString title;
    QString metadata;         // "transcript" / "transcript no-speech" are special
    QString vectorProvider;   // identifier of the embedder that made the vectors
    QString graphVersion;     // link extraction version of the stored edges
    bool indexComplete = true;
    qint64 chunksCompleted = 0; // chunks safely stored while not complete

    bool operator==(const StoredDocument &) const = default;
};

// One file a job must (re)index.
struct PendingDocument
{
    QUrl file;
    QString relativePath;    // "/"-separated, no leading "/"
    double mtime = 0;        // seconds since 1970, 0 when unknown
    qint64 size = 0;         // bytes, 0 when unknown
    std::optional<StoredDocument> old; // the stored row for the same path

    bool operator==(const PendingDocument &) const = default;
};

// What one path reported by the folder watcher means for the index.
struct EventScope
{
    enum class Kind {
        Directory,       // an existing directory inside the folder: rescan it
        File,            // an existing non-directory inside the folder
        Retired,         // at or under a symbolic link inside the folder
        Gone,            // no longer exists
        WholeGrant,      // the folder as a whole must be indexed again
        OutsideTheGrant, // nothing the index covers
    };

    Kind kind = Kind::OutsideTheGrant;
    QUrl url;             // for Directory and File
    QString relativePath; // for Directory, File, Retired and Gone

    static EventScope directory(QUrl url, QString relativePath) { return {Kind::Directory, std::move(url), std::move(relativePath)}; }
    static EventScope file(QUrl url, QString relativePath) { return {Kind::File, std::move(url), std::move(relativePath)}; }
    static EventScope retired(QString relativePath) { return {Kind::Retired, QUrl(), std::move(relativePath)}; }
    static EventScope gone(QString relativePath) { return {Kind::Gone, QUrl(), std::move(relativePath)}; }
    static EventScope wholeGrant() { return {Kind::WholeGrant, QUrl(), QString()}; }
    static EventScope outsideTheGrant() { return {Kind::OutsideTheGrant, QUrl(), QString()}; }

    bool operator==(const EventScope &) const = default;
};

// One outgoing link of a document before it is written.
struct EdgeDraft
{
    QString kind;   // "wikilink", "mdlink", "tag" or "folder"
    QString target; // the normalised target
    QString label;  // the text shown for the link or tag
    double weight = 0;

    bool operator==(const EdgeDraft &) const = default;
};

inline size_t qHash(const EdgeDraft &edge, size_t seed = 0)
{
    return qHashMulti(seed, edge.kind, edge.target, edge.label, edge.weight);
}

// One indexed document as the link resolver sees it.
struct GraphDocument
{
    qint64 id = 0;
    QString path; // its relative path, "" when the row has none

    bool operator==(const GraphDocument &) const = default;
};

// A section chosen by semantic routing, with its routing score.
struct SectionRoute
{
    qint64 id = 0;
    double score = 0;

    bool operator==(const SectionRoute &) const = default;
};

// One chunk gathered for a question before the final ranking.
struct Candidate
{
    qint64 documentID = 0;
    RagChunk chunk;
    QString contentHash; // the document's content hash
    double semantic = 0; // cosine with the question, never negative
    double metadata = 0; // term overlap with title, metadata and path
    double lexical = 0;  // full-text position weight; 0 when found by vectors only

    // The weight of the position-th full-text hit (from 0) of a query limited
    // to limit rows: it falls with the position but never below 0.2, so the
    // last of many hits still counts.
    static double lexicalWeight(qint64 position, qint64 limit);

    // A chunk found again keeps its best evidence.
    void noteSemantic(double score);
    void noteLexical(double weight);

    // The score the ranking starts from. Without a question vector the
    // semantic part cannot be known, so lexical and metadata share the weight.
    double combinedScore(bool questionHasVector) const;

    bool operator==(const Candidate &) const = default;
};

} // namespace BrainRecords

// A document reached from a found document through the link graph.
struct GraphNeighbor
{
    qint64 documentID = 0;
    QString path;
    QString kind;     // the kind of the connecting edge
    double weight = 0;
    QString relation; // how the neighbour relates to the found note, for the model

    bool operator==(const GraphNeighbor &) const = default;
};

// One ranked excerpt of one index.
struct ScoredBrainChunk
{
    qint64 documentID = 0;
    RagChunk chunk;
    double score = 0;

    bool operator==(const ScoredBrainChunk &) const = default;
};

// An excerpt with the folder it came from, so that excerpts of several
// folders can be ranked together.
struct BrainMatch
{
    BrainConnection connection;
    ScoredBrainChunk result;

    bool operator==(const BrainMatch &) const = default;
};

// The answer of one retrieval for one question.
struct BrainRetrieval
{
    QStringList connectionNames; // distinct folder names of the chosen excerpts, ascending
    QList<RagChunk> chunks;      // the chosen excerpts, best first

    // The retrieval of the chosen matches, best first: each folder named once,
    // and only folders that gave an excerpt.
    static BrainRetrieval of(const QList<BrainMatch> &chosen);

    bool operator==(const BrainRetrieval &) const = default;
};

template<>
struct std::hash<BrainRecords::EdgeDraft>
{
    size_t operator()(const BrainRecords::EdgeDraft &edge) const noexcept { return qHash(edge); }
};
