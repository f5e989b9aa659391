#pragma once
// The picture lens's hold on its one conversation.
//
// The lens asks about one picture, the shot, in a conversation of its own:
// a normal Conversation with the fixed id Conversation::lensID() and the title
// "Oru Lens". A LensSession finds or creates that conversation, keeps a
// ChatSession on it through which every lens question goes, re-attaches when
// the conversation was deleted under it, empties it once it has expired, and
// writes the lens's own notes into it. It also resends the questions of the
// lens that wait for the network (LensQuestions.cpp) when the offline queue
// hands them over.
//
// What a caller may rely on:
//   * every operation runs on the interface thread and never throws: a failed
//     fetch counts as finding nothing, a failed save is logged and the state
//     held in memory stays as set;
//   * the observed fields (conversation, chat, frame, mode, retired) announce
//     a change only when the value really changes;
//   * the hooks installed on each chat hold the session weakly: a chat that
//     outlives its lens calls nothing;
//   * a chat the session replaces is released later from the event loop, never
//     under a call that is still running inside it;
//   * a retired session stays retired, and its question operations refuse.
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/OfflineQueue.h"
#include "oru/Interface/ChatWindow/Lens/LensMode.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Message;
class ModelContext;

class LensSession : public QObject, public OfflineQueue::LensSession
{
    Q_OBJECT
    Q_PROPERTY(Conversation *conversation READ conversationObject NOTIFY conversationChanged)
    Q_PROPERTY(ChatSession *chat READ chat NOTIFY chatChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
    Q_PROPERTY(QString modeRaw READ modeRaw NOTIFY modeChanged)
    Q_PROPERTY(bool retired READ retired NOTIFY retiredChanged)

public:
    // The title the lens gives its conversation when it creates it.
    static constexpr const char16_t *kConversationTitle = u"Oru Lens";
    // Questions older than this (two days) are never sent again.
    static constexpr qint64 kQuestionLifetimeSeconds = 172800;
    // The picture id a follow-up borrows; recorded as the follow-up's carriedPicture.
    static QUuid pictureMarker();
    // Sent in place of a question that is empty once trimmed.
    static constexpr const char16_t *kEmptyQuestionText = u"What is this?";

    // The lens's notes in its conversation.
    static constexpr const char16_t *kWaitingNote =
        u"Still waiting on the answer above — O.ru picks it up again the moment you are back online.";
    static constexpr const char16_t *kInterruptedNote =
        u"That question did not finish sending. Ask it again if you still want an answer.";
    static constexpr const char16_t *kStaleNote =
        u"That question waited too long to send. Ask it again whenever you like.";
    static constexpr const char16_t *kLostShotNote =
        u"That follow-up lost track of the shot. Take another and ask again.";

    // Makes the session for a context: finds or creates the lens
    // conversation, empties it when it has expired (unless questions still
    // wait in it), restores shot and mode from what is stored, wires the chat
    // and tries once to send a waiting question. The context must outlive the
    // session.
    explicit LensSession(ModelContext &context);
    ~LensSession() override;

    // ------------------------------------------------------------ fields

    ModelContext &context() const { return *m_context; }
    const std::shared_ptr<Conversation> &conversation() const { return m_conversation; }
    ChatSession *chat() override;
    const std::optional<QByteArray> &frame() const { return m_frame; }
    bool hasFrame() const { return m_frame.has_value(); }
    LensMode mode() const { return m_mode; }
    QString modeRaw() const { return toRaw(m_mode); }
    bool retired() const { return m_retired; }

    // Set by the screen that shows the lens (none in this program yet); the
    // chat's quota and consent events go to them.
    std::function<void()> onQuotaExhausted = [] {};
    std::function<void()> onAIDataConsentRequired = [] {};

    // Marks the session replaced; there is no way back.
    void retire();
    // Not retired, and the conversation is neither deleted nor detached.
    bool isUsable() const;

    // ------------------------------------------------------------ the conversation

    // The stored lens conversation (none when absent or the fetch fails).
    std::shared_ptr<Conversation> findLensConversation();
    // Re-attaches (with a fresh chat) when the held conversation was deleted,
    // detached, or is no longer in the store. True when it re-attached.
    bool ensureConversation();
    // True when it re-attached or emptied an expired, unsaved conversation.
    bool resetIfExpired();
    // Empties the conversation (its side data and messages), gives it a fresh
    // seven-day expiry and a fresh chat; the conversation object stays.
    void startOver();
    // Every stored message of the lens conversation (no order; empty on failure).
    QList<std::shared_ptr<Message>> lensMessages();
    // Questions of the conversation that wait for the offline queue.
    bool holdsWaitingQuestions();
    // frame and mode from what the chat's messages hold.
    void restoreFromConversation();
    // The first picture of the first question that has one.
    std::optional<QByteArray> firstStoredPicture();
    // Installs the three hooks on the chat.
    void wireChatCallbacks();
    // Appends one lens note (an assistant line with status "error").
    void appendNote(const QString &text);

    // ------------------------------------------------------------ questions (LensQuestions.cpp)

    // Sends one question about the shot; true when new messages appeared.
    bool ask(const QString &text, const std::optional<QString> &clientTurnId,
             const std::shared_ptr<Message> &replaced);
    // Sends the oldest waiting question again; true when it was sent.
    bool resumePending() override;
    // Fails queued questions that can no longer be sent; true when any failed.
    bool failStaleQuestions() override;
    // The chat is a live session of the lens conversation and is streaming.
    bool chatIsRegistered() override;
    // Keeps the newest of the questions sharing a turn id; true when any went.
    bool mergeDuplicateQuestions();
    // Fails questions that were cut off while sending; true when any failed.
    bool failInterruptedQuestions();
    // Leaves the waiting note once while the chat only reconnects.
    void noteWaitingForNetwork();

    // The tests of one message against a cutoff time.
    static bool isPendingQuestion(const Message &message, const QDateTime &cutoff);
    static bool isInterruptedQuestion(const Message &message, const QDateTime &cutoff, bool isLast);
    static bool isStaleQuestion(const Message &message, const QDateTime &cutoff);
    // Now minus the question lifetime.
    static QDateTime questionCutoff();

signals:
    void conversationChanged();
    void chatChanged();
    void frameChanged();
    void modeChanged();
    void retiredChanged();

private:
    Conversation *conversationObject() const { return m_conversation.get(); }
    std::shared_ptr<Conversation> findOrCreateConversation();
    void setConversation(const std::shared_ptr<Conversation> &conversation);
    void startNewChat();
    void setFrame(const std::optional<QByteArray> &frame);
    void setMode(LensMode mode);
    void saveContext(const char *what);
    QSet<QUuid> chatMessageIds();
    bool hasNewMessage(const QSet<QUuid> &before);
    void failQuestions(const QList<std::shared_ptr<Message>> &questions, const QString &note);
    bool conversationIsGone() const;

    struct ChatDeleter
    {
        void operator()(ChatSession *chat) const;
    };

    ModelContext *m_context = nullptr;
    std::shared_ptr<Conversation> m_conversation;
    std::unique_ptr<ChatSession, ChatDeleter> m_chat;
    std::optional<QByteArray> m_frame;
    LensMode m_mode = kDefaultLensMode;
    bool m_retired = false;
};
