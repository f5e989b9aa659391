#include "oru/Interface/Memory/MemoryRowViews.h"

#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Interface/Memory/MemoryCardContent.h"
#include "oru/Interface/Memory/MemoryUsedModels.h"
#include "oru/Interface/Memory/MemoryViewsRegistration.h"
#include "oru/Interface/Memory/SuggestionCardView.h"
#include "oru/Chat/Conversation.h"

namespace {

// A talk about one note holds no suggestion cards.
bool aboutOneNote(const Message &answer)
{
    const std::shared_ptr<Conversation> conversation = answer.conversation();
    return conversation && conversation->memoryTitle();
}

} // namespace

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
    // Once the answer's writes are recorded, a card shows exactly when one
    // of them is worth reporting (whatever the switch or the card's state).
    // Before that, the cards speak about blocks its text or its plan holds:
    // the pending card or the saving line.
    const auto record = memoryTurnRecord(answer);
    if (SuggestionCardView::hasCard(record, answer.content(), aboutOneNote(answer)))
        return true;
    if (record && record->writes)
        return MemoryCard::content(record, true, {}, {}).kind != MemoryCard::Content::Kind::none;
    if (record && record->plan && !record->plan->isEmpty())
        return true;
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
