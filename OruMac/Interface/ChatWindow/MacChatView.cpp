/*
 * Holds the state of one chat window and hands the work to helper objects that reach back through
 * a reference to this view. Setters store a value and announce it, while answers about messages,
 * model mode and errands are worked out afresh on each call. Signals from the session and the
 * errand notice are passed on as the view's own, which tells bindings to read those answers again.
 * The session is optional and may come later or be replaced, so the getters that depend on it have
 * a fallback without one. The conversation must exist from construction on.
 */
#include "OruMac/Interface/ChatWindow/MacChatView.h"

#include "OruMac/Chat/ChatSession.h"
#include "OruMac/Chat/Conversation.h"
#include "OruMac/Chat/Message.h"
#include "OruMac/Chat/StoreContainer.h"
#include "OruMac/History/HistoryItem.h"
#include "OruMac/Interface/ChatWindow/ChatErrandViews.h"
#include "OruMac/Interface/ChatWindow/ChatErrands.h"
#include "OruMac/Interface/Answer/TranscriptFollower.h"
#include "OruMac/Interface/ChatWindow/ChatAttachments.h"
#include "OruMac/Interface/ChatWindow/ChatOpening.h"
#include "OruMac/Interface/ChatWindow/CloudAIConsent.h"
#include "OruMac/Interface/ChatWindow/Composer/ChatComposer.h"
#include "OruMac/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "OruMac/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "OruMac/Interface/ChatWindow/Composer/ChatVoiceControls.h"
#include "OruMac/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "OruMac/Interface/Kit/KitComposer.h"
#include "OruMac/Platform/UserDefaults.h"

MacChatView::MacChatView(std::shared_ptr<Conversation> conversation, ModelContext &context, QObject *parent)
    : QObject(parent)
    , m_conversation(std::move(conversation))
    , m_context(&context)
    , m_dictation(KitDictationEngine::make())
    , m_follower(new TranscriptFollower(this))
{
    // The helpers are children of this view, so ~QObject deletes them after the view's own members
    // are gone. A helper's destructor must therefore not use its view reference, and work that
    // needs the session belongs in close(), which the view's destructor calls while its members
    // still exist.
    m_opening = new ChatOpening(*this, this);
    m_attachments = new ChatAttachments(*this, this);
    m_transcript = new ChatTranscript(*this, this);
    m_composer = new ChatComposer(*this, this);
    m_voice = new ChatVoiceControls(*this, this);
    m_toolbar = new ChatToolbar(*this, this);
    m_aiConsent = new CloudAIConsent(this);
    m_aiConsent->onFinished = [this] { setShowAIConsent(false); };
    // A transcript the toolbar offers again goes through the same save dialog;
    // the toolbar itself keeps it until it is saved, so no one waits for an answer.
    connect(m_toolbar, &ChatToolbar::transcriptSaveRequested, m_opening,
            [this](const DocumentText::Doc &document) { m_opening->offerTranscriptSave(document, DocumentReceipt()); });
    connect(m_conversation.get(), &Conversation::titleChanged, this, &MacChatView::titleChanged);
    connect(&ChatErrandsNotice::shared(), &ChatErrandsNotice::changed, this, &MacChatView::errandStateChanged);
    // Asked once, with the conversation's id, so m_conversation has to be set by now. Without a
    // strip both members keep their initial values.
    const ChatErrandView strip = ChatErrandViews::shared()->stripView(conversationId(), this);
    if (strip.present()) {
        m_errandStrip = strip.model;
        m_errandStripComponent = strip.component;
    }
}

MacChatView::~MacChatView()
{
    // The close work runs while the session and engines still exist.
    m_opening->close();
}

QUuid MacChatView::conversationId() const
{
    return m_conversation->id();
}

QString MacChatView::title() const
{
    return m_conversation->title();
}

