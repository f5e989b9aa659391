#pragma once
// The detail side of the main window: one conversation, read and continued.
//
// ChatViewModel holds the window-level state of that conversation (its chat
// session, the draft, attachments and folder trust, which sheet is up) and the
// values derived from it; the transcript, composer, toolbar and rows read and
// set these fields. QML (ChatView.qml and the views it hosts) only lays the
// regions out and binds to them.
//
// One view per open conversation: the main window makes a new one whenever
// another conversation is selected, so a view never switches conversations.
// Everything here runs on the interface thread.
//
// The routines are grouped by concern, each group an object of its own that
// the view owns and hands to QML:
//   ChatOpening        open and close work, draft, fill hand-over, balance
//   ChatAttachments    drops, pickers, folder trust, the attachment alert
//   ChatTranscript     message list, row callbacks, follow wiring (Transcript/)
//   ChatComposer       send and stop, attachment row, model mode, slash popup (Composer/)
//   ChatVoiceControls  dictation and voice conversation buttons (Composer/)
//   ChatToolbar        meeting, saved chat, credit, notices, top-up sheet (Composer/)
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/OruTask.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class ChatSession;
class Conversation;
class Message;
class ModelContext;
class TranscriptFollower;
class KitDictationEngine;
class ChatVoiceEngine;
class VoiceStripModel;
class ChatOpening;
class ChatAttachments;
class ChatTranscript;
class ChatComposer;
class ChatVoiceControls;
class ChatToolbar;
class CloudAIConsent;

// The types of the view's object properties, complete for the meta-object code.
Q_MOC_INCLUDE("oru/Chat/ChatSession.h")
Q_MOC_INCLUDE("oru/Interface/Answer/TranscriptFollower.h")
Q_MOC_INCLUDE("oru/Interface/Kit/KitComposer.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/ChatOpening.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/ChatAttachments.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/CloudAIConsent.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Transcript/ChatTranscript.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/ChatComposer.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/ChatVoiceControls.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/ChatToolbar.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/VoiceStripModel.h")

class ChatViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window for the selected conversation")

    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(ChatOpening *opening READ opening CONSTANT)
    Q_PROPERTY(ChatAttachments *attachments READ attachments CONSTANT)
    Q_PROPERTY(ChatTranscript *transcript READ transcript CONSTANT)
    Q_PROPERTY(ChatComposer *composer READ composer CONSTANT)
    Q_PROPERTY(ChatVoiceControls *voice READ voice CONSTANT)
    Q_PROPERTY(ChatToolbar *toolbar READ toolbar CONSTANT)
    // The consent sheet shown while showAIConsent is true; its answer closes it.
    Q_PROPERTY(CloudAIConsent *aiConsent READ aiConsent CONSTANT)
    Q_PROPERTY(ChatSession *session READ session NOTIFY sessionChanged)
    Q_PROPERTY(TranscriptFollower *follower READ follower CONSTANT)
    Q_PROPERTY(KitDictationEngine *dictation READ dictation CONSTANT)
    Q_PROPERTY(bool voiceRunning READ voiceRunning NOTIFY voiceEngineChanged)
    Q_PROPERTY(ChatVoiceEngine *voiceEngine READ voiceEngine NOTIFY voiceEngineChanged)
    Q_PROPERTY(bool showAIConsent READ showAIConsent WRITE setShowAIConsent NOTIFY showAIConsentChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool hasBalance READ hasBalance NOTIFY balanceChanged)
    Q_PROPERTY(qint64 balanceMicro READ balanceMicroOrZero NOTIFY balanceChanged)
    Q_PROPERTY(bool outOfCredit READ outOfCredit WRITE setOutOfCredit NOTIFY outOfCreditChanged)
    Q_PROPERTY(QString modelModeRaw READ modelModeRaw WRITE setModelModeRaw NOTIFY modelModeRawChanged)
    Q_PROPERTY(bool pickingFiles READ pickingFiles WRITE setPickingFiles NOTIFY pickingFilesChanged)
    Q_PROPERTY(bool pickingFolder READ pickingFolder WRITE setPickingFolder NOTIFY pickingFolderChanged)
    Q_PROPERTY(int workspaceRevision READ workspaceRevision NOTIFY workspaceRevisionChanged)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY dropTargetedChanged)
    Q_PROPERTY(QUrl trustAsk READ trustAskOrEmpty NOTIFY trustAskChanged)
    Q_PROPERTY(bool hasWorkspaceError READ hasWorkspaceError NOTIFY workspaceErrorChanged)
    Q_PROPERTY(QString workspaceError READ workspaceErrorOrEmpty NOTIFY workspaceErrorChanged)
    Q_PROPERTY(bool showMeeting READ showMeeting WRITE setShowMeeting NOTIFY showMeetingChanged)
    Q_PROPERTY(bool composerFocused READ composerFocused WRITE setComposerFocused NOTIFY composerFocusedChanged)
    Q_PROPERTY(bool commandsOpen READ commandsOpen WRITE setCommandsOpen NOTIFY commandsOpenChanged)
    Q_PROPERTY(QString composerNote READ composerNoteOrEmpty NOTIFY composerNoteChanged)
    Q_PROPERTY(double composerTextSize READ composerTextSize WRITE setComposerTextSize NOTIFY composerTextSizeChanged)
    // Derived values (announced through sessionStateChanged).
    Q_PROPERTY(bool isAnswering READ isAnswering NOTIFY sessionStateChanged)
    Q_PROPERTY(int messageCount READ messageCountOrZero NOTIFY sessionStateChanged)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY sessionStateChanged)
    Q_PROPERTY(bool showsVoiceStrip READ showsVoiceStrip NOTIFY voiceStripChanged)
    // The voice bar's model while the strip shows, else null.
    Q_PROPERTY(VoiceStripModel *voiceStrip READ voiceStrip NOTIFY voiceStripChanged)
    // The empty state's two lines.
    Q_PROPERTY(QString greeting READ greeting CONSTANT)
    Q_PROPERTY(QString emptyStateLine READ emptyStateLine CONSTANT)
    // The conversation's latest errand (announced through errandStateChanged).
    Q_PROPERTY(bool showsErrandStrip READ showsErrandStrip NOTIFY errandStateChanged)
    Q_PROPERTY(QString errandTitle READ errandTitle NOTIFY errandStateChanged)
    Q_PROPERTY(int errandProgress READ errandProgress NOTIFY errandStateChanged)
    // Whether the Stop Errand menu command has an action to run here.
    Q_PROPERTY(bool canStopErrand READ canStopErrand NOTIFY errandStateChanged)
    // The errand screens' strip of this conversation (ChatErrandViews), made
    // with the view; null and an empty address keep the plain strip.
    Q_PROPERTY(QObject *errandStripModel READ errandStripModel CONSTANT)
    Q_PROPERTY(QUrl errandStripComponent READ errandStripComponent CONSTANT)

