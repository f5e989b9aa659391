#include "oru/Speech/Voice/SpokenReadAhead.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Speech/Voice/SpokenCite.h"
#include "oru/Speech/Voice/SpokenSentences.h"
#include "oru/Speech/Voice/SpokenText.h"

#include <algorithm>

namespace Voice {

namespace {

constexpr bool isAsciiLetter(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

constexpr bool breaksLine(QChar u)
{
    return u == u'\n' || u == u'\r';
}

// A complete line that, after an empty line, can only begin a new plain
// paragraph at the top level: every list, quote and indented block above is
// closed by it, and it is no list marker, citation, source line or heading of
// a sources section, which the sentence rules look at across lines.
bool beginsPlainParagraph(QStringView line)
{
    if (line.isEmpty() || !isAsciiLetter(line[0].unicode()))
        return false;
    if (SpokenScan::isSourcesHeading(line) || SpokenScan::isCitationDefinition(line))
        return false;
    return Cite::end(line, SpokenScan::listMarkerEnd(line)) == Cite::kNone;
}

// Whether a stretch may be cut at all: no CR (positions stay as written) and
// no line that might open an HTML block, which can run past empty lines.
bool mayCut(QStringView stretch)
{
    if (stretch.contains(u'\r'))
        return false;
    qsizetype lineStart = 0;
    while (lineStart < stretch.size()) {
        qsizetype i = lineStart;
        while (i < stretch.size() && i - lineStart < 3 && stretch[i] == u' ')
            ++i;
        if (i + 1 < stretch.size() && stretch[i] == u'<') {
            const char16_t next = stretch[i + 1].unicode();
            if (next == u'!' || next == u'?' || next == u'/' || isAsciiLetter(next))
                return false;
        }
        const qsizetype lf = stretch.indexOf(u'\n', lineStart);
        if (lf < 0)
            break;
        lineStart = lf + 1;
    }
    return true;
}

} // namespace

bool SpokenReadAhead::serves(const SpokenProgress &progress, QStringView tail, const Seen &seen, bool whole) const
{
    if (!m_started || seen.epoch != m_epoch || seen.units.size() < m_seen || progress.midLine != m_midLine ||
        progress.insideFile != m_insideFile || !(progress.fileFence == m_fileFence) || tail.size() < seen.units.size())
        return false;
    // Reading on needs only a likely match: what was read is checked whole
    // before any end found in it is used, and a sentence made ahead is used
    // only for the very text it was made from.
    const qsizetype size = seen.units.size();
    const qsizetype compared = whole ? size : std::min<qsizetype>(size, 64);
    return tail.mid(size - compared, compared) == QStringView(seen.units).right(compared);
}

void SpokenReadAhead::restart(const SpokenProgress &progress, const Seen &seen)
{
    *this = SpokenReadAhead();
    m_started = true;
    m_epoch = seen.epoch;
    m_midLine = progress.midLine;
    m_insideFile = progress.insideFile;
    m_fileFence = progress.fileFence;
    m_madeMidLine = progress.midLine;
    m_madeInsideFile = progress.insideFile;
    m_madeFence = progress.fileFence;
}

void SpokenReadAhead::see(QStringView tail, const Seen &seen)
{
    if (tail.size() > seen.units.size())
        seen.units.append(tail.mid(seen.units.size()));
    // A reference definition applies to the whole text, before and after it.
    if (!m_references && seen.units.size() > m_seen)
        m_references = QStringView(seen.units).mid(std::max<qsizetype>(0, m_seen - 1)).contains(u"]:");
    m_seen = seen.units.size();
}

bool SpokenReadAhead::cutNext(QStringView seen, const HeadBody &body, qsizetype &spent)
{
    const qsizetype empty = seen.indexOf(u"\n\n", m_next);
    if (empty < 0) {
        m_next = std::max(m_next, seen.size() - 1);
        return false;
    }
    const qsizetype cut = empty + 2;
    const qsizetype lf = seen.indexOf(u'\n', cut);
    if (lf < 0) {
        m_next = empty; // looked at again once its line is whole
        return false;
    }
    m_next = empty + 1;
    if (cut < m_retryAt || !beginsPlainParagraph(seen.mid(cut, lf - cut)))
        return true;
    const QStringView stretch = seen.mid(m_cut, lf + 1 - m_cut);
    spent += stretch.size();
    // A failed cut is tried again only once the stretch has doubled, which
    // keeps the reading linear however many cuts fail.
    const qsizetype retryAt = cut + (cut - m_cut);
    if (!mayCut(stretch)) {
        m_retryAt = retryAt;
        return true;
    }
    SpokenSentences::LineProbe probe{cut - m_cut};
    QList<qsizetype> ends;
    std::optional<QuietCode::Body> head;
    if (m_cut == 0)
        head = body();
    if (head && head->to <= stretch.size())
        ends = SpokenSentences::endsAround(stretch, m_midLine, *head, &probe);
    else
        ends = SpokenSentences::endsAsWritten(stretch, m_cut == 0 && m_midLine, &probe);
    if (!probe.prose) {
        m_retryAt = retryAt;
        return true;
    }
    for (const qsizetype end : ends) {
        if (end <= cut - m_cut)
            m_ends.append(end + m_cut);
    }
    m_cut = cut;
    return true;
}

void SpokenReadAhead::convertNext(QStringView seen, const Convert &convert, qsizetype budget, qsizetype &spent)
{
    if (!m_making) {
        const qsizetype end = m_ends[m_madeEnds++];
        const QString piece = seen.mid(m_madeFrom, end - m_madeFrom).toString();
        spent += piece.size();
        Making making;
        making.made.raw = piece;
        making.made.midLine = m_madeMidLine;
        making.made.insideFile = m_madeInsideFile;
        making.made.fileFence = m_madeFence;
        const std::shared_ptr<ChatMemoryStore> store = ChatMemoryStore::shared();
        making.made.store = store;
        making.made.piece = MemoryBlock::strippingBlocksInsideFile(piece, m_madeInsideFile, m_madeMidLine);
        making.reading = !m_madeMidLine && making.made.piece.size() >= QuietCode::kWorthStandingIn;
        // As the progress moves on past the piece; every end lies before the
        // last cut, so the unit after it has arrived.
        m_madeInsideFile = m_madeFence.feed(piece);
        making.made.made.insideFile = m_madeInsideFile;
        making.made.made.fileFence = m_madeFence;
        m_making = std::move(making);
        if (!piece.isEmpty())
            m_madeMidLine = !breaksLine(piece.back()) && !breaksLine(seen[end]);
        m_madeFrom = end;
        if (spent >= budget)
            return;
    }
    Making &making = *m_making;
    if (making.reading) {
        // The body is read as QuietCode::find reads it, in whole lines, a
        // long stretch per piece.
        constexpr qsizetype kStretch = 16384;
        const QStringView text = making.made.piece;
        const qsizetype lf = text.indexOf(u'\n', making.read + kStretch);
        const qsizetype upTo = lf < 0 ? text.size() : lf + 1;
        making.body = making.scan.advance(text.left(upTo));
        spent += upTo - making.read;
        making.read = upTo;
        if (making.body && upTo < text.size())
            return;
        making.reading = false;
        if (making.body && making.body->length() < QuietCode::kWorthStandingIn)
            making.body.reset();
        if (spent >= budget)
            return;
    }
    making.made.made.spoken = convert(making.made.piece, making.made.midLine, making.body);
    making.made.made.spoken.text.detach();
    spent += making.made.piece.size();
    making.made.piece.clear();
    m_made.push_back(std::move(making.made));
    m_making.reset();
}

void SpokenReadAhead::advance(const SpokenProgress &progress, QStringView tail, Seen seen, const HeadBody &body,
                              qsizetype budget, const Convert &convert)
{
    if (!serves(progress, tail, seen, false))
        restart(progress, seen);
    see(tail, seen);
    if (m_references)
        return;
    qsizetype spent = 0;
    while (spent < budget && cutNext(seen.units, body, spent)) {
    }
    spent = 0;
    while (m_converting && spent < budget && (m_making || m_madeEnds < m_ends.size()))
        convertNext(seen.units, convert, budget, spent);
}

std::optional<QList<qsizetype>> SpokenReadAhead::ends(const SpokenProgress &progress, QStringView tail, Seen seen)
{
    // Nothing cut yet serves no tail: the whole comparison is not made.
    if (m_references || m_cut == 0 || !serves(progress, tail, seen, true))
        return std::nullopt;
    see(tail, seen);
    if (m_references)
        return std::nullopt;
    QList<qsizetype> out = m_ends;
    for (const qsizetype end : SpokenSentences::endsAsWritten(QStringView(seen.units).mid(m_cut), false))
        out.append(end + m_cut);
    return out;
}

std::optional<VoiceServices::MadePiece> SpokenReadAhead::take(const SpokenProgress &progress, QStringView piece)
{
    if (m_made.empty())
        return std::nullopt;
    Made &next = m_made.front();
    if (next.midLine != progress.midLine || next.insideFile != progress.insideFile
        || !(next.fileFence == progress.fileFence) || next.store != ChatMemoryStore::shared() || next.raw != piece) {
        // The sentences are handed out in another order: none made fits,
        // and none is made any more.
        m_made.clear();
        m_madeEnds = m_ends.size();
        m_making.reset();
        m_converting = false;
        return std::nullopt;
    }
    VoiceServices::MadePiece out = std::move(next.made);
    m_made.pop_front();
    return out;
}

} // namespace Voice
