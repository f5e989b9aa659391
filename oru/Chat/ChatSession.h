#pragma once
// The chat session: the main-thread object through which one open
// conversation is asked and answered.
//
// A session is made by each screen that asks the cloud model service about a
// conversation (chat window, picture lens, note screen, schedule runner) and
// by the offline queue when it resends a queued question and finds no live
// session. It sends questions, stops and recovers turns, and owns the turn
// tasks that post a question, stream its answer into the store and settle it.
//
// Threading: every member, the process-wide answer-task table and the
// live-session registry are main-thread state. Turn tasks are QCoro tasks that
// run on the main thread; the body building and network exchange of
// POST "/v1/chat" hop to a worker (OruAPI::request reads the keychain), the
// answer stream is read by the client's stream reader and its events are
// applied here on the main thread. Every Message write and every save happens
// on the main thread, in the session's context.
//
// The operations are implemented in several files:
//   ChatSession.cpp            creation, messages, save, streaming tests, announcing, redating
//   ChatSessionSpoken.cpp      the spoken memory outcome, the voice entry, heard replies to a memory card
//   ChatSessionSend.cpp        send as named steps (QuestionSend): errand routing, carried document and picture
//   ChatSessionFinish.*        finishing a completed answer (AnswerFinish)
//   ChatSessionLog.*           the session's logger and how a caught failure is described
//   ChatSessionTurn.cpp        the turn task: plan, context, POST with retries, start failures,
//                              requeue and resend of queued questions
//   ChatSessionStream.cpp      the session's entry points to streaming an answer
//   ChatSessionStreamPass.*    one pass over an opened answer stream (AnswerStreamPass)
//   ChatSessionStreamRecovery.*
//                              passes until the answer is settled, with the back-off (StreamRecovery)
//   ChatSessionSettle.*        how an answer is left after a stop, a failure or expiry
//   ChatSessionRecovery.cpp    stopping, settling stopped answers, the dropped-stream check
//   ChatSessionReask.*         regenerate and re-ask (AnswerReask), the look-ups of earlier turns
//   ChatSessionFeedback.*      rate, report, reportPictureURL (AnswerFeedback)
//   PreparedContext.cpp        prepareContext, outgoingMessages, displayText, uniquedSources
//   LiveSessions.cpp / ChatSessionForget.cpp
//                              the live-session registry, stopping and forgetting conversations
//   ChatSessionSeams.*         the calls into memory turns, chat index, errand route, offline queue
#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/AnswerTexts.h"
#include "oru/Chat/ChatPictures.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Client/AnswerStream.h"
#include "oru/Client/OruRecords.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ModelStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ChatSession;
class ChatMemoryStore;
// The document, linked-context flag and notice of one turn (oru/Chat/PreparedContext.h).
struct PreparedContext;
// What a heard reply decides about the latest answer's memory card (ChatSessionSpoken.cpp).
struct SpokenMemoryDecision;

// A document that rides with a question: its name (several names joined by
// line feeds) and its text.
struct ChatDocument
{
    QString name;
    QString text;
    bool operator==(const ChatDocument &) const = default;
};

// The document that rides into following questions.
struct CarriedDocument
{
    QString name;
    QString text;
    int turnsLeft = 0;
    bool operator==(const CarriedDocument &) const = default;
};

// One language of the interpreter mode: its English name and its code.
struct InterpreterLanguage
{
    QString name;
    QString code;
    bool operator==(const InterpreterLanguage &) const = default;
};

// The two languages between which spoken turns are translated.
struct InterpreterLanguages
{
    InterpreterLanguage first;
    InterpreterLanguage second;
    bool operator==(const InterpreterLanguages &) const = default;
};

// The running task of one turn (or of a re-attached stream). Cancelling it is
// cooperative: the task finds the cancellation at its next step, and a stream
// it reads stops. Main thread.
class ChatTurnTask
{
public:
    ChatTurnTask() = default;
    ChatTurnTask(const ChatTurnTask &) = delete;
    ChatTurnTask &operator=(const ChatTurnTask &) = delete;

