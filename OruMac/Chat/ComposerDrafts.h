#pragma once
// The chat window's composer drafts as the rest of the application tidies
// them: user default "oru.composerDrafts", a dictionary from the upper-case
// UUID text of a conversation id to the draft text of that conversation.
//
// Both operations write the dictionary back only when they dropped something;
// a missing or unreadable dictionary counts as empty and is left alone. They
// never fail. Main thread.
//
// The chat window writes the drafts; the chat tidies them when conversations
// go away. The tidying lives here, with its lowest user, rather than behind
// an interface: with nothing installed the drafts of deleted conversations
// would stay behind in the defaults.
#include "OruMac/Platform/UserDefaults.h"

#include <QSet>
#include <QString>
#include <QUuid>

namespace ComposerDrafts {

inline constexpr const char *kDefaultsKey = "oru.composerDrafts";

// The key of a conversation's draft: its 36-character upper-case UUID text.
inline QString keyFor(const QUuid &conversationId)
{
    return conversationId.toString(QUuid::WithoutBraces).toUpper();
}

// Keeps only the drafts whose key is the UUID text of an id in the set; an
// empty set drops every draft.
inline void retainConversations(const QSet<QUuid> &conversationIds, UserDefaults &defaults = UserDefaults::standard())
{
    auto drafts = defaults.dictionaryValue(QLatin1String(kDefaultsKey));
    if (!drafts || drafts->isEmpty())
        return;
    QSet<QString> keep;
    for (const QUuid &id : conversationIds)
        keep.insert(keyFor(id));
    bool dropped = false;
    for (auto it = drafts->begin(); it != drafts->end();) {
        if (keep.contains(it.key())) {
            ++it;
        } else {
            it = drafts->erase(it);
            dropped = true;
        }
    }
    if (dropped)
        defaults.set(QLatin1String(kDefaultsKey), DefaultsValue(*drafts));
}

// Removes the drafts stored under these ids; an empty set does nothing.
inline void dropConversations(const QSet<QUuid> &conversationIds, UserDefaults &defaults = UserDefaults::standard())
{
    if (conversationIds.isEmpty())
        return;
    auto drafts = defaults.dictionaryValue(QLatin1String(kDefaultsKey));
    if (!drafts || drafts->isEmpty())
        return;
    bool dropped = false;
    for (const QUuid &id : conversationIds)
        dropped = drafts->remove(keyFor(id)) > 0 || dropped;
    if (dropped)
        defaults.set(QLatin1String(kDefaultsKey), DefaultsValue(*drafts));
}

} // namespace ComposerDrafts
