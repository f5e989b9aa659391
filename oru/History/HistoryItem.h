#pragma once
// The history list of the main window's sidebar: the person's conversations
// and their errands merged into one list, narrowed by a filter and a search
// text, newest activity first, and grouped into recency sections.
//
// An item is either a conversation (with the newest errand of that
// conversation riding along, when it has one) or an errand that belongs to no
// conversation. Items hold the live conversation object and a copy of the
// errand record; they are rebuilt whenever the list is shown and never stored.
// Used on the thread of the conversations' context: the main thread for the
// sidebar, the list builder's own for the previews it reads ahead.
#include "oru/Client/HistorySections.h"
#include "oru/Client/OruTask.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class Conversation;

// Which items the list keeps: every one, or those that carry an errand.
enum class HistoryFilter { all, errands };
QString toRaw(HistoryFilter filter);
// Nothing for any text other than "all" and "errands".
std::optional<HistoryFilter> historyFilterFromRaw(const QString &raw);

class HistoryItem
{
public:
    enum class Kind { conversation, errand };

    // A conversation, with the newest errand of that conversation if any.
    static HistoryItem forConversation(std::shared_ptr<Conversation> conversation,
                                       std::optional<OruTask> ridingErrand = std::nullopt);
    // An errand of no conversation.
    static HistoryItem forErrand(OruTask errand);

    Kind kind() const { return m_kind; }
    bool isConversation() const { return m_kind == Kind::conversation; }
    // The conversation of a conversation item; nullptr for an errand item.
    const std::shared_ptr<Conversation> &conversation() const { return m_conversation; }
    // The item's errand: an errand item's own, or a conversation's riding one.
    const std::optional<OruTask> &errand() const { return m_errand; }

    // ---- readings a row shows
    // The conversation's id, or the errand's.
    QUuid id() const;
    // The conversation's title (never the riding errand's), or the errand's.
    QString title() const;
    // The errand's subtitle when there is an errand, else the preview of the
    // conversation's latest message as shown (without memory blocks), passing
    // over messages with nothing to show yet - an answer before its first
    // words - so a question just sent shows at once.
    QString summary() const;
    // An errand item's update time; for a conversation the later of its own
    // last activity and its riding errand's update time.
    QDateTime lastActivity() const;
    // The kit category's raw text: from the errand's tool steps, or "chats"
    // for a conversation without an errand.
    QString category() const;
    // The kit row badge's raw text: "running" while the errand runs,
    // "waiting" while it waits for an answer or an approval, else "none".
    QString badge() const;
    // An errand item's pin, or the conversation's `saved` flag.
    bool isPinned() const;
    // The errand is running, approving or paused.
    bool isRunning() const;
    // The message to open the conversation at: the errand's turn while the
    // errand is not finished (nothing when the turn is no message id).
    std::optional<QUuid> activeErrandTurn() const;
    // The status word of the errand; nothing without one.
    std::optional<QString> statusWord() const;
    // The row's accessibility hint.
    QString accessibilityHint() const;

    // ---- the list
    // The newest errand (by createdAt; the first met wins a tie) of every
    // conversation that has errands.
    static QHash<QUuid, OruTask> latestErrands(const QList<OruTask> &errands);
    // Conversation items (in the given order), then the errands of no
    // conversation (in store order); filtered, matched against the query
    // trimmed of white space and line breaks, then stably sorted by last
    // activity, newest first. Errands of conversations not in the list, and
    // older errands of a conversation, are not listed.
    static QList<HistoryItem> items(const QList<std::shared_ptr<Conversation>> &conversations,
                                    const QList<OruTask> &errands, HistoryFilter filter, const QString &query,
                                    const QLocale &locale = QLocale());
    // The same list, with the search through the messages already done: a
    // conversation that does not match by its title or errand is kept when
    // `messageMatches` holds its id. Reads no message.
    static QList<HistoryItem> items(const QList<std::shared_ptr<Conversation>> &conversations,
                                    const QList<OruTask> &errands, HistoryFilter filter, const QString &query,
                                    const QSet<QUuid> &messageMatches, const QLocale &locale = QLocale());
    // The query as the search uses it: trimmed of white space and line
    // breaks, lower-cased in `locale` (empty: no search).
    static QString searchNeedle(const QString &query, const QLocale &locale = QLocale());
    // The needle occurs in the title, the errand's ask or its result.
    static bool matchesOutsideMessages(const HistoryItem &item, const QString &needle,
                                       const QLocale &locale = QLocale());
    // The (already trimmed) query occurs, letter case aside but diacritics
    // kept, in the title, the errand's ask or result, or, for a conversation,
    // in any of its messages as shown (an answer without its memory blocks).
    static bool matches(const HistoryItem &item, const QString &query, const QLocale &locale = QLocale());
    // The needle occurs in a message of the conversation as loaded (its
    // unsaved messages included), as the person reads it.
    static bool loadedMessagesHold(const Conversation &conversation, const QString &needle,
                                   const QLocale &locale = QLocale());
    // The message the chat view opens the chosen conversation at: written on
    // every row choice (also with nothing), emptied by the chat view once it
    // scrolled there or found no such message. Empty at launch; main thread.
    static std::optional<QUuid> &pendingTurnFocus();

    // Pinned, else running, else by the day of the last activity.
    static ListSection section(const HistoryItem &item, const QDateTime &now,
                               const DisplayCalendar &calendar = DisplayCalendar::current());

private:
    HistoryItem() = default;

    Kind m_kind = Kind::conversation;
    std::shared_ptr<Conversation> m_conversation;
    std::optional<OruTask> m_errand;
};

// The items put under their sections at `now`: the sections in order, empty
// ones left out, items in list order.
struct HistorySection
{
    ListSection section;
    QList<HistoryItem> items;
};
QList<HistorySection> historySections(const QList<HistoryItem> &items, const QDateTime &now,
                                      const DisplayCalendar &calendar = DisplayCalendar::current());