void MacChatView::setSession(std::unique_ptr<ChatSession> session)
{
    // The assignment below destroys the old session, so its connections are cut first and nothing
    // it emits while going away reaches this view.
    if (m_session)
        disconnect(m_session.get(), nullptr, this, nullptr);
    m_session = std::move(session);
    if (m_session) {
        // Three session signals end in one, since isAnswering() depends on both the awaiting flag
        // and the last message's status.
        connect(m_session.get(), &ChatSession::revisionChanged, this, &MacChatView::sessionStateChanged);
        connect(m_session.get(), &ChatSession::awaitingStartChanged, this, &MacChatView::sessionStateChanged);
        connect(m_session.get(), &ChatSession::streamingStateChanged, this, &MacChatView::sessionStateChanged);
    }
    // Announced for a null session too: isAnswering() then falls back to false, messageCount() to
    // no value and errandTask() to none, so bindings must read again.
    emit sessionChanged();
    emit sessionStateChanged();
    emit voiceStripChanged();
    emit errandStateChanged();
}

void MacChatView::setVoiceEngine(std::unique_ptr<ChatVoiceEngine> engine)
{
    // The previous engine is destroyed here, before the signals, so a handler that runs on them
    // already finds the new one.
    m_voiceEngine = std::move(engine);
    emit voiceEngineChanged();
    emit voiceStripChanged();
}

