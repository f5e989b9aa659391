/*
 * Runs list requests on a worker thread and hands finished rows back to the interface thread.
 * build() numbers a request and leaves it in a single waiting slot; run() takes it out, deliver()
 * has make() produce the rows and posts them through the event loop. m_newest holds the latest
 * number and is compared before posting and again on arrival, which is how outdated results get
 * dropped. The mutex covers the waiting slot, the discarded lists and the two flags, and is not
 * held while a list is made.
 */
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
// laid over them. `keep` holds the objects read until the next read, which
// then only refreshes them instead of making ten thousand objects again.
QList<HistoryEntry> storedConversations(ModelContext &context, const HistoryListBuilder::Request &request,
                                        QList<std::shared_ptr<Conversation>> *keep)
{
    // Where each unsaved conversation sits in the request, by id, so the pass over the stored ones
    // needs one lookup per conversation.
    QHash<QUuid, qsizetype> overlay;
    for (qsizetype i = 0; i < request.conversations.size(); ++i)
        overlay.insert(request.conversations.at(i).id, i);
    QList<HistoryEntry> out;
    QSet<QUuid> laid;
    {
        auto stored = context.fetch(FetchDescriptor<Conversation>(
            ModelPredicate<Conversation>::all(), {{Conversation::Key::lastActivity, SortOrder::Reverse}}));
        out.reserve(stored.size() + request.conversations.size());
        for (const auto &conversation : stored) {
            HistoryEntry entry = HistoryEntry::of(*conversation);
            if (request.excluded.contains(entry.id))
                continue;
            // The unsaved entry takes the stored one's place in the list, still at the position of
            // the stored activity; the sort below moves it if its own activity differs.
            if (const auto at = overlay.constFind(entry.id); at != overlay.cend()) {
                entry = request.conversations.at(*at);
                laid.insert(entry.id);
            }
            out.append(std::move(entry));
        }
        // Replaced only after the fetch has succeeded, so the previous read's objects are still
        // alive while the new read runs.
        if (keep)
            *keep = std::move(stored);
    }
    bool added = false;
    // What is left are conversations the store does not have yet. `excluded` wins over them as
    // well.
    for (const HistoryEntry &entry : request.conversations)
        if (!laid.contains(entry.id) && !request.excluded.contains(entry.id)) {
            out.append(entry);
            added = true;
        }
    // With nothing laid over or added, the order of the fetch still holds and the sort is spared.
    if (added || !laid.isEmpty()) {
        // As the main context orders its unsaved objects among the stored ones.
        std::stable_sort(out.begin(), out.end(),
                         [](const HistoryEntry &a, const HistoryEntry &b) { return a.activity > b.activity; });
    }
    return out;
}

// The previews of the conversations among the first rows.
void readPreviews(ModelContext &context, QList<HistoryListRow> &rows, const HistoryListBuilder::Request &request)
{
    int items = 0;
    for (HistoryListRow &row : rows) {
        if (!row.entry)
            continue;
        // Headings are not counted but errand rows are, so the limit is on items looked at, not on
        // previews read. With previewRows 2 and the rows heading, A, heading, B, C, the loop stops
        // at C.
        if (++items > request.previewRows)
            break;
        HistoryEntry &entry = *row.entry;
        // An errand's row shows the errand's subtitle, not a message.
        if (!entry.isConversation() || entry.errand || entry.persistentId == 0 || request.unsaved.contains(entry.id))
            continue;
        // Caught per row, so one unreadable conversation costs only its own preview and the rest
        // are still read.
        try {
            if (auto conversation = context.object<Conversation>(entry.persistentId))
                entry.preview = HistoryItem::forConversation(std::move(conversation)).summary();
        } catch (const std::exception &error) {
            qCWarning(historyListLog()) << "a preview could not be read:" << error.what()
                                        << "- it is read when the row is drawn";
        }
    }
}

} // namespace

// Takes the sections by value so that the entries can be moved into the rows instead of copied.
QList<HistoryListRow> HistoryList::rows(QList<HistoryEntrySection> sections)
{
    qsizetype count = 0;
    // One more per section for its heading: sections of 3 and 2 entries give 4 + 3 = 7 rows.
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
    // Started last, in the body, because run() uses the other members at once.
    m_thread = std::thread([this] { run(); });
}

HistoryListBuilder::~HistoryListBuilder()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
    }
    // Makes the number of a request still being made outdated, so deliver() does not post its
    // result.
    m_newest.fetch_add(1);
    m_wake.notify_all();
    // Waits for a list being made to finish. The members must outlive the thread, so nothing may
    // be torn down before this.
    m_thread.join();
}

