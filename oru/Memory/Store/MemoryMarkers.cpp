#include "oru/Memory/Store/MemoryMarkers.h"

#include "oru/Memory/Store/NoteTitles.h"

#include <algorithm>
#include <cstring>

namespace MemoryMarkers {

namespace {

// Finds the write and the delete opener alike (no space after it).
constexpr QStringView kBlockScanOpener = u"<<<ORUMEMORY";
// Trailing fragments of these are held back while an answer streams; a
// fragment shorter than this is ordinary text ("<", "<<", "<<<").
constexpr std::array<QStringView, 3> kHeldBackOpeners = {kWriteOpener, kDeleteOpener, kSuggestOpener};
constexpr qsizetype kShortestHeldBack = 4;
constexpr qsizetype kLongestHeldBack = 18; // the delete opener less one unit
// How far before the end of the text a streaming scan's findings count as
// settled: longer than every marker string and a CR LF after it, so no unit
// still to come can change what was found before that.
constexpr qsizetype kSettledMargin = 32;
// Put in front of a chunk that continues attached file text.
constexpr QStringView kInsideFilePrefix = u"<<<ORUFILE \u2026>>>";

// The next occurrence of one needle at or after a position, remembered: the
// scanner only ever moves forward, so each needle is searched for once per
// occurrence and a long answer with many blocks stays linear.
class NextMatch
{
public:
    NextMatch(QStringView text, QStringView needle) : m_text(text), m_needle(needle) {}

    // Position of the first match at or after `from`, or -1.
    qsizetype from(qsizetype from)
    {
        const bool known = m_searchedFrom >= 0 && m_searchedFrom <= from && (m_found < 0 || m_found >= from);
        if (!known) {
            m_searchedFrom = from;
            m_found = from > m_text.size() ? -1 : m_text.indexOf(m_needle, from);
        }
        return m_found;
    }
    // The first match starting at or after `from` and before `limit`, or -1.
    qsizetype within(qsizetype from, qsizetype limit)
    {
        const qsizetype at = this->from(from);
        return at >= 0 && at + m_needle.size() <= limit ? at : -1;
    }

private:
    QStringView m_text;
    QStringView m_needle;
    qsizetype m_searchedFrom = -1;
    qsizetype m_found = -1;
};

// Where a scan stands between two pieces: where it searches for the next
// marker, and where the prose that ends there began.
struct ScanPosition
{
    qsizetype search = 0;
    qsizetype proseStart = 0;
};

// What one turn of a scan came to: it goes on, or the text ended in prose
// (no marker after the position) or in a hidden piece.
enum class ScanTurn { goesOn, endsInProse, endsHidden };

// One pass over one answer text: every search it makes is remembered. A scan
// for ranges only leaves the titles and texts of its pieces empty.
class Scanner
{
public:
    explicit Scanner(QStringView text, bool rangesOnly = false)
        : m_text(text), m_rangesOnly(rangesOnly), m_blockOpener(text, kBlockScanOpener),
          m_suggestOpener(text, kSuggestOpener), m_writeOpener(text, kWriteOpener), m_deleteOpener(text, kDeleteOpener),
          m_writeCloser(text, kWriteCloser), m_suggestCloser(text, kSuggestCloser), m_fileOpener(text, kFileOpener),
          m_titleEnd(text, kTitleEnd), m_lineFeed(text, u"\n")
    {
    }

    QList<MemoryBlock::Piece> pieces();
    // From `at`, the next marker piece with the prose before it (or the
    // prose to the end of the text) go to `out`, and `at` moves past them.
    ScanTurn turn(ScanPosition &at, QList<MemoryBlock::Piece> &out);
    // Where a scan that found no marker after `search` may search from once
    // more text comes, so that it finds what it would have found from
    // `search`: `margin` units before the end of the text, but past no
    // attached file text that does not close before that (a marker inside it
    // is text, and how far it runs is not known yet).
    qsizetype searchAfterProse(qsizetype search, qsizetype margin);

private:
    std::optional<MemoryBlock::Piece> readPiece(qsizetype at);
    MemoryBlock::Piece readSuggestion(qsizetype at);
    std::optional<TextRange> fenceFrom(qsizetype from);
    qsizetype lineEnd(qsizetype from, qsizetype limit);
    qsizetype skipNewline(qsizetype at) const;
    QString bodyWithoutTrailingNewline(qsizetype from, qsizetype to) const;

