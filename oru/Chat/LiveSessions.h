#pragma once
// The live sessions of each conversation and the clean-up when conversations
// go away. The session side is declared in ChatSession.h:
//
//   ChatSession::registerSession(session, conversationId)   by the session's constructor
//   ChatSession::liveSessions(conversationId)               live sessions, registration order
//   ChatSession::recheckAllDroppedStreams()                 on every wake of the continuity hub
//   ChatSession::messagesOfConversations(ids, context)      their answers
//   ChatSession::stopConversations(ids, context)            dispose sessions, cancel turns, ack answers
//   ChatSession::forgetAllConversations(context)            the wash of all local data
//   forgetConversationSideData(ids, context)                stop, then forget every per-conversation side data
//
// The registry holds weak entries (a session is kept alive by its screen,
// never by the registry); dead entries are pruned whenever a conversation's
// list is read or extended. Registering a session also makes the continuity
// hub recheck every live session's dropped streams when it wakes its waiters.
// Everything here runs on the main thread; only the acknowledgement of the
// forgotten answers runs in the background, and its failure is ignored.

namespace LiveSessions {

// Fills the store container's launch clean-up hooks with the chat's services:
// forgetting the side data of expired conversations (forgetConversationSideData),
// the chat index's inert state, the finishing of pending memory work on the
// shared notes store, the pruning of expired transcription jobs, and the
// composer drafts kept for the stored conversations. The errand pruning is
// left to the errand runtime. Called once at launch, before the clean-up.
void installStoreContainerHooks();

} // namespace LiveSessions
