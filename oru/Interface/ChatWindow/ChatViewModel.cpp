/*
 * Holds the state of one open conversation's window and turns it into values QML can bind to. The
 * constructor builds the helper groups, which get a reference back to the view model and write
 * through its setters; a setter stores the value and emits the signal that makes bindings read
 * again. The session and the voice engine arrive later, through setSession() and setVoiceEngine(),
 * and a voice strip is made only when both are there. Message and errand values are not kept here:
 * each read works them out from the session, or asks the shared errand runner by conversation id.
 */
#include "oru/Interface/ChatWindow/ChatViewModel.h"

#include "oru/Interface/ChatWindow/Composer/VoiceStripModel.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/History/HistoryItem.h"
#include "oru/Interface/ChatWindow/ChatErrandViews.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/ChatAttachments.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Interface/ChatWindow/Composer/ChatComposer.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceControls.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Platform/UserDefaults.h"

ChatViewModel::ChatViewModel(std::shared_ptr<Conversation> conversation, ModelContext &context, QObject *parent)
    : QObject(parent)
    , m_conversation(std::move(conversation))
    , m_context(&context)
    , m_dictation(KitDictationEngine::make())
    , m_follower(new TranscriptFollower(this))
{
    // These objects receive *this while the constructor is still running. m_session is null and
    // the groups further down are not made yet, so a group's constructor must not reach for
    // either.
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
    connect(m_conversation.get(), &Conversation::titleChanged, this, &ChatViewModel::titleChanged);
    // The notice is a shared object, so a change to another conversation's errand may arrive here
    // too. The errand getters look up this conversation's id, so such a signal costs no more than
    // another read.
    connect(&ChatErrandsNotice::shared(), &ChatErrandsNotice::changed, this, &ChatViewModel::errandStateChanged);
    const ChatErrandView strip = ChatErrandViews::shared()->stripView(conversationId(), this);
    // Without a strip the pointer stays null and errandStripComponent() returns an empty address.
    // Both properties are CONSTANT, so they must be settled here, before QML reads them.
    if (strip.present()) {
        m_errandStrip = strip.model;
        m_errandStripComponent = strip.component;
    }
}

// Members are destroyed after this body, and QObject deletes the child groups only after that.
// Work in a group that needs the session or an engine therefore belongs in close(), not in the
// group's destructor.
ChatViewModel::~ChatViewModel()
{
    // The close work runs while the session and engines still exist.
    m_opening->close();
}

QUuid ChatViewModel::conversationId() const
{
    return m_conversation->id();
}

QString ChatViewModel::title() const
{
    return m_conversation->title();
}

void ChatViewModel::setSession(std::unique_ptr<ChatSession> session)
{
    // The old session is cut off before it is replaced, so nothing it emits while being destroyed
    // reaches a view that already holds its successor.
    if (m_session)
        disconnect(m_session.get(), nullptr, this, nullptr);
    m_session = std::move(session);
    if (m_session) {
        connect(m_session.get(), &ChatSession::revisionChanged, this, &ChatViewModel::sessionStateChanged);
        connect(m_session.get(), &ChatSession::awaitingStartChanged, this, &ChatViewModel::sessionStateChanged);
        connect(m_session.get(), &ChatSession::streamingStateChanged, this, &ChatViewModel::sessionStateChanged);
    }
    emit sessionChanged();
    emit sessionStateChanged();
    remakeVoiceStrip();
    // errandTask() answers only with a session, so gaining or losing one can change the errand
    // values although no errand moved.
    emit errandStateChanged();
}

void ChatViewModel::setVoiceEngine(std::unique_ptr<ChatVoiceEngine> engine)
{
    // The bar goes before the engine it reads.
    std::unique_ptr<VoiceStripModel> bar = std::move(m_voiceStrip);
    m_voiceEngine = std::move(engine);
    emit voiceEngineChanged();
    remakeVoiceStrip();
}

void ChatViewModel::remakeVoiceStrip()
{
    // A new bar starts from the stored languages and the session's own pair.
    std::unique_ptr<VoiceStripModel> old = std::move(m_voiceStrip);
    if (showsVoiceStrip())
        m_voiceStrip = std::make_unique<VoiceStripModel>(m_voiceEngine.get(), m_session.get());
    // A bar that was still shown lives in `old` until the function returns, so bindings move to
    // the new bar, or to null, before the previous one is deleted.
    emit voiceStripChanged();
}

