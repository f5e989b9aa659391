// The lens session's hold on its conversation: finding or creating it,
// re-attaching, emptying it once expired, restoring shot and mode, the chat's
// hooks and the lens's notes.
#include "oru/Interface/ChatWindow/Lens/LensSession.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <QPointer>

namespace {

const QLoggingCategory &lensLog()
{
    return ORU_LOG_APP("lens");
}

bool isGone(const std::shared_ptr<Conversation> &conversation)
{
    return !conversation || conversation->isDeleted() || conversation->hasNoContext();
}

} // namespace

QUuid LensSession::pictureMarker()
{
    static const QUuid marker(QStringLiteral("4F52554C-454E-4553-8000-000000000003"));
    return marker;
}

void LensSession::ChatDeleter::operator()(ChatSession *chat) const
{
    // A replaced chat may be the caller of the hook that replaced it, so it
    // goes once that call has returned.
    if (chat)
        chat->deleteLater();
}

// ---------------------------------------------------------------- creation

LensSession::LensSession(ModelContext &context) : m_context(&context)
{
    assertMainThread("LensSession");
    m_conversation = findOrCreateConversation();
    m_chat.reset(new ChatSession(m_conversation, *m_context));
    resetIfExpired();
    restoreFromConversation();
    wireChatCallbacks();
    resumePending();
}

LensSession::~LensSession()
{
    // No hook keeps the session alive (they hold it weakly), so it never goes
    // under a call inside its own chat: that chat can go at once, while the
    // store it reads is still there.
    delete m_chat.release();
}

ChatSession *LensSession::chat()
{
    return m_chat.get();
}

std::shared_ptr<Conversation> LensSession::findOrCreateConversation()
{
    if (auto found = findLensConversation())
        return found;
    auto created = Conversation::create(QString::fromUtf16(kConversationTitle), Conversation::lensID(),
                                        &ChatSession::now);
    m_context->insert(created);
    saveContext("the new lens conversation");
    return created;
}

std::shared_ptr<Conversation> LensSession::findLensConversation()
{
    try {
        FetchDescriptor<Conversation> descriptor(Conversation::predicateForID(Conversation::lensID()));
        descriptor.limit = 1;
        const auto found = m_context->fetch(descriptor);
        return found.isEmpty() ? nullptr : found.first();
    } catch (const std::exception &error) {
        qCWarning(lensLog()) << "reading the lens conversation failed:" << error.what() << "- counting it as absent";
        return nullptr;
    }
}

void LensSession::saveContext(const char *what)
{
    if (!m_context->trySave())
        qCWarning(lensLog()) << "saving" << what << "failed - keeping the state held in memory";
}

// ---------------------------------------------------------------- fields

void LensSession::setConversation(const std::shared_ptr<Conversation> &conversation)
{
    if (m_conversation == conversation)
        return;
    m_conversation = conversation;
    emit conversationChanged();
}

void LensSession::startNewChat()
{
    m_chat.reset(new ChatSession(m_conversation, *m_context));
    emit chatChanged();
}

void LensSession::setFrame(const std::optional<QByteArray> &frame)
{
    if (m_frame == frame)
        return;
    m_frame = frame;
    emit frameChanged();
}

void LensSession::setMode(LensMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void LensSession::retire()
{
    if (m_retired)
        return;
    m_retired = true;
    emit retiredChanged();
}

bool LensSession::conversationIsGone() const
{
    return isGone(m_conversation);
}

bool LensSession::isUsable() const
{
    return !m_retired && !conversationIsGone();
}

// ---------------------------------------------------------------- keeping the conversation

bool LensSession::ensureConversation()
{
    if (!conversationIsGone() && findLensConversation())
        return false;
    setConversation(findOrCreateConversation());
    startNewChat();
    wireChatCallbacks();
    return true;
}

bool LensSession::resetIfExpired()
{
    if (ensureConversation())
        return true;
    if (m_conversation->saved())
        return false; // a kept lens conversation is never emptied
    if (m_conversation->expiresAt() >= ChatSession::now())
        return false;
    // Emptying would delete questions the offline queue still holds for this
    // conversation, without a word to the person. They are left to be sent
    // or failed with a note first; sending one makes the conversation active
    // again.
    if (holdsWaitingQuestions()) {
        qCInfo(lensLog()) << "the lens conversation has expired but still holds waiting questions; not emptied";
        return false;
    }
    startOver();
    return true;
}

void LensSession::startOver()
{
    forgetConversationSideData({m_conversation->id()}, *m_context);
    for (const auto &message : lensMessages())
        m_context->remove(message);
    m_conversation->markActive(&ChatSession::now);
    saveContext("the emptied lens conversation");
    startNewChat();
    wireChatCallbacks();
}

QList<std::shared_ptr<Message>> LensSession::lensMessages()
{
    try {
        return m_context->fetch(FetchDescriptor<Message>(Message::Key::conversation == m_conversation));
    } catch (const std::exception &error) {
        qCWarning(lensLog()) << "reading the lens messages failed:" << error.what() << "- counting none";
        return {};
    }
}

bool LensSession::holdsWaitingQuestions()
{
    const QString queued = toRaw(MessageStatus::Queued);
    for (const auto &message : lensMessages())
        if (message->role() == QLatin1String(Message::kRoleUser) && message->statusRaw() == queued)
            return true;
    return false;
}

// ---------------------------------------------------------------- shot and mode

void LensSession::restoreFromConversation()
{
    setFrame(firstStoredPicture());
    std::optional<LensMode> mode;
    for (const auto &message : m_chat->messages()) {
        if (message->role() == QLatin1String(Message::kRoleUser)) {
            mode = lensModeFromPrompt(message->content());
            break;
        }
    }
    setMode(mode.value_or(kDefaultLensMode));
}

std::optional<QByteArray> LensSession::firstStoredPicture()
{
    for (const auto &message : m_chat->messages()) {
        if (message->role() != QLatin1String(Message::kRoleUser))
            continue;
        const QList<QByteArray> pictures = message->imagePayloads();
        if (!pictures.isEmpty())
            return pictures.first();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- the chat's hooks and notes

void LensSession::wireChatCallbacks()
{
    ChatSession *chat = m_chat.get();
    if (!chat)
        return;
    const QPointer<LensSession> self(this);
    chat->onQuotaExhausted = [self] {
        if (self)
            self->onQuotaExhausted();
    };
    chat->onAIDataConsentRequired = [self] {
        if (self)
            self->onAIDataConsentRequired();
    };
    chat->onCarriedPictureLost = [self] {
        if (!self)
            return;
        if (!self->resumePending())
            self->appendNote(QString::fromUtf16(kLostShotNote));
    };
}

void LensSession::appendNote(const QString &text)
{
    if (conversationIsGone()) {
        qCInfo(lensLog()) << "a lens note was dropped: the conversation is gone";
        return;
    }
    auto note = Message::create(QString::fromLatin1(Message::kRoleAssistant), text, MessageStatus::Error,
                                &ChatSession::now);
    m_context->insert(note);
    note->setConversation(m_conversation);
    m_conversation->markActive(&ChatSession::now);
    saveContext("a lens note");
    m_chat->saveChanges();
}
