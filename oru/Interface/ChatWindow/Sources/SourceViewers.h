#pragma once
// Opening a source of an answer inside the app: a PDF in a window of its own
// at a page, or audio and video in a small player window from a time. Both
// windows are QML (PdfSourceWindow.qml, MediaSourceWindow.qml) bound to the
// models below, which hold every decision: which page shows first, what the
// title says, where playback starts and how the clock reads. Nothing is
// handed to another program, so no shell and no URL ever carries the path.
//
// The caller has already found the linked folder and made sure the file lies
// inside it.
#include "oru/Interface/ChatWindow/Sources/PdfPages.h"
#include "oru/Interface/Kit/KitMedia.h"

#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>
#include <QThreadPool>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQmlEngine;
class QQuickWindow;

namespace SourceViewing {

inline constexpr int kPdfWindowWidth = 900;
inline constexpr int kPdfWindowHeight = 720;
inline constexpr int kPdfPageGap = 8;
inline constexpr int kPdfPageMargin = 12;
inline constexpr int kMediaWindowWidth = 720;
inline constexpr int kMediaWindowHeight = 480;

// The 0-based page to show for a 1-based request: pages before the first show
// the first, pages past the end show the last. -1 for a document with no pages.
int pdfPageIndex(qint64 requestedPage, int pageCount);
// "report.pdf — page 12": the requested number as it was asked for, even when
// another page shows.
QString pdfWindowTitle(const QString &path, qint64 requestedPage);
// Where playback starts, in whole seconds: a negative time or one that is not
// a number starts at 0, fractions are cut off. None for a time with no whole
// form (infinite or beyond 64-bit seconds): the player is not opened.
std::optional<qint64> mediaStartSeconds(double seconds);
// "1:05", "12:00", "1:02:03".
QString clockText(qint64 seconds);
// "interview.m4a — 1:05".
QString mediaWindowTitle(const QString &path, qint64 startSeconds);
// The top-left corner that centres a window of `size` in `available`.
QPoint centredOrigin(const QRect &available, const QSize &size);

} // namespace SourceViewing

// One open PDF window.
class PdfSourceViewer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made when a PDF source opens")
    Q_PROPERTY(QUrl fileUrl READ fileUrl CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(int pageIndex READ pageIndex CONSTANT)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(int pageGap READ pageGap CONSTANT)
    Q_PROPERTY(int pageMargin READ pageMargin CONSTANT)
    Q_PROPERTY(int initialWidth READ initialWidth CONSTANT)
    Q_PROPERTY(int initialHeight READ initialHeight CONSTANT)

public:
    // None when the file cannot be read, is not a PDF or has no pages.
    static std::unique_ptr<PdfSourceViewer> open(const QString &path, qint64 requestedPage);

    QUrl fileUrl() const { return m_fileUrl; }
    QString title() const { return m_title; }
    int pageIndex() const { return m_pageIndex; }
    int pageCount() const { return m_pageCount; }
    // The break between pages and the margin at their sides, in pixels.
    int pageGap() const { return SourceViewing::kPdfPageGap; }
    int pageMargin() const { return SourceViewing::kPdfPageMargin; }
    // The height of a page of `pointSize` shown across a view `viewWidth`
    // wide (the margins left at its sides).
    double pageHeight(const QSizeF &pointSize, double viewWidth) const;
    // The same for page `index` (0-based) of this document.
    Q_INVOKABLE double pageHeightAt(int index, double viewWidth) const;

    // Draws page `index` at `size` pixels on the viewer's own worker (one at
    // a time: the document is not shared between threads) and hands the
    // picture to `done` on the interface thread, unless `receiver` is gone.
    void renderPage(int index, const QSize &size, QObject *receiver, std::function<void(QImage)> done);
    ~PdfSourceViewer() override;
    int initialWidth() const { return SourceViewing::kPdfWindowWidth; }
    int initialHeight() const { return SourceViewing::kPdfWindowHeight; }

private:
    PdfSourceViewer(std::unique_ptr<PdfPages> document, const QString &path, qint64 requestedPage);
    std::unique_ptr<PdfPages> m_document;
    QThreadPool m_worker;
    QUrl m_fileUrl;
    QString m_title;
    int m_pageIndex = 0;
    int m_pageCount = 0;
};

// One page of an open PDF, drawn at the size it is shown. White until its
// picture is ready; `ready` then turns true.
class PdfPageItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PdfSourceViewer *viewer READ viewer WRITE setViewer NOTIFY viewerChanged)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit PdfPageItem(QQuickItem *parent = nullptr);

    PdfSourceViewer *viewer() const { return m_viewer; }
    void setViewer(PdfSourceViewer *viewer);
    int page() const { return m_page; }
    void setPage(int page);
    bool ready() const { return !m_picture.isNull() && m_picture.size() == wantedSize(); }

    void paint(QPainter *painter) override;

