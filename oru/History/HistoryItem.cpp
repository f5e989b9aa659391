#include "oru/History/HistoryItem.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/PreparedContext.h"
#include "oru/History/ErrandSummaries.h"
#include "oru/History/HistoryMessageSearch.h"
#include "oru/Client/ToolCategories.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <algorithm>
#include <functional>

namespace {

QString trimmedQuery(const QString &query)
{
    // QString::trimmed drops white space and line breaks alike.
    return query.trimmed();
}

// `needle` is the query already lower-cased in `locale`: it is searched for
// in many texts, so it is folded once.
bool containsIgnoringCase(const QString &text, const QString &needle, const QLocale &locale)
{
    return locale.toLower(text).contains(needle);
}

// The message as the transcript shows it (an answer's memory blocks stay out
// of the row), and whether that leaves anything for a row to show.
QString shownText(const Message &message)
{
    return ChatSession::displayText(message);
}

bool showsSomething(const Message &message)
{
    return !ErrandSummaries::foldsToNothing(shownText(message));
}

// The message a conversation's row previews: the newest one that has words
// to show; of two equally new ones the one the store lists first. An answer
// that has no text yet (the moment after the question was sent, until the
// first words stream in) is passed over, so the row shows the question
// instead of "No messages yet". Every row of the sidebar asks on every
// redraw, so the messages are read newest first a few at a time and the
// reading stops at the first that shows something. The store orders equally
// new messages as it lists them (the order a question and the answer made in
// the same millisecond share), so the first found is the one it lists first.
std::shared_ptr<Message> previewMessage(const std::shared_ptr<Conversation> &conversation)
{
    ModelContext *context = conversation->modelContext();
    if (context && !conversation->isDeleted()) {
        try {
            FetchDescriptor<Message> newest(Message::Key::conversation == conversation,
                                            {{Message::Key::createdAt, SortOrder::Reverse}});
            // Two first: the newest is nearly always the one shown.
            int page = 2;
            for (int offset = 0;; offset += page, page = std::min(page * 4, 128)) {
                newest.offset = offset;
                newest.limit = page;
                const auto some = context->fetch(newest);
                for (const auto &message : some)
                    if (message && showsSomething(*message))
                        return message;
                if (some.size() < page)
                    return nullptr;
            }
        } catch (const std::exception &error) {
            qCWarning(ORU_LOG_APP("history")) << "the newest messages could not be read:" << error.what()
                                              << "- reading the whole conversation instead";
        }
    }
    std::shared_ptr<Message> latest;
    for (const auto &message : conversation->messages())
        if (message && (!latest || message->createdAt() > latest->createdAt()) && showsSomething(*message))
            latest = message;
    return latest;
}

// The preview of the message previewMessage picks, read when it can be from
// the start of the newest message alone: the sidebar reads its rows' previews
// again while an answer streams in, and reading that answer whole from the
// store each time costs in proportion to its length. Nothing when the start
// does not settle it.
std::optional<QString> previewFromNewestStart(const std::shared_ptr<Conversation> &conversation)
{
    ModelContext *context = conversation->modelContext();
    if (!context || conversation->isDeleted())
        return std::nullopt;
    FetchDescriptor<Message> newest(Message::Key::conversation == conversation,
                                    {{Message::Key::createdAt, SortOrder::Reverse}});
    newest.limit = 2;
    // An answer's memory blocks are taken out of what it shows, wherever in
    // the text they stand: a start cannot tell what shows without knowing
    // whether any follows.
    const QString blockMark = QString::fromUtf16(PreparedContext::kMemoryOpenerStart);
    QList<QVariantList> two;
    try {
        two = context->fetchValuesWithTextStart(newest, {Message::Key::createdAt.index, Message::Key::role.index},
                                                Message::Key::content.index, ErrandSummaries::kPreviewStartUnits,
                                                blockMark);
    } catch (const std::exception &error) {
        qCWarning(ORU_LOG_APP("history")) << "the newest message's start could not be read:" << error.what();
        return std::nullopt;
    }
    if (two.isEmpty())
        return ErrandSummaries::historyPreviewText(std::nullopt);
    if (two.size() > 1 && two.at(0).at(0).toDateTime() == two.at(1).at(0).toDateTime())
        return std::nullopt;
    const QVariantList &row = two.first();
    const QString role = row.at(1).toString();
    const QString start = row.at(2).toString();
    const bool whole = row.at(3).toBool();
    const bool holdsBlocks = row.at(4).toBool();
    if (whole) {
        const QString shown = ChatSession::displayText(role, start);
        if (ErrandSummaries::foldsToNothing(shown))
            return std::nullopt;
        return ErrandSummaries::historyPreviewText(shown);
    }
    if (holdsBlocks && role == QLatin1String(Message::kRoleAssistant))
        return std::nullopt;
    // Without blocks the message shows its text as it is; a preview the
    // start settles has words in it, so the message shows something.
    return ErrandSummaries::historyPreviewFromStart(start);
}

} // namespace

