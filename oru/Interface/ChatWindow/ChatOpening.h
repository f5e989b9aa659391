#pragma once
// What a chat view does around its life: when it is first shown, the open
// work makes the conversation's session with the window's handlers, asks for
// the AI-data consent when it was never given, brings back the unsent draft,
// registers with the tray of finished attachment work, resumes the
// conversation's transcriptions, takes a pending composer text and an
// errand's unsent follow-up, and reads the balance. While the view lives it
// stores the draft on every change and answers the composer hand-over; when
// the view goes it stops what belongs to the window.
//
// Main thread. The open work is cancelled when the view goes before it ends;
// nothing here is touched after that.
#include "oru/Chat/AnswerSources.h"
#include "oru/Context/DocumentText.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ServiceSlot.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>

class Conversation;
class ChatViewModel;
class ModelContext;

// The in-process hand-over of a text to the composer: another screen sets
// ChatViewModel::pendingFill and posts; every open chat view takes it. With no
// view open the text waits for the next one.
class ComposerFillHub : public QObject
{
    Q_OBJECT
public:
    // The name the hand-over is known by between screens.
    static constexpr const char *kNotificationName = "oru-fill-composer";
    // A pending text is cut to this many characters by whoever sets it.
    static constexpr int kFillCharacters = 4000;

    static ComposerFillHub &shared();
    // Sets the pending text (cut to kFillCharacters) and posts.
    static void handOver(const QString &text);
    // Posts without changing the pending text.
    void post() { emit fillComposer(); }

signals:
    void fillComposer();
};

// Prepares this computer's side of a question's context (attached documents, brain
// excerpts, private sources) for the session. Replaceable: the question
// context installs its preparer; with nothing installed a question goes with
// no prepared context.
class ChatQuestionContext
{
public:
    virtual ~ChatQuestionContext() = default;
    // The store is read only before the first wait, so `context` need not
    // outlive the call's first step.
    virtual QCoro::Task<std::optional<OruRemoteContext>> prepare(QString question,
                                                                 std::shared_ptr<Conversation> conversation,
                                                                 ModelContext &context);

    static std::shared_ptr<ChatQuestionContext> shared() { return InterfaceSlot<ChatQuestionContext>::get(); }
    static void install(std::shared_ptr<ChatQuestionContext> preparer)
    {
        InterfaceSlot<ChatQuestionContext>::install(std::move(preparer));
    }
};

class ChatOpening : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
    // The transcript save the save dialog asks about now (the first of the queue).
    Q_PROPERTY(bool savingTranscript READ savingTranscript NOTIFY pendingSavesChanged)
    Q_PROPERTY(QString transcriptSaveName READ transcriptSaveName NOTIFY pendingSavesChanged)
    // Where the save dialog starts: the documents folder with the transcript's file name.
    Q_PROPERTY(QUrl transcriptSaveSuggestion READ transcriptSaveSuggestion NOTIFY pendingSavesChanged)
    Q_PROPERTY(bool opening READ isOpening NOTIFY openingChanged)

public:
    // Texts the session's handlers put in the attachment alert.
    static QString attachmentRetryText(const QString &documentName);
    static QString carriedPictureLostText();
    // A document's name made a file name for its transcript: every ":" and
    // "/" becomes ".", and ".md" follows.
    static QString transcriptFileName(const QString &documentName);
    // A pending composer text longer than this (UTF-16 units) is dropped.
    static constexpr int kFillLimitUnits = 50000;

    ChatOpening(ChatViewModel &view, QObject *parent = nullptr);
    ~ChatOpening() override;

    // Makes the chat session, with its handlers, ahead of the open work: the
    // view's items are then made with the conversation's rows already there,
    // rather than made empty and filled as the session arrives. Does nothing
    // once a session exists or the open work has started or the view closed.
    void prepareSession();
    // Starts the open work once; later calls do nothing.
    Q_INVOKABLE void open();
    bool isOpening() const { return m_opening; }
    // The close work; the open work is cancelled first when it still runs.
    // Runs once (the view runs it when it goes, at the latest).
    Q_INVOKABLE void close();
    bool isClosed() const { return m_closed; }

    // This view's registration with the tray, while it holds one.
    const std::optional<TrayDelivery::Registration> &tray() const { return m_tray; }

    // The session's handlers: a routed turn is preferred for a conversation
    // in a project or with attached files or folders.
    bool prefersRoutedTurns() const;

    // Ends a running voice conversation.
    void stopVoice();
    // With an empty draft and an errand, takes the errand's unsent follow-up as the draft.
    void takeErrandFollowUp();
    // Takes the pending composer text; one within the limit becomes the draft
    // (its first 4,000 characters) and focuses the ask field.
    void fillComposer();
    // Stores the draft under the conversation and clears the composer note.
    void rememberDraft();

    // Reads the balance; a failure clears it (keeps it with keepOnFailure).
    // Stops quietly when `token` is cancelled or the view is gone.
    static QCoro::Task<void> refreshBalance(QPointer<ChatOpening> self, CancelToken token = {},
                                            bool keepOnFailure = false);
    // The balance read when the top-up sheet closes: a failure keeps the last balance.
    Q_INVOKABLE void refreshBalanceAfterTopUp();

    // Queues a finished transcript for the save dialog; the receipt tells the
    // tray whether it was saved.
    void offerTranscriptSave(const DocumentText::Doc &document, DocumentReceipt receipt);
    bool savingTranscript() const { return !m_pendingSaves.isEmpty(); }
    QString transcriptSaveName() const;
    QUrl transcriptSaveSuggestion() const;
    int pendingSaveCount() const { return int(m_pendingSaves.size()); }
    // The dialog's answers for the first queued transcript.
    Q_INVOKABLE void transcriptSaveChosen(const QUrl &location);
    Q_INVOKABLE void transcriptSaveCancelled();

signals:
    void pendingSavesChanged();
    void openingChanged();

private:
    static QCoro::Task<void> openWork(QPointer<ChatOpening> self, CancelToken token);
    void makeSession();
    void askForConsentWhenUndecided();
    void restoreDraft();
    void registerWithTray();
    void scheduleFollowUpCheck();
    void checkFollowUp();
    void finishFirstSave(bool chosen, const QUrl &location);
    void setOpening(bool opening);

    struct PendingSave
    {
        DocumentText::Doc document;
        DocumentReceipt receipt;
    };

    ChatViewModel &m_view;
    bool m_started = false;
    bool m_opening = false;
    bool m_closed = false;
    CancelSource m_openCancel;
    std::optional<TrayDelivery::Registration> m_tray;
    QList<PendingSave> m_pendingSaves;
    std::optional<QString> m_seenFollowUp;
    bool m_followUpCheckQueued = false;
};