public:
    // The view of `conversation`, whose messages live in `context`. Nothing
    // runs until open(): the session does not exist yet.
    ChatViewModel(std::shared_ptr<Conversation> conversation, ModelContext &context, QObject *parent = nullptr);
    ~ChatViewModel() override;

    const std::shared_ptr<Conversation> &conversation() const { return m_conversation; }
    ModelContext &context() const { return *m_context; }
    QUuid conversationId() const;
    QString title() const;

    ChatOpening *opening() const { return m_opening; }
    ChatAttachments *attachments() const { return m_attachments; }
    ChatTranscript *transcript() const { return m_transcript; }
    ChatComposer *composer() const { return m_composer; }
    ChatVoiceControls *voice() const { return m_voice; }
    ChatToolbar *toolbar() const { return m_toolbar; }
    CloudAIConsent *aiConsent() const { return m_aiConsent; }

    ChatSession *session() const { return m_session.get(); }
    TranscriptFollower *follower() const { return m_follower; }
    KitDictationEngine *dictation() const { return m_dictation.get(); }
    ChatVoiceEngine *voiceEngine() const { return m_voiceEngine.get(); }
    bool voiceRunning() const { return m_voiceEngine != nullptr; }

    bool showAIConsent() const { return m_showAIConsent; }
    void setShowAIConsent(bool value);
    QString draft() const { return m_draft; }
    void setDraft(const QString &value);
    std::optional<qint64> balanceMicro() const { return m_balanceMicro; }
    bool hasBalance() const { return m_balanceMicro.has_value(); }
    qint64 balanceMicroOrZero() const { return m_balanceMicro.value_or(0); }
    void setBalanceMicro(std::optional<qint64> value);
    bool outOfCredit() const { return m_outOfCredit; }
    void setOutOfCredit(bool value);
    // The stored model mode ("oru.modelMode", "auto" when unset).
    QString modelModeRaw() const;
    void setModelModeRaw(const QString &value);
    bool pickingFiles() const { return m_pickingFiles; }
    void setPickingFiles(bool value);
    bool pickingFolder() const { return m_pickingFolder; }
    void setPickingFolder(bool value);
    int workspaceRevision() const { return m_workspaceRevision; }
    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool value);
    const QList<QUrl> &trustQueue() const { return m_trustQueue; }
    const std::optional<QUrl> &trustAsk() const { return m_trustAsk; }
    QUrl trustAskOrEmpty() const { return m_trustAsk.value_or(QUrl()); }
    const std::optional<QString> &workspaceErrorText() const { return m_workspaceError; }
    bool hasWorkspaceError() const { return m_workspaceError.has_value(); }
    QString workspaceErrorOrEmpty() const { return m_workspaceError.value_or(QString()); }
    void setWorkspaceError(const std::optional<QString> &value);
    Q_INVOKABLE void clearWorkspaceError() { setWorkspaceError(std::nullopt); }
    bool showMeeting() const { return m_showMeeting; }
    void setShowMeeting(bool value);
    bool composerFocused() const { return m_composerFocused; }
    void setComposerFocused(bool value);
    bool commandsOpen() const { return m_commandsOpen; }
    void setCommandsOpen(bool value);
    const std::optional<QString> &composerNote() const { return m_composerNote; }
    QString composerNoteOrEmpty() const { return m_composerNote.value_or(QString()); }
    void setComposerNote(const std::optional<QString> &value);
    double composerTextSize() const { return m_composerTextSize; }
    void setComposerTextSize(double value);

    // ---- derived values

    // An answer is awaited, or the last message streams.
    bool isAnswering() const;
    // The id of the latest question (role "user"), scanning from the end.
    std::optional<QUuid> lastQuestionID() const;
    // The number of the session's messages; none without a session.
    std::optional<int> messageCount() const;
    int messageCountOrZero() const { return messageCount().value_or(0); }
    // The last message's status, an unknown stored text reading as done; none
    // without a session or messages.
    std::optional<MessageStatus> lastMessageStatus() const;
    // The session exists and has no message.
    bool showsEmptyState() const;
    // A voice conversation runs and the session exists.
    bool showsVoiceStrip() const { return m_voiceEngine && m_session; }
    VoiceStripModel *voiceStrip() const { return m_voiceStrip.get(); }
    QString greeting() const;
    static QString emptyStateLine();

    // With a session, the conversation's latest errand as its runner holds it.
    std::optional<OruTask> errandTask() const;
    bool showsErrandStrip() const;
    QString errandTitle() const;
    // 0 without an errand; else its steps, plus one with a result, plus one while waiting.
    int errandProgress() const;
    // The stop-errand action the application's Stop Errand command runs: it
    // exists only with a session whose latest errand is busy or waits for the person.
    bool canStopErrand() const;
    // Stops that errand's runner; nothing when there is no action to run.
    Q_INVOKABLE void stopErrand();
    QObject *errandStripModel() const { return m_errandStrip.data(); }
    QUrl errandStripComponent() const { return m_errandStrip ? m_errandStripComponent : QUrl(); }

    // The one process-wide composer hand-over (set by other screens, cut to
    // 4,000 characters, then announced with the "oru-fill-composer" event).
    static std::optional<QString> &pendingFill();
    // The one process-wide message to open the next transcript on.
    static std::optional<QUuid> &pendingFocus();

