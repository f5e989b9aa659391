#pragma once
// Small services over the chat store:
//   * ConversationText: the plain-text transcript of a conversation or an
//     errand (shared from the history list);
//   * ConversationQuery: a conversation's preview text (its latest message)
//     and the predicate that fetches one conversation by id;
//   * CurrentConversation: the conversation the main window had open, kept in
//     the user defaults under "oru-current-conversation" (upper-case UUID
//     text) so the window reopens it at the next launch.
// Everything runs on the main thread.
#include "oru/Chat/Conversation.h"
#include "oru/Client/OruTask.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace ConversationText {

inline constexpr const char *kYouPrefix = "You: ";
inline constexpr const char *kOruPrefix = "Oru: ";
inline constexpr const char *kOruAsksPrefix = "Oru asks: ";
inline constexpr const char *kEntrySeparator = "\n\n";

// One entry of a plain transcript.
struct Line
{
    QString role;                // "user" or "assistant"
    QString text;                // as shown (an answer without its memory marker blocks)
    std::optional<QUuid> taskId; // the errand the message started

    bool operator==(const Line &) const = default;
};

// Errand records by errand id.
using ErrandMap = QHash<QUuid, OruTask>;

// The title, then every line's entries, joined by one empty line.
QString plainTranscript(const QString &title, const QList<Line> &lines, const ErrandMap &errands);
// The errand's entries when the line started a known errand; otherwise
// "You: " / "Oru: " + the text, or nothing for an empty text.
QStringList lineTexts(const Line &line, const ErrandMap &errands);
// The errand's model, question and answer steps with text, then its result.
QStringList errandLines(const OruTask &errand);

} // namespace ConversationText

// The same readers as Conversation::lastMessageText and Conversation::predicateForID.
namespace ConversationQuery {

// The content of the conversation's latest message (the first of several
// with the same latest createdAt, in store order); nothing without messages.
std::optional<QString> lastMessageText(const Conversation &conversation);
// `id` equal to the given UUID (fetch it with no sort order).
ModelPredicate<Conversation> predicateForID(const QUuid &id);

} // namespace ConversationQuery

namespace CurrentConversation {

inline constexpr const char *kDefaultsKey = "oru-current-conversation";

// Remembers the conversation (upper-case UUID text); no id, or the picture
// lens's conversation, forgets it.
void store(const std::optional<QUuid> &id, UserDefaults &defaults = UserDefaults::standard());
// The remembered conversation when it is still worth reopening: it exists in
// `context` and is saved or expires after `now`. A remembered id whose
// conversation is gone, deleted or expired is forgotten; a remembered text
// that is not a UUID (or names the lens) is left alone and restores nothing.
std::shared_ptr<Conversation> restore(ModelContext &context, const QDateTime &now,
                                      UserDefaults &defaults = UserDefaults::standard());
// The id remembered, without asking the store whether it is still worth
// reopening (restore() says); nothing when none is, or it is not a UUID, or
// it names the lens.
std::optional<QUuid> rememberedId(const UserDefaults &defaults = UserDefaults::standard());
// Forgets the current conversation when it is one of `ids`.
void clearIfAmong(const QSet<QUuid> &ids, UserDefaults &defaults = UserDefaults::standard());

// The UUID of a 36-character UUID text (either case); nothing for anything else.
std::optional<QUuid> parseUUIDText(const QString &text);
// The 36-character upper-case text of a UUID.
QString uuidText(const QUuid &id);

} // namespace CurrentConversation
