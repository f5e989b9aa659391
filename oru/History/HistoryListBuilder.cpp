#include "oru/History/HistoryListBuilder.h"

#include "oru/Chat/Conversation.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace {

const QLoggingCategory &historyListLog()
{
    return ORU_LOG_APP("history");
}

// The stored conversations, newest activity first, with the unsaved ones
// laid over them.
QList<HistoryEntry> storedConversations(ModelContext &context, const HistoryListBuilder::Request &request)
{
    QHash<QUuid, qsizetype> overlay;
    for (qsizetype i = 0; i < request.conversations.size(); ++i)
        overlay.insert(request.conversations.at(i).id, i);
    QList<HistoryEntry> out;
    QSet<QUuid> laid;
    {
        // The objects live only for this read: the next one reads the rows afresh.
        const auto stored = context.fetch(FetchDescriptor<Conversation>(
            ModelPredicate<Conversation>::all(), {{Conversation::Key::lastActivity, SortOrder::Reverse}}));
        out.reserve(stored.size() + request.conversations.size());
        for (const auto &conversation : stored) {
            HistoryEntry entry = HistoryEntry::of(*conversation);
            if (request.excluded.contains(entry.id))
                continue;
            if (const auto at = overlay.constFind(entry.id); at != overlay.cend()) {
                entry = request.conversations.at(*at);
                laid.insert(entry.id);
            }
            out.append(std::move(entry));
        }
    }
    bool added = false;
    for (const HistoryEntry &entry : request.conversations)
        if (!laid.contains(entry.id) && !request.excluded.contains(entry.id)) {
            out.append(entry);
            added = true;
        }
    if (added || !laid.isEmpty()) {
        // As the main context orders its unsaved objects among the stored ones.
        std::stable_sort(out.begin(), out.end(),
                         [](const HistoryEntry &a, const HistoryEntry &b) { return a.activity > b.activity; });
    }
    return out;
}

} // namespace

QList<HistoryListRow> HistoryList::rows(QList<HistoryEntrySection> sections)
{
    qsizetype count = 0;
    for (const HistoryEntrySection &section : std::as_const(sections))
        count += section.entries.size() + 1;
    QList<HistoryListRow> out;
    out.reserve(count);
    for (HistoryEntrySection &section : sections) {
        out.append({section.section, std::nullopt});
        for (HistoryEntry &entry : section.entries)
            out.append({section.section, std::move(entry)});
    }
    return out;
}

HistoryListBuilder::HistoryListBuilder(ContextMaker makeContext, Receiver receive, QObject *parent)
    : QObject(parent)
    , m_makeContext(std::move(makeContext))
    , m_receive(std::move(receive))
{
    m_thread = std::thread([this] { run(); });
}

HistoryListBuilder::~HistoryListBuilder()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
    }
    m_newest.fetch_add(1);
    m_wake.notify_all();
    m_thread.join();
}

quint64 HistoryListBuilder::build(Request request)
{
    const quint64 number = m_newest.fetch_add(1) + 1;
    {
        std::lock_guard lock(m_mutex);
        m_pending.emplace(number, std::move(request));
    }
    m_wake.notify_all();
    return number;
}

bool HistoryListBuilder::idle() const
{
    std::lock_guard lock(m_mutex);
    return !m_pending && !m_making;
}

HistoryListBuilder::Result HistoryListBuilder::make(ModelContext *context, Request request)
{
    Result result;
    if (request.readStore) {
        try {
            if (!context)
                throw std::runtime_error("no store context");
            result.conversations = storedConversations(*context, request);
        } catch (const std::exception &error) {
            qCWarning(historyListLog()) << "the conversations could not be read from the store:" << error.what()
                                        << "- the list keeps only the unsaved ones";
            result.storeFailed = true;
            for (const HistoryEntry &entry : std::as_const(request.conversations))
                if (!request.excluded.contains(entry.id))
                    result.conversations.append(entry);
        }
    } else {
        result.conversations = std::move(request.conversations);
    }
    result.rows = HistoryList::rows(HistoryList::build(result.conversations, request.errands, request.filter,
                                                       request.needle, request.messageMatches, request.now,
                                                       request.calendar, request.locale));
    return result;
}

void HistoryListBuilder::run()
{
    // The context belongs to this thread: made here, used here, closed here.
    std::unique_ptr<ModelContext> context;
    bool contextTried = false;
    for (;;) {
        quint64 number = 0;
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value(); });
            if (m_stopping)
                break;
            number = m_pending->first;
            request = std::move(m_pending->second);
            m_pending.reset();
            m_making = true;
        }
        deliver(number, std::move(request), context, contextTried);
        std::lock_guard lock(m_mutex);
        m_making = false;
    }
    context.reset();
}

void HistoryListBuilder::deliver(quint64 number, Request request, std::unique_ptr<ModelContext> &context,
                                 bool &contextTried)
{
    {
        if (request.readStore && !contextTried) {
            contextTried = true;
            try {
                context = m_makeContext ? m_makeContext() : nullptr;
            } catch (const std::exception &error) {
                qCWarning(historyListLog()) << "the history list has no store context:" << error.what();
            }
        }
        auto result = std::make_shared<Result>(make(context.get(), std::move(request)));
        result->number = number;
        if (m_newest.load() != number)
            return; // a newer request replaced this one
        QPointer<HistoryListBuilder> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, result] {
                if (self && result->number == self->m_newest.load() && self->m_receive)
                    self->m_receive(std::move(*result));
            },
            Qt::QueuedConnection);
    }
}
