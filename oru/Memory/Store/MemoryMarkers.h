#pragma once
// The memory markers the model writes into an answer: a block that writes a
// note, a block that deletes one, a block that suggests one, and the
// attached-file fences whose text is never read as markers. One scanner reads
// them for every user: the finished answer, the growing text of a streaming
// answer (a half-written block must never show), display, copying, speaking
// and indexing.
//
// Everything here but StreamScan is a pure function of its input: safe on any
// thread, never fails, linear in the length of the text. Positions and lengths
// are UTF-16 units. A streaming answer that is shown as it grows is read with a
// StreamScan, which reads on from where its last reading was settled instead
// of reading the whole answer again at every update.
//
// The chat's own interface header claims the global name `MemoryBlock` for the
// operations it reaches through the installed notes store, so the store's
// vocabulary lives in this namespace; code of the Memory area that does not
// see the chat header may say `using MemoryMarkers::MemoryBlock;`.
#include "oru/Chat/FileFence.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>
#include <optional>

namespace MemoryMarkers {

// The reserved marker strings, in the order a note's text is tested for them.
inline constexpr QStringView kWriteOpener = u"<<<ORUMEMORY ";
inline constexpr QStringView kWriteCloser = u"<<<RUDUZEREDIZO>>>";
inline constexpr QStringView kDeleteOpener = u"<<<ORUMEMORYDELETE ";
inline constexpr QStringView kSuggestOpener = u"<<<ORUSUGGEST ";
inline constexpr QStringView kSuggestCloser = u"<<<ORUENDSUGGEST>>>";
inline constexpr QStringView kFileOpener = kFileFenceOpener;
inline constexpr QStringView kFileCloser = kFileFenceCloser;
inline constexpr std::array<QStringView, 7> kReservedMarkers = {
    kWriteOpener, kWriteCloser, kDeleteOpener, kSuggestOpener, kSuggestCloser, kFileOpener, kFileCloser};

// Ends a block's title; the title must end on its opener's line.
inline constexpr QStringView kTitleEnd = u">>>";

// Longest note text a suggestion may carry (UTF-16 units), as for every note.
inline constexpr qsizetype kNoteTextLimit = 12000;

struct MemoryBlock;

// A note the answer suggests the person keep.
struct MemorySuggestion
{
    QString title;
    QString text;
    bool operator==(const MemorySuggestion &) const = default;

    // A suggestion block as read from the answer, before it is judged.
    struct Proposal
    {
        std::optional<QString> title; // cleaned; none when nothing usable was left
        QString text;
        bool complete = false; // its closing marker was read
        bool operator==(const Proposal &) const = default;
    };

    // The answer's suggestion: only a complete, titled proposal with a text
    // that is not blank, fits in a note and holds no reserved marker, and that
    // names no note the same answer also writes or deletes (titles compared in
    // composed, lower-cased form). The proposal's text is kept untrimmed.
    static std::optional<MemorySuggestion> fromProposal(const std::optional<Proposal> &proposal,
                                                        const QList<MemoryBlock> &blocks);
};

// One write or delete block of an answer.
struct MemoryBlock
{
    enum class Op { write, remove };

    std::optional<QString> title; // cleaned; none when cleaning left nothing
    QString text;                 // a write's body; empty for a delete
    bool complete = false;        // closed as the format says (always for a delete)
    Op op = Op::write;
    bool operator==(const MemoryBlock &) const = default;

    // The stored raw texts of `Op`: "write" and "delete".
    static QString toRaw(Op op);
    static std::optional<Op> opFromRaw(QStringView raw);

    struct Piece;
    struct Parsed;
    class StreamScan;

    // The answer cut into pieces in text order; their ranges follow one
    // another without gaps and cover the whole text.
    static QList<Piece> scanPieces(QStringView text);
    // The prose the person sees, the blocks in answer order and the
    // suggestion; a trailing fragment of an opener is held back.
    static Parsed parse(QStringView text);
    // The text without any marker block, trimmed; a text that cannot hold a
    // block (no "<<<O") comes back exactly as given.
    static QString strippingBlocks(const QString &text);
    // As strippingBlocks, for a chunk of streamed text that may begin inside
    // attached file text (whose quoted markers then stay text).
    static QString strippingBlocksInsideFile(const QString &text, bool insideFile);
    // Whether the text holds any reserved marker string (a note never may).
    static bool containsReservedMarker(QStringView text);
};

struct MemoryBlock::Piece
{
    enum class Kind { prose, block, suggestion, hidden };
    Kind kind = Kind::prose;
    qsizetype start = 0;
    qsizetype end = 0;                                  // not included
    std::optional<MemoryBlock> block;                   // for `block`
    std::optional<MemorySuggestion::Proposal> proposal; // for `suggestion`
    bool operator==(const Piece &) const = default;
};

struct MemoryBlock::Parsed
{
    QString prose;
    QList<MemoryBlock> blocks;
    std::optional<MemorySuggestion> suggestion;
    bool operator==(const Parsed &) const = default;
};

// The markers of one answer read while it streams. After each read() it holds
// exactly what strippingBlocks and scanPieces give for the text read: the
// text the person sees and whether anything but prose is there. A text that
// goes on from the one read before (the same units, with more after them) is
// read on from the last place where nothing that may still come could change
// what was found, so an update costs about what it adds rather than the whole
// answer; any other text (the answer started again) is read from its start.
// A caller that knows the text only grew says so, and then not even the
// part read before is compared.
// One object per answer, used on one thread.
class MemoryBlock::StreamScan
{
public:
    StreamScan();
    ~StreamScan();
    StreamScan(const StreamScan &) = delete;
    StreamScan &operator=(const StreamScan &) = delete;

    // `kept`: how many leading units of `text` are known to be those of the
    // text read last, so they need no comparing (-1: not known).
    void read(const QString &text, qsizetype kept = -1);
    // strippingBlocks() of the text read last.
    const QString &displayText() const;
    // How many leading units of displayText() are known to be as they were
    // before the last read; -1 when that is not known (the text started
    // over, or the first marker came).
    qsizetype displayKept() const;
    // Whether scanPieces() of the text read last holds a block, a suggestion
    // or a hidden piece.
    bool holdsBlocks() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace MemoryMarkers
