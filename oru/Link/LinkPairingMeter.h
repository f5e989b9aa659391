#pragma once
// Limits how often pairing attempts may start on this computer, backs off
// after too many, counts attempts that ended without finishing (so the
// person can be warned), and remembers the commits, nonces and key-agreement
// keys earlier attempts used, so none is accepted twice. One meter serves
// every pairing code the host shows while the program runs; nothing of it is
// written to disk.
//
// Thread-safe: every operation runs alone under the meter's lock.
#include "oru/Link/LinkCoding.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <optional>

struct OruLinkPairingOffer;

class OruLinkPairingMeter
{
public:
    static constexpr double kWindowSeconds = 60;
    static constexpr int kGuessesPerWindow = 6;
    static constexpr int kAbortsForWarning = 3;
    static constexpr double kFirstBackoffSeconds = 30;
    static constexpr double kLongestBackoffSeconds = 600;
    static constexpr int kMemorySize = 128;

    static constexpr const char16_t *kAbortWarning =
        u"Several pairing attempts on this computer ended without finishing. If that was not you, close this and "
        u"try again later.";

    // A bounded set of byte strings that forgets the oldest beyond 128.
    class Memory
    {
    public:
        bool contains(const QByteArray &value) const { return m_values.contains(value); }
        void insert(const QByteArray &value);
        qsizetype size() const { return m_order.size(); }

    private:
        QList<QByteArray> m_order;
        QSet<QByteArray> m_values;
    };

    // Whether a new commit may start a pairing guess; the seventh within a
    // minute starts (or lengthens) a back-off, during which nothing counts.
    bool allowGuess(OruLinkDate now);
    std::optional<OruLinkDate> backoffUntil() const;
    double backoffSeconds() const;
    // False when the offer's nonce or key-agreement key was seen before;
    // otherwise both are remembered.
    bool markRevealed(const OruLinkPairingOffer &offer);
    bool wasRevealed(const QByteArray &value) const;
    void recordAbort(OruLinkDate now);
    // The warning after three unfinished attempts within a minute.
    std::optional<QString> abortWarning(OruLinkDate now);

    bool commitSeen(const QByteArray &commit) const;
    // False when the commit was already remembered.
    bool rememberCommit(const QByteArray &commit);

private:
    static void prune(QList<OruLinkDate> &times, OruLinkDate now);
    void extendBackoffLocked(OruLinkDate now);

    mutable QMutex m_mutex;
    QList<OruLinkDate> m_guesses;
    QList<OruLinkDate> m_aborts;
    std::optional<OruLinkDate> m_backoffUntil;
    double m_backoff = 0;
    Memory m_commits;
    Memory m_revealed;
};