    QStringView m_text;
    bool m_rangesOnly = false;
    NextMatch m_blockOpener;
    NextMatch m_suggestOpener;
    NextMatch m_writeOpener;
    NextMatch m_deleteOpener;
    NextMatch m_writeCloser;
    NextMatch m_suggestCloser;
    NextMatch m_fileOpener;
    NextMatch m_titleEnd;
    NextMatch m_lineFeed;
    qsizetype m_fenceSearchedFrom = -1;
    std::optional<TextRange> m_fence;
};

std::optional<TextRange> Scanner::fenceFrom(qsizetype from)
{
    const bool known = m_fenceSearchedFrom >= 0 && m_fenceSearchedFrom <= from && (!m_fence || m_fence->start >= from);
    if (!known) {
        m_fenceSearchedFrom = from;
        m_fence = nextFileFence(m_text, from);
    }
    return m_fence;
}

// A newline is a line feed or a carriage return with a line feed (one
// newline); a lone carriage return is not one.
qsizetype Scanner::skipNewline(qsizetype at) const
{
    if (at < m_text.size() && m_text.at(at) == u'\n')
        return at + 1;
    if (at + 1 < m_text.size() && m_text.at(at) == u'\r' && m_text.at(at + 1) == u'\n')
        return at + 2;
    return at;
}

// Where the line that holds `from` ends (the newline's position), but not
// past `limit`.
qsizetype Scanner::lineEnd(qsizetype from, qsizetype limit)
{
    qsizetype feed = m_lineFeed.from(from);
    if (feed < 0 || feed >= limit)
        return limit;
    if (feed > from && m_text.at(feed - 1) == u'\r')
        --feed;
    return feed;
}

QString Scanner::bodyWithoutTrailingNewline(qsizetype from, qsizetype to) const
{
    QStringView body = m_text.sliced(from, to - from);
    if (body.endsWith(u"\r\n"))
        body.chop(2);
    else if (body.endsWith(u'\n'))
        body.chop(1);
    return body.toString();
}

std::optional<MemoryBlock::Piece> Scanner::readPiece(qsizetype at)
{
    using Piece = MemoryBlock::Piece;
    const QStringView rest = m_text.sliced(at);
    if (rest.startsWith(kSuggestOpener))
        return readSuggestion(at);

    MemoryBlock block;
    qsizetype titleStart = 0;
    if (rest.startsWith(kDeleteOpener)) {
        block.op = MemoryBlock::Op::remove;
        titleStart = at + kDeleteOpener.size();
    } else if (rest.startsWith(kWriteOpener)) {
        block.op = MemoryBlock::Op::write;
        titleStart = at + kWriteOpener.size();
    } else {
        return std::nullopt;
    }

    // An unfinished title line may still become any block: hide the rest.
    const qsizetype titleEnd = m_titleEnd.within(titleStart, lineEnd(titleStart, m_text.size()));
    if (titleEnd < 0)
        return Piece{Piece::Kind::hidden, at, m_text.size(), std::nullopt, std::nullopt};
    if (!m_rangesOnly)
        block.title = MemoryTitle::cleaned(m_text.sliced(titleStart, titleEnd - titleStart).toString());
    const qsizetype bodyStart = skipNewline(titleEnd + kTitleEnd.size());

    if (block.op == MemoryBlock::Op::remove) {
        block.complete = true;
        return Piece{Piece::Kind::block, at, bodyStart, std::move(block), std::nullopt};
    }

    const qsizetype closer = m_writeCloser.from(bodyStart);
    const qsizetype fileOpener = m_fileOpener.within(bodyStart, closer < 0 ? m_text.size() : closer);
    qsizetype end = 0;
    if (fileOpener >= 0) {
        // Attached file text never belongs to a note: the block stops there
        // and the fence is read on as ordinary text.
        if (!m_rangesOnly)
            block.text = m_text.sliced(bodyStart, fileOpener - bodyStart).toString();
        end = fileOpener;
    } else if (closer < 0) {
        if (!m_rangesOnly)
            block.text = m_text.sliced(bodyStart).toString();
        end = m_text.size();
    } else {
        if (!m_rangesOnly)
            block.text = bodyWithoutTrailingNewline(bodyStart, closer);
        block.complete = true;
        end = skipNewline(closer + kWriteCloser.size());
    }
    return Piece{Piece::Kind::block, at, end, std::move(block), std::nullopt};
}

MemoryBlock::Piece Scanner::readSuggestion(qsizetype at)
{
    using Piece = MemoryBlock::Piece;
    const qsizetype titleStart = at + kSuggestOpener.size();
    // A suggestion never swallows a memory block or attached file text; a
    // later suggestion opener is only text inside it.
    qsizetype limit = m_text.size();
    for (const qsizetype stop : {m_writeOpener.from(titleStart), m_deleteOpener.from(titleStart)})
        if (stop >= 0)
            limit = std::min(limit, stop);
    if (const auto fence = fenceFrom(titleStart))
        limit = std::min(limit, fence->start);

    MemorySuggestion::Proposal proposal;
    const qsizetype titleEnd = m_titleEnd.within(titleStart, lineEnd(titleStart, limit));
    if (titleEnd < 0)
        return Piece{Piece::Kind::suggestion, at, limit, std::nullopt, std::move(proposal)};
    if (!m_rangesOnly)
        proposal.title = MemoryTitle::cleaned(m_text.sliced(titleStart, titleEnd - titleStart).toString());
    const qsizetype bodyStart = skipNewline(titleEnd + kTitleEnd.size());
    const qsizetype closer = m_suggestCloser.within(bodyStart, limit);
    qsizetype end = limit;
    if (closer < 0) {
        if (!m_rangesOnly)
            proposal.text = m_text.sliced(bodyStart, limit - bodyStart).toString();
    } else {
        if (!m_rangesOnly)
            proposal.text = bodyWithoutTrailingNewline(bodyStart, closer);
        proposal.complete = true;
        end = skipNewline(closer + kSuggestCloser.size());
    }
    return Piece{Piece::Kind::suggestion, at, end, std::nullopt, std::move(proposal)};
}

ScanTurn Scanner::turn(ScanPosition &at, QList<MemoryBlock::Piece> &out)
{
    using Piece = MemoryBlock::Piece;
    const qsizetype block = m_blockOpener.from(at.search);
    const qsizetype suggest = m_suggestOpener.from(at.search);
    qsizetype candidate = block;
    if (candidate < 0 || (suggest >= 0 && suggest < candidate))
        candidate = suggest;
    if (candidate < 0) {
        if (at.proseStart < m_text.size())
            out.append(Piece{Piece::Kind::prose, at.proseStart, m_text.size(), std::nullopt, std::nullopt});
        return ScanTurn::endsInProse;
    }
    // Markers quoted inside attached file text stay text: the fence
    // becomes part of the next prose piece.
    if (const auto fence = fenceFrom(at.search); fence && fence->start < candidate) {
        at.search = fence->end;
        return ScanTurn::goesOn;
    }
    std::optional<Piece> piece = readPiece(candidate);
    if (!piece) {
        at.search = candidate + kBlockScanOpener.size();
        return ScanTurn::goesOn;
    }
    if (at.proseStart < candidate)
        out.append(Piece{Piece::Kind::prose, at.proseStart, candidate, std::nullopt, std::nullopt});
    const bool hidden = piece->kind == Piece::Kind::hidden;
    at.search = at.proseStart = piece->end;
    out.append(std::move(*piece));
    return hidden ? ScanTurn::endsHidden : ScanTurn::goesOn;
}

QList<MemoryBlock::Piece> Scanner::pieces()
{
    QList<MemoryBlock::Piece> out;
    ScanPosition at;
    while (turn(at, out) == ScanTurn::goesOn) {
    }
    return out;
}

qsizetype Scanner::searchAfterProse(qsizetype search, qsizetype margin)
{
    const qsizetype limit = m_text.size() - margin;
    while (search < limit) {
        const auto fence = fenceFrom(search);
        if (!fence || fence->start >= limit)
            return limit;
        if (fence->end > limit)
            return fence->start;
        search = fence->end;
    }
    return search;
}

// Taking a block out must not glue the text on its two sides into a marker
// string: when the prose so far ends with the head of a reserved string and
// the text after the block goes on with its tail, a line feed keeps them apart.
bool wouldGlueMarker(QStringView prose, QStringView after)
{
    // Every reserved string begins with "<": only a tail that starts with
    // one can be the head of a marker.
    const qsizetype longest = std::min(prose.size(), kDeleteOpener.size() - 1);
    for (qsizetype split = 1; split <= longest; ++split) {
        const QStringView head = prose.last(split);
        if (head.front() != u'<')
            continue;
        for (const QStringView marker : kReservedMarkers)
            if (split < marker.size() && marker.startsWith(head) && after.startsWith(marker.sliced(split)))
                return true;
    }
    return false;
}

// A streaming answer may end in the first characters of an opener: they are
// held back until the next update shows what they become, unless the prose
// ends inside attached file text (`insideFile`), where they are its words.
void holdBackOpenerFragment(QString &prose, bool insideFile)
{
    if (insideFile)
        return;
    for (qsizetype n = std::min(prose.size(), kLongestHeldBack); n >= kShortestHeldBack; --n) {
        const QStringView tail = QStringView(prose).last(n);
        for (const QStringView opener : kHeldBackOpeners) {
            if (opener.startsWith(tail)) {
                prose.chop(n);
                return;
            }
        }
    }
}

} // namespace

QString MemoryBlock::toRaw(Op op)
{
    return op == Op::write ? QStringLiteral("write") : QStringLiteral("delete");
}

std::optional<MemoryBlock::Op> MemoryBlock::opFromRaw(QStringView raw)
{
    if (raw == u"write")
        return Op::write;
    if (raw == u"delete")
        return Op::remove;
    return std::nullopt;
}

QList<MemoryBlock::Piece> MemoryBlock::scanPieces(QStringView text)
{
    return Scanner(text).pieces();
}

MemoryBlock::Parsed MemoryBlock::parse(QStringView text)
{
    Parsed parsed;
    std::optional<MemorySuggestion::Proposal> firstProposal;
    for (const Piece &piece : scanPieces(text)) {
        switch (piece.kind) {
        case Piece::Kind::prose:
            parsed.prose += text.sliced(piece.start, piece.end - piece.start);
            continue;
        case Piece::Kind::block:
            parsed.blocks.append(*piece.block);
            break;
        case Piece::Kind::suggestion:
            if (!firstProposal)
                firstProposal = piece.proposal;
            break;
        case Piece::Kind::hidden:
            continue;
        }
        if (!parsed.prose.isEmpty() && piece.end < text.size() && wouldGlueMarker(parsed.prose, text.sliced(piece.end)))
            parsed.prose += u'\n';
    }
    holdBackOpenerFragment(parsed.prose, hasUnclosedFileFence(parsed.prose));
    parsed.prose = parsed.prose.trimmed();
    parsed.suggestion = MemorySuggestion::fromProposal(firstProposal, parsed.blocks);
    return parsed;
}

namespace {

// Whether `holds` is true of the rest of the text from some '<'. One pass
// over the text for the character every marker begins with, testing only
// where it stands, rather than a search of the whole text for each marker
// (or for a marker's first units, which a long text pays for many times
// over). The pass looks for the byte of '<' in the text's UTF-16 units (the
// C library's byte search is the quickest there is); a unit that merely
// holds that byte is passed over.
template <typename Holds>
bool anyAtLessThan(QStringView text, Holds holds)
{
    const char *bytes = reinterpret_cast<const char *>(text.utf16());
    const size_t length = size_t(text.size()) * sizeof(char16_t);
    for (size_t from = 0; from < length;) {
        const void *found = std::memchr(bytes + from, '<', length - from);
        if (!found)
            return false;
        const size_t offset = size_t(static_cast<const char *>(found) - bytes);
        from = offset + 1;
        const qsizetype at = qsizetype(offset / sizeof(char16_t));
        if (text.at(at) == u'<' && holds(text.sliced(at)))
            return true;
    }
    return false;
}

} // namespace

QString MemoryBlock::strippingBlocks(const QString &text)
{
    // Every opener begins "<<<O": a text without it is returned untouched,
    // which is also what keeps this cheap on every streaming update.
    const QStringView openerStart = kWriteOpener.first(4);
    if (!anyAtLessThan(text, [&](QStringView rest) { return rest.startsWith(openerStart); }))
        return text;
    QString prose;
    bool first = true;
    for (const Piece &piece : scanPieces(text)) {
        if (piece.kind != Piece::Kind::prose)
            continue;
        if (!first)
            prose += u'\n';
        prose += QStringView(text).sliced(piece.start, piece.end - piece.start);
        first = false;
    }
    holdBackOpenerFragment(prose, hasUnclosedFileFence(prose));
    return prose.trimmed();
}

QString MemoryBlock::strippingBlocksInsideFile(const QString &text, bool insideFile)
{
    if (!insideFile)
        return strippingBlocks(text);
    const QString stripped = strippingBlocks(kInsideFilePrefix.toString() + text);
    if (!stripped.startsWith(kInsideFilePrefix))
        return stripped;
    return stripped.sliced(kInsideFilePrefix.size()).trimmed();
}

namespace {
constexpr bool allMarkersBeginWithLessThan()
{
    for (const QStringView marker : kReservedMarkers)
        if (marker.isEmpty() || marker.front() != u'<')
            return false;
    return true;
}
static_assert(allMarkersBeginWithLessThan(), "the marker test looks only where a '<' stands");
} // namespace

bool MemoryBlock::containsReservedMarker(QStringView text)
{
    // Every catalog tests every note it reads.
    return anyAtLessThan(text, [](QStringView rest) {
        for (const QStringView marker : kReservedMarkers)
            if (rest.startsWith(marker))
                return true;
        return false;
    });
}

std::optional<MemorySuggestion> MemorySuggestion::fromProposal(const std::optional<Proposal> &proposal,
                                                               const QList<MemoryBlock> &blocks)
{
    // The title becomes the note's file name: one the notes store would not
    // take is no suggestion at all (the scan cleans titles, but a proposal
    // may come from elsewhere).
    if (!proposal || !proposal->complete || !proposal->title || MemoryTitle::problem(*proposal->title)
        || *proposal->title != proposal->title->trimmed())
        return std::nullopt;
    const QString &text = proposal->text;
    if (text.trimmed().isEmpty() || text.size() > kNoteTextLimit || MemoryBlock::containsReservedMarker(text))
        return std::nullopt;
    const QString key = MemoryTitle::key(*proposal->title);
    for (const MemoryBlock &block : blocks)
        if (block.title && MemoryTitle::key(*block.title) == key)
            return std::nullopt;
    return MemorySuggestion{*proposal->title, text};
}

// The settled part of a streaming scan and what it showed last. `prose` is
// the display text of the settled pieces before it is trimmed: their prose
// pieces joined by line feeds as strippingBlocks joins them, including the
// beginning of the prose piece that starts at `at.proseStart` (written up to
// `proseUpTo`) when it has begun.
struct MemoryBlock::StreamScan::State
{
    QString text;
    ScanPosition at;
    QString prose;
    bool proseStarted = false;
    bool pendingBegun = false;
    qsizetype proseUpTo = 0;
    FileFenceStream fence; // has read `prose`
    bool holds = false;
    bool mayHoldMarker = false; // the text holds "<<<O"
    qsizetype markerSearchedTo = 0;
    QString display;
    bool displayHolds = false;
    qsizetype displayKept = -1;

