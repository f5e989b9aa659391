#pragma once
// The chat session's calls into the subsystems it stands beside (memory
// turns, chat index, errand route, offline queue, voice, balance), gathered in
// one place so the session's steps read as plain calls. Main thread.
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/MemoryPayload.h"
#include "oru/Chat/MemoryTurnRecord.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace SessionSeams {

// ---- memory turns
// Message.settleUnfinishedMemoryPlan
void settleUnfinishedMemoryPlan(Message &answer);
// MemoryApply.collectWrittenTitles on the shared notes store
void collectWrittenTitles(const Message &answer);
// "oru-memory-on" / "oru-memory-keeps": true when absent or not a Bool
bool memoryOn();
bool memoryKeeps();

// ---- chat index
void indexFinishedMessage(const std::shared_ptr<Message> &message);
void retitle(const QUuid &conversationId, const QString &title);
void forgetMessages(const QSet<QUuid> &messageIds);

// ---- errand route
bool errandRouteExists();
bool chatSessionHasErrand(ChatSession &session);
void routeTurnToErrand(const QString &text, bool spoken, ChatSession &session);
void sendErrandTurn(ChatSession &session);
void settleErrandTurn(const std::shared_ptr<Message> &answer, ChatSession &session);

// ---- offline queue
void requestDrain();

} // namespace SessionSeams
