#pragma once
// Where a message written into a conversation with an errand goes, and the
// message list a chat-started errand turn sends to the model.
//
// The route is read from the conversation's latest errand record alone: a
// waiting errand takes the message as the answer to its question, a finished
// one as a follow-up, a working (or paused) one refuses it, and a
// conversation without an errand - or whose latest errand was written by a
// newer program - starts a new errand turn.
//
// A new turn's messages are built in this order: the recent turns and the new
// text (ErrandRouteChoice::followUpMessages), the person's notes and recalled
// conversations (appendContextToLastUserMessage), an attached document
// (appendAttachedDocumentNote), then the system prompt in front of the
// fitted list (followUpConversationMessages).
//
// Pure functions over values: no storage, no network; any thread; none fails.
#include "oru/Chat/MemoryPayload.h"
#include "oru/Client/OruTask.h"
#include "oru/Client/TaskMessage.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace ErrandTurn {

// One earlier turn of the conversation as it rides into a new errand turn:
// the message's role ("user" or "assistant") and its display text.
struct Line
{
    QString role;
    QString text;
    bool operator==(const Line &) const = default;
};

// At most this many of the newest lines ride...
inline constexpr qsizetype kRecentLineLimit = 12;
// ...and only while their texts together stay within this many UTF-16 units.
inline constexpr qsizetype kRecentTextBudget = 24'000;
// An attached document's text is cut to this many characters before it rides.
inline constexpr qsizetype kDocumentTextLimit = 240'000;

} // namespace ErrandTurn

// Where a new message of a conversation goes. (The chat's seam interface is
// called ErrandRoute, so this value type carries a name of its own.)
struct ErrandRouteChoice
{
    enum class Kind {
        answer,   // answers the question `errandId` waits on
        followUp, // continues the finished errand `errandId`
        turn,     // starts a new errand turn
        busy,     // the errand is at work; the message is not taken
    };

    Kind kind = Kind::turn;
    // Present exactly for answer and followUp.
    std::optional<QUuid> errandId;

    static ErrandRouteChoice answer(const QUuid &id) { return {Kind::answer, id}; }
    static ErrandRouteChoice followUp(const QUuid &id) { return {Kind::followUp, id}; }
    static ErrandRouteChoice turn() { return {Kind::turn, std::nullopt}; }
    static ErrandRouteChoice busy() { return {Kind::busy, std::nullopt}; }

    bool operator==(const ErrandRouteChoice &) const = default;

    // The route of a conversation whose latest errand is `task` (none: no errand).
    static ErrandRouteChoice forTask(const std::optional<OruTask> &task);
    // One message per carried line (recentTurnsWithinBudget), then a "user"
    // message with the new text.
    static QList<TaskMessage> followUpMessages(const QList<ErrandTurn::Line> &lines, const QString &text);
};

// The lines that ride, oldest first: from the last 12 (an empty line still
// takes a place but is not carried), newest first while the texts stay
// within 24,000 units in all, then never starting with an answer.
QList<ErrandTurn::Line> recentTurnsWithinBudget(const QList<ErrandTurn::Line> &lines);

// The notes and recalled conversations as one context block; none when the
// payload has neither.
std::optional<QString> followUpContextText(const std::optional<MemoryPayload> &payload);

// The list with the context block added to its last message when that is a
// "user" message; otherwise unchanged.
QList<TaskMessage> appendContextToLastUserMessage(QList<TaskMessage> messages,
                                                  const std::optional<MemoryPayload> &payload);

// The list with a note naming the attached documents (one name per line of
// `names`) and their text added to its last message when that is a "user"
// message; otherwise unchanged. The caller cuts the text first.
QList<TaskMessage> appendAttachedDocumentNote(QList<TaskMessage> messages, const QString &names,
                                              const QString &text);

// A "system" message with `systemText`, then `messages` fitted to one
// request (the first message whole, at most 40 more, within 250,000 units).
QList<TaskMessage> followUpConversationMessages(const QString &systemText, const QList<TaskMessage> &messages);