    void cancel() { m_cancel.cancel(); }
    bool isCancelled() const { return m_cancel.isCancelled(); }
    CancelToken token() const { return m_cancel.token(); }

    // True once the task's body has returned.
    bool isFinished() const { return m_finished; }
    // Marks the body finished and resumes every waiter (called by the task itself).
    void markFinished();
    // Returns when the task has finished (at once when it has).
    QCoro::Task<void> finished();

private:
    CancelSource m_cancel;
    bool m_finished = false;
    QList<OnceBox<void>> m_waiters;
};
using ChatTurnTaskRef = std::shared_ptr<ChatTurnTask>;

class ChatSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool holdsVoiceTurn READ holdsVoiceTurn WRITE setHoldsVoiceTurn NOTIFY holdsVoiceTurnChanged)
    Q_PROPERTY(bool awaitingStart READ awaitingStart WRITE setAwaitingStart NOTIFY awaitingStartChanged)
    Q_PROPERTY(int streamTaskCount READ streamTaskCount NOTIFY streamTasksChanged)
    Q_PROPERTY(QString detectedLanguage READ detectedLanguage WRITE setDetectedLanguage NOTIFY detectedLanguageChanged)
    Q_PROPERTY(std::optional<QUuid> carriedPicture READ carriedPicture WRITE setCarriedPicture NOTIFY carriedPictureChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY streamingStateChanged)
    Q_PROPERTY(bool isOnlyReconnecting READ isOnlyReconnecting NOTIFY streamingStateChanged)
    Q_PROPERTY(bool disposed READ disposed NOTIFY disposedChanged)

