#pragma once
// The sheet in which the person looks at the pictures of one message, one at
// a time and large: stepping with the chevrons and arrow keys, zooming (see
// ZoomablePictureModel), and saving or sharing the picture shown. For a
// comparison every picture carries its caption band, and Save and Share act
// on one composed picture of all panels instead.
//
// This model holds every decision of the sheet; PictureViewer.qml lays it out,
// opens the save dialog and the share menu it asks for, and reports back.
//
// Save and share run as main-thread tasks that wait only while a comparison is
// composed on a worker thread. The sheet's life (ViewerLife) is shared with
// them: once the sheet has closed they show nothing, and their compositions
// are cancelled.
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/Pictures/ComparisonCard.h"
#include "oru/Interface/ChatWindow/Pictures/PictureFace.h"
#include "oru/Platform/Async.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>


// What the tasks of one open sheet share with it.
struct ViewerLife
{
    bool open = true;
    QList<CancelSource> work; // the compositions still running for Save and Share
};

// The texts the sheet shows after Save and Share.
namespace ViewerNotes {
inline constexpr const char *kComparisonFailed = "O.ru could not make the comparison. Try again.";
inline constexpr const char *kSaved = "Saved.";
inline constexpr const char *kSavedPictureInstead = "Saved this picture. O.ru could not make the comparison.";
inline constexpr const char *kSaveFailed = "O.ru could not save the picture there. Choose another place.";
inline constexpr const char *kSaveFailedBoth =
    "O.ru could not make the comparison, and the picture could not be saved either. Try again.";
inline constexpr const char *kShareFailed = "O.ru could not prepare the picture to share.";
inline constexpr const char *kSharePictureInstead = "O.ru could not make the comparison, so this picture goes instead.";
inline constexpr const char *kCopied = "Copied.";
inline constexpr const char *kCopyFailed = "O.ru could not copy the picture. Try again.";
inline constexpr const char *kUnreadable = "This picture could not be shown.";
} // namespace ViewerNotes

