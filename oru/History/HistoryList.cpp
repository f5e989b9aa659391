/*
 * Turns conversation entries and errand records into the sidebar's sections: join, filter, search,
 * sort by time, group. build() puts the errand that HistoryItem::latestErrands gives for a
 * conversation on that conversation's entry, and gives errands without a conversation entries of
 * their own. From then on both kinds go through the same readings (title, last activity, pin,
 * running), which choose between the errand and the conversation's own values. build() keeps no
 * state of its own between calls; the current time and the calendar are handed in with the data.
 */
#include "oru/History/HistoryList.h"

#include "oru/Chat/Conversation.h"

#include <algorithm>
#include <array>
#include <limits>

QString HistoryEntry::displayTitle() const
{
    // An entry of the errand kind must have its errand set: this and the other readings
    // dereference it without a check.
    return isConversation() ? title : errand->title;
}

QDateTime HistoryEntry::lastActivity() const
{
    if (!isConversation())
        return errand->updatedAt;
    // The later of the two times counts, and the errand's wins a tie. With activity 10:00 and an
    // errand updated at 10:05 the result is 10:05; with the errand at 09:00 it stays 10:00. An
    // invalid activity gives way to a valid errand time.
    if (errand && errand->updatedAt.isValid() && (!activity.isValid() || errand->updatedAt >= activity))
        return errand->updatedAt;
    return activity;
}

bool HistoryEntry::isPinned() const
{
    // A conversation goes by its own pin alone; a pinned errand riding on it does not pin it.
    return isConversation() ? saved : errand->isPinned();
}

bool HistoryEntry::isRunning() const
{
    // A conversation may have no errand. One with an errand counts as running through it, so this
    // does not ask for the kind.
    if (!errand)
        return false;
    const TaskStatus s = errand->status;
    return s == TaskStatus::running || s == TaskStatus::approving || s == TaskStatus::paused;
}

HistoryEntry HistoryEntry::of(const Conversation &conversation)
{
    HistoryEntry entry;
    entry.kind = HistoryItem::Kind::conversation;
    entry.id = conversation.id();
    entry.persistentId = conversation.persistentId();
    entry.title = conversation.title();
    entry.activity = conversation.lastActivity();
    entry.saved = conversation.saved();
    return entry;
}

bool HistoryList::matchesOutsideMessages(const HistoryEntry &entry, const QString &needle, const QLocale &locale)
{
    // Only the text is lower-cased here, so the needle must arrive lower-cased already or it will
    // miss.
    const auto holds = [&](const QString &text) { return locale.toLower(text).contains(needle); };
    if (holds(entry.displayTitle()))
        return true;
    if (!entry.errand)
        return false;
    return holds(entry.errand->ask) || (entry.errand->result && holds(*entry.errand->result));
}

QList<HistoryEntrySection> HistoryList::build(const QList<HistoryEntry> &conversations, const QList<OruTask> &errands,
                                              HistoryFilter filter, const QString &needle,
                                              const QSet<QUuid> &messageMatches, const QDateTime &now,
                                              const DisplayCalendar &calendar, const QLocale &locale)
{
    // Keyed by conversation id. The records are copied once into shared pointers, so joining one
    // to an entry copies a pointer and not the record.
    QHash<QUuid, std::shared_ptr<const OruTask>> latest;
    {
        const QHash<QUuid, OruTask> newest = HistoryItem::latestErrands(errands);
        for (auto errand = newest.cbegin(); errand != newest.cend(); ++errand)
            latest.insert(errand.key(), std::make_shared<const OruTask>(errand.value()));
    }

    // Each kept entry with its sort key (the last activity, worked out once;
    // an invalid date sorts after every valid one, as QDateTime orders them).
    struct Kept
    {
        qint64 key;
        HistoryEntry entry;
    };
    std::vector<Kept> kept;
    kept.reserve(size_t(conversations.size()) + size_t(errands.size()));
    const auto consider = [&](HistoryEntry &&entry) {
        // The errands filter keeps conversations too, as long as an errand rides on them. The join
        // therefore has to come before this call.
        if (filter == HistoryFilter::errands && !entry.errand)
            return;
        // An empty needle lets everything through. A conversation can also be kept by a hit in its
        // messages alone; an errand cannot.
        if (!needle.isEmpty() && !matchesOutsideMessages(entry, needle, locale)
            && !(entry.isConversation() && messageMatches.contains(entry.id)))
            return;
        const QDateTime last = entry.lastActivity();
        const qint64 key = last.isValid() ? last.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        kept.push_back({key, std::move(entry)});
    };
    for (const HistoryEntry &conversation : conversations) {
        HistoryEntry entry = conversation;
        entry.kind = HistoryItem::Kind::conversation;
        const auto riding = latest.constFind(entry.id);
        entry.errand = riding == latest.cend() ? nullptr : *riding;
        consider(std::move(entry));
    }
    for (const OruTask &errand : errands) {
        // An errand of a conversation shows only through that conversation's entry, so one that
        // latestErrands did not choose, or whose conversation is not in the list, gets no row.
        if (errand.conversationId)
            continue;
        HistoryEntry entry;
        entry.kind = HistoryItem::Kind::errand;
        entry.id = errand.id;
        entry.errand = std::make_shared<const OruTask>(errand);
        consider(std::move(entry));
    }
    // Stable, so entries with equal keys stay as they were added: conversations in the given
    // order, then errands.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) { return a.key > b.key; });

    // Into the sections, each worked out once, in list order.
    constexpr std::array order{ListSection::pinned,   ListSection::running,   ListSection::today,  ListSection::yesterday,
                               ListSection::thisWeek, ListSection::thisMonth, ListSection::earlier};
    // Indexed by the value of ListSection, while the headings below are taken from `order` by
    // position. The enumerators must therefore run from 0 in the same sequence as `order`.
    std::array<QList<HistoryEntry>, order.size()> grouped;
    // Items of one day share their section: the calendar is asked once per day.
    qint64 lastDayKey = std::numeric_limits<qint64>::min();
    ListSection lastDaySection = ListSection::earlier;
    bool haveDay = false;
    for (Kept &item : kept) {
        ListSection section;
        // The first match decides, so a pinned entry that is also running appears once, under
        // pinned.
        if (item.entry.isPinned())
            section = ListSection::pinned;
        else if (item.entry.isRunning())
            section = ListSection::running;
        else {
            if (!haveDay || item.key != lastDayKey) {
                lastDaySection = dateSection(item.entry.lastActivity(), now, calendar);
                lastDayKey = item.key;
                haveDay = true;
            }
            section = lastDaySection;
        }
        grouped[size_t(section)].append(std::move(item.entry));
    }
    QList<HistoryEntrySection> sections;
    for (size_t i = 0; i < order.size(); ++i)
        if (!grouped[i].isEmpty())
            sections.append({order[i], std::move(grouped[i])});
    return sections;
}
