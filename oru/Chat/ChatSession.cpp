// The chat session: creation, the message cache and save, the streaming
// tests, announcing and the speech language, redating, the store queries of
// the clean-up, and the process-wide tables.
#include "oru/Chat/ChatSession.h"

#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Platform/Async.h"

#include <QDateTime>

#include <algorithm>

using ChatSessionRead::statusOf;

// ---------------------------------------------------------------- ChatTurnTask

void ChatTurnTask::markFinished()
{
    // A second call does nothing, so each waiter is fulfilled once.
    if (m_finished)
        return;
    m_finished = true;
    // The list is taken out and the flag set before the first waiter is fulfilled: a resumed
    // coroutine that calls finished() again returns at once and cannot alter the list being
    // walked.
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto &waiter : waiters)
        waiter.fulfil();
}

QCoro::Task<void> ChatTurnTask::finished()
{
    if (m_finished)
        co_return;
    OnceBox<void> box;
    // There is no suspension between the test of m_finished and this append, so on one thread
    // markFinished cannot slip in between and leave the waiter asleep.
    m_waiters.append(box);
    co_await box;
}

// ---------------------------------------------------------------- process-wide state

QHash<QUuid, ChatTurnTaskRef> &ChatSession::answerTasks()
{
    // One table for all sessions, made on first use and handed out by reference, so callers change
    // it in place.
    static QHash<QUuid, ChatTurnTaskRef> tasks;
    return tasks;
}

std::function<void(const QUuid &)> &ChatSession::turnEndedHook()
{
    // Empty until someone assigns it; calling an empty std::function throws, so test it first.
    static std::function<void(const QUuid &)> hook;
    return hook;
}

namespace {
std::function<QDateTime()> &nowOverride()
{
    static std::function<QDateTime()> clock;
    return clock;
}
} // namespace

QDateTime ChatSession::now()
{
    // An empty override means the system clock in UTC, so setNowForTesting with an empty function
    // restores real time.
    if (const auto &clock = nowOverride())
        return clock();
    return QDateTime::currentDateTimeUtc();
}

void ChatSession::setNowForTesting(std::function<QDateTime()> clock)
{
    nowOverride() = std::move(clock);
}

// ---------------------------------------------------------------- creation

ChatSession::ChatSession(std::shared_ptr<Conversation> conversation, ModelContext &context, QObject *parent)
    : QObject(parent), m_conversation(std::move(conversation)), m_context(&context)
{
    assertMainThread("ChatSession");
    m_pictures = new ChatPictures(this);
    connect(m_pictures, &ChatPictures::carriedPictureChanged, this, &ChatSession::carriedPictureChanged);
    // Copied once here and null without a conversation; redateQuestion later compares against this
    // copy.
    m_conversationId = m_conversation ? m_conversation->id() : QUuid();

    // Online changes make views read the streaming state again.
    m_revisionBumper = ContinuityHub::shared().addRevisionBumper([this] {
        emit streamingStateChanged();
        bumpRevision();
    });

    registerSession(this, m_conversationId);
    recheckDroppedStreams();
}

ChatSession::~ChatSession()
{
    // The bumper captured `this`; left registered, it would call into a destroyed session.
    ContinuityHub::shared().removeRevisionBumper(m_revisionBumper);
}

// ---------------------------------------------------------------- fields

void ChatSession::setHoldsVoiceTurn(bool value)
{
    if (m_holdsVoiceTurn == value)
        return;
    m_holdsVoiceTurn = value;
    emit holdsVoiceTurnChanged();
}

void ChatSession::setAwaitingStart(bool value)
{
    if (m_awaitingStart == value)
        return;
    m_awaitingStart = value;
    emit awaitingStartChanged();
    // isStreaming() reads this flag, so a change of it is a change of the streaming state too.
    emit streamingStateChanged();
}

void ChatSession::setStreamTask(const QUuid &key, const ChatTurnTaskRef &task)
{
    const auto found = m_streamTasks.constFind(key);
    if (found != m_streamTasks.constEnd() && found.value() == task)
        return;
    m_streamTasks.insert(key, task);
    emit streamTasksChanged();
}

void ChatSession::removeStreamTask(const QUuid &key)
{
    if (m_streamTasks.remove(key) > 0)
        emit streamTasksChanged();
}

void ChatSession::cancelStreamTasks()
{
    // The table is emptied before any task is cancelled, so code run by cancel() that calls
    // removeStreamTask finds nothing to remove and cannot disturb the loop. Listeners get one
    // signal at the end, however many tasks there were.
    const auto tasks = std::exchange(m_streamTasks, {});
    for (const auto &task : tasks)
        if (task)
            task->cancel();
    if (!tasks.isEmpty())
        emit streamTasksChanged();
}

void ChatSession::setDisposed()
{
    if (m_disposed)
        return;
    m_disposed = true;
    emit disposedChanged();
}