class ImageViewer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // QML: the message whose pictures are shown, and the picture to open on.
    Q_PROPERTY(Message *message READ message WRITE setMessage NOTIFY inputsChanged)
    Q_PROPERTY(int startIndex READ startIndex WRITE setStartIndex NOTIFY inputsChanged)

    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool showsStepper READ showsStepper NOTIFY changed)
    Q_PROPERTY(bool canStepBack READ canStepBack NOTIFY changed)
    Q_PROPERTY(bool canStepForward READ canStepForward NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
    Q_PROPERTY(PictureImage *currentImage READ currentImage NOTIFY changed)
    Q_PROPERTY(QString pictureLabel READ pictureLabel NOTIFY changed)
    Q_PROPERTY(QString bandText READ bandText NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool composing READ composing NOTIFY changed)
    Q_PROPERTY(bool savePending READ savePending NOTIFY changed)
    Q_PROPERTY(bool isComparison READ isComparison NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
    Q_PROPERTY(QString shareTitle READ shareTitle NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool canShare READ canShare NOTIFY changed)
    Q_PROPERTY(QString sharedFile READ sharedFile NOTIFY changed)
    Q_PROPERTY(QString unreadableText READ unreadableText CONSTANT)
    // Where the save dialog starts: the person's pictures folder, else home.
    Q_PROPERTY(QUrl saveFolder READ saveFolder CONSTANT)
    // The share menu's offers (this desktop has no share sheet).
    Q_PROPERTY(QString copyTitle READ copyTitle CONSTANT)
    Q_PROPERTY(QString showInFolderTitle READ showInFolderTitle CONSTANT)
public:
    explicit ImageViewer(QObject *parent = nullptr);
    ~ImageViewer() override;

    // Shows `pictures` of the message `messageID` from `startIndex`.
    void configure(QList<QByteArray> pictures, const QUuid &messageID, bool attached,
                   std::optional<ComparisonCard> card, int startIndex);
    // The message's pictures changed while the sheet is open.
    void setPictures(QList<QByteArray> pictures, std::optional<ComparisonCard> card);

    Message *message() const { return m_message; }
    void setMessage(Message *message);
    int startIndex() const { return m_startIndex; }
    void setStartIndex(int index);

    int index() const { return m_index; }
    int count() const { return int(m_pictures.size()); }
    bool showsStepper() const { return count() >= 2; }
    bool canStepBack() const { return m_index > 0; }
    bool canStepForward() const { return m_index < count() - 1; }
    QString counterText() const;
    PictureImage *currentImage() const { return m_currentImage; }
    // The data of the picture shown, only when it can be displayed.
    std::optional<QByteArray> currentPicture() const;
    QString pictureLabel() const;
    QString bandText() const;
    QString note() const { return m_note; }
    bool composing() const { return m_composing; }
    bool savePending() const { return m_savePending; }
    bool isComparison() const { return m_card.has_value(); }
    const std::optional<ComparisonCard> &card() const { return m_card; }
    QString saveTitle() const;
    QString saveLabel() const;
    QString shareTitle() const;
    bool canSave() const;
    bool canShare() const;
    QString sharedFile() const { return m_sharedFile; }
    QString unreadableText() const { return QString::fromLatin1(ViewerNotes::kUnreadable); }
    const std::shared_ptr<ViewerLife> &life() const { return m_life; }
    QUrl saveFolder() const;
    QString copyTitle() const { return QStringLiteral("Copy Picture"); }
    QString showInFolderTitle() const { return QStringLiteral("Show in File Manager"); }

    // Steps by -1 or +1; false (the key press is passed on) when the position stays.
    Q_INVOKABLE bool step(int by);
    Q_INVOKABLE void save();
    Q_INVOKABLE void share();
    // The save dialog closed: confirmed with a file, or cancelled.
    Q_INVOKABLE void savePanelClosed(bool confirmed, const QUrl &file);
    // The share menu's two offers for the prepared file.
    Q_INVOKABLE void copySharedPicture();
    Q_INVOKABLE void showSharedPictureInFolder();
    // The sheet went away (Close, Escape or any other dismissal).
    Q_INVOKABLE void closed();

    // Tests: the clock the file names are dated by, and the composer of comparisons.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    using ComparisonRenderer = std::function<QCoro::Task<std::optional<QByteArray>>(
        QList<QByteArray>, ComparisonCard, std::optional<QString>, CancelToken)>;
    void setComparisonRenderer(ComparisonRenderer render) { m_render = std::move(render); }

signals:
    void inputsChanged();
    void changed();
    // Open a save dialog (a window of its own) suggesting `suggestedName`.
    void savePanelRequested(const QString &suggestedName, const QStringList &nameFilters);
    // Offer the prepared file `path` (copy, show in the file manager).
    void sharePickerRequested(const QString &path);

private:
    struct Output
    {
        QByteArray data;
        QString stem;
        bool comparison = false;
    };
    struct PendingSave
    {
        QByteArray data;
        bool comparison = false;
        bool comparisonFailed = false;
        int position = 0;
    };
    static QCoro::Task<std::optional<Output>> chooseOutput(ComparisonRenderer render, QList<QByteArray> pictures,
                                                           std::optional<ComparisonCard> card,
                                                           std::optional<QByteArray> shown, CancelToken token);
    static QCoro::Task<void> saveFlow(QPointer<ImageViewer> self, std::optional<QByteArray> shown, int position,
                                      std::shared_ptr<ViewerLife> life, CancelToken token);
    static QCoro::Task<void> shareFlow(QPointer<ImageViewer> self, std::optional<QByteArray> shown,
                                       std::shared_ptr<ViewerLife> life, CancelToken token);

    void readMessage();
    void refreshImage();
    void setNote(const QString &note);
    CancelToken startWork();

    QPointer<Message> m_message;
    int m_startIndex = 0;
    QList<QByteArray> m_pictures;
    QUuid m_messageID;
    bool m_attached = false;
    std::optional<ComparisonCard> m_card;
    int m_index = 0;
    QString m_note;
    bool m_composing = false;
    bool m_savePending = false;
    std::optional<PendingSave> m_pendingSave;
    QString m_sharedFile;
    std::shared_ptr<ViewerLife> m_life = std::make_shared<ViewerLife>();
    QPointer<PictureImage> m_currentImage;
    std::function<QDateTime()> m_now;
    ComparisonRenderer m_render;
};

// The decoded picture the viewer shows at `position` of a message (at most
// 4096 pixels on its longest side), through the shared picture cache; none
// when the data cannot be read.
std::optional<QImage> viewerImage(const QUuid &messageID, int position, const QByteArray &data);

// The file dialog's filter for picture data ("PNG picture (*.png)", ...).
QStringList pictureNameFilters(const QByteArray &data);
