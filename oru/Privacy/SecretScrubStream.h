#pragma once
// Scrubs output that arrives in chunks (a running command's output) as it
// comes, so a value split over two chunks is still caught.
//
// The stream holds back the last (longest value − 1) bytes it has been given:
// a value beginning there could be completed by the next chunk. Everything
// before that goes out at once, masked. Once the output has ended, finish()
// lets the held-back bytes go; the concatenation of everything returned then
// equals SecretScrubber::scrub of the whole output in one piece, however it
// was cut into chunks.
//
// Each byte is examined once, whatever the chunk sizes: the matcher's state is
// carried from one chunk to the next instead of searching again through
// bytes already seen. Between chunks the stream keeps at most twice the
// longest value (plus a few kilobytes not yet cut away), however long the
// output runs.
#include "oru/Privacy/SecretScrubMatcher.h"
#include "oru/Privacy/SecretScrubber.h"

#include <QByteArray>

#include <deque>

class SecretScrubStream
{
public:
    explicit SecretScrubStream(SecretScrubber scrubber = SecretScrubber::empty());

    const SecretScrubber &scrubber() const { return m_scrubber; }

    // Takes one chunk and returns what may go out now (possibly nothing).
    QByteArray feed(const QByteArray &chunk);

    // The output has ended: returns the rest. The stream is then as new, so
    // anything fed afterwards is scrubbed as a separate output.
    QByteArray finish();

    // The bytes kept: up to (longest value − 1) already sent, as look-behind,
    // followed by those held back. `context()` of them have been sent. An
    // owner that finishes the stream itself scrubs `pending()` from
    // `context()` to its end with the stream's scrubber, which gives what
    // finish() returns.
    QByteArray pending() const;
    qsizetype context() const { return qsizetype(m_emitted - m_keptFrom); }

private:
    qint64 holdBack() const { return m_scrubber.longestNeedle() - 1; }
    void scan(const QByteArray &chunk);
    QByteArray emitUpTo(qint64 end);
    void dropLookBehind();
    const char *byteAt(qint64 offset) const { return m_kept.constData() + m_keptHead + (offset - m_keptFrom); }

    SecretScrubber m_scrubber;
    SecretScrub::Matcher::State m_state = SecretScrub::Matcher::kStart;
    // Absolute offsets in the output: bytes received, bytes sent.
    qint64 m_received = 0;
    qint64 m_emitted = 0;
    // Bytes from m_keptFrom to m_received, stored from m_keptHead in m_kept;
    // the dropped front is compacted away now and then, not on every chunk.
    QByteArray m_kept;
    qsizetype m_keptHead = 0;
    qint64 m_keptFrom = 0;
    // Merged secret stretches that may still grow or are not yet sent.
    std::deque<SecretScrub::Range> m_ranges;
};
