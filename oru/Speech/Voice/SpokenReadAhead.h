#pragma once
// A long unspoken tail of a streaming answer is scanned for sentence ends
// only once enough new text has come, and then all of it at once: tens of
// kilobytes of prose after a long listing, every sentence of it made
// speakable in the same piece. To keep that piece short, the tail is read
// ahead a little with every piece that arrives meanwhile. It is cut where
// nothing that follows can change the ends before the cut: after an empty
// line, before a line that begins a plain paragraph (a letter in its first
// column), outside code, note-marker blocks and HTML blocks, in a tail that
// holds no reference definition ("]:"). The ends of each closed stretch are
// found once and kept, and the sentences between them are made speakable
// ahead. The scan then reads only what follows the last cut, and each
// sentence made ahead is handed out when it comes up exactly as made.
//
// What is kept depends only on the tail's own units and on the flags the
// tail starts with, and is used only for a tail that starts with exactly
// those units and flags; a sentence made ahead is used only for exactly the
// text and flag it was made from. So nothing handed out differs from what the
// whole scan and the conversions give.
#include "oru/Chat/ChatVoice.h"
#include "oru/Speech/Voice/SpokenQuietCode.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace Voice {

class SpokenReadAhead
{
public:
    // The speakable form of a piece (its memory markers already taken out)
    // read with midLine, as the progress hands it out; `body`: the code body
    // at its head worth standing in for (QuietCode::find's), when there is one.
    using Convert = std::function<VoiceServices::CountedPiece(const QString &piece, bool midLine,
                                                              const std::optional<QuietCode::Body> &body)>;
    // The code body at the head of the tail, when it is known.
    using HeadBody = std::function<std::optional<QuietCode::Body>()>;

    // The units of the tail read so far, a copy the caller keeps (and may
    // read itself); `epoch` changes whenever the caller empties or replaces it.
    struct Seen
    {
        QString &units;
        quint64 epoch = 0;
    };

    // Reads on in `tail` (the progress's buffer from its start) by about
    // `budget` units of scanning and as many of converting.
    void advance(const SpokenProgress &progress, QStringView tail, Seen seen, const HeadBody &body, qsizetype budget,
                 const Convert &convert);
    // The sentence ends of the whole tail, as SpokenSentences gives them over
    // it; nothing when nothing read ahead serves this tail.
    std::optional<QList<qsizetype>> ends(const SpokenProgress &progress, QStringView tail, Seen seen);
    // The piece made ahead for these raw units read with the progress's
    // flags, taken out; nothing when the next one made was made from
    // something else.
    std::optional<VoiceServices::MadePiece> take(const SpokenProgress &progress, QStringView piece);

    // Whether what was read belongs to this tail; `whole`: checked unit by
    // unit, else only likely (advance starts afresh when not).
    bool serves(const SpokenProgress &progress, QStringView tail, const Seen &seen, bool whole) const;

private:
    struct Made
    {
        // What it was made from: the raw units, the flags before them and
        // the notes store that took the markers out.
        QString raw;
        bool midLine = false;
        bool insideFile = false;
        FileFenceStream fileFence;
        std::shared_ptr<const void> store;
        QString piece; // the raw units without their memory markers
        VoiceServices::MadePiece made;
    };

    void restart(const SpokenProgress &progress, const Seen &seen);
    void see(QStringView tail, const Seen &seen);
    // Looks at the next place the tail might be cut; false when there is
    // none to look at yet.
    bool cutNext(QStringView seen, const HeadBody &body, qsizetype &spent);
    void convertNext(QStringView seen, const Convert &convert, qsizetype budget, qsizetype &spent);

    // What the tail started with when reading began.
    bool m_midLine = false;
    bool m_insideFile = false;
    FileFenceStream m_fileFence;
    bool m_started = false;
    quint64 m_epoch = 0;

    qsizetype m_seen = 0;      // the units looked at
    bool m_references = false; // they hold "]:": no cut is trusted
    qsizetype m_cut = 0;       // the last cut: the ends before it are final
    QList<qsizetype> m_ends;   // the ends before m_cut
    qsizetype m_next = 0;      // where the next empty line is looked for
    qsizetype m_retryAt = 0;   // a failed cut is tried again only past here

    // The sentences made ahead, in order, and how the next one is read.
    std::deque<Made> m_made;
    bool m_converting = true;
    // The sentence being made: a long one's code body is read a stretch per
    // piece first.
    struct Making
    {
        Made made;
        bool reading = false;
        QuietCode::Scan scan;
        qsizetype read = 0;
        std::optional<QuietCode::Body> body;
    };
    std::optional<Making> m_making;
    qsizetype m_madeEnds = 0; // entries of m_ends made
    qsizetype m_madeFrom = 0; // where the next sentence begins
    bool m_madeMidLine = false;
    bool m_madeInsideFile = false;
    FileFenceStream m_madeFence;
};

} // namespace Voice
