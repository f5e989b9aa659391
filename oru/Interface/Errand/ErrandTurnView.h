#pragma once
// An errand in the chat: the assistant message that carries an errand id is
// drawn as the errand's turn. Under the assistant's header stands, while the
// errand is on this computer, its body (the transcript, the approval card
// while the errand's gate waits, the line saying a follow-up could not be
// sent, and "Stop errand" while the errand waits on the person); once the
// errand is gone, the message's own text and a line saying so.
//
// The turn keeps nothing of its own: it reads the message, the errand store
// and the runner, and acts only through the runner and its approval gate.
// It follows them live, so a card or a control comes and goes as soon as the
// errand's state changes. Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Interface/Errand/ErrandTranscript.h"
#include "oru/Interface/Errand/TaskApprovalCard.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class Message;
class TaskRunner;
class TaskRunners;

// The errand's part of a turn: made only for a runner that exists.
class ErrandTurnBody : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ErrandTurnBodyModel)
    QML_UNCREATABLE("The errand turn makes its body for the errand's runner")
    Q_PROPERTY(ErrandTranscript *transcript READ transcript CONSTANT)
    Q_PROPERTY(TaskApprovalCard *approvalCard READ approvalCard CONSTANT)
    Q_PROPERTY(bool showsApproval READ showsApproval NOTIFY approvalChanged)
    Q_PROPERTY(bool showsFollowUpFailure READ showsFollowUpFailure NOTIFY stateChanged)
    Q_PROPERTY(QString followUpFailureLine READ followUpFailureLine CONSTANT)
    Q_PROPERTY(bool showsStop READ showsStop NOTIFY stateChanged)
    Q_PROPERTY(QString stopTitle READ stopTitle CONSTANT)

public:
    static constexpr const char *kFollowUpFailureLine = "Oru could not send your follow-up. Try again.";
    static constexpr const char *kStopTitle = "Stop errand";

    // `runner` must not be null; the body shares it while it lives.
    ErrandTurnBody(std::shared_ptr<TaskRunner> runner, QString foldKey, ErrandTranscriptServices services = {},
                   QObject *parent = nullptr);

    // ---- the rules, on their own
    // Only while the errand waits on the person.
    static bool showsStop(const OruTask &task);
    // A follow-up failed to send, or the record still holds an unsent one.
    static bool showsFollowUpFailure(const OruTask &task, const std::optional<QString> &failure);

    TaskRunner &runner() const { return *m_runner; }
    ErrandTranscript *transcript() const { return m_transcript; }
    TaskApprovalCard *approvalCard() const { return m_card; }
    // The gate has a pending approval.
    bool showsApproval() const;
    bool showsFollowUpFailure() const;
    QString followUpFailureLine() const { return QString::fromUtf8(kFollowUpFailureLine); }
    bool showsStop() const;
    QString stopTitle() const { return QString::fromUtf8(kStopTitle); }

    // The "Stop errand" button: stops the errand.
    Q_INVOKABLE void stop();

signals:
    void approvalChanged();
    void stateChanged();

private:
    std::shared_ptr<TaskRunner> m_runner;
    ErrandTranscript *m_transcript = nullptr;
    TaskApprovalCard *m_card = nullptr;
};

// The turn of one assistant message with an errand id.
class ErrandTurnView : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ErrandTurnViewModel)
    QML_UNCREATABLE("The chat window asks the errand screens for the turn of a message")
    Q_PROPERTY(bool hasRunner READ hasRunner NOTIFY bodyChanged)
    Q_PROPERTY(ErrandTurnBody *body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QString content READ content NOTIFY messageChanged)
    Q_PROPERTY(bool showsContent READ showsContent NOTIFY bodyChanged)
    Q_PROPERTY(bool showsGoneLine READ showsGoneLine NOTIFY bodyChanged)
    Q_PROPERTY(QString goneLine READ goneLine CONSTANT)

public:
    static constexpr const char *kGoneLine = "This errand is no longer on this computer.";

    struct Services
    {
        // The registry of runners; null: no errand is ever found.
        TaskRunners *runners = nullptr;
        // What the body's transcript is made with.
        ErrandTranscriptServices transcript;
        // Opens the top-up for the transcript's "Add credits" button; used
        // when `transcript` names no key of its own. Empty: no button.
        std::function<void()> addCredits;
    };

    // `message` is the persistent assistant message of the turn.
    ErrandTurnView(std::shared_ptr<Message> message, Services services, QObject *parent = nullptr);

    // The runner of the message's errand: none when the errand id is absent,
    // not a UUID or names no errand of the store's loaded list; else the
    // registry's runner (made when it has none yet, which starts no work).
    static std::shared_ptr<TaskRunner> runner(const Message &message, TaskRunners *runners);

    const std::shared_ptr<Message> &message() const { return m_message; }
    bool hasRunner() const { return m_body != nullptr; }
    ErrandTurnBody *body() const { return m_body; }
    QString content() const;
    // Without a runner: the message's text, when it has one.
    bool showsContent() const;
    bool showsGoneLine() const { return !hasRunner(); }
    QString goneLine() const { return QString::fromUtf8(kGoneLine); }
    // The message id as the fold key of the steps list.
    QString foldKey() const;

signals:
    void bodyChanged();
    void messageChanged();

private:
    // Looks the runner up again; makes a new body only when it is another runner.
    void refresh();

    std::shared_ptr<Message> m_message;
    Services m_services;
    ErrandTurnBody *m_body = nullptr;
};
