/*
 * Decides which Memory extras accompany a chat answer and gives the QML component for each. Every
 * extra pairs a yes/no test on the answer with a component URL, and the constructor registers the
 * view types before either can be asked for.
 */
#include "OruMac/Interface/Memory/MemoryRowViews.h"

#include "OruMac/Chat/MemoryTurnRecord.h"
#include "OruMac/Chat/ChatNotesStore.h"
#include "OruMac/Interface/Memory/MemoryUsedModels.h"
#include "OruMac/Interface/Memory/MemoryViewsRegistration.h"

MemoryRowViews::MemoryRowViews()
{
    registerMemoryViewsTypes();
}

bool MemoryRowViews::showsUsedLine(const Message &answer) const
{
    return MemoryUsedLineModel::lineFor(answer).has_value();
}

QUrl MemoryRowViews::usedLineComponent() const
{
    return memoryViewsComponentUrl(QStringLiteral("MemoryUsedLine"));
}

bool MemoryRowViews::showsAnswerCards(const Message &answer) const
{
    // The cards speak about what the answer asked of Memory: its recorded
    // writes, or blocks its text still carries.
    if (const auto record = memoryTurnRecord(answer); record && !record->currentWrites().isEmpty())
        return true;
    // Reached only when no current writes are recorded; one piece that is not prose is enough.
    const auto pieces = MemoryBlock::scanPieces(answer.content());
    for (const auto &piece : pieces)
        if (piece.kind != MemoryBlock::Piece::Kind::prose)
            return true;
    return false;
}

QUrl MemoryRowViews::answerCardsComponent() const
{
    return memoryViewsComponentUrl(QStringLiteral("MemoryAnswerCards"));
}