    void writeProse(qsizetype start, qsizetype end)
    {
        if (!pendingBegun) {
            if (proseStarted)
                appendProse(u"\n");
            proseStarted = pendingBegun = true;
            proseUpTo = start;
        }
        if (end > proseUpTo) {
            appendProse(QStringView(text).sliced(proseUpTo, end - proseUpTo));
            proseUpTo = end;
        }
    }
    void appendProse(QStringView piece)
    {
        prose.append(piece);
        fence.feed(piece);
    }
    // The pieces found on the way to `next` stay as they are whatever comes.
    void settle(QList<Piece> &found, const ScanPosition &next)
    {
        for (const Piece &piece : std::as_const(found)) {
            if (piece.kind != Piece::Kind::prose) {
                holds = true;
                continue;
            }
            writeProse(piece.start, piece.end);
            pendingBegun = false;
        }
        found.clear();
        at = next;
        settleProseTo(at.search);
    }
    // The prose piece that begins at at.proseStart reaches at least `to`.
    void settleProseTo(qsizetype to)
    {
        at.search = std::max(at.search, to);
        if (at.proseStart < to)
            writeProse(at.proseStart, to);
    }
    // The display text and the holds flag with the pieces not settled yet.
    void show(const QList<Piece> &unsettled)
    {
        if (!mayHoldMarker) {
            // As strippingBlocks: a text that cannot hold a block is shown
            // exactly as it is.
            display = text;
            displayHolds = false;
            return;
        }
        QString tail;
        bool started = proseStarted;
        bool begun = pendingBegun;
        displayHolds = holds;
        for (const Piece &piece : unsettled) {
            if (piece.kind != Piece::Kind::prose) {
                displayHolds = true;
                begun = false;
                continue;
            }
            qsizetype from = piece.start;
            if (begun && piece.start == at.proseStart)
                from = proseUpTo;
            else if (started)
                tail += u'\n';
            started = true;
            begun = false;
            tail += QStringView(text).sliced(from, piece.end - from);
        }
        FileFenceStream tailFence = fence;
        tailFence.feed(tail);
        QString out;
        out.reserve(prose.size() + tail.size());
        out.append(prose);
        out.append(tail);
        holdBackOpenerFragment(out, tailFence.inside());
        display = std::move(out).trimmed();
    }
};

MemoryBlock::StreamScan::StreamScan() : m_state(std::make_unique<State>()) {}

MemoryBlock::StreamScan::~StreamScan() = default;

namespace {

// How many leading units a display text that was trimmed from `prose` and
// more after it shares, at least, with any other trimmed from `prose` and
// more: the part of `prose` after its leading white space, when it has
// anything else (otherwise the trim may reach past it).
qsizetype trimmedProseKept(const QString &prose)
{
    qsizetype lead = 0;
    while (lead < prose.size() && prose.at(lead).isSpace())
        ++lead;
    return lead < prose.size() ? prose.size() - lead : 0;
}

} // namespace

void MemoryBlock::StreamScan::read(const QString &text, qsizetype kept)
{
    State &state = *m_state;
    const qsizetype before = state.text.size();
    const bool goesOn = text.size() >= before
        && (kept >= before || text.constData() == state.text.constData()
            || QStringView(text).first(before) == QStringView(state.text));
    if (goesOn && text.size() == before) {
        state.displayKept = state.display.size();
        return; // nothing new: what was read stands
    }
    // What the display is known to keep: a text shown as it is keeps what
    // the text kept; a display made of settled prose keeps that prose (the
    // prose only ever grows, and both displays are trimmed from it).
    const bool wasPlain = !state.mayHoldMarker;
    const qsizetype displayBefore = state.display.size();
    const qsizetype proseKept = trimmedProseKept(state.prose);
    if (!goesOn)
        state = State();
    state.text = text;

    const QStringView markerStart = kWriteOpener.first(4);
    if (!state.mayHoldMarker) {
        const qsizetype from = std::max<qsizetype>(0, state.markerSearchedTo - (markerStart.size() - 1));
        state.mayHoldMarker = QStringView(text).indexOf(markerStart, from) >= 0;
        state.markerSearchedTo = text.size();
    }

    // Turns that end well before the end of the text are settled as they
    // go; from the first that does not, the rest is found again next time.
    Scanner scanner(text, true);
    QList<Piece> found;
    ScanPosition at = state.at;
    bool settled = true;
    for (ScanTurn turn = ScanTurn::goesOn; turn == ScanTurn::goesOn;) {
        turn = scanner.turn(at, found);
        if (!settled)
            continue;
        if (turn == ScanTurn::goesOn && at.search + kSettledMargin <= text.size()) {
            state.settle(found, at);
            continue;
        }
        if (turn == ScanTurn::endsInProse)
            state.settleProseTo(scanner.searchAfterProse(at.search, kSettledMargin));
        settled = false;
    }
    state.show(found);
    if (!goesOn)
        state.displayKept = -1;
    else if (wasPlain)
        state.displayKept = state.mayHoldMarker ? -1 : before;
    else
        state.displayKept = std::min({proseKept, displayBefore, state.display.size()});
}

const QString &MemoryBlock::StreamScan::displayText() const
{
    return m_state->display;
}

bool MemoryBlock::StreamScan::holdsBlocks() const
{
    return m_state->displayHolds;
}

qsizetype MemoryBlock::StreamScan::displayKept() const
{
    return m_state->displayKept;
}

} // namespace MemoryMarkers
