#pragma once
// The meeting sheet of the chat window: the program's one live meeting (the
// hub's), its clock and state, the transcript as each minute comes back,
// and Pause or Resume, Discard and Finish. Finish hands the transcript to
// the conversation that started the meeting; closing the sheet any other
// way leaves the meeting running. Interface thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "oru/Speech/Meeting/LiveMeetingHub.h"

class ChatViewModel;

class MeetingSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat toolbar")

    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString closeLabel READ closeLabel CONSTANT)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(QString clock READ clock NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool needsCredit READ needsCredit NOTIFY changed)
    Q_PROPERTY(QString creditNote READ creditNote CONSTANT)
    Q_PROPERTY(QString endingNote READ endingNote NOTIFY changed)
    Q_PROPERTY(QString pauseLabel READ pauseLabel NOTIFY changed)
    Q_PROPERTY(QString pauseSymbol READ pauseSymbol NOTIFY changed)
    Q_PROPERTY(QString discardLabel READ discardLabel CONSTANT)
    Q_PROPERTY(QString finishLabel READ finishLabel CONSTANT)
    Q_PROPERTY(bool finishing READ finishing NOTIFY changed)
    Q_PROPERTY(bool confirmingDiscard READ confirmingDiscard NOTIFY changed)
    Q_PROPERTY(QString discardQuestion READ discardQuestion CONSTANT)
    Q_PROPERTY(QString keepLabel READ keepLabel CONSTANT)

public:
    explicit MeetingSheetModel(ChatViewModel &view, QObject *parent = nullptr);

    // The hub the sheet shows (the program's by default).
    void setHub(LiveMeetingHub *hub);

    QString title() const { return QStringLiteral("Transcribe"); }
    QString message() const;
    QString closeLabel() const { return QStringLiteral("Close"); }
    bool recording() const;
    QString clock() const;
    QString status() const;
    QString transcript() const;
    QString placeholder() const;
    QString errorMessage() const;
    bool needsCredit() const;
    QString creditNote() const;
    QString endingNote() const { return m_endingNote; }
    QString pauseLabel() const;
    QString pauseSymbol() const;
    QString discardLabel() const { return QStringLiteral("Discard"); }
    QString finishLabel() const { return QStringLiteral("Finish"); }
    bool finishing() const { return m_finishing; }
    bool confirmingDiscard() const { return m_confirmDiscard; }
    QString discardQuestion() const { return QStringLiteral("Discard this transcript?"); }
    QString keepLabel() const { return QStringLiteral("Keep transcribing"); }
    MeetingTranscriber *transcriber() const;

    // "%02d:%02d" under an hour, "%d:%02d:%02d" from an hour on.
    static QString sheetClock(double seconds);

    // The sheet came on screen: it takes the live meeting (or a new one for
    // this chat) and starts it. Without consent to send recordings for
    // transcription the consent sheet is asked for instead.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void pauseOrResume();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void discard();
    Q_INVOKABLE void confirmDiscard();
    Q_INVOKABLE void keepTranscribing();
    // Escape, or a close by other means: the meeting goes on.
    Q_INVOKABLE void close();

signals:
    void changed();

private:
    LiveMeetingHub *hub() const;
    void watch(MeetingTranscriber *transcriber);

    ChatViewModel &m_view;
    QPointer<LiveMeetingHub> m_hub;
    QPointer<MeetingTranscriber> m_transcriber;
    bool m_finishing = false;
    bool m_confirmDiscard = false;
    QString m_endingNote;
};
