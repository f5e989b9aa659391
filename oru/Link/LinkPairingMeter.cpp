/*
 * Limits pairing guesses over a sliding minute and remembers used byte strings so that a repeat
 * can be refused. The caller supplies the time, and old entries are pruned only when a guess or
 * abort operation runs. The mutex is not recursive, so the private helpers rely on their caller
 * holding it and do not lock it themselves.
 */
#include "oru/Link/LinkPairingMeter.h"

#include "oru/Link/LinkPairingMessages.h"

#include <QMutexLocker>

#include <algorithm>

void OruLinkPairingMeter::Memory::insert(const QByteArray &value)
{
    // A repeat keeps its old place in the queue, so seeing a value again does not delay its
    // eviction.
    if (m_values.contains(value))
        return;
    m_values.insert(value);
    m_order.append(value);
    if (m_order.size() > kMemorySize)
        m_values.remove(m_order.takeFirst());
}

void OruLinkPairingMeter::prune(QList<OruLinkDate> &times, OruLinkDate now)
{
    // A time belongs to the window while less than a minute has passed since
    // it; times in the future stay.
    times.removeIf([now](OruLinkDate at) { return now.secondsSince(at) >= kWindowSeconds; });
}

bool OruLinkPairingMeter::allowGuess(OruLinkDate now)
{
    QMutexLocker lock(&m_mutex);
    prune(m_guesses, now);
    if (m_backoffUntil && now < *m_backoffUntil)
        return false;
    m_guesses.append(now);
    if (m_guesses.size() <= kGuessesPerWindow)
        return true;
    extendBackoffLocked(now);
    // The first back-off is shorter than the window, so times kept here would trip the limit again
    // on the next guess after it.
    m_guesses.clear();
    return false;
}

// Successive back-offs last 30, 60, 120, 240, 480 and then 600 seconds.
void OruLinkPairingMeter::extendBackoffLocked(OruLinkDate now)
{
    // The back-off never shrinks while the program runs.
    m_backoff = m_backoff == 0 ? kFirstBackoffSeconds : std::min(m_backoff * 2, kLongestBackoffSeconds);
    m_backoffUntil = now.adding(m_backoff);
}

std::optional<OruLinkDate> OruLinkPairingMeter::backoffUntil() const
{
    QMutexLocker lock(&m_mutex);
    return m_backoffUntil;
}

double OruLinkPairingMeter::backoffSeconds() const
{
    QMutexLocker lock(&m_mutex);
    return m_backoff;
}

bool OruLinkPairingMeter::markRevealed(const OruLinkPairingOffer &offer)
{
    QMutexLocker lock(&m_mutex);
    // Both values are checked before either is stored, so a refused offer adds nothing.
    if (m_revealed.contains(offer.nonce) || m_revealed.contains(offer.publicKey))
        return false;
    m_revealed.insert(offer.nonce);
    m_revealed.insert(offer.publicKey);
    return true;
}

bool OruLinkPairingMeter::wasRevealed(const QByteArray &value) const
{
    QMutexLocker lock(&m_mutex);
    return m_revealed.contains(value);
}

void OruLinkPairingMeter::recordAbort(OruLinkDate now)
{
    QMutexLocker lock(&m_mutex);
    prune(m_aborts, now);
    m_aborts.append(now);
}

std::optional<QString> OruLinkPairingMeter::abortWarning(OruLinkDate now)
{
    QMutexLocker lock(&m_mutex);
    prune(m_aborts, now);
    // Aborts at 0, 20 and 50 seconds warn at 55 but not at 60, when the first has aged out.
    if (m_aborts.size() >= kAbortsForWarning)
        return QString::fromUtf16(kAbortWarning);
    return std::nullopt;
}

bool OruLinkPairingMeter::commitSeen(const QByteArray &commit) const
{
    QMutexLocker lock(&m_mutex);
    return m_commits.contains(commit);
}

// Check and insert share one lock, so two threads bringing the same commit cannot both get true.
bool OruLinkPairingMeter::rememberCommit(const QByteArray &commit)
{
    QMutexLocker lock(&m_mutex);
    if (m_commits.contains(commit))
        return false;
    m_commits.insert(commit);
    return true;
}