public:
    // ------------------------------------------------------------ constants

    // The AI-data consent key and the value that lets a question go.
    static constexpr const char *kConsentKey = "oru-ai-data-consent-v3";
    // "oru-memory-on" and "oru-memory-keeps": Bools, true when absent or not a Bool.
    static constexpr const char *kMemoryOnKey = "oru-memory-on";
    static constexpr const char *kMemoryKeepsKey = "oru-memory-keeps";
    // The title a voice conversation starts with; a spoken turn renames it.
    static constexpr const char16_t *kVoiceConversationTitle = u"Voice conversation";
    // What the continue-answer action sends.
    static constexpr const char16_t *kContinueText = u"Continue exactly where you left off, without repeating anything.";
    // A newly attached document rides with its own question and up to 4 more.
    static constexpr int kCarriedDocumentTurns = 4;

    // Progress lines of an answer (each ends in U+2026).
    static constexpr const char16_t *kReadingFilesText = u"Reading your files…";
    static constexpr const char16_t *kReconnectingText = u"Reconnecting…";
    // The process activity held while a turn posts or reads its answer.
    static constexpr const char *kActivityReason = "O.ru answer in flight";

    // Texts an answer may be left with.
    static constexpr const char16_t *kNotSavedText =
        u"O.ru could not save this question on this device, so it was not sent. Try again.";
    static constexpr const char16_t *kTooManyRequestsText =
        u"O.ru is already handling several requests. Let one finish, then try again.";
    static constexpr const char16_t *kInterruptedBeforeBeganText =
        u"This answer was interrupted before it began. Regenerate to try again.";
    static constexpr const char16_t *kExpiredText =
        u"O.ru holds an unfinished answer for 48 hours, and that has passed. Regenerate to ask again.";
    // The dropped-connection notes a stored answer may carry.
    static constexpr const char16_t *kDroppedBeforeArrivedText = u"The connection dropped before the answer arrived.";
    static constexpr const char16_t *kDroppedHereSuffix = u"\n\n[The connection dropped here — regenerate for the rest.]";

    // Timing.
    static constexpr std::chrono::milliseconds kReadingNoticeDelay{250};
    static constexpr std::chrono::milliseconds kWaitStep{200};
    static constexpr int kStartAttempts = 5;
    // The shared delay table: 1, 2, 4, 8 s starts use the first four; re-attaching uses all five.
    static constexpr std::chrono::seconds kRetryDelays[5] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                             std::chrono::seconds(4), std::chrono::seconds(8),
                                                             std::chrono::seconds(15)};
    static constexpr std::chrono::seconds kBufferLostDelay{5};
    // An unfinished answer can be picked up again for 48 hours after it was made.
    static constexpr qint64 kAnswerAgeLimitSeconds = 172800;
    // A save every 20th applied delta.
    static constexpr int kDeltasPerSave = 20;

    // ------------------------------------------------------------ records

    // What a re-asked or resent question inherits.
    struct Reask
    {
        QList<QByteArray> riding;             // pictures that go to the service
        QList<QByteArray> persisted;          // pictures stored on the new question
        std::optional<QUuid> borrowedPicture; // picture-store entry the earlier question borrowed
        bool interpreted = false;             // the earlier question ran in interpreter mode
        bool operator==(const Reask &) const = default;
    };

    // The arguments of send. Every caller sets what it passes; the rest stays
    // nothing, false or empty.
    struct SendRequest
    {
        QString text;
        QList<QByteArray> images; // picture data in any format Qt reads; first 6 used
        bool spoken = false;
        std::optional<QString> documentName;
        std::optional<QString> documentText;
        bool deepResearch = false;
        QList<OruLocalSource> localSources;
        bool thinkHarder = false;
        bool allowLinkedContext = false;
        bool allowCarry = false;
        std::optional<Reask> reask;
        std::optional<QString> clientTurnId;
        std::shared_ptr<Message> replacedQuestion;
        bool skipInterpreter = false;
    };

    // What one turn task holds (captured by send) and what its POST carries
    // (ChatSessionInternal.h).
    struct Turn;
    struct TurnPost;

    // The result of one stream pass.
    enum class Outcome {
        stop,              // settled, or cannot be read (no server id)
        retryAfterBuffer,  // the service lost its buffer: wait 5 s, re-attach
        backOff,           // failed, ended early or transport failure: back-off table
        stopped,           // cancelled while the stream was open; settled as stopped
    };

    // A weak entry of the live-session registry.
    struct WeakSession
    {
        QPointer<ChatSession> session;
    };

    // ------------------------------------------------------------ creation

    // Registers the session under its conversation's id and runs the
    // dropped-stream check once. Main thread; context must outlive the session.
    ChatSession(std::shared_ptr<Conversation> conversation, ModelContext &context, QObject *parent = nullptr);
    ~ChatSession() override;

    const std::shared_ptr<Conversation> &conversation() const { return m_conversation; }
    ModelContext &context() const { return *m_context; }
    QUuid conversationId() const { return m_conversationId; }

    // ------------------------------------------------------------ callbacks (set by the screen)

    std::function<void()> onQuotaExhausted = [] {};
    std::function<void()> onAIDataConsentRequired = [] {};
    std::function<void(const QString &documentName)> onAttachmentRetryRequired = [](const QString &) {};
    std::function<void()> onCarriedPictureLost = [] {};
    // True keeps a plain question a chat turn instead of the conversation's
    // errand route (the chat window answers true for a conversation with a
    // project or attached files or folders). Unset: nothing is kept back.
    std::function<bool()> prefersRoutedTurns;
    std::function<void()> onResearchNeedsTopup = [] {};
    std::function<QCoro::Task<void>()> onUsageSettled;
    std::function<void(const QString &sentence, const QString &language)> onSentence;
    std::function<void()> onAnswerEnded;
    std::function<void(const QString &line)> onOutcome;
    std::function<QCoro::Task<std::optional<OruRemoteContext>>(QString question)> remoteContextProvider;

    // ------------------------------------------------------------ fields

    bool holdsVoiceTurn() const { return m_holdsVoiceTurn; }
    void setHoldsVoiceTurn(bool value);
    bool awaitingStart() const { return m_awaitingStart; }
    void setAwaitingStart(bool value);

    // The session's running turn tasks under their turn keys.
    const QHash<QUuid, ChatTurnTaskRef> &streamTasks() const { return m_streamTasks; }
    int streamTaskCount() const { return int(m_streamTasks.size()); }
    // Observed writes (announced when the keys or tasks change).
    void setStreamTask(const QUuid &key, const ChatTurnTaskRef &task);
    void removeStreamTask(const QUuid &key);
    // Cancels every task and empties the table.
    void cancelStreamTasks();

    bool disposed() const { return m_disposed; }
    void setDisposed();

    QString detectedLanguage() const { return m_detectedLanguage; }
    void setDetectedLanguage(const QString &language);
    const std::optional<InterpreterLanguages> &interpreter() const { return m_interpreter; }
    void setInterpreter(const std::optional<InterpreterLanguages> &pair);

    const std::optional<CarriedDocument> &carriedDocument() const { return m_carriedDocument; }
    void setCarriedDocument(const std::optional<CarriedDocument> &document) { m_carriedDocument = document; }
    const QSet<QUuid> &docCarryConsumers() const { return m_docCarryConsumers; }

    // Pictures of recent turns and the one the next question may borrow.
    const PictureStore &pictures() const { return m_pictures->pictures(); }
    PictureStore &pictures() { return m_pictures->pictures(); }
    std::optional<QUuid> carriedPicture() const { return m_pictures->carriedPicture(); }
    void setCarriedPicture(const std::optional<QUuid> &id) { m_pictures->setCarriedPicture(id); }
    std::optional<QUuid> storePicture(const QByteArray &pictureData) { return m_pictures->storePicture(pictureData); }
    std::optional<QByteArray> carriedPictureData() const { return m_pictures->carriedPictureData(); }
    bool carriedPictureIsLost(const Message &question) const { return m_pictures->carriedPictureIsLost(question); }
    ChatPictures &pictureState() { return *m_pictures; }

    int revision() const { return m_revision; }

    // ------------------------------------------------------------ messages, save, tests (chat session)

    // The conversation's messages, oldest first (cached until the next save).
    QList<std::shared_ptr<Message>> messages();
    // Saves the context (errors ignored), clears the cache, bumps revision.
    void saveChanges();
    bool isStreaming();
    bool isOnlyReconnecting();
    void announce(const QString &line);
    QString speechLanguage() const;
    // Waits (at most 5 s) for the answer's memory work, then hands its spoken
    // confirmation prompts to the voice and announces the turn's outcome lines.
    QCoro::Task<void> speakMemoryOutcome(std::shared_ptr<Message> answer, ChatMemoryStore &store);
    // The voice conversation's entry.
    void sendSpokenTurn(const QString &heard);
    // Whether the heard text answers a pending memory confirmation (null: it does not).
    std::shared_ptr<SpokenMemoryDecision> spokenMemoryDecision(const QString &heard);
    QCoro::Task<void> applySpokenMemoryDecision(std::shared_ptr<SpokenMemoryDecision> decision, QString heard);
    // Redates a question of this conversation (the picture lens).
    void redateQuestion(const std::shared_ptr<Message> &message, const QDateTime &date);
    // The assistant messages of a context (no sort); empty when the fetch fails.
    static QList<std::shared_ptr<Message>> assistantMessages(ModelContext &context);
    // "|" + upper-case UUID text of each id.
    static QStringList deliveredKeySuffixes(const QSet<QUuid> &conversationIds);

    // ------------------------------------------------------------ sending a question

    void send(const SendRequest &request);
    // The chat window's plain send: text, linked context and carrying allowed.
    void send(const QString &text)
    {
        SendRequest request;
        request.text = text;
        request.allowLinkedContext = true;
        request.allowCarry = true;
        send(request);
    }

    // ------------------------------------------------------------ stopping and recovering

    void stopAnswering();
    // Settles an answer that is still streaming after a stop: kept as "done"
    // with its text, or deleted when it had none; saves.
    void settleStopped(const std::shared_ptr<Message> &answer);
    void recheckDroppedStreams();
    // Posts the feedback rating "retry"; failures are swallowed.
    static QCoro::Task<void> sendRetryFeedback(QString serverMessageId);

    // ------------------------------------------------------------ posting a turn

    // The body of the task send starts.
    static QCoro::Task<void> runTurn(std::shared_ptr<Turn> turn);
    // POST with retries (at most 5 attempts; 1, 2, 4, 8 s while online).
    static QCoro::Task<OruAPI::ChatStart> startAnswer(std::shared_ptr<Turn> turn, std::shared_ptr<TurnPost> post);
    // One POST of "/v1/chat"; records the memory payload that went out in post.
    static QCoro::Task<OruAPI::ChatStart> postChat(std::shared_ptr<Turn> turn, std::shared_ptr<TurnPost> post);
    void showReconnecting(const std::shared_ptr<Message> &answer);
    void queueQuestionForResend(const std::shared_ptr<Message> &question, bool deepResearch);
    // The offline queue's resend of a queued question; true when a new turn was sent.
    bool resendQueued(const QUuid &messageId);
    // An answer that never got a server id (always true; the caller saves).
    bool requeueUnsentTurn(const std::shared_ptr<Message> &answer);
    static bool hasNoteTitled(const QList<std::pair<QString, QString>> &notes, const QString &title);
    // Called with the conversation id whenever a turn ends with its answer no
    // longer streaming (installed by the schedules).
    static std::function<void(const QUuid &conversationId)> &turnEndedHook();

    // ------------------------------------------------------------ streaming and finishing

    // One call's state: the answer, voice flag, re-attach flag, spoken progress (ChatSessionInternal.h).
    struct StreamCall;
    // One pass over one opened stream.
    static QCoro::Task<Outcome> readStreamOnce(std::shared_ptr<StreamCall> call);
    // Writes one `delta` into the answer on the main thread (progress line
    // cleared, text appended, cursor = index + 1) and saves the answer's
    // context at every kDeltasPerSave-th delta counted in deltasSinceSave
    // (written by the store's writer thread: the main thread never waits
    // for the disk while an answer streams).
    // A delta whose index cannot give a cursor (the largest 64-bit integer) is
    // ignored and gives false.
    static bool applyDelta(Message &answer, const OruAPI::StreamEvent::Delta &delta, int &deltasSinceSave);
    // Applies a `complete` event (never throws).
    static QCoro::Task<void> finishAnswer(std::shared_ptr<StreamCall> call, OruAPI::StreamEvent::Complete complete);
    static QCoro::Task<void> streamAnswer(QPointer<ChatSession> session, std::shared_ptr<Message> answer, bool voice,
                                          bool reattached, ChatTurnTaskRef task);
    static QCoro::Task<void> reattachAnswer(QPointer<ChatSession> session, std::shared_ptr<Message> answer,
                                            QUuid taskKey, QUuid answerId, ChatTurnTaskRef task);
    void noteAnswerEnded(const std::shared_ptr<Message> &answer, const ChatTurnTaskRef &task);
    void expireUnfinishedAnswer(const std::shared_ptr<Message> &answer);
    void settleFailedAnswer(const std::shared_ptr<Message> &answer, const OruAPI::StreamStop &stop,
                            const std::optional<OruAPI::Settlement> &settlement);

    // ------------------------------------------------------------ feedback and reports (ChatSessionFeedback.cpp)

    QCoro::Task<bool> rate(std::shared_ptr<Message> answer, QString rating);
    QCoro::Task<bool> report(std::shared_ptr<Message> answer, int reason, QString note);
    static std::optional<QString> reportPictureURL(const QByteArray &picture);

    // ------------------------------------------------------------ prepared context (PreparedContext.cpp)

    static PreparedContext prepareContext(const std::optional<ChatDocument> &document,
                                          const std::optional<OruRemoteContext> &remote);
    static QList<OruAPI::OutMessage> outgoingMessages(const QList<std::shared_ptr<Message>> &history,
                                                      const Message &question, const PreparedContext &prepared,
                                                      const QList<QByteArray> &pictureJPEGs);
    static QString displayText(const Message &message);
    // The same for a message read as its role and content alone.
    static QString displayText(const QString &role, const QString &content);
    static QList<OruLocalSource> uniquedSources(const QList<OruLocalSource> &sources);

    // ------------------------------------------------------------ re-asking

    void regenerate(const std::shared_ptr<Message> &answer);
    void regenerateThinkingHarder(const std::shared_ptr<Message> &answer);
    void reask(const std::shared_ptr<Message> &question, const std::shared_ptr<Message> &answer, bool thinkHarder);
    std::optional<Reask> makeReask(const Message &question);
    static bool turnIsInterpreted(bool pairActive, const Message *replacedQuestion, const std::optional<Reask> &reask);
    void releaseCarriedDocumentTurn(const Message &question);
    std::optional<ChatDocument> carriedDocumentFor(const Message &question) const;
    void deleteTurn(const std::shared_ptr<Message> &question, const std::shared_ptr<Message> &answer);
    void deleteMessage(const std::shared_ptr<Message> &message);
    static bool isResumableDrop(const Message &message, const QDateTime &now);
    static bool isUnsentTurn(const Message &message, const QDateTime &now);
    static std::optional<qsizetype> indexOfQuestionBefore(const QList<std::shared_ptr<Message>> &messages,
                                                          const Message &message);
    static std::optional<qsizetype> indexOfQuestion(const QList<std::shared_ptr<Message>> &messages,
                                                    const QString &clientTurnId);

    // ------------------------------------------------------------ answer texts

    static QString failureText(const OruAPI::StreamStop &stop) { return AnswerTexts::failureText(stop); }
    static QString removeCitations(const QString &text, const QSet<int> &dropped)
    {
        return AnswerTexts::removeCitations(text, dropped);
    }

    // ------------------------------------------------------------ process-wide state (main thread)

    // Assistant-message id -> running turn task.
    static QHash<QUuid, ChatTurnTaskRef> &answerTasks();

    // Live sessions (LiveSessions.cpp).
    static QHash<QUuid, QList<WeakSession>> &liveSessionRegistry();
    static void registerSession(ChatSession *session, const QUuid &conversationId);
    static QList<ChatSession *> liveSessions(const QUuid &conversationId);
    static void recheckAllDroppedStreams();
    static QList<std::shared_ptr<Message>> messagesOfConversations(const QSet<QUuid> &conversationIds,
                                                                    ModelContext &context);
    static void stopConversations(const QSet<QUuid> &conversationIds, ModelContext &context);
    static void forgetAllConversations(ModelContext &context);

    // The wall clock of message dates and the 48-hour limit (tests install their own).
    static QDateTime now();
    static void setNowForTesting(std::function<QDateTime()> clock);

