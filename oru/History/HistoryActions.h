#pragma once
// What the history's row menu and dialogs do to a conversation or an errand:
// the text Share hands on, the schedule drafted from a conversation, the pin
// of a conversation, its rename, and the deletion of an item with everything
// that belongs to it.
//
// Pin, rename and delete save the persistent store at once. When that save
// fails the store's unsaved changes are rolled back (the conversation is as it
// was) and the sentence the sidebar shows in its "Not saved" alert comes back;
// nothing else is done on the conversation's behalf then (the chat index hears
// of no new title, no errand is deleted). Main thread.
#include "oru/History/HistoryErrands.h"
#include "oru/History/HistoryItem.h"
#include "oru/History/Schedule.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Conversation;
class ModelContext;

namespace HistoryActions {

// The longest title a renamed conversation keeps, in characters.
inline constexpr int kTitleCharacters = 60;
// A (un)pinned conversation's expiry moves this far ahead (seven days).
inline constexpr qint64 kPinnedLifetimeSeconds = 604800;

// A failed change: the sentence for the "Not saved" alert; nothing on success.
using Problem = std::optional<QString>;

// Forgets what other stores keep for conversations that go (drafts, index
// rows, live sessions, transcription jobs …).
using SideDataForget = std::function<void(const QSet<QUuid> &, ModelContext &)>;
// The chat's own clean-up of a conversation's side data.
SideDataForget chatSideDataForget();

// The plain text of an item: an errand's title, "You: " + its ask and its
// steps; a conversation's title and each message (oldest first) as "You: " or
// "Oru: " lines, with the steps of an errand in place of the message that
// carries it. Parts are separated by one empty line. `errands` is the errand
// store's list (the later of two records with one id counts).
QString shareText(const HistoryItem &item, const QList<OruTask> &errands);

// A daily 8:00 schedule asking the conversation's earliest question (as
// stored) under the conversation's title cut to 60 characters; nothing when
// there is no question or the earliest one is blank.
std::optional<Schedule> scheduleDraft(const Conversation &conversation, const QDateTime &now);

// Flips the conversation's `saved` flag and saves. Either way the
// conversation then expires seven days after `now`, so an unpinned one stays
// a week like any other that was just used.
Problem togglePin(Conversation &conversation, ModelContext &context, const QDateTime &now);

// Gives the conversation the new title (trimmed, cut to 60 characters; a blank
// one changes nothing), saves and tells the chat index.
Problem renameConversation(Conversation &conversation, const QString &newTitle, ModelContext &context);

// Deletes the item. An errand goes through the registry. A conversation: its
// side data is forgotten (which stops its live answers), the conversation and
// its messages are removed and saved, and only once that is stored are all the
// conversation's errands (not only the riding one) removed from the registry,
// in store order, so a failed save loses no errand. Without a store (no
// context) a conversation cannot be deleted: that is reported like a failed save.
Problem deleteItem(const HistoryItem &item, ModelContext *context, HistoryErrands &errands,
                   const SideDataForget &forgetSideData = chatSideDataForget());

} // namespace HistoryActions
