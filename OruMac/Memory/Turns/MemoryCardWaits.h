#pragma once
// Bounded waits that let spoken answers follow an answer's memory card: wait
// until the answer's memory work has settled, and carry out a spoken keep or
// delete decision on the card as a tap would. Interface thread.
#include "OruMac/Chat/ChatVoice.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>

class Message;
class MemoryStore;
class UserDefaults;

namespace MemoryCardWaits {

QCoro::Task<void> awaitCardSettled(std::chrono::milliseconds limit, std::shared_ptr<MemoryStore> store,
                                   UserDefaults *settings, std::shared_ptr<Message> message);
// The sentence to speak back.
QCoro::Task<QString> applySpokenDecision(QString title, SpokenReply reply, std::chrono::milliseconds limit,
                                         std::shared_ptr<Message> message);

} // namespace MemoryCardWaits
