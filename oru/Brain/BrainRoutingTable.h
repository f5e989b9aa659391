#pragma once
// The vectors a question is routed by (each finished document's route vector
// and the section vectors of finished documents), read from an index in one
// go and kept in memory between questions. Routing through the table gives
// exactly what BrainDatabase::documentRoutes and sectionRoutes give on the
// same index: a question then costs a pass over packed floats instead of a
// read of every document and section row through a new handle.
//
// A kept table is used again only while its index is unchanged: every commit
// through any BrainDatabase handle of this process counts as a change, and
// so does any change of the files' identity, size or time (a write from
// outside the process).
#include "oru/Brain/BrainRecords.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class BrainDatabase;

class BrainRoutingTable
{
public:
    // Reads the table from the index in one read transaction. Throws the
    // database's BrainError.
    static std::shared_ptr<const BrainRoutingTable> read(BrainDatabase &db);
    // The table of this index, kept from an earlier question when the index
    // has not changed since, else read now (and kept when it fits the
    // memory the process gives such tables). Called inside a read
    // transaction, it gives what that snapshot holds; only a call outside
    // one keeps what it reads, so a caller that means to read in a
    // transaction calls it once before beginning.
    static std::shared_ptr<const BrainRoutingTable> of(BrainDatabase &db);

    // As the BrainDatabase functions of the same names.
    QHash<qint64, double> documentRoutes(const std::vector<float> &question, const QList<qint64> &documentIDs,
                                         bool includeTranscripts, double questionNorm) const;
    QList<BrainRecords::SectionRoute> sectionRoutes(const std::vector<float> &question,
                                                    const QHash<qint64, double> &documentScores,
                                                    const QList<qint64> &documentIDs, bool includeTranscripts,
                                                    int limit, double questionNorm) const;

    // The documents holding each tag or folder edge, for the search of
    // notes that share one with the best hits: for a kind and target, each
    // holder's document and the edge's weight, by document, then weight,
    // then edge id (the order of the covering index of those edges). Empty
    // for a kind and target nobody holds.
    struct Holder
    {
        qint64 documentID = 0;
        double weight = 0;
    };
    const std::vector<Holder> &holders(const QString &kind, const QString &target) const;

    qsizetype byteCount() const;

    // Every commit to any index of this process passes here (the
    // database's write-ahead hook); kept tables read before it are stale.
    static void noteCommit();
    // Forgets every kept table.
    static void forgetAll();

private:
    // A stored vector: where its bytes lie in m_floats (as raw bytes, so a
    // blob of any length is kept as stored) and its stored norm.
    struct Stored
    {
        qsizetype offset = 0;
        qsizetype bytes = 0;
        double norm = 0;
    };
    struct Document
    {
        qint64 id = 0;
        bool routed = false; // has a route vector
        bool transcript = false;
        Stored route;
    };
    struct Section
    {
        qint64 id = 0;
        qint64 documentID = 0;
        bool transcript = false;
        Stored vector;
    };

    Stored keep(QByteArrayView blob, double norm);

    double cosine(const std::vector<float> &question, double questionNorm, const Stored &stored) const;

    std::vector<Document> m_documents; // finished documents, by id
    std::vector<Section> m_sections;   // sections of finished documents, by id
    std::vector<std::size_t> m_byDocument; // places in m_sections, by document then id
    QByteArray m_bytes;
    QHash<QString, std::vector<Holder>> m_holders; // by kind + '\n' + target
    qsizetype m_holderBytes = 0;
};
