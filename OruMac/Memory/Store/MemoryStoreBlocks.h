#pragma once
// The notes store as far as this build has it: the chat reads the memory
// blocks of an answer and the text without them through the real marker
// rules. Everything else of the store keeps its "nothing there" behaviour
// (no launch recovery to wait for, no bookkeeping to forget) until the
// store's files arrive behind the same interface.
#include "OruMac/Chat/ChatNotesStore.h"

class MemoryStoreBlocks : public ChatMemoryStore
{
public:
    QList<MemoryBlock::Piece> scanPieces(const QString &text) const override;
    QString strippingBlocks(const QString &text) const override;
    // Whether the chunk begins mid-line does not change which blocks it
    // holds; only whether it begins inside attached file text does.
    QString strippingBlocksInsideFile(const QString &piece, bool insideFile, bool midLine) const override;
};
