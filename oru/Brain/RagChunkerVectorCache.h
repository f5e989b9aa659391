#pragma once
// The vectors of excerpt texts already embedded while ranking, so a text that
// comes back with the next question is not embedded again.
//
// An entry is keyed by the provider's identifier and the SHA-256 of the text
// itself: two different texts never share a key, so one never borrows the
// other's vector (a short hash value could collide). Absence of a vector is
// remembered too. The cache holds a bounded number of entries and forgets
// the least recently used; nothing of it is stored. Thread-safe.
#include "oru/Brain/EmbeddingProvider.h"

#include <QByteArray>
#include <QCache>

#include <mutex>

class RagChunkerVectorCache
{
public:
    static constexpr qsizetype kDefaultCapacity = 4096;

    explicit RagChunkerVectorCache(qsizetype capacity = kDefaultCapacity);

    // The process-wide cache of ranking (made on first use).
    static RagChunkerVectorCache &shared();

    // Characters of an excerpt that are embedded; the rest of a long excerpt
    // does not change its vector.
    static constexpr qsizetype kEmbeddedCharacters = 600;

    // The vector of an excerpt's text (its first 600 characters) from
    // `provider`: from the cache, or made now (the provider runs outside the
    // cache's lock) and kept.
    std::optional<QList<double>> vectorFor(const QString &text, const EmbeddingProvider &provider);

    // Whether a result for this text and provider is kept.
    bool contains(const QString &text, const QString &providerIdentifier) const;
    qsizetype size() const;

    // The key of a text: the provider's identifier, a NUL, and the SHA-256 of
    // the text's UTF-16 units (so even unpaired surrogates stay distinct).
    static QByteArray keyFor(const QString &text, const QString &providerIdentifier);

private:
    mutable std::mutex m_mutex;
    QCache<QByteArray, std::optional<QList<double>>> m_entries;
};