QString toRaw(HistoryFilter filter)
{
    return filter == HistoryFilter::errands ? QStringLiteral("errands") : QStringLiteral("all");
}

std::optional<HistoryFilter> historyFilterFromRaw(const QString &raw)
{
    if (raw == QLatin1String("all"))
        return HistoryFilter::all;
    if (raw == QLatin1String("errands"))
        return HistoryFilter::errands;
    return std::nullopt;
}

HistoryItem HistoryItem::forConversation(std::shared_ptr<Conversation> conversation, std::optional<OruTask> ridingErrand)
{
    HistoryItem item;
    item.m_kind = Kind::conversation;
    item.m_conversation = std::move(conversation);
    item.m_errand = std::move(ridingErrand);
    return item;
}

HistoryItem HistoryItem::forErrand(OruTask errand)
{
    HistoryItem item;
    item.m_kind = Kind::errand;
    item.m_errand = std::move(errand);
    return item;
}

QUuid HistoryItem::id() const
{
    return isConversation() ? m_conversation->id() : m_errand->id;
}

QString HistoryItem::title() const
{
    return isConversation() ? m_conversation->title() : m_errand->title;
}

QString HistoryItem::summary() const
{
    if (m_errand)
        return ErrandSummaries::historySubtitle(*m_errand);
    if (auto quick = previewFromNewestStart(m_conversation))
        return *std::move(quick);
    const auto shown = previewMessage(m_conversation);
    return ErrandSummaries::historyPreviewText(shown ? std::optional(shownText(*shown)) : std::nullopt);
}

QDateTime HistoryItem::lastActivity() const
{
    if (!isConversation())
        return m_errand->updatedAt;
    const QDateTime own = m_conversation->lastActivity();
    if (m_errand && m_errand->updatedAt.isValid() && (!own.isValid() || m_errand->updatedAt >= own))
        return m_errand->updatedAt;
    return own;
}

QString HistoryItem::category() const
{
    if (!m_errand)
        return QStringLiteral("chats");
    QStringList tools;
    for (const TaskStep &step : m_errand->steps)
        if (step.kind == TaskStep::Kind::tool && step.toolName)
            tools.append(*step.toolName);
    return ToolCategories::forTool(tools);
}

QString HistoryItem::badge() const
{
    if (!m_errand)
        return QStringLiteral("none");
    switch (m_errand->status) {
    case TaskStatus::running: return QStringLiteral("running");
    case TaskStatus::waiting:
    case TaskStatus::approving: return QStringLiteral("waiting");
    case TaskStatus::done:
    case TaskStatus::stopped:
    case TaskStatus::failed:
    case TaskStatus::paused: break;
    }
    return QStringLiteral("none");
}

bool HistoryItem::isPinned() const
{
    return isConversation() ? m_conversation->saved() : m_errand->isPinned();
}

bool HistoryItem::isRunning() const
{
    if (!m_errand)
        return false;
    const TaskStatus s = m_errand->status;
    return s == TaskStatus::running || s == TaskStatus::approving || s == TaskStatus::paused;
}

std::optional<QUuid> HistoryItem::activeErrandTurn() const
{
    if (!m_errand || isFinished(m_errand->status))
        return std::nullopt;
    return m_errand->turnId;
}

std::optional<QString> HistoryItem::statusWord() const
{
    if (!m_errand)
        return std::nullopt;
    return ErrandSummaries::statusWord(m_errand->status);
}

QString HistoryItem::accessibilityHint() const
{
    return m_errand ? QStringLiteral("Opens the conversation at its errand") : QStringLiteral("Opens the conversation");
}

QHash<QUuid, OruTask> HistoryItem::latestErrands(const QList<OruTask> &errands)
{
    QHash<QUuid, OruTask> latest;
    for (const OruTask &errand : errands) {
        if (!errand.conversationId)
            continue;
        const auto kept = latest.constFind(*errand.conversationId);
        // Only a strictly later creation replaces: of a tie the first met stays.
        if (kept == latest.cend() || kept->createdAt < errand.createdAt)
            latest.insert(*errand.conversationId, errand);
    }
    return latest;
}

namespace {

using KeepConversation = std::function<bool(const HistoryItem &item)>;

QList<HistoryItem> listItems(const QList<std::shared_ptr<Conversation>> &conversations, const QList<OruTask> &errands,
                             HistoryFilter filter, const QString &needle, const QLocale &locale,
                             const KeepConversation &byMessages)
{
    const QHash<QUuid, OruTask> latest = HistoryItem::latestErrands(errands);
    QList<HistoryItem> list;
    for (const auto &conversation : conversations) {
        if (!conversation)
            continue;
        const auto riding = latest.constFind(conversation->id());
        list.append(HistoryItem::forConversation(conversation,
                                                 riding == latest.cend() ? std::nullopt : std::optional(*riding)));
    }
    for (const OruTask &errand : errands)
        if (!errand.conversationId)
            list.append(HistoryItem::forErrand(errand));

    QList<HistoryItem> kept;
    for (const HistoryItem &item : std::as_const(list)) {
        if (filter == HistoryFilter::errands && !item.errand())
            continue;
        if (!needle.isEmpty() && !HistoryItem::matchesOutsideMessages(item, needle, locale)
            && !(item.isConversation() && byMessages(item)))
            continue;
        kept.append(item);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const HistoryItem &a, const HistoryItem &b) {
        return a.lastActivity() > b.lastActivity();
    });
    return kept;
}

} // namespace

