#include "oru/History/HistoryMessageSearch.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/History/HistoryMessageIndex.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

namespace {

const QLoggingCategory &historyMessageSearchLog()
{
    return ORU_LOG_APP("history");
}

// How long the index's connection waits for a save holding the store's
// lock before the search goes on without bringing the index up to date.
constexpr int kIndexBusyTimeoutMs = 250;
// How long a search spends indexing what was saved since the last one
// before it reads the rest as it is.
constexpr qint64 kCatchUpBeforeSearchMs = 40;

} // namespace

HistoryMessageSearch::HistoryMessageSearch(ContextMaker makeContext, QObject *parent)
    : HistoryMessageSearch(std::move(makeContext), Way::indexed, parent)
{
}

HistoryMessageSearch::HistoryMessageSearch(ContextMaker makeContext, Way way, QObject *parent)
    : QObject(parent)
    , m_makeContext(std::move(makeContext))
    , m_way(way)
{
}

void HistoryMessageSearch::prepare()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

HistoryMessageSearch::~HistoryMessageSearch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
    }
    // A search in progress stops at its next conversation.
    m_newest.fetch_add(1);
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

quint64 HistoryMessageSearch::search(const QString &needle, const QLocale &locale, QList<Candidate> conversations)
{
    const quint64 number = m_newest.fetch_add(1) + 1;
    {
        std::lock_guard lock(m_mutex);
        m_pending = Request{number, needle, locale, std::move(conversations)};
    }
    prepare();
    m_wake.notify_all();
    return number;
}

bool HistoryMessageSearch::messageHolds(const QString &role, const QString &content, const QString &needle,
                                        const QLocale &locale)
{
    return locale.toLower(ChatSession::displayText(role, content)).contains(needle);
}

void HistoryMessageSearch::run()
{
    // The context and the index belong to this thread: made here, used here,
    // closed here.
    std::unique_ptr<ModelContext> context;
    std::unique_ptr<HistoryMessageIndex> index;
    const auto makeContext = [&] {
        if (context)
            return;
        try {
            context = m_makeContext();
        } catch (const std::exception &error) {
            qCWarning(historyMessageSearchLog()) << "the messages cannot be searched: no store context:" << error.what()
                                                 << "- the search finds titles only";
        }
    };
    // The locale the index is made in while no search asks (the last search's).
    QLocale locale;
    // Whether messages wait to be indexed.
    bool behind = false;
    if (m_way == Way::indexed) {
        makeContext();
        const QString path = context ? context->storePath() : QString();
        if (!path.isEmpty()) {
            try {
                index = HistoryMessageIndex::open(path, kIndexBusyTimeoutMs);
                behind = index->staleCount() > 0;
                if (index->installedNow())
                    qCInfo(historyMessageSearchLog()) << "the message index was made anew; it fills while no search waits";
            } catch (const std::exception &error) {
                qCWarning(historyMessageSearchLog()) << "no message index:" << error.what()
                                                     << "- every search reads the messages";
            }
        }
    }
    for (;;) {
        std::optional<Request> request;
        {
            std::unique_lock lock(m_mutex);
            if (!behind)
                m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value(); });
            if (m_stopping)
                break;
            request = std::move(m_pending);
            m_pending.reset();
        }
        if (!request) {
            // Nobody is waiting: one short batch of the index.
            try {
                behind = index->catchUp(locale) > 0;
            } catch (const std::exception &error) {
                qCWarning(historyMessageSearchLog()) << "the message index could not be brought up to date:"
                                                     << error.what() << "- searches read the messages not indexed";
                behind = false;
            }
            continue;
        }
        locale = request->locale;
        makeContext();
        std::optional<QSet<QUuid>> found;
        if (context && index)
            found = answerFromIndex(context.get(), *index, *request);
        else if (context)
            found = answer(context.get(), *request);
        else
            found = QSet<QUuid>();
        if (index)
            behind = true; // checked by the next batch
        if (!found)
            continue; // a newer search replaced this one
        QPointer<HistoryMessageSearch> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, number = request->number, ids = std::move(*found)] {
                if (self && number == self->m_newest.load())
                    emit self->found(number, ids);
            },
            Qt::QueuedConnection);
    }
    index.reset();
    context.reset();
}

std::optional<QSet<QUuid>> HistoryMessageSearch::answerFromIndex(ModelContext *context, HistoryMessageIndex &index,
                                                                const Request &request)
{
    const auto replaced = [this, number = request.number] { return m_newest.load() != number; };
    if (request.conversations.isEmpty())
        return QSet<QUuid>();
    try {
        // A read through the store's context first waits for the saves
        // handed to the store's writer, so what was saved is searched.
        context->object<::Conversation>(request.conversations.first().persistentId);
    } catch (const std::exception &error) {
        qCWarning(historyMessageSearchLog()) << "the store could not be read before a search:" << error.what();
    }
    // What was saved since the last search is indexed first, within a
    // moment; whatever is left is read as it is.
    try {
        QElapsedTimer clock;
        clock.start();
        while (index.catchUp(request.locale) > 0 && clock.elapsed() < kCatchUpBeforeSearchMs && !replaced()) {
        }
    } catch (const std::exception &error) {
        qCInfo(historyMessageSearchLog()) << "the message index is behind for this search:" << error.what();
    }
    if (replaced())
        return std::nullopt;
    std::optional<QSet<qint64>> holding;
    try {
        holding = index.conversationsHolding(request.needle, request.locale, replaced);
    } catch (const std::exception &error) {
        qCWarning(historyMessageSearchLog()) << "the message index could not be searched:" << error.what()
                                             << "- the messages are read instead";
    }
    if (replaced())
        return std::nullopt;
    if (!holding)
        return answer(context, request);
    QSet<QUuid> found;
    for (const Candidate &candidate : request.conversations)
        if (holding->contains(candidate.persistentId))
            found.insert(candidate.id);
    return found;
}

std::optional<QSet<QUuid>> HistoryMessageSearch::answer(ModelContext *context, const Request &request)
{
    QSet<QUuid> found;
    const QList<int> columns{Message::Key::role.index, Message::Key::content.index};
    for (const Candidate &candidate : request.conversations) {
        if (m_newest.load() != request.number)
            return std::nullopt;
        try {
            const auto conversation = context->object<::Conversation>(candidate.persistentId);
            if (!conversation)
                continue;
            const auto messages =
                context->fetchValues(FetchDescriptor<Message>(Message::Key::conversation == conversation), columns);
            for (const QVariantList &message : messages)
                if (messageHolds(message.at(0).toString(), message.at(1).toString(), request.needle,
                                 request.locale)) {
                    found.insert(candidate.id);
                    break;
                }
        } catch (const std::exception &error) {
            qCWarning(historyMessageSearchLog()) << "the messages of one conversation could not be searched:" << error.what()
                                << "- it is left out of the results";
        }
    }
    return found;
}
