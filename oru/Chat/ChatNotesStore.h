#pragma once
// The notes store as the chat session uses it: the shared store, the wait for
// its launch recovery, the reading of memory blocks out of an answer text,
// and the forgetting of a vanishing answer's memory bookkeeping.
//
// Replaceable: the Memory area installs its own object behind this interface
// (ChatMemoryStore::install); tests install fakes. With nothing installed there is
// no notes store: no launch recovery runs, an answer text holds no memory
// blocks (it is one prose piece and is left as it is), and an answer keeps no
// bookkeeping to forget.
#include "oru/Platform/ServiceSlot.h"
#include "oru/Platform/Async.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <utility>

class Message;

namespace MemoryBlock {

// One piece of an answer text, in text order.
struct Piece
{
    enum class Kind { prose, write, deleteBlock, suggestion, hidden };
    Kind kind = Kind::prose;
    qsizetype start = 0;  // UTF-16 units
    qsizetype length = 0; // UTF-16 units
    bool operator==(const Piece &) const = default;
};

// The memory write opener; a text can hold blocks only when it contains its
// first four characters.
inline constexpr const char16_t *kWriteOpener = u"<<<ORUMEMORY ";

// The text of one answer read while it streams, update after update. After
// each read() it holds what strippingBlocks gives for the text read and
// whether scanPieces finds anything but prose in it, but a text that goes on
// from the one read before is read on from there rather than whole again.
class StreamReading
{
public:
    virtual ~StreamReading() = default;
    // `kept`: how many leading units of `text` are known to be those of the
    // text read last (-1: not known; the reading then compares them).
    virtual void read(const QString &text, qsizetype kept) = 0;
    virtual QString displayText() const = 0;
    virtual bool holdsBlocks() const = 0;
    // How many leading units of displayText() are known to be those it had
    // before the last read (-1: not known).
    virtual qsizetype displayKept() const { return -1; }
};

} // namespace MemoryBlock

class ChatMemoryStore
{
public:
    virtual ~ChatMemoryStore() = default;

    // Returns once the launch recovery of
    // interrupted note writes has finished (at once when none is running).
    virtual QCoro::Task<void> awaitLaunchRecovery() { co_return; }

    // MemoryBlock.scanPieces: the ordered prose and marker pieces of an answer text. Pure.
    virtual QList<MemoryBlock::Piece> scanPieces(const QString &text) const
    {
        if (text.isEmpty())
            return {};
        return {MemoryBlock::Piece{MemoryBlock::Piece::Kind::prose, 0, text.size()}};
    }
    // MemoryBlock.strippingBlocks: the text outside every memory write, delete
    // and suggestion block, trimmed; a text without the opener's first four
    // characters is given back unchanged.
    virtual QString strippingBlocks(const QString &text) const { return text; }
    // MemoryBlock.strippingBlocksInsideFile: a piece of streamed answer text
    // with its memory blocks removed, trimmed (a piece that begins inside an
    // attached-file block is read as file content). Pure.
    virtual QString strippingBlocksInsideFile(const QString &piece, bool insideFile, bool midLine) const
    {
        Q_UNUSED(insideFile);
        Q_UNUSED(midLine);
        return piece.trimmed();
    }
    // A reader for one streaming answer's text; none when the store has no
    // reader of its own, and the text is then read whole at every update with
    // strippingBlocks and scanPieces.
    virtual std::unique_ptr<MemoryBlock::StreamReading> streamReading() const { return nullptr; }

    // MemoryApply.collectWrittenTitles: hands the confirmed deletes of an
    // answer that is going away to the store's confirmation bookkeeping and
    // drops the answer from the in-memory registries of memory turns.
    virtual void collectWrittenTitles(const Message &answer) { Q_UNUSED(answer); }

    // The process-wide notes store as the chat sees it.
    static std::shared_ptr<ChatMemoryStore> shared() { return InterfaceSlot<ChatMemoryStore>::get(); }
    // Replaces it; nullptr restores "no notes store".
    static void install(std::shared_ptr<ChatMemoryStore> store) { InterfaceSlot<ChatMemoryStore>::install(std::move(store)); }
};

// The named operations, on the shared store.
namespace MemoryBlock {
inline QList<Piece> scanPieces(const QString &text)
{
    return ChatMemoryStore::shared()->scanPieces(text);
}
inline QString strippingBlocks(const QString &text)
{
    return ChatMemoryStore::shared()->strippingBlocks(text);
}
inline QString strippingBlocksInsideFile(const QString &piece, bool insideFile, bool midLine)
{
    return ChatMemoryStore::shared()->strippingBlocksInsideFile(piece, insideFile, midLine);
}
} // namespace MemoryBlock

namespace MemoryApply {
inline void collectWrittenTitles(ChatMemoryStore &store, const Message &answer)
{
    store.collectWrittenTitles(answer);
}
} // namespace MemoryApply
