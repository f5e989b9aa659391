// Not built yet: the card waits land with their own change.
#include "OruMac/Memory/Turns/MemoryCardWaits.h"

namespace MemoryCardWaits {
QCoro::Task<void> awaitCardSettled(std::chrono::milliseconds, std::shared_ptr<MemoryStore>, UserDefaults *,
                                   std::shared_ptr<Message>)
{
    co_return;
}
QCoro::Task<QString> applySpokenDecision(QString, SpokenReply, std::chrono::milliseconds, std::shared_ptr<Message>)
{
    co_return QStringLiteral("The card is busy. Say it again in a moment.");
}
} // namespace MemoryCardWaits
