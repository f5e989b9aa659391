#pragma once
// The chat window's composer drafts as the rest of the application tidies
// them: user default "oru.composerDrafts", a dictionary from the upper-case
// UUID text of a conversation id to the draft text of that conversation.
//
// Every operation compares before it writes and writes the whole dictionary
// back only when something changed; a missing or unreadable dictionary counts
// as empty. They never fail. Main thread.
//
// The chat window writes the drafts; the chat tidies them when conversations
// go away. The tidying lives here, with its lowest user, rather than behind
// an interface: with nothing installed the drafts of deleted conversations
// would stay behind in the defaults.
#include "oru/Platform/UserDefaults.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>

namespace ComposerDrafts {

inline constexpr const char *kDefaultsKey = "oru.composerDrafts";

// The key of a conversation's draft: its 36-character upper-case UUID text.
inline QString keyFor(const QUuid &conversationId)
{
    return conversationId.toString(QUuid::WithoutBraces).toUpper();
}

// Every draft by conversation key. A stored dictionary holding anything but
// text reads as no drafts at all (the next save then replaces it whole).
inline QMap<QString, QString> load(const UserDefaults &defaults = UserDefaults::standard())
{
    QMap<QString, QString> drafts;
    const auto stored = defaults.dictionaryValue(QLatin1String(kDefaultsKey));
    if (!stored)
        return drafts;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        const auto text = it.value().toString();
        if (!text)
            return {};
        drafts.insert(it.key(), *text);
    }
    return drafts;
}

// Records the conversation's draft exactly as typed, or removes it when the
// text is blank (only white space and line breaks): no entry ever holds a
// blank draft. Writes nothing when the stored state already matches.
inline void save(const QString &text, const QUuid &conversationId, UserDefaults &defaults = UserDefaults::standard())
{
    auto drafts = load(defaults);
    const QString key = keyFor(conversationId);
    if (!text.trimmed().isEmpty()) {
        const auto existing = drafts.constFind(key);
        if (existing != drafts.cend() && *existing == text)
            return;
        drafts.insert(key, text);
    } else if (drafts.remove(key) == 0) {
        return;
    }
    DefaultsDictionary stored;
    for (auto it = drafts.cbegin(); it != drafts.cend(); ++it)
        stored.insert(it.key(), DefaultsValue(it.value()));
    defaults.set(QLatin1String(kDefaultsKey), DefaultsValue(stored));
}

// A layer above that holds draft writes back for a moment (the chat window's
// draft store) installs here how to write them out now. The tidying below
// runs it first, so a held-back draft of a conversation that is going cannot
// land after the tidy and bring the draft back.
inline std::function<void()> &heldWritesFlusher()
{
    static std::function<void()> flusher;
    return flusher;
}

namespace detail {
inline void flushHeldWrites()
{
    if (const auto &flush = heldWritesFlusher())
        flush();
}
} // namespace detail

// Keeps only the drafts whose key is the UUID text of an id in the set; an
// empty set drops every draft.
inline void retainConversations(const QSet<QUuid> &conversationIds, UserDefaults &defaults = UserDefaults::standard())
{
    detail::flushHeldWrites();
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
    detail::flushHeldWrites();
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
