#pragma once
// Asking about a note beside it: the latest question and answer of the
// note's own conversation, a notice line, and the ask field with dictation.
// The conversation is found by the note's title and made on the first
// question; the question goes as an ordinary typed chat question on it, and
// the chat session carries the note's title into the turn's Memory work.
// Interface thread.
#include "oru/Interface/Memory/Notes/MemoryNoteAnswerModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ChatSession;
class KitDictationEngine;
class Message;
class ModelContext;
class UserDefaults;
Q_MOC_INCLUDE("oru/Chat/Message.h")

class MemoryNoteTalkModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the note screen")
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool showsThread READ showsThread NOTIFY threadChanged)
    Q_PROPERTY(QString question READ question NOTIFY threadChanged)
    Q_PROPERTY(bool hasAnswer READ hasAnswer NOTIFY threadChanged)
    Q_PROPERTY(MemoryNoteAnswerModel *answer READ answer CONSTANT)
    Q_PROPERTY(bool dictating READ dictating NOTIFY composerChanged)
    Q_PROPERTY(bool working READ working NOTIFY composerChanged)
    Q_PROPERTY(QString prompt READ prompt CONSTANT)
    Q_PROPERTY(QString dictationSymbol READ dictationSymbol NOTIFY composerChanged)
    Q_PROPERTY(QString dictationLabel READ dictationLabel NOTIFY composerChanged)
    Q_PROPERTY(QString sendSymbol READ sendSymbol NOTIFY composerChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY composerChanged)
    Q_PROPERTY(QString sendTooltip READ sendTooltip NOTIFY composerChanged)
    Q_PROPERTY(QString openLabel READ openLabel CONSTANT)
public:
    static inline const QString kConsentNotice =
        QStringLiteral("Allow AI processing in Settings to ask Oru about this note.");
    static inline const QString kCreditNotice =
        QStringLiteral("Your O.ru credit has run out. Top up in Settings to keep asking.");

    // `context` may be null (the chat store is not open): then the talk only
    // says that it cannot ask yet.
    MemoryNoteTalkModel(const QString &title, ModelContext *context, UserDefaults &defaults,
                        QObject *parent = nullptr);
    ~MemoryNoteTalkModel() override;

    // Told the conversation's id whenever a session is made for it.
    std::function<void(const QUuid &)> onConversation;
    // Opens the whole conversation in the main window.
    std::function<void(const QUuid &)> onOpenConversation;

    QString title() const { return m_title; }
    // A new title finds that note's conversation afresh.
    void setTitle(const QString &title);
    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    QString notice() const { return m_notice; }
    bool showsThread() const;
    QString question() const;
    bool hasAnswer() const { return m_answer.message() != nullptr; }
    MemoryNoteAnswerModel *answer() { return &m_answer; }
    bool dictating() const;
    bool working() const;
    QString prompt() const { return QStringLiteral("Ask about this note"); }
    QString dictationSymbol() const { return dictating() ? QStringLiteral("stop.circle.fill") : QStringLiteral("mic"); }
    QString dictationLabel() const { return dictating() ? QStringLiteral("Stop dictation") : QStringLiteral("Dictate"); }
    QString sendSymbol() const { return working() ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up.circle.fill"); }
    QString sendLabel() const { return working() ? QStringLiteral("Stop the answer") : QStringLiteral("Send"); }
    QString sendTooltip() const { return working() ? QStringLiteral("Stop") : QStringLiteral("Send"); }
    QString openLabel() const { return QStringLiteral("Open conversation"); }
    ChatSession *session() const;

    // Finds the note's conversation and makes its session (none: no thread).
    void loadSession();
    Q_INVOKABLE void send();
    Q_INVOKABLE void toggleDictation();
    Q_INVOKABLE void stopAnswer();
    Q_INVOKABLE void openConversation();
    // The talk left the screen.
    Q_INVOKABLE void cancelDictation();
    // The Command-Return shortcut: stops a streaming answer, else sends.
    Q_INVOKABLE void sendOrStop();

    // The draft while dictating: the draft as it was, a space, the words.
    static QString appendDictation(const QString &text, const QString &base);

    // Replaces the dictation engine (tests).
    void setDictationEngine(std::unique_ptr<KitDictationEngine> engine);

signals:
    void titleChanged();
    void draftChanged();
    void noticeChanged();
    void threadChanged();
    void composerChanged();

private:
    void makeSession(const std::shared_ptr<class Conversation> &conversation);
    void setNotice(const QString &notice);
    void refreshThread();
    bool consentAllowed() const;

    QString m_title;
    ModelContext *m_context;
    UserDefaults &m_defaults;
    QPointer<ChatSession> m_session;  // a child of this talk
    QString m_draft;
    QString m_notice;
    std::unique_ptr<KitDictationEngine> m_dictation;
    MemoryNoteAnswerModel m_answer;
    QPointer<Message> m_question;
};
