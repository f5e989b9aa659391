#pragma once
// A replacement that would drop lines of a note waits for the person: Keep
// records their approval and runs the answer's memory again; "Not now"
// leaves the note as it was. Interface thread.
#include "OruMac/Chat/MemoryTurnRecord.h"

#include <QString>

#include <QCoroTask>

#include <memory>

class Message;
class MemoryStore;
class UserDefaults;

namespace MessageMemory {
// True when the approval was recorded and the answer's memory ran again.
QCoro::Task<bool> keepShrink(std::shared_ptr<Message> message, QString title, std::shared_ptr<MemoryStore> store,
                             UserDefaults *settings);
// True when the record changed.
bool declineShrink(Message &message, const QString &title, const std::shared_ptr<MemoryStore> &store);
// Runs the approved shrinks of an answer whose writes are already settled.
QCoro::Task<void> finishApprovedShrink(std::shared_ptr<Message> message, std::shared_ptr<MemoryStore> store,
                                       UserDefaults *settings);
} // namespace MessageMemory
