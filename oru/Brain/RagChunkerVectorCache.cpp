/*
 * Answers requests for a text's vector from a bounded in-memory map, asking the provider only on a
 * miss. One mutex guards the map; keys are built from text and provider identifier alone.
 */
#include "oru/Brain/RagChunkerVectorCache.h"

#include "oru/Brain/RagChunkerText.h"
#include "oru/Platform/Crypto.h"

RagChunkerVectorCache::RagChunkerVectorCache(qsizetype capacity)
    : m_entries(capacity)
{
}

RagChunkerVectorCache &RagChunkerVectorCache::shared()
{
    static RagChunkerVectorCache cache;
    return cache;
}

QByteArray RagChunkerVectorCache::keyFor(const QString &text, const QString &providerIdentifier)
{
    const QByteArray units = QByteArray::fromRawData(reinterpret_cast<const char *>(text.utf16()),
                                                     text.size() * qsizetype(sizeof(char16_t)));
    return providerIdentifier.toUtf8() + '\0' + Crypto::sha256(units);
}

std::optional<QList<double>> RagChunkerVectorCache::vectorFor(const QString &text, const EmbeddingProvider &provider)
{
    const QByteArray key = keyFor(text, provider.identifier());
    {
        std::lock_guard lock(m_mutex);
        // A null pointer means no entry, while an entry holding nothing still counts as a hit. The
        // copy is made under the lock because another thread's insert may evict the entry.
        if (const auto *kept = m_entries.object(key))
            return *kept;
    }
    std::optional<QList<double>> made = provider.vector(RagChunkerText::firstCharacters(text, kEmbeddedCharacters));
    std::lock_guard lock(m_mutex);
    // The map owns this pointer and may delete it at once if the capacity is zero, so the local
    // value is returned.
    m_entries.insert(key, new std::optional<QList<double>>(made));
    return made;
}

bool RagChunkerVectorCache::contains(const QString &text, const QString &providerIdentifier) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.contains(keyFor(text, providerIdentifier));
}

qsizetype RagChunkerVectorCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}
