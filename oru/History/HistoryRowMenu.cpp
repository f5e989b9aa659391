/*
 * Builds the menu of one history row as plain values and carries out none of them. The row's item
 * and the caller's flags decide the entries, and the order of the appends is the order shown. An
 * errand gets five entries; a conversation gets a sixth when it can be scheduled.
 */
#include "oru/History/HistoryRowMenu.h"

#include "oru/Chat/Conversation.h"
#include "oru/History/HistoryActions.h"

namespace HistoryRowMenu {

QString deleteTitle()
{
    // U+2026 is one character, so a comparison with three typed dots fails.
    return QStringLiteral("Delete") + QChar(0x2026);
}

QString toRaw(Entry::Kind kind)
{
    switch (kind) {
    case Entry::Kind::pin: return QStringLiteral("pin");
    case Entry::Kind::errandPin: return QStringLiteral("errandPin");
    case Entry::Kind::share: return QStringLiteral("share");
    case Entry::Kind::rename: return QStringLiteral("rename");
    case Entry::Kind::schedule: return QStringLiteral("schedule");
    case Entry::Kind::divider: return QStringLiteral("divider");
    case Entry::Kind::remove: return QStringLiteral("delete");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

QList<Entry> entries(const HistoryItem &item, bool offersScheduling, bool errandPinnable, const QString &deleteLabel)
{
    using Kind = Entry::Kind;
    QList<Entry> out;
    const bool pinned = item.isPinned();
    const QString pinLabel = pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin");
    const QString pinSymbol = pinned ? QStringLiteral("pin.slash") : QStringLiteral("pin");
    // An errand that cannot be pinned keeps its entry, disabled, whereas an unavailable schedule
    // entry is left out.
    if (item.isConversation())
        out.append({Kind::pin, pinLabel, pinSymbol, false, true});
    else
        out.append({Kind::errandPin, pinLabel, pinSymbol, false, errandPinnable});

    out.append({Kind::share, QStringLiteral("Share"), QStringLiteral("square.and.arrow.up"), false, true});
    out.append({Kind::rename, QStringLiteral("Rename") + QChar(0x2026), QStringLiteral("pencil"), false, true});
    // The kind is tested before conversation() is dereferenced. The draft is only a test, made for
    // the moment the menu is built, and is then dropped.
    if (offersScheduling && item.isConversation()
        && HistoryActions::scheduleDraft(*item.conversation(), QDateTime::currentDateTimeUtc()))
        out.append({Kind::schedule, QStringLiteral("Schedule") + QChar(0x2026), QStringLiteral("clock"), false, true});
    out.append({Kind::divider, {}, {}, false, true});
    out.append({Kind::remove, deleteLabel, QStringLiteral("trash"), true, true});
    return out;
}

} // namespace HistoryRowMenu
