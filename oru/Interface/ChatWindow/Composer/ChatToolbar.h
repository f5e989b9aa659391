#pragma once
// The chat toolbar: transcribe a meeting, keep the chat (save / unsave), and
// the credit capsule; plus the save of a finished meeting transcript, and the
// groups the toolbar hands to QML: the composer's notices, the top-up sheet
// and the meeting sheet.
//
// What the toolbar cannot do itself it announces: opening the Settings
// window (settingsRequested), offering a transcript's save panel again
// (transcriptSaveRequested) and the end of the top-up sheet (topUpClosed),
// after which the balance is read again. Interface thread only.
#include "oru/Context/DocumentText.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class ChatViewModel;
class NoticeBoard;
class TopUpSheetModel;
class MeetingSheetModel;

Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/NoticeBoard.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/TopUpSheetModel.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/MeetingSheetModel.h")

// How the save toggle reads for the conversation's saved flag.
struct SavedChatFace
{
    QString label;
    QString symbol;
    QString help;
    QString accessibilityValue;
    bool operator==(const SavedChatFace &) const = default;
};
SavedChatFace savedChatFace(bool saved);

// "$" and the balance in dollars with two decimals ("%.2f" rounding).
QString creditText(qint64 balanceMicro);

class ChatToolbar : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")

    Q_PROPERTY(NoticeBoard *notices READ notices CONSTANT)
    Q_PROPERTY(TopUpSheetModel *topUp READ topUp CONSTANT)
    Q_PROPERTY(MeetingSheetModel *meeting READ meeting CONSTANT)

    Q_PROPERTY(QString meetingLabel READ meetingLabel CONSTANT)
    Q_PROPERTY(QString meetingSymbol READ meetingSymbol CONSTANT)
    Q_PROPERTY(QString meetingHelp READ meetingHelp CONSTANT)

    Q_PROPERTY(bool saved READ saved NOTIFY savedChanged)
    Q_PROPERTY(QString savedLabel READ savedLabel NOTIFY savedChanged)
    Q_PROPERTY(QString savedSymbol READ savedSymbol NOTIFY savedChanged)
    Q_PROPERTY(QString savedHelp READ savedHelp NOTIFY savedChanged)
    Q_PROPERTY(QString savedAccessibilityValue READ savedAccessibilityValue NOTIFY savedChanged)

    Q_PROPERTY(bool showsCredit READ showsCredit NOTIFY creditChanged)
    Q_PROPERTY(QString creditText READ creditTextNow NOTIFY creditChanged)
    Q_PROPERTY(QString creditHelp READ creditHelp CONSTANT)
    Q_PROPERTY(QString creditAccessibleLabel READ creditAccessibleLabel CONSTANT)

    // The project a chat started inside belongs to: its name beside the
    // folder symbol, so the person sees the chat reads that folder.
    Q_PROPERTY(QString projectName READ projectName NOTIFY projectChanged)
    Q_PROPERTY(QString projectHelp READ projectHelp NOTIFY projectChanged)

    Q_PROPERTY(bool hasUnsavedTranscripts READ hasUnsavedTranscripts NOTIFY unsavedTranscriptsChanged)
    Q_PROPERTY(QStringList unsavedTranscriptNames READ unsavedTranscriptNames NOTIFY unsavedTranscriptsChanged)
    Q_PROPERTY(QString unsavedTranscriptLabel READ unsavedTranscriptLabel CONSTANT)
    Q_PROPERTY(QString unsavedTranscriptHelp READ unsavedTranscriptHelp CONSTANT)

public:
    // The alert sentences of this toolbar.
    static constexpr const char *kSavedStateError = "O.ru could not update this chat\u2019s saved state.";
    static constexpr const char *kTranscriptWriteError = "O.ru could not save the transcript there. Choose another location.";
    static constexpr const char *kTranscriptAttachError =
        "The transcript was saved, but could not attach \u2014 add it with Attach Files.";

    explicit ChatToolbar(ChatViewModel &view, QObject *parent = nullptr);
    ~ChatToolbar() override;

    NoticeBoard *notices() const { return m_notices; }
    TopUpSheetModel *topUp() const { return m_topUp; }
    MeetingSheetModel *meeting() const { return m_meeting; }

    QString meetingLabel() const;
    QString meetingSymbol() const;
    QString meetingHelp() const;

    bool saved() const;
    QString savedLabel() const { return savedChatFace(saved()).label; }
    QString savedSymbol() const { return savedChatFace(saved()).symbol; }
    QString savedHelp() const { return savedChatFace(saved()).help; }
    QString savedAccessibilityValue() const { return savedChatFace(saved()).accessibilityValue; }

    bool showsCredit() const;
    QString creditTextNow() const;
    QString creditHelp() const;
    QString creditAccessibleLabel() const;

    // Empty when the chat is in no project (or its project is gone).
    QString projectName() const { return m_projectName; }
    QString projectHelp() const;

    bool hasUnsavedTranscripts() const { return !m_unsaved.isEmpty(); }
    QStringList unsavedTranscriptNames() const;
    QString unsavedTranscriptLabel() const;
    QString unsavedTranscriptHelp() const;
    const QList<DocumentText::Doc> &unsavedTranscripts() const { return m_unsaved; }

    // Opens the meeting transcription sheet.
    Q_INVOKABLE void openMeeting();
    // Flips the conversation's saved flag and saves; a refused save puts the
    // flag back and says so in the attachment alert.
    Q_INVOKABLE void toggleSaved();
    // The credit capsule: asks for the Settings window.
    Q_INVOKABLE void openSettings();
    // Offers the oldest transcript whose save did not happen again.
    Q_INVOKABLE void offerUnsavedTranscript();

    // The save panel of a transcript closed: an empty `location` means it was
    // cancelled. A written transcript is attached to the chat and its
    // transcription job let go; a cancelled or failed save keeps the job and
    // the transcript, which the toolbar offers again.
    // True when the transcript is in the chosen file (attached or not).
    bool completeTranscriptSave(const DocumentText::Doc &document, const QUrl &location);

signals:
    void savedChanged();
    void projectChanged();
    void creditChanged();
    void unsavedTranscriptsChanged();
    // The person asked for the application's Settings window.
    void settingsRequested();
    // Offer the save panel for this transcript again.
    void transcriptSaveRequested(const DocumentText::Doc &document);
    // The top-up sheet went away (by any means): read the balance again.
    void topUpClosed();

private:
    void readProject();
    void keepUnsaved(const DocumentText::Doc &document);
    void forgetUnsaved(const DocumentText::Doc &document);

    ChatViewModel &m_view;
    NoticeBoard *m_notices = nullptr;
    TopUpSheetModel *m_topUp = nullptr;
    MeetingSheetModel *m_meeting = nullptr;
    QList<DocumentText::Doc> m_unsaved;
    QString m_projectName;
    bool m_topUpShown = false;
};