void ChatSession::setDetectedLanguage(const QString &language)
{
    if (m_detectedLanguage == language)
        return;
    m_detectedLanguage = language;
    emit detectedLanguageChanged();
}

void ChatSession::setInterpreter(const std::optional<InterpreterLanguages> &pair)
{
    if (m_interpreter == pair)
        return;
    m_interpreter = pair;
    emit interpreterChanged();
}

// Unlike the setters above, this signals on every call, because the number changes each time.
void ChatSession::bumpRevision()
{
    ++m_revision;
    emit revisionChanged();
}

// ---------------------------------------------------------------- messages and save

QList<std::shared_ptr<Message>> ChatSession::messages()
{
    if (m_cachedMessages)
        return *m_cachedMessages;
    QList<std::shared_ptr<Message>> fetched;
    if (m_conversation) {
        try {
            fetched = m_context->fetch(FetchDescriptor<Message>(Message::Key::conversation == m_conversation,
                                                                {{Message::Key::createdAt, SortOrder::Forward}}));
        } catch (const std::exception &error) {
            qCWarning(ChatSessionLog::category()) << "the conversation's messages could not be read:" << error.what() << "- showing none";
            fetched.clear();
        }
    }
    // An empty list is cached as well, even after a failed read, so the store is not asked again
    // until the cache is reset, as saveChanges does.
    m_cachedMessages = fetched;
    return fetched;
}

void ChatSession::saveChanges()
{
    m_context->trySave();
    // The cache is dropped before the signals go out; a listener that calls messages() from its
    // slot would otherwise get the list from before the save.
    m_cachedMessages.reset();
    bumpRevision();
    emit streamingStateChanged();
}

namespace {
// A status that does not parse counts as "done".
} // namespace

bool ChatSession::isStreaming()
{
    // Counts as streaming whatever the stored messages say, and spares the fetch.
    if (m_awaitingStart)
        return true;
    const auto all = messages();
    return std::any_of(all.begin(), all.end(),
                       [](const auto &m) { return statusOf(*m) == MessageStatus::Streaming; });
}

bool ChatSession::isOnlyReconnecting()
{
    int streaming = 0;
    int reconnecting = 0;
    for (const auto &m : messages()) {
        if (statusOf(*m) != MessageStatus::Streaming)
            continue;
        ++streaming;
        if (m->researchStatus() == QString::fromUtf16(kReconnectingText))
            ++reconnecting;
    }
    // The first test matters because with no streaming message 0 == 0 would hold. With two
    // streaming and one of them reconnecting the result is false: a single answer that still makes
    // progress is enough.
    return streaming > 0 && reconnecting == streaming && !m_awaitingStart && !ContinuityHub::onlineNow();
}

// ---------------------------------------------------------------- speech

void ChatSession::announce(const QString &line)
{
    // onOutcome takes the line when set, and onSentence is only the fallback, always with English
    // as the language. With neither set the line is dropped.
    if (onOutcome)
        onOutcome(line);
    else if (onSentence)
        onSentence(line, QStringLiteral("en"));
}

QString ChatSession::speechLanguage() const
{
    if (!m_interpreter)
        return m_detectedLanguage;
    // Speaks the other language of the pair. With "en" first and "fr" second, a detected "en-US"
    // starts with "en" and gives "fr"; anything else, an empty detection included, gives "en".
    if (m_detectedLanguage.startsWith(m_interpreter->first.code))
        return m_interpreter->second.code;
    return m_interpreter->first.code;
}

// ---------------------------------------------------------------- redating and clean-up queries

void ChatSession::redateQuestion(const std::shared_ptr<Message> &message, const QDateTime &date)
{
    if (!message || message->isDeleted() || message->hasNoContext())
        return;
    if (message->role() != QLatin1String(Message::kRoleUser))
        return;
    // The owner is matched by id, so a question of another conversation is left alone.
    const auto owner = message->conversation();
    if (!owner || owner->id() != m_conversationId)
        return;
    message->setCreatedAt(date);
    // messages() is ordered by creation time, so the new date can move the question; saving drops
    // the cached order.
    saveChanges();
}

QList<std::shared_ptr<Message>> ChatSession::assistantMessages(ModelContext &context)
{
    try {
        return context.fetch(
            FetchDescriptor<Message>(Message::Key::role == QString::fromLatin1(Message::kRoleAssistant)));
    } catch (const std::exception &error) {
        qCWarning(ChatSessionLog::category()) << "the answers could not be read:" << error.what() << "- none are looked at";
        // A failed read looks the same to the caller as a store without answers.
        return {};
    }
}

QStringList ChatSession::deliveredKeySuffixes(const QSet<QUuid> &conversationIds)
{
    QStringList suffixes;
    // toString gives lower-case hex, hence toUpper: each suffix is the bar and 36 characters,
    // hyphens included. The order follows the set and is not defined.
    for (const auto &id : conversationIds)
        suffixes.append(QLatin1Char('|') + id.toString(QUuid::WithoutBraces).toUpper());
    return suffixes;
}