signals:
    void titleChanged();
    void sessionChanged();
    void voiceEngineChanged();
    void showAIConsentChanged();
    void draftChanged();
    void balanceChanged();
    void outOfCreditChanged();
    void modelModeRawChanged();
    void pickingFilesChanged();
    void pickingFolderChanged();
    void workspaceRevisionChanged();
    void dropTargetedChanged();
    void trustAskChanged();
    void trustQueueChanged();
    void workspaceErrorChanged();
    void showMeetingChanged();
    void composerFocusedChanged();
    void commandsOpenChanged();
    void composerNoteChanged();
    void composerTextSizeChanged();
    // The session's messages or streaming state may read differently.
    void sessionStateChanged();
    void voiceStripChanged();
    // The latest errand's values may read differently.
    void errandStateChanged();

public:
    // ---- writes the routine groups make (no other caller)

    void setSession(std::unique_ptr<ChatSession> session);
    void setVoiceEngine(std::unique_ptr<ChatVoiceEngine> engine);
    void bumpWorkspaceRevision();
    QList<QUrl> &trustQueueRef() { return m_trustQueue; }
    void setTrustAsk(const std::optional<QUrl> &value);

private:
    std::shared_ptr<Conversation> m_conversation;
    ChatOpening *m_opening = nullptr;
    ChatAttachments *m_attachments = nullptr;
    ChatTranscript *m_transcript = nullptr;
    ChatComposer *m_composer = nullptr;
    ChatVoiceControls *m_voice = nullptr;
    ChatToolbar *m_toolbar = nullptr;
    CloudAIConsent *m_aiConsent = nullptr;
    ModelContext *m_context = nullptr;
    std::unique_ptr<ChatSession> m_session;
    std::unique_ptr<ChatVoiceEngine> m_voiceEngine;
    std::unique_ptr<VoiceStripModel> m_voiceStrip;
    void remakeVoiceStrip();
    std::unique_ptr<KitDictationEngine> m_dictation;
    TranscriptFollower *m_follower = nullptr;
    bool m_showAIConsent = false;
    QString m_draft;
    std::optional<qint64> m_balanceMicro;
    bool m_outOfCredit = false;
    bool m_pickingFiles = false;
    bool m_pickingFolder = false;
    int m_workspaceRevision = 0;
    bool m_dropTargeted = false;
    QList<QUrl> m_trustQueue;
    std::optional<QUrl> m_trustAsk;
    std::optional<QString> m_workspaceError;
    bool m_showMeeting = false;
    bool m_composerFocused = false;
    bool m_commandsOpen = false;
    std::optional<QString> m_composerNote;
    double m_composerTextSize = 15;
    QPointer<QObject> m_errandStrip;
    QUrl m_errandStripComponent;
};
