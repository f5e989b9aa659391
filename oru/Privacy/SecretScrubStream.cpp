#include "oru/Privacy/SecretScrubStream.h"

#include <algorithm>
#include <utility>

namespace {

// The dropped front of the kept bytes is only cut away once it is this large
// and at least half of them, so many small chunks cost no copying each.
constexpr qsizetype kCompactAfter = 4096;

} // namespace

SecretScrubStream::SecretScrubStream(SecretScrubber scrubber)
    : m_scrubber(std::move(scrubber))
{
}

QByteArray SecretScrubStream::feed(const QByteArray &chunk)
{
    if (m_scrubber.isEmpty())
        return chunk;
    scan(chunk);
    // A value that begins in the last holdBack() bytes could still be
    // completed by the next chunk; everything before that is settled.
    QByteArray out = emitUpTo(std::max(m_emitted, m_received - holdBack()));
    dropLookBehind();
    return out;
}

QByteArray SecretScrubStream::finish()
{
    QByteArray out = emitUpTo(m_received);
    *this = SecretScrubStream(std::move(m_scrubber));
    return out;
}

QByteArray SecretScrubStream::pending() const
{
    return m_kept.mid(m_keptHead);
}

void SecretScrubStream::scan(const QByteArray &chunk)
{
    m_kept.append(chunk);
    const qint64 base = m_received;
    m_state = m_scrubber.matcher().scan(m_state, reinterpret_cast<const unsigned char *>(chunk.constData()), chunk.size(),
                                        [this, base](qsizetype i, std::uint32_t length) {
                                            const qint64 end = base + i + 1;
                                            SecretScrub::addRange(m_ranges, SecretScrub::Range{end - qint64(length), end});
                                        });
    m_received += chunk.size();
}

QByteArray SecretScrubStream::emitUpTo(qint64 end)
{
    QByteArray out;
    if (end <= m_emitted)
        return out;
    out.reserve(end - m_emitted);
    // Every value that begins before `end` has been read whole, so the
    // stretches up to there are final; the ones wholly sent are let go.
    const auto rest = SecretScrub::appendScrubbed(out, byteAt(m_keptFrom), m_keptFrom, m_ranges.begin(),
                                                  m_ranges.end(), m_emitted, end);
    m_ranges.erase(m_ranges.begin(), rest);
    m_emitted = end;
    return out;
}

void SecretScrubStream::dropLookBehind()
{
    // Keep holdBack() sent bytes, so pending() still shows the start of a
    // value that began before the held-back tail.
    const qint64 keepFrom = std::max<qint64>(0, m_emitted - holdBack());
    if (keepFrom <= m_keptFrom)
        return;
    m_keptHead += qsizetype(keepFrom - m_keptFrom);
    m_keptFrom = keepFrom;
    if (m_keptHead >= kCompactAfter && m_keptHead * 2 >= m_kept.size()) {
        m_kept.remove(0, m_keptHead);
        m_keptHead = 0;
    }
}
