#pragma once
// A note's own conversation: the questions a person asks beside a note are
// kept as an ordinary conversation whose memory title names the note. Titles
// are compared in their canonical composition, lower-cased. Interface thread,
// on the caller's context.
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class Conversation;
class Message;
class ModelContext;

namespace NoteConversations {

// The form two titles of one note share.
QString comparisonForm(const QString &title);
// The live conversation of the note (unexpired or saved) with the latest
// activity; nothing when there is none or the store cannot be read.
std::shared_ptr<Conversation> find(const QString &title, ModelContext &context);
// The note's conversation, made and saved when it has none (a failed save is
// logged; the new conversation is returned all the same).
std::shared_ptr<Conversation> findOrCreate(const QString &title, ModelContext &context);
// Every conversation of the old title, live or not, takes the new title.
void retitle(const QString &oldTitle, const QString &newTitle, ModelContext &context);
// The index of the newest question at or before `answer` (the newest
// question without one); nothing when there is none.
std::optional<qsizetype> latestUserMessageBefore(const QList<std::shared_ptr<Message>> &messages,
                                                 const std::shared_ptr<Message> &answer);
// The newest answer and the question it answers, each perhaps missing.
struct Exchange
{
    std::shared_ptr<Message> question;
    std::shared_ptr<Message> answer;
};
Exchange latestExchange(const QList<std::shared_ptr<Message>> &messages);

} // namespace NoteConversations
