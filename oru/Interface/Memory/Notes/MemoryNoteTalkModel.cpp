/*
 * Runs the conversation beside one note: it holds the chat session, the draft, dictation and the
 * notice. loadSession() attaches a session only to a conversation that exists; the first question
 * sent creates one if needed. The session's signals lead to refreshThread, which picks the latest
 * question and answer for the view. Dictation writes into the same draft that send() reads and
 * empties.
 */
#include "oru/Interface/Memory/Notes/MemoryNoteTalkModel.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Interface/Memory/Notes/NoteConversations.h"
#include "oru/Platform/UserDefaults.h"

MemoryNoteTalkModel::MemoryNoteTalkModel(const QString &title, ModelContext *context, UserDefaults &defaults,
                                         QObject *parent)
    : QObject(parent), m_title(title), m_context(context), m_defaults(defaults),
      m_dictation(KitDictationEngine::make())
{
    connect(m_dictation.get(), &KitDictationEngine::stateChanged, this, &MemoryNoteTalkModel::composerChanged);
}

MemoryNoteTalkModel::~MemoryNoteTalkModel()
{
    if (m_dictation)
        m_dictation->cancel();
}

void MemoryNoteTalkModel::setDictationEngine(std::unique_ptr<KitDictationEngine> engine)
{
    // The assignment destroys the old engine and its connection with it, so the new one must be
    // connected here.
    m_dictation = std::move(engine);
    connect(m_dictation.get(), &KitDictationEngine::stateChanged, this, &MemoryNoteTalkModel::composerChanged);
    emit composerChanged();
}

void MemoryNoteTalkModel::setTitle(const QString &title)
{
    // The note screen calls this after each reading that finds the note. Without the check, every
    // one would replace the session, even during an answer.
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
    loadSession();
}

void MemoryNoteTalkModel::setDraft(const QString &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    emit draftChanged();
}

void MemoryNoteTalkModel::setNotice(const QString &notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}

ChatSession *MemoryNoteTalkModel::session() const
{
    return m_session.data();
}

bool MemoryNoteTalkModel::showsThread() const
{
    return m_session && (m_question || m_answer.message());
}

QString MemoryNoteTalkModel::question() const
{
    return m_question ? m_question->content() : QString();
}

bool MemoryNoteTalkModel::dictating() const
{
    return m_dictation && m_dictation->state() != KitDictationEngine::State::idle;
}

bool MemoryNoteTalkModel::working() const
{
    return m_session && m_session->isStreaming();
}

bool MemoryNoteTalkModel::consentAllowed() const
{
    // Only the exact value "allowed" counts; a missing or different one means no consent.
    return m_defaults.stringValue(QLatin1String(ChatSession::kConsentKey)) == QStringLiteral("allowed");
}

void MemoryNoteTalkModel::loadSession()
{
    if (m_session) {
        // Deleted later, as this may run while the session is still at work, but forgotten at once
        // so that refreshThread no longer reads it.
        m_session->deleteLater();
        m_session = nullptr;
    }
    std::shared_ptr<Conversation> conversation;
    if (m_context)
        conversation = NoteConversations::find(m_title, *m_context);
    if (conversation)
        makeSession(conversation);
    refreshThread();
    emit composerChanged();
}

// Needs a context, which both callers have checked.
void MemoryNoteTalkModel::makeSession(const std::shared_ptr<Conversation> &conversation)
{
    if (onConversation)
        onConversation(conversation->id());
    auto *session = new ChatSession(conversation, *m_context, this);
    const QPointer<MemoryNoteTalkModel> self(this);
    session->onQuotaExhausted = [self] {
        if (self)
            self->setNotice(kCreditNotice);
    };
    session->onAIDataConsentRequired = [self] {
        if (self)
            self->setNotice(kConsentNotice);
    };
    ModelContext *context = m_context;
    // Holds the conversation alive, but the context only by plain pointer, so the context must
    // outlive the session.
    session->remoteContextProvider = [conversation, context](QString question) {
        return ChatQuestionContext::shared()->prepare(std::move(question), conversation, *context);
    };
    connect(session, &ChatSession::revisionChanged, this, &MemoryNoteTalkModel::refreshThread);
    connect(session, &ChatSession::streamingStateChanged, this, &MemoryNoteTalkModel::refreshThread);
    connect(session, &ChatSession::streamingStateChanged, this, &MemoryNoteTalkModel::composerChanged);
    m_session = session;
}

void MemoryNoteTalkModel::refreshThread()
{
    NoteConversations::Exchange exchange;
    // Without a session the exchange stays empty, which clears the question and answer shown.
    if (m_session)
        exchange = NoteConversations::latestExchange(m_session->messages());
    m_question = exchange.question.get();
    m_answer.setMessage(exchange.answer.get());
    emit threadChanged();
}

void MemoryNoteTalkModel::send()
{
    // Cancelled before the draft is read and emptied, because dictation writes to the same draft.
    if (dictating())
        m_dictation->cancel();
    const QString question = m_draft.trimmed();
    if (question.isEmpty())
        return;
    // Returns before the draft is emptied, so the question is still there once consent is given.
    if (!consentAllowed()) {
        setNotice(kConsentNotice);
        return;
    }
    if (!m_context)
        return;
    if (!m_session)
        makeSession(NoteConversations::findOrCreate(m_title, *m_context));
    // A session that is only reconnecting may take a new question. sendOrStop() goes by working()
    // and stops it instead.
    if (m_session->isStreaming() && !m_session->isOnlyReconnecting())
        return;
    // Cleared before sending, so a notice the session raises during send() stays.
    setNotice(QString());
    setDraft(QString());
    // A plain typed question, as the chat window's composer sends one.
    m_session->send(question);
    refreshThread();
    emit composerChanged();
}

void MemoryNoteTalkModel::sendOrStop()
{
    if (working())
        stopAnswer();
    else
        send();
}

void MemoryNoteTalkModel::toggleDictation()
{
    if (!m_dictation)
        return;
    // Each text from the engine replaces the previous one after this base: with the draft "Buy",
    // "milk" and then "milk and eggs" give "Buy milk" and then "Buy milk and eggs".
    const QString base = m_draft;
    switch (m_dictation->state()) {
    case KitDictationEngine::State::idle: {
        const QPointer<MemoryNoteTalkModel> self(this);
        const auto write = [self, base](const QString &text) {
            if (self)
                self->setDraft(appendDictation(text, base));
        };
        m_dictation->start(write, write);
        break;
    }
    case KitDictationEngine::State::recording:
        m_dictation->stop();
        break;
    // The recording has already ended, so another press changes nothing.
    case KitDictationEngine::State::transcribing:
        break;
    }
    emit composerChanged();
}

void MemoryNoteTalkModel::stopAnswer()
{
    if (m_session)
        m_session->stopAnswering();
}

void MemoryNoteTalkModel::openConversation()
{
    if (m_session && onOpenConversation)
        onOpenConversation(m_session->conversationId());
}

void MemoryNoteTalkModel::cancelDictation()
{
    if (m_dictation)
        m_dictation->cancel();
}

// An empty base adds no space in front of the text.
QString MemoryNoteTalkModel::appendDictation(const QString &text, const QString &base)
{
    return base.isEmpty() ? text : base + QLatin1Char(' ') + text;
}
