#pragma once
// The context menu of a history row: which entries it holds, in which order,
// with which label and symbol. The menu changes nothing itself except the pin;
// rename, schedule and delete are handed to the sidebar, which asks first.
#include "oru/History/HistoryItem.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace HistoryRowMenu {

// "Delete…", the sidebar's delete entry.
QString deleteTitle();

struct Entry
{
    enum class Kind { pin, errandPin, share, rename, schedule, divider, remove };

    Kind kind = Kind::divider;
    QString label;      // empty for the divider
    QString symbol;     // empty for the divider
    bool destructive = false;
    bool enabled = true;

    bool operator==(const Entry &) const = default;
};

QString toRaw(Entry::Kind kind);

// The entries, top to bottom: the pin ("Pin"/"Unpin" of a conversation, or
// the errand's own pin, enabled when the registry can switch it), "Share",
// "Rename…", "Schedule…" (only for a conversation from which a schedule can
// be drafted, and only when the owner offers scheduling), a divider, and the
// destructive delete entry.
QList<Entry> entries(const HistoryItem &item, bool offersScheduling, bool errandPinnable,
                     const QString &deleteLabel = deleteTitle());

} // namespace HistoryRowMenu