namespace {

// Stores a field and tells whether it changed, so each setter announces only a real change.
template<class T>
bool assign(T &member, const T &value)
{
    // A balance going from nullopt to 0 counts as a change, so hasBalance turns true; writing 0
    // again returns false and stays silent. The check also ends the loop when a QML control writes
    // back the value it was just given.
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace

void ChatViewModel::setShowAIConsent(bool value)
{
    if (assign(m_showAIConsent, value))
        emit showAIConsentChanged();
}

void ChatViewModel::setDraft(const QString &value)
{
    if (assign(m_draft, value))
        emit draftChanged();
}

void ChatViewModel::setBalanceMicro(std::optional<qint64> value)
{
    if (assign(m_balanceMicro, value))
        emit balanceChanged();
}

void ChatViewModel::setOutOfCredit(bool value)
{
    if (assign(m_outOfCredit, value))
        emit outOfCreditChanged();
}

void ChatViewModel::setPickingFiles(bool value)
{
    if (assign(m_pickingFiles, value))
        emit pickingFilesChanged();
}

void ChatViewModel::setPickingFolder(bool value)
{
    if (assign(m_pickingFolder, value))
        emit pickingFolderChanged();
}

void ChatViewModel::setDropTargeted(bool value)
{
    if (assign(m_dropTargeted, value))
        emit dropTargetedChanged();
}

void ChatViewModel::setTrustAsk(const std::optional<QUrl> &value)
{
    if (assign(m_trustAsk, value))
        emit trustAskChanged();
}

void ChatViewModel::setShowMeeting(bool value)
{
    if (assign(m_showMeeting, value))
        emit showMeetingChanged();
}

void ChatViewModel::setComposerFocused(bool value)
{
    if (assign(m_composerFocused, value))
        emit composerFocusedChanged();
}

void ChatViewModel::setCommandsOpen(bool value)
{
    if (assign(m_commandsOpen, value))
        emit commandsOpenChanged();
}

void ChatViewModel::setComposerNote(const std::optional<QString> &value)
{
    if (assign(m_composerNote, value))
        emit composerNoteChanged();
}

void ChatViewModel::setComposerTextSize(double value)
{
    if (assign(m_composerTextSize, value))
        emit composerTextSizeChanged();
}

// A later message replaces one still shown, so an equal text is announced
// again: the alert may have been dismissed in between.
void ChatViewModel::setWorkspaceError(const std::optional<QString> &value)
{
    m_workspaceError = value;
    emit workspaceErrorChanged();
}

void ChatViewModel::bumpWorkspaceRevision()
{
    // The number only marks that something changed: raising it makes bindings that read
    // workspaceRevision evaluate again.
    ++m_workspaceRevision;
    emit workspaceRevisionChanged();
}

QString ChatViewModel::modelModeRaw() const
{
    return UserDefaults::standard().stringValue(QLatin1String(kOruModelModeKey)).value_or(QStringLiteral("auto"));
}

void ChatViewModel::setModelModeRaw(const QString &value)
{
    // The comparison uses the effective mode, not the stored one. With nothing stored, setting
    // "auto" returns here and leaves the key unset.
    if (value == modelModeRaw())
        return;
    UserDefaults::standard().set(QLatin1String(kOruModelModeKey), DefaultsValue(value));
    emit modelModeRawChanged();
}

bool ChatViewModel::isAnswering() const
{
    if (!m_session)
        return false;
    // Covers the wait before an answer starts, when the last message need not be streaming yet.
    if (m_session->awaitingStart())
        return true;
    // An empty optional never equals Streaming, so a session without messages reads as not
    // answering.
    return lastMessageStatus() == MessageStatus::Streaming;
}

std::optional<QUuid> ChatViewModel::lastQuestionID() const
{
    if (!m_session)
        return std::nullopt;
    const auto messages = m_session->messages();
    // For the roles user, assistant, user, assistant, the walk from the end skips one message and
    // returns the id of the third. Both iterators must come from the same local list.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if ((*it)->role() == QLatin1String("user"))
            return (*it)->id();
    }
    return std::nullopt;
}

std::optional<int> ChatViewModel::messageCount() const
{
    // No session gives nullopt and an empty session gives 0; messageCountOrZero() merges the two
    // for QML.
    if (!m_session)
        return std::nullopt;
    return int(m_session->messages().size());
}

std::optional<MessageStatus> ChatViewModel::lastMessageStatus() const
{
    if (!m_session)
        return std::nullopt;
    const auto messages = m_session->messages();
    // last() must not be called on an empty list.
    if (messages.isEmpty())
        return std::nullopt;
    // Reading an unknown status as Done keeps isAnswering() from reporting an answer in progress
    // for a text this code cannot interpret.
    return messageStatusFromRaw(messages.last()->statusRaw()).value_or(MessageStatus::Done);
}

bool ChatViewModel::showsEmptyState() const
{
    // False without a session as well: whether the conversation is empty is known only once its
    // messages can be read.
    return m_session && m_session->messages().isEmpty();
}

std::optional<QString> &ChatViewModel::pendingFill()
{
    // Callers get a reference to the one slot, so a second fill overwrites the first, and a value
    // stays until someone resets it.
    static std::optional<QString> fill;
    return fill;
}

std::optional<QUuid> &ChatViewModel::pendingFocus()
{
    // The history list owns the slot; the view only reads and empties it.
    return HistoryItem::pendingTurnFocus();
}

QString ChatViewModel::greeting() const
{
    // The property is CONSTANT, so a view bound to it is not told when the time of day moves on.
    return StoreContainer::greetingForTimeOfDay();
}

QString ChatViewModel::emptyStateLine()
{
    return QStringLiteral("Ask anything. I am your private AI agent. Questions, Memories and Skills stay local.");
}

std::optional<OruTask> ChatViewModel::errandTask() const
{
    // The lookup needs only the conversation id, yet the session is required, so title and
    // progress stay empty and 0 until it exists.
    if (!m_session)
        return std::nullopt;
    return ChatErrands::shared()->latestTask(conversationId());
}

bool ChatViewModel::showsErrandStrip() const
{
    return ChatErrands::stripShows(errandTask());
}

QString ChatViewModel::errandTitle() const
{
    const auto task = errandTask();
    return task ? task->title : QString();
}

int ChatViewModel::errandProgress() const
{
    const auto task = errandTask();
    return task ? ChatErrands::progressOf(*task) : 0;
}

bool ChatViewModel::canStopErrand() const
{
    return m_session && ChatErrands::shared()->errandAwaitsPerson(conversationId());
}

void ChatViewModel::stopErrand()
{
    // The state is asked again at the moment of the call, so a command enabled by an earlier
    // reading does nothing once the errand can no longer be stopped.
    if (canStopErrand())
        ChatErrands::shared()->stopLatestErrand(conversationId());
}
