#pragma once
// One transcript line: a question or an answer with everything drawn around
// it. The model holds every decision of the row; MessageRow.qml lays it out.
//
// The row reads its message and redraws on every change of it (new streamed
// text, status, sources, notes); it never changes the message itself: what it
// asks for travels up through its callbacks (rating, report, the row actions,
// the news that a streaming answer grew). Its own state (hover, copied,
// feedback and report lines, sheets, the picture shown) lives as long as the
// row, which the message list keeps while the message stays.
//
// Buttons and menu entries are lists of plain entries {id, title or help,
// symbol, ink, enabled}; QML hands the id back to trigger(), which runs only
// what the row offers at that moment.
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowCallbacks.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class Message;
class RevealedAnswerText;
Q_MOC_INCLUDE("oru/Chat/Message.h")

class MessageRowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the message list for each message")
    Q_PROPERTY(Message *message READ messagePointer CONSTANT)
    // The same message for the answer views, which declare its type themselves.
    Q_PROPERTY(QObject *answerMessage READ messagePointer CONSTANT)

    // What the row is.
    Q_PROPERTY(bool isQuestion READ isQuestion NOTIFY rowChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY rowChanged)

    // The question bubble.
    Q_PROPERTY(QString questionText READ questionText NOTIFY textChanged)
    Q_PROPERTY(QString documentNames READ documentNames NOTIFY rowChanged)
    Q_PROPERTY(QString queuedNote READ queuedNote NOTIFY rowChanged)
    Q_PROPERTY(bool showsLostPictureButton READ showsLostPictureButton NOTIFY rowChanged)
    Q_PROPERTY(QString lostPictureText READ lostPictureText CONSTANT)
    Q_PROPERTY(QVariantList questionActions READ questionActions CONSTANT)
    Q_PROPERTY(double bubbleTextSize READ bubbleTextSize CONSTANT)

    // The upper half of an answer.
    // Whether any of the upper half can show: the research line, the first
    // take, the early excerpt, or an answer still arriving that may get them.
    Q_PROPERTY(bool showsLeadIn READ showsLeadIn NOTIFY rowChanged)
    Q_PROPERTY(bool showsResearchLine READ showsResearchLine NOTIFY rowChanged)
    Q_PROPERTY(bool researchShowsWave READ researchShowsWave NOTIFY rowChanged)
    Q_PROPERTY(QString researchStatus READ researchStatus NOTIFY rowChanged)
    Q_PROPERTY(bool showsEarlyExcerpt READ showsEarlyExcerpt NOTIFY rowChanged)
    Q_PROPERTY(QString excerptText READ excerptText NOTIFY rowChanged)
    Q_PROPERTY(QString excerptTitle READ excerptTitle NOTIFY rowChanged)
    Q_PROPERTY(QString excerptUrl READ excerptUrl NOTIFY rowChanged)
    Q_PROPERTY(QString mainContent READ mainContent NOTIFY rowChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY textChanged)
    Q_PROPERTY(QString displayText READ displayText NOTIFY textChanged)
    Q_PROPERTY(bool showsPlaceholderWave READ showsPlaceholderWave NOTIFY rowChanged)
    Q_PROPERTY(QVariantList citationSources READ citationSources NOTIFY rowChanged)
    Q_PROPERTY(bool answerStarted READ answerStarted NOTIFY answerStartedChanged)
    // What a streaming answer's reveal shows of the text (the reveal's
    // filter), and whether the text shown so far holds a memory block.
    Q_PROPERTY(QObject *revealedText READ revealedText CONSTANT)
    Q_PROPERTY(bool revealedHoldsBlocks READ revealedHoldsBlocks NOTIFY revealedHoldsBlocksChanged)
    Q_PROPERTY(bool showsMemoryCards READ showsMemoryCards NOTIFY rowChanged)
    Q_PROPERTY(QUrl memoryCardsComponent READ memoryCardsComponent CONSTANT)

    // Pictures: their count, and the viewer's place (-1: closed).
    Q_PROPERTY(int pictureCount READ pictureCount NOTIFY rowChanged)
    Q_PROPERTY(int viewingIndex READ viewingIndex NOTIFY viewingChanged)

    // Sources and notices under an answer.
    Q_PROPERTY(QVariantList localSourceChips READ localSourceChips NOTIFY rowChanged)
    Q_PROPERTY(bool showsWebSources READ showsWebSources NOTIFY rowChanged)
    Q_PROPERTY(QVariantList sourcePictures READ sourcePictures NOTIFY rowChanged)
    Q_PROPERTY(QVariantList webSourceChips READ webSourceChips NOTIFY rowChanged)
    Q_PROPERTY(bool showsVerifiedBadge READ showsVerifiedBadge NOTIFY rowChanged)
    Q_PROPERTY(QString verifiedText READ verifiedText CONSTANT)
    Q_PROPERTY(QString stopNote READ stopNote NOTIFY rowChanged)
    Q_PROPERTY(QString linkNotice READ linkNotice NOTIFY rowChanged)
    Q_PROPERTY(bool showsMemoryUsedLine READ showsMemoryUsedLine NOTIFY rowChanged)
    Q_PROPERTY(QUrl memoryUsedLineComponent READ memoryUsedLineComponent CONSTANT)
    Q_PROPERTY(QString sourceMessage READ sourceMessage NOTIFY sourceMessageChanged)
    Q_PROPERTY(QString feedbackMessage READ feedbackMessage NOTIFY feedbackChanged)
    Q_PROPERTY(QString feedbackMessageInk READ feedbackMessageInk NOTIFY feedbackChanged)
    Q_PROPERTY(bool reportAcknowledged READ reportAcknowledged NOTIFY reportAcknowledgedChanged)
    Q_PROPERTY(QString reportAcknowledgement READ reportAcknowledgement CONSTANT)
    // Whether any of the above shows: the part that holds them is made only
    // then (most answers never have one, and each row kept its hidden lines).
    Q_PROPERTY(bool showsSourcesOrNotices READ showsSourcesOrNotices NOTIFY sourcesOrNoticesChanged)

    // The footer: action group, cost, context menu.
    Q_PROPERTY(bool showsActionGroup READ showsActionGroup NOTIFY rowChanged)
    Q_PROPERTY(QString costText READ costText NOTIFY rowChanged)
    Q_PROPERTY(QVariantList actionButtons READ actionButtons NOTIFY actionsChanged)
    Q_PROPERTY(QVariantList contextMenu READ contextMenu NOTIFY rowChanged)

    // Row-local state.
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)
    Q_PROPERTY(double secondaryOpacity READ secondaryOpacity NOTIFY hoveringChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(bool selecting READ selecting WRITE setSelecting NOTIFY selectingChanged)
    Q_PROPERTY(bool reportOpen READ reportOpen WRITE setReportOpen NOTIFY reportOpenChanged)
    // The sheets' views, loaded only while they show.
    Q_PROPERTY(QUrl selectableAnswerComponent READ selectableAnswerComponent CONSTANT)
    Q_PROPERTY(QUrl reportSheetComponent READ reportSheetComponent CONSTANT)
    // The report sheet's model (a ReportSheetModel) while the sheet is open.
    Q_PROPERTY(QObject *reportSheet READ reportSheetObject NOTIFY reportOpenChanged)

public:
    MessageRowModel(std::shared_ptr<Message> message, MessageRowCallbacks callbacks, QObject *parent = nullptr);
    ~MessageRowModel() override;

    const std::shared_ptr<Message> &message() const { return m_message; }
    Message *messagePointer() const { return m_message.get(); }
    const MessageRowCallbacks &callbacks() const { return m_callbacks; }

    bool isQuestion() const;
    QString statusText() const;

    QString questionText() const;
    QString documentNames() const;
    QString queuedNote() const;
    bool showsLostPictureButton() const;
    QString lostPictureText() const;
    QVariantList questionActions() const;
    double bubbleTextSize() const { return 17; }

    bool showsLeadIn() const;
    bool showsResearchLine() const;
    bool researchShowsWave() const;
    QString researchStatus() const;
    bool showsEarlyExcerpt() const;
    QString excerptText() const;
    QString excerptTitle() const;
    QString excerptUrl() const;
    // "error", "streaming" or "answer" (done, queued and unknown statuses).
    QString mainContent() const;
    QString errorText() const;
    QString displayText() const;
    bool showsPlaceholderWave() const;
    QVariantList citationSources() const;
    bool answerStarted() const { return m_answerStarted; }
    bool showsMemoryCards() const;
    QUrl memoryCardsComponent() const;

    int pictureCount() const;
    int viewingIndex() const { return m_viewing ? m_viewing->index : -1; }
    std::optional<QUuid> viewingId() const { return m_viewing ? std::optional<QUuid>(m_viewing->id) : std::nullopt; }

    QVariantList localSourceChips() const;
    bool showsWebSources() const;
    QVariantList sourcePictures() const;
    QVariantList webSourceChips() const;
    bool showsVerifiedBadge() const;
    QString verifiedText() const;
    QString stopNote() const;
    QString linkNotice() const;
    bool showsMemoryUsedLine() const;
    QUrl memoryUsedLineComponent() const;
    QString sourceMessage() const { return m_sourceMessage.value_or(QString()); }
    QString feedbackMessage() const { return m_feedbackMessage.value_or(QString()); }
    // The palette role of the feedback line: "accent" for the saved line, else "alert".
    QString feedbackMessageInk() const;
    bool reportAcknowledged() const { return m_reportAcknowledged; }
    bool showsSourcesOrNotices() const;
    QString reportAcknowledgement() const;

    bool showsActionGroup() const;
    QString costText() const;
    QVariantList actionButtons() const;
    QVariantList contextMenu() const;

    bool hovering() const { return m_hovering; }
    void setHovering(bool hovering);
    double secondaryOpacity() const { return m_hovering ? 1.0 : 0.55; }
    bool copied() const { return m_copied; }
    bool selecting() const { return m_selecting; }
    void setSelecting(bool selecting);
    bool reportOpen() const { return m_reportOpen; }
    void setReportOpen(bool open);
    ReportSheetModel *reportSheet() const { return m_reportSheet; }
    QObject *reportSheetObject() const { return m_reportSheet; }
    QUrl selectableAnswerComponent() const;
    QUrl reportSheetComponent() const;
    const std::optional<QString> &feedbackSelection() const { return m_feedbackSelection; }

    // Whether `rating` shows as chosen: the stored rating, or without one the
    // rating just chosen in this row.
    // The width the question's text takes unwrapped in its bubble's font.
    // The bubble sizes itself to it: asked of the text item instead, every
    // change of the bubble's width as the row is made laid the whole text
    // out twice, once unwrapped for that answer and once at the new width.
    // Kept for the last text and font asked.
    Q_INVOKABLE double questionTextWidth(const QString &text, const QFont &font) const;
    Q_INVOKABLE bool isRated(const QString &rating) const;
    // Runs the button or menu entry `id` when the row offers it now; false
    // (and nothing done) otherwise.
    Q_INVOKABLE bool trigger(const QString &id);
    // The display text of a streaming answer's revealed part, and whether that
    // part already holds a memory block.
    Q_INVOKABLE QString revealedDisplayText(const QString &revealed) const;
    Q_INVOKABLE bool revealedHoldsMemoryBlocks(const QString &revealed) const;
    QObject *revealedText();
    bool revealedHoldsBlocks() const;
    // The shown part of a streaming answer grew.
    Q_INVOKABLE void revealGrew();
    // A local-source chip (by position) and a web source (by number) were clicked.
    Q_INVOKABLE void openLocalSource(int index);
    Q_INVOKABLE bool openWebSource(qint64 n);
    // The pictures strip asks to show picture `index`; the viewer closes.
    Q_INVOKABLE void openPicture(int index);
    Q_INVOKABLE void closeViewer();

    // The list's item for the row says when it is made and when it goes, so
    // a row the transcript lets go of lives until no item is bound to it: an
    // item the list takes out at its next layout would otherwise read a row
    // already gone.
    Q_INVOKABLE void viewAttached();
    Q_INVOKABLE void viewDetached();
    // How many items were ever made for this row, gone ones included: a
    // list that makes rows it then drops shows in it.
    int itemsMade() const { return m_itemsMade; }
    // The transcript has let go of the row: it is deleted once no item holds
    // it (soon, when none does).
    void release();

    // The steps the buttons run (public for the message list and tests).
    void copyAnswer();
    void sendFeedback(const QString &rating);
    QCoro::Task<bool> sendReport(ReportReason reason, QString note);
    void acknowledgeReport();

signals:
    // Anything of the message but its text and the stream's cursor changed.
    void rowChanged();
    // The message's text changed.
    void textChanged();
    void revealedHoldsBlocksChanged();
    void actionsChanged();
    void answerStartedChanged();
    void viewingChanged();
    void sourceMessageChanged();
    void feedbackChanged();
    void reportAcknowledgedChanged();
    void sourcesOrNoticesChanged();
    void hoveringChanged();
    void copiedChanged();
    void selectingChanged();
    void reportOpenChanged();

private:
    struct Viewing
    {
        QUuid id;
        int index = 0;
    };
    void messageChanged(int attribute);
    void setCopied(bool copied);
    void setFeedback(std::optional<QString> selection, std::optional<QString> message);
    void setSourceMessage(std::optional<QString> message);
    void setReportAcknowledged(bool acknowledged);
    void setViewing(std::optional<Viewing> viewing);
    bool offers(const QString &id) const;
    void act(MessageAction action);

    std::shared_ptr<Message> m_message;
    MessageRowCallbacks m_callbacks;
    int m_lastPictureCount = 0;
    bool m_hovering = false;
    int m_views = 0;
    int m_itemsMade = 0;
    bool m_released = false;
    bool m_copied = false;
    bool m_answerStarted = false;
    std::optional<QString> m_feedbackSelection;
    std::optional<QString> m_feedbackMessage;
    std::optional<QString> m_sourceMessage;
    bool m_reportOpen = false;
    bool m_reportAcknowledged = false;
    std::optional<Viewing> m_viewing;
    bool m_selecting = false;
    QPointer<ReportSheetModel> m_reportSheet;
    RevealedAnswerText *m_revealed = nullptr;
    struct MeasuredText
    {
        QString text;
        QFont font;
        double width = 0;
    };
    mutable std::optional<MeasuredText> m_questionWidth;
};