namespace {

// Stores a field and tells whether it changed, so each setter announces only a real change.
template<class T>
bool assign(T &member, const T &value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace

void MacChatView::setShowAIConsent(bool value)
{
    if (assign(m_showAIConsent, value))
        emit showAIConsentChanged();
}

void MacChatView::setDraft(const QString &value)
{
    if (assign(m_draft, value))
        emit draftChanged();
}

void MacChatView::setBalanceMicro(std::optional<qint64> value)
{
    // An unknown balance differs from zero: going from no value to 0 is announced, while 0 to 0 or
    // no value to no value is not.
    if (assign(m_balanceMicro, value))
        emit balanceChanged();
}

void MacChatView::setOutOfCredit(bool value)
{
    if (assign(m_outOfCredit, value))
        emit outOfCreditChanged();
}

void MacChatView::setPickingFiles(bool value)
{
    if (assign(m_pickingFiles, value))
        emit pickingFilesChanged();
}

void MacChatView::setPickingFolder(bool value)
{
    if (assign(m_pickingFolder, value))
        emit pickingFolderChanged();
}

void MacChatView::setDropTargeted(bool value)
{
    if (assign(m_dropTargeted, value))
        emit dropTargetedChanged();
}

void MacChatView::setTrustAsk(const std::optional<QUrl> &value)
{
    if (assign(m_trustAsk, value))
        emit trustAskChanged();
}

void MacChatView::setShowMeeting(bool value)
{
    if (assign(m_showMeeting, value))
        emit showMeetingChanged();
}

void MacChatView::setComposerFocused(bool value)
{
    if (assign(m_composerFocused, value))
        emit composerFocusedChanged();
}

void MacChatView::setCommandsOpen(bool value)
{
    if (assign(m_commandsOpen, value))
        emit commandsOpenChanged();
}

void MacChatView::setComposerNote(const std::optional<QString> &value)
{
    if (assign(m_composerNote, value))
        emit composerNoteChanged();
}

void MacChatView::setComposerTextSize(double value)
{
    if (assign(m_composerTextSize, value))
        emit composerTextSizeChanged();
}

// A later message replaces one still shown, so an equal text is announced
// again: the alert may have been dismissed in between.
void MacChatView::setWorkspaceError(const std::optional<QString> &value)
{
    m_workspaceError = value;
    emit workspaceErrorChanged();
}

void MacChatView::bumpWorkspaceRevision()
{
    ++m_workspaceRevision;
    emit workspaceRevisionChanged();
}

QString MacChatView::modelModeRaw() const
{
    // Read from the defaults on each call, with no copy in the view; an unset key reads as "auto".
    return UserDefaults::standard().stringValue(QLatin1String(kOruModelModeKey)).value_or(QStringLiteral("auto"));
}

void MacChatView::setModelModeRaw(const QString &value)
{
    // Compares with the effective value, so choosing "auto" while the key is unset writes nothing
    // and leaves the key absent.
    if (value == modelModeRaw())
        return;
    UserDefaults::standard().set(QLatin1String(kOruModelModeKey), DefaultsValue(value));
    emit modelModeRawChanged();
}

bool MacChatView::isAnswering() const
{
    if (!m_session)
        return false;
    // Checked before the messages, so the chat counts as answering even when its last message is
    // not streaming yet.
    if (m_session->awaitingStart())
        return true;
    // With no messages the status is empty, which never equals Streaming, so the result is false.
    return lastMessageStatus() == MessageStatus::Streaming;
}

std::optional<QUuid> MacChatView::lastQuestionID() const
{
    if (!m_session)
        return std::nullopt;
    // Searched from the end: for user A, reply, user B, reply, the result is B's id. The local
    // list keeps both iterators on the same messages.
    const auto messages = m_session->messages();
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if ((*it)->role() == QLatin1String("user"))
            return (*it)->id();
    }
    return std::nullopt;
}

std::optional<int> MacChatView::messageCount() const
{
    if (!m_session)
        return std::nullopt;
    return int(m_session->messages().size());
}

std::optional<MessageStatus> MacChatView::lastMessageStatus() const
{
    if (!m_session)
        return std::nullopt;
    const auto messages = m_session->messages();
    if (messages.isEmpty())
        return std::nullopt;
    // An unrecognised raw status counts as Done, so it cannot keep isAnswering() true. No value is
    // returned only when there is no session or no message.
    return messageStatusFromRaw(messages.last()->statusRaw()).value_or(MessageStatus::Done);
}

bool MacChatView::showsEmptyState() const
{
    // Needs a session that exists and has no messages; before one is set this is false, just as
    // messageCount() then gives no value and not 0.
    return m_session && m_session->messages().isEmpty();
}

std::optional<QString> &MacChatView::pendingFill()
{
    // One slot for the whole process, shared by the chat views and not tied to a conversation.
    // Callers get a reference, so they can both fill and empty it.
    static std::optional<QString> fill;
    return fill;
}

std::optional<QUuid> &MacChatView::pendingFocus()
{
    // The history list owns the slot; the view only reads and empties it.
    return HistoryItem::pendingTurnFocus();
}

QString MacChatView::greeting() const
{
    return StoreContainer::greetingForTimeOfDay();
}

QString MacChatView::emptyStateLine()
{
    return QStringLiteral("Ask anything. I am your private AI agent. Questions, Memories and Skills stay local.");
}

std::optional<OruTask> MacChatView::errandTask() const
{
    // The lookup needs only the conversation's id, yet no task is reported until a session is set;
    // the strip, title and progress below follow from that.
    if (!m_session)
        return std::nullopt;
    return ChatErrands::shared()->latestTask(conversationId());
}

bool MacChatView::showsErrandStrip() const
{
    return ChatErrands::stripShows(errandTask());
}

QString MacChatView::errandTitle() const
{
    const auto task = errandTask();
    // Without a task the title is empty, and the progress below is 0.
    return task ? task->title : QString();
}

int MacChatView::errandProgress() const
{
    const auto task = errandTask();
    return task ? ChatErrands::progressOf(*task) : 0;
}

bool MacChatView::canStopErrand() const
{
    return m_session && ChatErrands::shared()->errandAwaitsPerson(conversationId());
}

void MacChatView::stopErrand()
{
    // Asked again at the moment of the call, so a late click does nothing once the errand no
    // longer waits for the person.
    if (canStopErrand())
        ChatErrands::shared()->stopLatestErrand(conversationId());
}
