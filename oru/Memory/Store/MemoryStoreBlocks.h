#pragma once
// The notes store as the chat sees it: the memory blocks of an answer and
// the text without them through the real marker rules, and the wait for the
// store's launch recovery, and withdrawing the memory of an answer the chat
// is about to delete.
#include "oru/Chat/ChatNotesStore.h"

class MemoryStore;

class MemoryStoreBlocks : public ChatMemoryStore
{
public:
    // Without a store there is no recovery to wait for.
    explicit MemoryStoreBlocks(MemoryStore *store = nullptr) : m_store(store) {}

    QCoro::Task<void> awaitLaunchRecovery() override;
    QList<MemoryBlock::Piece> scanPieces(const QString &text) const override;
    QString strippingBlocks(const QString &text) const override;
    // Whether the chunk begins mid-line does not change which blocks it
    // holds; only whether it begins inside attached file text does.
    QString strippingBlocksInsideFile(const QString &piece, bool insideFile, bool midLine) const override;
    // Reads on from the last update with the markers' own stream scan.
    std::unique_ptr<MemoryBlock::StreamReading> streamReading() const override;
    // From now on no memory work writes for the answer; its confirmed
    // deletes that did not finish let go of their retained confirmations (in
    // the background), its replaced-note texts and kept deleted texts go.
    // Without a store only the in-memory bookkeeping goes.
    void collectWrittenTitles(const Message &answer) override;

private:
    MemoryStore *m_store = nullptr;
};