signals:
    void viewerChanged();
    void pageChanged();
    void readyChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QSize wantedSize() const;
    void requestPicture();

    QPointer<PdfSourceViewer> m_viewer;
    int m_page = -1;
    QImage m_picture;
    QSize m_requested;
};

// One open player window. The player itself is made by start(), so the
// window can be laid out (and rendered in tests) without a sound device.
class MediaSourcePlayer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made when an audio or video source opens")
    Q_PROPERTY(QUrl fileUrl READ fileUrl CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(qint64 startPosition READ startPosition CONSTANT)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool hasVideo READ hasVideo NOTIFY hasVideoChanged)
    Q_PROPERTY(double position READ positionMs NOTIFY positionChanged)
    Q_PROPERTY(double duration READ durationMs NOTIFY durationChanged)
    Q_PROPERTY(QString clock READ clock NOTIFY positionChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(int initialWidth READ initialWidth CONSTANT)
    Q_PROPERTY(int initialHeight READ initialHeight CONSTANT)

public:
    // None when the start time has no whole-second form.
    static std::unique_ptr<MediaSourcePlayer> open(const QString &path, double seconds);
    ~MediaSourcePlayer() override;

    QUrl fileUrl() const { return m_fileUrl; }
    QString title() const { return m_title; }
    QString fileName() const;
    qint64 startPosition() const { return m_startSeconds * 1000; } // milliseconds
    bool playing() const { return m_playing; }
    bool hasVideo() const { return m_hasVideo; }
    qint64 position() const { return m_position; }
    qint64 duration() const { return m_duration; }
    double positionMs() const { return double(m_position); }
    double durationMs() const { return double(m_duration); }
    // "0:12 / 3:45" (just the position while the length is unknown).
    QString clock() const;
    QString problem() const { return m_problem; }
    int initialWidth() const { return SourceViewing::kMediaWindowWidth; }
    int initialHeight() const { return SourceViewing::kMediaWindowHeight; }

    // Loads the file into a new player with `videoOutput` (the window's video
    // item, or null for sound only); playback starts at the start time once
    // the file is loaded.
    Q_INVOKABLE void start(QObject *videoOutput);
    Q_INVOKABLE void togglePlaying();
    Q_INVOKABLE void seek(double milliseconds);
    // The window closed: playback stops and the player is freed.
    Q_INVOKABLE void stop();

    // What the player reports, as the model takes it (public for tests).
    void mediaStatusChanged(KitMediaPlayer::Status status);
    void playbackStateChanged(bool playing);
    void positionReported(qint64 milliseconds);
    void durationReported(qint64 milliseconds);
    void videoAvailabilityReported(bool available);
    void errorReported(const QString &text);

signals:
    void playingChanged();
    void hasVideoChanged();
    void positionChanged();
    void durationChanged();
    void problemChanged();

private:
    MediaSourcePlayer(const QString &path, qint64 startSeconds);
    QUrl m_fileUrl;
    QString m_title;
    qint64 m_startSeconds = 0;
    bool m_startedAtTime = false;
    bool m_playing = false;
    bool m_hasVideo = false;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    QString m_problem;
    std::unique_ptr<KitMediaPlayer> m_player;
};

// The open viewer windows. A window stays alive while it is visible; closed
// windows are let go when the next one of their kind opens. Lives on the
// interface thread.
class SourceViewerWindows
{
public:
    // `engine`: where the windows' QML runs; null makes one of its own on
    // first use.
    explicit SourceViewerWindows(QQmlEngine *engine = nullptr);
    ~SourceViewerWindows();

    // Shows the PDF at the page in a new window, centred and in front. False
    // (and no window) when the file is not a PDF with pages or the window
    // could not be made.
    bool openPdfAtPage(const QString &path, qint64 page);
    // Plays the file from the time in a new player window; does nothing when
    // the time has no whole-second form or no player is available here.
    void openMediaAtTime(const QString &path, double seconds);

    int openPdfWindows() const;
    int openMediaWindows() const;

private:
    QQuickWindow *makeWindow(const QString &component, QObject *model);
    static void dropClosed(QList<QPointer<QQuickWindow>> &windows);
    QQmlEngine &engine();

    QPointer<QQmlEngine> m_engine;
    std::unique_ptr<QQmlEngine> m_ownEngine;
    QList<QPointer<QQuickWindow>> m_pdfWindows;
    QList<QPointer<QQuickWindow>> m_mediaWindows;
};
