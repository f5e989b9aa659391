#pragma once
// The prepared context of one turn: the document block that rides with the
// question (attached files or a carried document, merged with the linked
// context the session's provider gathered), whether the linked context went
// in, and the notice the person reads about it. Built once per turn by
// ChatSession::prepareContext, copied into the outgoing messages and the
// answer's fields, then dropped.
//
// Budget: the document block carries at most 240,000 characters as the
// person sees them (grapheme clusters, not UTF-16 units or bytes). A document
// over the budget is always cut to its first 240,000 characters, without any
// mark, whether or not a linked context came with it. A linked context that
// does not fit beside a document is left out whole (never cut) and the
// overflow notice says so.
//
// The merge and the list building are pure; the helpers below are what the
// turn applies after the merge (the answer's linkNotice and localSourcesData,
// the history window, whether the provider is asked at all).
#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/ChatSession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class Message;

struct PreparedContext
{
    // The document block (name: one document name per line when several were joined).
    std::optional<ChatDocument> document;
    // The linked context went into `document`.
    bool usedRemote = false;
    // A sentence for the person about the context of this answer.
    std::optional<QString> notice;

    bool operator==(const PreparedContext &) const = default;

    // ------------------------------------------------------------ constants

    // Characters (grapheme clusters) of document and linked context per question.
    static constexpr qsizetype kBudget = 240000;
    // Put between a document and the linked context (32 characters).
    static constexpr const char16_t *kLinkedContextHeader = u"\n\n=== LINKED EXTERNAL BRAIN ===\n";
    static constexpr const char16_t *kOverflowNotice =
        u"Attached files filled this turn’s context, so linked content was not added.";
    // The settled messages of the conversation that go out with a question.
    static constexpr int kHistoryWindow = 12;
    // A text can hold memory blocks only when it contains these four characters
    // (the start of the memory write opener "<<<ORUMEMORY ").
    static constexpr const char16_t *kMemoryOpenerStart = u"<<<O";

    // ------------------------------------------------------------ characters

    // User-perceived characters (grapheme clusters) of a text.
    static qsizetype characterCount(const QString &text);
    // The first `count` characters of a text (the whole text when it has no more).
    static QString firstCharacters(const QString &text, qsizetype count);

    // ------------------------------------------------------------ the turn's use

    // Whether the turn asks the session's provider for linked context: the send
    // allows linked context, the turn is not interpreted, the conversation is
    // not the picture lens's, and a provider is set.
    static bool shouldAskProvider(bool allowLinkedContext, bool interpreted, const QUuid &conversationId,
                                  bool providerSet);
    // The history that goes out: the messages (creation order) whose status is
    // "done" (a status that does not parse counts as done), the last 12 of them.
    static QList<std::shared_ptr<Message>> historyWindow(const QList<std::shared_ptr<Message>> &messages);
    // "\n\n[Attached document: name]\n" + text ("documents" and the names joined
    // by ", " when the name holds several lines).
    static QString attachedBlock(const ChatDocument &document);
    // The answer's linkNotice: this notice and the memory plan's notice, those
    // present, joined by one space; absent when neither is.
    static std::optional<QString> linkNotice(const PreparedContext &prepared, const std::optional<QString> &memoryNotice);
    // The answer's localSourcesData: the send's local sources, then the linked
    // context's when it was used, without repeats, as JSON; absent when the
    // list is empty or cannot be coded.
    static std::optional<QByteArray> localSourcesData(const QList<OruLocalSource> &sendSources,
                                                      const PreparedContext &prepared,
                                                      const std::optional<OruRemoteContext> &remote);
    // The linked context's excerpt count for the answer's memory record: only
    // when the linked context was used.
    static std::optional<qint64> excerptsForRecord(const PreparedContext &prepared,
                                                   const std::optional<OruRemoteContext> &remote);
};