signals:
    void holdsVoiceTurnChanged();
    void awaitingStartChanged();
    void streamTasksChanged();
    void detectedLanguageChanged();
    void interpreterChanged();
    void carriedPictureChanged();
    void revisionChanged();
    // isStreaming / isOnlyReconnecting may read differently.
    void streamingStateChanged();
    // The conversation was deleted; the session does nothing from now on.
    void disposedChanged();

private:
    // One send's named steps write the session's carried document, pictures
    // and store (ChatSessionSend.cpp).
    friend class QuestionSend;
    // The dropped-stream check reads the message list afresh after its own
    // changes (ChatSessionRecovery.cpp).
    friend class DroppedStreamCheck;

    void bumpRevision();

    std::shared_ptr<Conversation> m_conversation;
    ModelContext *m_context = nullptr;
    QUuid m_conversationId;
    bool m_holdsVoiceTurn = false;
    bool m_awaitingStart = false;
    QHash<QUuid, ChatTurnTaskRef> m_streamTasks;
    bool m_disposed = false;
    QString m_detectedLanguage = QStringLiteral("en");
    std::optional<InterpreterLanguages> m_interpreter;
    std::optional<CarriedDocument> m_carriedDocument;
    ChatPictures *m_pictures = nullptr;
    QSet<QUuid> m_docCarryConsumers;
    int m_revision = 0;
    std::optional<QList<std::shared_ptr<Message>>> m_cachedMessages;
    quint64 m_revisionBumper = 0;
};

// Forgets every piece of side data kept per conversation, after stopping the
// conversations' sessions and streams (LiveSessions.cpp / ChatSessionForget.cpp).
void forgetConversationSideData(const QSet<QUuid> &conversationIds, ModelContext &context);