quint64 HistoryListBuilder::build(Request request)
{
    // Raised before the request is queued, so work in progress is outdated from here on. If 1 is
    // being made and 2 waits, a new request 3 overwrites 2 in the slot, and 1 is dropped when it
    // finishes because m_newest is 3.
    const quint64 number = m_newest.fetch_add(1) + 1;
    {
        std::lock_guard lock(m_mutex);
        m_pending.emplace(number, std::move(request));
    }
    m_wake.notify_all();
    return number;
}

void HistoryListBuilder::discard(QList<HistoryListRow> rows, QList<HistoryEntry> conversations)
{
    {
        std::lock_guard lock(m_mutex);
        m_discarded.push_back({std::move(rows), std::move(conversations)});
    }
    m_wake.notify_all();
}

bool HistoryListBuilder::idle() const
{
    std::lock_guard lock(m_mutex);
    // run() empties the slot and sets m_making under one lock, so a request just taken is not
    // mistaken for idleness. Lists waiting to be freed do not count.
    return !m_pending && !m_making;
}

HistoryListBuilder::Result HistoryListBuilder::make(ModelContext *context, Request request,
                                                   QList<std::shared_ptr<Conversation>> *keep)
{
    Result result;
    if (request.readStore) {
        try {
            // Thrown so that a missing context ends in the same fallback as a failed read.
            if (!context)
                throw std::runtime_error("no store context");
            result.conversations = storedConversations(*context, request, keep);
        } catch (const std::exception &error) {
            qCWarning(historyListLog()) << "the conversations could not be read from the store:" << error.what()
                                        << "- the list keeps only the unsaved ones";
            result.storeFailed = true;
            for (const HistoryEntry &entry : std::as_const(request.conversations))
                if (!request.excluded.contains(entry.id))
                    result.conversations.append(entry);
        }
    } else {
        // `excluded` plays no part here: conversations handed over without a store read are listed
        // as given.
        result.conversations = std::move(request.conversations);
    }
    result.rows = HistoryList::rows(HistoryList::build(result.conversations, request.errands, request.filter,
                                                       request.needle, request.messageMatches, request.now,
                                                       request.calendar, request.locale));
    // Previews come from the store even when the conversations were handed over, so this depends
    // on the context and not on readStore.
    if (context && request.previewRows > 0)
        readPreviews(*context, result.rows, request);
    return result;
}

void HistoryListBuilder::run()
{
    // The context belongs to this thread: made here, used here, closed here.
    std::unique_ptr<ModelContext> context;
    // Making the context is attempted once. If it fails, later requests run without one, and store
    // requests report storeFailed.
    bool contextTried = false;
    // The conversations of the last store read, objects of that context.
    QList<std::shared_ptr<Conversation>> kept;
    for (;;) {
        quint64 number = 0;
        Request request;
        std::vector<Discarded> discarded;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value() || !m_discarded.empty(); });
            // Checked before anything else, so stopping abandons whatever still waits.
            if (m_stopping)
                break;
            // Only a swap happens under the lock; freeing the rows here would make the interface
            // thread wait in build() or discard().
            discarded.swap(m_discarded);
            if (!m_pending) {
                lock.unlock();
                discarded.clear(); // freed here, outside the lock
                continue;
            }
            number = m_pending->first;
            request = std::move(m_pending->second);
            m_pending.reset();
            m_making = true;
        }
        discarded.clear();
        deliver(number, std::move(request), context, contextTried, kept);
        std::lock_guard lock(m_mutex);
        m_making = false;
    }
    // The objects belong to the context, so they are let go before it closes.
    kept.clear();
    context.reset();
}

void HistoryListBuilder::deliver(quint64 number, Request request, std::unique_ptr<ModelContext> &context,
                                 bool &contextTried, QList<std::shared_ptr<Conversation>> &kept)
{
    {
        // The context is made on the first request that needs the store; requests that carry
        // everything and want no previews never cause one.
        if ((request.readStore || request.previewRows > 0) && !contextTried) {
            contextTried = true;
            try {
                context = m_makeContext ? m_makeContext() : nullptr;
            } catch (const std::exception &error) {
                qCWarning(historyListLog()) << "the history list has no store context:" << error.what();
            }
        }
        auto result = std::make_shared<Result>(make(context.get(), std::move(request), &kept));
        result->number = number;
        // Spares posting a result that is already outdated. A newer request can still arrive while
        // the call is queued, so the number is compared again on the interface thread, where
        // build() raises it.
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
