/*
 * Adapts the notes store and its marker rules to the interface the chat uses. Text scans go
 * straight to the marker code and need no store, so they work the same when the store pointer is
 * null. Only the recovery wait and the withdrawal of an answer look at that pointer, and each has
 * its own path for null.
 */
#include "oru/Memory/Store/MemoryStoreBlocks.h"

#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemoryStore.h"

#include <QCoroFuture>

namespace {

// The chat sees where each piece lies and what it is; the block's contents
// stay with the store.
MemoryBlock::Piece::Kind chatKind(const MemoryMarkers::MemoryBlock::Piece &piece)
{
    using Kind = MemoryMarkers::MemoryBlock::Piece::Kind;
    switch (piece.kind) {
    case Kind::prose:
        return MemoryBlock::Piece::Kind::prose;
    case Kind::block:
        // A block piece counts as a deletion only when it carries a parsed block whose op is
        // remove; one without a parsed block is reported as a write.
        return piece.block && piece.block->op == MemoryMarkers::MemoryBlock::Op::remove
                   ? MemoryBlock::Piece::Kind::deleteBlock
                   : MemoryBlock::Piece::Kind::write;
    case Kind::suggestion:
        return MemoryBlock::Piece::Kind::suggestion;
    case Kind::hidden:
        return MemoryBlock::Piece::Kind::hidden;
    }
    return MemoryBlock::Piece::Kind::prose;
}

// Keeps one scan's state between updates, so each text being streamed needs its own instance.
class MarkerStreamReading : public MemoryBlock::StreamReading
{
public:
    void read(const QString &text, qsizetype kept) override { m_scan.read(text, kept); }
    QString displayText() const override { return m_scan.displayText(); }
    bool holdsBlocks() const override { return m_scan.holdsBlocks(); }
    qsizetype displayKept() const override { return m_scan.displayKept(); }

private:
    MemoryMarkers::MemoryBlock::StreamScan m_scan;
};

} // namespace

QCoro::Task<void> MemoryStoreBlocks::awaitLaunchRecovery()
{
    if (!m_store)
        co_return;
    // No future means nothing to wait for, and the task finishes without suspending. The store is
    // not touched again after the wait.
    if (std::optional<QFuture<void>> recovery = m_store->launchRecovery())
        co_await *recovery;
}

QList<MemoryBlock::Piece> MemoryStoreBlocks::scanPieces(const QString &text) const
{
    QList<MemoryBlock::Piece> pieces;
    // The marker scan gives an end offset, while the chat's piece takes a length: start 10 and end
    // 25 become 10 and 15.
    for (const auto &piece : MemoryMarkers::MemoryBlock::scanPieces(text))
        pieces.append(MemoryBlock::Piece{chatKind(piece), piece.start, piece.end - piece.start});
    return pieces;
}

QString MemoryStoreBlocks::strippingBlocks(const QString &text) const
{
    return MemoryMarkers::MemoryBlock::strippingBlocks(text);
}

QString MemoryStoreBlocks::strippingBlocksInsideFile(const QString &piece, bool insideFile, bool midLine) const
{
    Q_UNUSED(midLine);
    return MemoryMarkers::MemoryBlock::strippingBlocksInsideFile(piece, insideFile);
}

std::unique_ptr<MemoryBlock::StreamReading> MemoryStoreBlocks::streamReading() const
{
    return std::make_unique<MarkerStreamReading>();
}

void MemoryStoreBlocks::collectWrittenTitles(const Message &answer)
{
    if (!m_store) {
        MemoryApply::beginWithdrawing(answer.id());
        MemoryApply::discard(answer.id());
        MemoryTurn::removeRegistryEntry(answer.id());
        return;
    }
    // The store lives as long as the application's services; the background
    // release only borrows it.
    const std::shared_ptr<MemoryStore> borrowed(std::shared_ptr<MemoryStore>(), m_store);
    // The pointer passed here has an empty owner: it is non-null, yet its copies neither extend
    // the store's life nor delete it.
    MemoryApply::forgetDeletedMessage(borrowed, answer);
}
