#pragma once
// The history list made from plain values, so it can be made on any thread:
// a conversation's entry is a copy of what the list reads of it (id, row,
// title, last activity, pin), an errand's a copy of its record. The list is
// the same one HistoryItem::items and historySections make from the live
// conversations (same filter, search, order and sections); each item's
// section and sort key are worked out once, so ten thousand conversations
// take a few milliseconds instead of a long stall.
//
// HistoryListBuilder makes it on a thread of its own with its own store
// context, reading the conversations from the store itself when asked to.
#include "oru/History/HistoryItem.h"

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

struct HistoryEntry
{
    HistoryItem::Kind kind = HistoryItem::Kind::conversation;
    // The conversation's id, or the errand's.
    QUuid id;
    // The conversation's stored row; 0 while it was never saved, and for an errand.
    qint64 persistentId = 0;
    // The conversation's own title, activity and pin (unused for an errand).
    QString title;
    QDateTime activity;
    bool saved = false;
    // An errand item's own errand, or a conversation's riding one; shared,
    // never changed, so copying the list of ten thousand entries stays cheap.
    std::shared_ptr<const OruTask> errand;
    // The conversation's preview (HistoryItem::summary) when the list
    // builder read it; otherwise it is read for the row when drawn.
    std::optional<QString> preview;

    bool isConversation() const { return kind == HistoryItem::Kind::conversation; }
    // The errand as HistoryItem holds it.
    std::optional<OruTask> errandCopy() const { return errand ? std::optional<OruTask>(*errand) : std::nullopt; }
    // The same readings as HistoryItem's.
    QString displayTitle() const;
    QDateTime lastActivity() const;
    bool isPinned() const;
    bool isRunning() const;

    // A copy of what the list reads of a live conversation (main thread).
    static HistoryEntry of(const Conversation &conversation);
};

struct HistoryEntrySection
{
    ListSection section;
    QList<HistoryEntry> entries;
};

namespace HistoryList {

// The needle occurs in the title, the errand's ask or its result (as
// HistoryItem::matchesOutsideMessages).
bool matchesOutsideMessages(const HistoryEntry &entry, const QString &needle, const QLocale &locale);

// Conversation entries (in the given order, riding errands not yet joined)
// and the errand records, to the sections the sidebar shows: the same list
// as historySections(HistoryItem::items(conversations, errands, filter,
// query, messageMatches), now, calendar), for the needle
// HistoryItem::searchNeedle(query) makes.
QList<HistoryEntrySection> build(const QList<HistoryEntry> &conversations, const QList<OruTask> &errands,
                                 HistoryFilter filter, const QString &needle, const QSet<QUuid> &messageMatches,
                                 const QDateTime &now, const DisplayCalendar &calendar,
                                 const QLocale &locale = QLocale());

} // namespace HistoryList
