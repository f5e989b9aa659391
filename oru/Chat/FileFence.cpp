/*
 * Finds quoted file blocks in model text, whole or arriving in pieces. nextFileFence looks for
 * opener, header end and closer in turn, and hasUnclosedFileFence walks from fence to fence with
 * it. FileFenceStream makes the same search as a state machine, so feed must get the pieces in
 * text order: each call goes on from the place, carry and recent units the last one left.
 */
#include "oru/Chat/FileFence.h"

#include <algorithm>

std::optional<TextRange> nextFileFence(QStringView text, qsizetype from)
{
    from = std::max<qsizetype>(from, 0);
    if (from >= text.size())
        return std::nullopt;
    const qsizetype open = text.indexOf(kFileFenceOpener, from);
    if (open < 0)
        return std::nullopt;
    const qsizetype headerEnd = text.indexOf(kFileFenceHeaderEnd, open + kFileFenceOpener.size());
    if (headerEnd < 0)
        return TextRange{open, text.size()};
    const qsizetype close = text.indexOf(kFileFenceCloser, headerEnd + kFileFenceHeaderEnd.size());
    return TextRange{open, close < 0 ? text.size() : close + kFileFenceCloser.size()};
}

bool hasUnclosedFileFence(QStringView text)
{
    qsizetype from = 0;
    while (const auto fence = nextFileFence(text, from)) {
        if (fence->end >= text.size())
            return !text.sliced(fence->start).endsWith(kFileFenceCloser);
        from = fence->end;
    }
    return false;
}

namespace {

// The carry and the piece read as one text, without joining them: a long
// piece is searched where it lies.
struct Joined
{
    QStringView carry;
    QStringView piece;

    qsizetype size() const { return carry.size() + piece.size(); }
    // The first `wanted` at or after `at`; -1 when none.
    qsizetype indexOf(QStringView wanted, qsizetype at) const
    {
        const qsizetype c = carry.size();
        if (at < c) {
            // A match that starts in the carry ends within the piece's head.
            QString junction = carry.mid(at).toString();
            // One unit less than the marker is enough: a 16-unit closer that starts on the carry's
            // last unit needs 15 more from the piece.
            junction.append(piece.left(wanted.size() - 1));
            const qsizetype found = junction.indexOf(wanted);
            if (found >= 0 && at + found < c)
                return at + found;
            at = c;
        }
        const qsizetype found = piece.indexOf(wanted, at - c);
        return found < 0 ? -1 : found + c;
    }
    QString sliced(qsizetype from) const
    {
        const qsizetype c = carry.size();
        if (from >= c)
            return piece.mid(from - c).toString();
        QString out = carry.mid(from).toString();
        out.append(piece);
        return out;
    }
};

} // namespace

bool FileFenceStream::feed(QStringView piece)
{
    if (piece.isEmpty())
        return inside();
    // The view in `text` rests on this copy, so it stays valid when m_carry is replaced.
    const QString carried = m_carry;
    const Joined text{carried, piece};
    qsizetype at = 0;
    while (true) {
        QStringView wanted;
        Place next = Place::outside;
        switch (m_place) {
        case Place::outside:
            wanted = kFileFenceOpener;
            next = Place::header;
            break;
        case Place::header:
            wanted = kFileFenceHeaderEnd;
            next = Place::body;
            break;
        case Place::body:
            wanted = kFileFenceCloser;
            next = Place::outside;
            break;
        }
        const qsizetype found = text.indexOf(wanted, at);
        // For example, looking for the 10-unit opener in 100 units with `at` 0 carries the units
        // from 91 on; a text of 4 units is carried whole.
        if (found < 0) {
            // A match that the next piece completes starts within the last
            // (length - 1) units, and never before what was already read.
            m_carry = text.sliced(std::max(at, text.size() - (wanted.size() - 1)));
            break;
        }
        at = found + wanted.size();
        m_place = next;
    }
    // At most 16 units of a piece can decide how the text ends, so a long piece is not copied
    // whole. Short pieces add up: "<<<ORUEND" and then "FILE>>>" leave the full closer here.
    m_recent.append(piece.last(std::min(piece.size(), kFileFenceCloser.size())));
    m_recent = m_recent.right(kFileFenceCloser.size());
    return inside();
}

bool FileFenceStream::inside() const
{
    switch (m_place) {
    case Place::outside:
        return false;
    case Place::header:
        return true;
    case Place::body:
        // A closer found after the header has already moved the place to outside. The text can end
        // with one here only when its ">>>" ended the header; hasUnclosedFileFence calls that
        // closed, so this must agree. Any further text makes it open again.
        return !m_recent.endsWith(kFileFenceCloser);
    }
    return false;
}
