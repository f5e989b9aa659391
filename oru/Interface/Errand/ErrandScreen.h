#pragma once
// The screen of one errand: its transcript above, a bottom bar below where the
// person approves a step, watches and stops the running steps, learns that a
// follow-up could not be sent, and answers a question or asks a follow-up.
//
// Every decision of the screen lives here; the QML only lays it out. The
// screen reads one runner and keeps only what the person is doing with it:
// the text of the box and whether the transcript is followed to its end.
//
// What the person typed is never lost to a refusal: the box empties only
// after the runner took the text in and saved it, and only when the box still
// holds that same text (the person may have typed on while the save ran).
//
// Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Interface/Errand/ErrandTranscript.h"
#include "oru/Interface/Errand/StepStrip.h"
#include "oru/Interface/Errand/TaskApprovalCard.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

class AddCreditsKey;
class TaskRunner;

class TaskScreenBody : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the errand pane")

    Q_PROPERTY(QString reply READ reply WRITE setReply NOTIFY replyChanged)
    Q_PROPERTY(QString ask READ ask NOTIFY taskChanged)
    Q_PROPERTY(QString foldKey READ foldKey NOTIFY taskChanged)
    Q_PROPERTY(int transcriptLength READ transcriptLength NOTIFY taskChanged)
    Q_PROPERTY(bool live READ live NOTIFY taskChanged)
    Q_PROPERTY(bool stripShown READ stripShown NOTIFY taskChanged)
    Q_PROPERTY(int toolStepCount READ toolStepCount NOTIFY taskChanged)
    Q_PROPERTY(bool approvalShown READ approvalShown NOTIFY approvalChanged)
    Q_PROPERTY(TaskApprovalCard *approvalCard READ approvalCard CONSTANT)
    Q_PROPERTY(ErrandTranscript *transcript READ transcript CONSTANT)
    Q_PROPERTY(TaskStepStrip *strip READ strip CONSTANT)
    Q_PROPERTY(bool failureLineShown READ failureLineShown NOTIFY followUpFailureChanged)
    Q_PROPERTY(QString failureLine READ failureLine CONSTANT)
    Q_PROPERTY(QString boxMode READ boxModeName NOTIFY boxChanged)
    Q_PROPERTY(QString boxPlaceholder READ boxPlaceholder NOTIFY boxChanged)
    Q_PROPERTY(QString boxAccessibilityLabel READ boxAccessibilityLabel NOTIFY boxChanged)
    Q_PROPERTY(QString boxSendLabel READ boxSendLabel NOTIFY boxChanged)
    Q_PROPERTY(QString boxProblem READ boxProblem NOTIFY boxChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    // The transcript's follow state.
    Q_PROPERTY(bool atBottom READ atBottom NOTIFY followChanged)
    Q_PROPERTY(bool newBelow READ newBelow NOTIFY followChanged)

public:
    enum class BoxMode { none, answer, followUp };

    static constexpr const char *kFailureLine = "Oru could not send your follow-up. Try again.";
    static constexpr const char *kTooLong = "That message is too long to send. Keep it under 50,000 characters.";
    static constexpr const char *kJumpLabel = "Scroll to the newest";

    // `runner` must not be null; the screen shares it so it outlives a send.
    // `addCredits` (may be null) is what views inside the transcript call to
    // offer more credits; `sheet` is what the step strip's detail sheet reads
    // kept results and copies with.
    explicit TaskScreenBody(std::shared_ptr<TaskRunner> runner, AddCreditsKey *addCredits = nullptr,
                            TaskStepDetailSheet::Services sheet = {}, QObject *parent = nullptr);
    // The same, with what the transcript's cards act through (the result
    // card's Share, Remember and Report, the delivered files, the capsules'
    // Undo); its top-up is `transcript.addCredits`.
    TaskScreenBody(std::shared_ptr<TaskRunner> runner, ErrandTranscriptServices transcript,
                   TaskStepDetailSheet::Services sheet, QObject *parent = nullptr);

    TaskRunner &runner() const { return *m_runner; }

    QString reply() const { return m_reply; }
    void setReply(const QString &reply);

    QString ask() const;
    QString foldKey() const;
    // Steps plus one when a result is set: what the follow rule counts.
    int transcriptLength() const;
    bool live() const;
    bool stripShown() const;
    int toolStepCount() const;
    QList<TaskStep> toolSteps() const;
    bool approvalShown() const;
    TaskApprovalCard *approvalCard() const { return m_card; }
    ErrandTranscript *transcript() const { return m_transcript; }
    TaskStepStrip *strip() const { return m_strip; }
    bool failureLineShown() const;
    QString failureLine() const { return QString::fromLatin1(kFailureLine); }
    BoxMode boxMode() const;
    QString boxModeName() const;
    QString boxPlaceholder() const;
    QString boxAccessibilityLabel() const;
    QString boxSendLabel() const;
    QString boxProblem() const;
    // Whether the box's send would go ahead now (the composer's own rule).
    bool canSend() const;
    bool sending() const { return m_sending; }

    bool atBottom() const { return m_atBottom; }
    bool newBelow() const { return m_newBelow; }

    // The box's send: an answer or a follow-up by the errand's state.
    Q_INVOKABLE void send();
    // The strip's stop.
    Q_INVOKABLE void stop();
    // The bar came on screen again: a withdrawn follow-up returns to an empty box.
    Q_INVOKABLE void shown();
    // The transcript's end came on screen (true) or went off it (false).
    Q_INVOKABLE void bottomAnchorVisible(bool visible);

signals:
    void replyChanged();
    void taskChanged();
    void approvalChanged();
    void followUpFailureChanged();
    void boxChanged();
    void sendingChanged();
    void followChanged();
    // The transcript grew while followed: the view scrolls to its end.
    void followRequested();

private:
    void onTaskChanged();
    void updateStrip();
    void restoreDraft();
    void setSending(bool sending);
    void setFollow(bool atBottom, bool newBelow);
    void settle(const QString &sent, bool accepted);

    std::shared_ptr<TaskRunner> m_runner;
    TaskApprovalCard *m_card = nullptr;
    ErrandTranscript *m_transcript = nullptr;
    TaskStepStrip *m_strip = nullptr;
    QString m_reply;
    bool m_sending = false;
    bool m_atBottom = true;
    bool m_newBelow = false;
    int m_lastLength = 0;
    BoxMode m_lastBox = BoxMode::none;
};
