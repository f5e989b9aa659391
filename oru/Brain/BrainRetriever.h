#pragma once
// Finds, for one question, the excerpts of the person's linked folders that
// answer it best: every folder's index is searched, the hits of all folders
// are ranked together, and a few places at the end go to notes reached
// through the link graph of the best hits (links, backlinks, shared tags, a
// shared folder), so the model also sees what the person connected.
//
// Retrievals run one at a time on the brain's retrieval queue. Each reads
// every index through one read transaction, on a handle kept open between
// questions (BrainRetrievalHandles: closed when its file changes, before a
// removal deletes it, and after five idle minutes). Excerpts come only from
// documents whose write finished; their text is returned as stored.
#include "oru/Brain/BrainRecords.h"
#include "oru/Platform/Async.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class BrainSerialQueue;
class EmbeddingProvider;

class BrainRetriever
{
public:
    // What a retrieval depends on. Empty members take the process's own:
    // the shared embedder, the registry's active folders, the person's
    // setting for recordings and the brain's retrieval queue.
    struct Environment
    {
        QString indexRoot; // the folder holding one index directory per connection key; empty: the brain's own
        const EmbeddingProvider *provider = nullptr;
        std::function<bool(const QString &key)> isActive;
        std::function<bool()> includeAudio;
        BrainSerialQueue *queue = nullptr;
    };

    static constexpr const char *kAudioSettingKey = "oru-brain-audio-transcription";

    explicit BrainRetriever(Environment environment);

    // The best excerpts for the question, at most limit of them, or nothing
    // when no connection is given, the limit is below 1 or no folder has a
    // match. Runs on the retrieval queue; the caller's thread must run an
    // event loop. Never throws: a folder that fails is logged and left out.
    QCoro::Task<std::optional<BrainRetrieval>> retrieve(QString question, QList<BrainConnection> connections,
                                                        int limit) const;

    // The same work on the calling thread; for callers already on a brain
    // queue and for tests.
    std::optional<BrainRetrieval> retrieveHere(const QString &question, const QList<BrainConnection> &connections,
                                               int limit) const;

    // The index file of a connection, or nothing for a key that cannot name a
    // folder of ours (anything but ASCII letters and digits).
    std::optional<QString> indexFilePath(const QString &connectionKey) const;

private:
    Environment m_environment;
};