QList<HistoryItem> HistoryItem::items(const QList<std::shared_ptr<Conversation>> &conversations,
                                      const QList<OruTask> &errands, HistoryFilter filter, const QString &query,
                                      const QLocale &locale)
{
    const QString needle = searchNeedle(query, locale);
    return listItems(conversations, errands, filter, needle, locale,
                     [&](const HistoryItem &item) { return matches(item, needle, locale); });
}

QList<HistoryItem> HistoryItem::items(const QList<std::shared_ptr<Conversation>> &conversations,
                                      const QList<OruTask> &errands, HistoryFilter filter, const QString &query,
                                      const QSet<QUuid> &messageMatches, const QLocale &locale)
{
    return listItems(conversations, errands, filter, searchNeedle(query, locale), locale,
                     [&](const HistoryItem &item) { return messageMatches.contains(item.id()); });
}

QString HistoryItem::searchNeedle(const QString &query, const QLocale &locale)
{
    const QString trimmed = trimmedQuery(query);
    // The list as it opens has no query: the locale's lowering goes through
    // the Unicode library's case mapping even for an empty text, and that
    // was the only reason a launch read any of that library's code.
    if (trimmed.isEmpty())
        return trimmed;
    return locale.toLower(trimmed);
}

bool HistoryItem::matchesOutsideMessages(const HistoryItem &item, const QString &needle, const QLocale &locale)
{
    QList<QString> candidates{item.title()};
    if (item.errand()) {
        candidates.append(item.errand()->ask);
        if (item.errand()->result)
            candidates.append(*item.errand()->result);
    }
    return std::any_of(candidates.cbegin(), candidates.cend(),
                       [&](const QString &candidate) { return containsIgnoringCase(candidate, needle, locale); });
}

bool HistoryItem::matches(const HistoryItem &item, const QString &query, const QLocale &locale)
{
    const QString needle = locale.toLower(query);
    if (matchesOutsideMessages(item, needle, locale))
        return true;
    if (!item.isConversation())
        return false;
    // A message is searched as the person reads it: an answer's memory blocks
    // are hidden from the transcript, so a title that only lives inside one
    // (or the markers themselves) must not make the conversation match.
    // Only role and text are read: the search walks every message of every
    // conversation that did not match by title.
    const std::shared_ptr<Conversation> &conversation = item.conversation();
    ModelContext *context = conversation->modelContext();
    if (context && conversation->persistentId() != 0 && !conversation->isDeleted()) {
        try {
            const auto messages = context->fetchValues(FetchDescriptor<Message>(Message::Key::conversation == conversation),
                                                       {Message::Key::role.index, Message::Key::content.index});
            return std::any_of(messages.cbegin(), messages.cend(), [&](const QVariantList &message) {
                return HistoryMessageSearch::messageHolds(message.at(0).toString(), message.at(1).toString(), needle,
                                                          locale);
            });
        } catch (const std::exception &error) {
            qCWarning(ORU_LOG_APP("history")) << "the messages could not be searched from the store:" << error.what()
                                              << "- searching the loaded conversation instead";
        }
    }
    return loadedMessagesHold(*conversation, needle, locale);
}

bool HistoryItem::loadedMessagesHold(const Conversation &conversation, const QString &needle, const QLocale &locale)
{
    const auto messages = conversation.messages();
    return std::any_of(messages.cbegin(), messages.cend(), [&](const std::shared_ptr<Message> &message) {
        return message && containsIgnoringCase(ChatSession::displayText(*message), needle, locale);
    });
}

std::optional<QUuid> &HistoryItem::pendingTurnFocus()
{
    static std::optional<QUuid> focus;
    return focus;
}

ListSection HistoryItem::section(const HistoryItem &item, const QDateTime &now, const DisplayCalendar &calendar)
{
    if (item.isPinned())
        return ListSection::pinned;
    if (item.isRunning())
        return ListSection::running;
    return dateSection(item.lastActivity(), now, calendar);
}

QList<HistorySection> historySections(const QList<HistoryItem> &items, const QDateTime &now,
                                      const DisplayCalendar &calendar)
{
    QList<HistorySection> sections;
    for (ListSection s : {ListSection::pinned, ListSection::running, ListSection::today, ListSection::yesterday,
                          ListSection::thisWeek, ListSection::thisMonth, ListSection::earlier}) {
        HistorySection group{s, {}};
        for (const HistoryItem &item : items)
            if (HistoryItem::section(item, now, calendar) == s)
                group.items.append(item);
        if (!group.items.isEmpty())
            sections.append(std::move(group));
    }
    return sections;
}
