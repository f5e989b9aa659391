#include "oru/History/HistoryMessageSearch.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QMetaObject>
#include <QPointer>

namespace {

const QLoggingCategory &historyMessageSearchLog()
{
    return ORU_LOG_APP("history");
}

} // namespace

HistoryMessageSearch::HistoryMessageSearch(ContextMaker makeContext, QObject *parent)
    : QObject(parent)
    , m_makeContext(std::move(makeContext))
{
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
    m_thread.join();
}

quint64 HistoryMessageSearch::search(const QString &needle, const QLocale &locale, QList<Candidate> conversations)
{
    const quint64 number = m_newest.fetch_add(1) + 1;
    {
        std::lock_guard lock(m_mutex);
        m_pending = Request{number, needle, locale, std::move(conversations)};
    }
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
    // The context belongs to this thread: made here, used here, closed here.
    std::unique_ptr<ModelContext> context;
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value(); });
            if (m_stopping)
                break;
            request = std::move(*m_pending);
            m_pending.reset();
        }
        if (!context) {
            try {
                context = m_makeContext();
            } catch (const std::exception &error) {
                qCWarning(historyMessageSearchLog()) << "the messages cannot be searched: no store context:" << error.what()
                                    << "- the search finds titles only";
            }
        }
        std::optional<QSet<QUuid>> found;
        if (context)
            found = answer(context.get(), request);
        else
            found = QSet<QUuid>();
        if (!found)
            continue; // a newer search replaced this one
        QPointer<HistoryMessageSearch> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, number = request.number, ids = std::move(*found)] {
                if (self && number == self->m_newest.load())
                    emit self->found(number, ids);
            },
            Qt::QueuedConnection);
    }
    context.reset();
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
