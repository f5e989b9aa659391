/*
 * Opens PDF and media files in the app's own QML windows, and holds the models those windows are
 * bound to. An open request first builds a model, which is refused early for a PDF without pages
 * or an unusable start time; the window is then made around it and becomes its parent, so deleting
 * the window frees the model. PDF pages are drawn on a single worker thread and come back to the
 * interface thread as images. For media, the player's events feed the model's state, and playback
 * first begins once the file is reported as loaded.
 */
#include "oru/Interface/ChatWindow/Sources/SourceViewers.h"

#include "oru/Interface/ChatWindow/Sources/SourcesRegistration.h"
#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

const QLoggingCategory &sourcesLog()
{
    return ORU_LOG_APP("sources");
}

constexpr const char *kUnplayable = "O.ru could not play this file.";

} // namespace

// ---------------------------------------------------------------- decisions

namespace SourceViewing {

int pdfPageIndex(qint64 requestedPage, int pageCount)
{
    if (pageCount <= 0)
        return -1;
    // Clamped at both ends: with 10 pages, a request for 12 gives index 9 and a request for 0
    // gives index 0. The comparison is done in 64 bits, before the result is narrowed to int.
    return int(std::min<qint64>(std::max<qint64>(requestedPage - 1, 0), pageCount - 1));
}

QString pdfWindowTitle(const QString &path, qint64 requestedPage)
{
    return QFileInfo(path).fileName() + QStringLiteral(" \u2014 page ") + QString::number(requestedPage);
}

std::optional<qint64> mediaStartSeconds(double seconds)
{
    // Negative infinity is caught here too and starts at 0, so only positive infinity reaches the
    // finite test below. A time of 83.9 comes out as 83.
    if (std::isnan(seconds) || seconds < 0)
        return 0;
    // Seconds beyond this would overflow once counted in milliseconds.
    constexpr double kLimit = 9.2e15;
    if (!std::isfinite(seconds) || seconds >= kLimit)
        return std::nullopt;
    return qint64(std::trunc(seconds));
}

QString clockText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    // 3723 seconds give 2 minutes and 3 seconds here and 1 hour below: "1:02:03". Under an hour
    // the minutes are not padded, so 65 reads "1:05".
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 rest = seconds % 60;
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
}

QString mediaWindowTitle(const QString &path, qint64 startSeconds)
{
    return QFileInfo(path).fileName() + QStringLiteral(" \u2014 ") + clockText(startSeconds);
}

QPoint centredOrigin(const QRect &available, const QSize &size)
{
    // A 900 by 720 window in a 1920 by 1040 area at 0, 0 lands at 510, 160. Adding the area's own
    // origin keeps the window on the intended screen when several sit side by side.
    return {available.x() + (available.width() - size.width()) / 2,
            available.y() + (available.height() - size.height()) / 2};
}

} // namespace SourceViewing

// ---------------------------------------------------------------- PDF

std::unique_ptr<PdfSourceViewer> PdfSourceViewer::open(const QString &path, qint64 requestedPage)
{
    std::unique_ptr<PdfPages> document = openPdfPages(path);
    // Refusing a document without pages here means that a viewer made below never holds the page
    // index -1.
    if (!document || document->pageCount() <= 0) {
        qCInfo(sourcesLog()) << "a source is no PDF with pages:" << Log::masked(path)
                             << "- the caller shows the file instead";
        return nullptr;
    }
    return std::unique_ptr<PdfSourceViewer>(new PdfSourceViewer(std::move(document), path, requestedPage));
}

// The page index and count read m_document, not the parameter it was moved from, so m_document
// must stay declared before them in the class.
PdfSourceViewer::PdfSourceViewer(std::unique_ptr<PdfPages> document, const QString &path, qint64 requestedPage)
    : m_document(std::move(document))
    , m_fileUrl(QUrl::fromLocalFile(path))
    , m_title(SourceViewing::pdfWindowTitle(path, requestedPage))
    , m_pageIndex(SourceViewing::pdfPageIndex(requestedPage, m_document->pageCount()))
    , m_pageCount(m_document->pageCount())
{
    // A single thread keeps the renders one after another, as PdfPages::render() requires.
    m_worker.setMaxThreadCount(1);
}

PdfSourceViewer::~PdfSourceViewer()
{
    // Pages still being drawn use the document: they finish first.
    m_worker.clear();
    // clear() only drops pages not yet started; the one in progress has to be waited for before
    // the document is freed.
    m_worker.waitForDone();
}

double PdfSourceViewer::pageHeightAt(int index, double viewWidth) const
{
    if (index < 0 || index >= m_pageCount)
        return 0;
    return pageHeight(m_document->pagePointSize(index), viewWidth);
}

// An index out of range or an empty size returns without calling `done`, so a caller must not
// count on an answer.
void PdfSourceViewer::renderPage(int index, const QSize &size, QObject *receiver, std::function<void(QImage)> done)
{
    if (index < 0 || index >= m_pageCount || size.isEmpty())
        return;
    QPointer<QObject> guard(receiver);
    // The job holds a plain pointer, which stays valid because the destructor waits for running
    // jobs.
    PdfPages *document = m_document.get();
    m_worker.start([document, index, size, guard, done = std::move(done)] {
        QImage picture = document->render(index, size);
        // Posted to the application object, not to the receiver, which may be deleted while the
        // page is drawn. The guard is tested only once back on the interface thread.
        QMetaObject::invokeMethod(
            qApp, [guard, done, picture = std::move(picture)] {
                if (guard)
                    done(picture);
            },
            Qt::QueuedConnection);
    });
}

double PdfSourceViewer::pageHeight(const QSizeF &pointSize, double viewWidth) const
{
    // Keeps the page's proportions: 612 by 792 points in a view 900 wide leaves 876 between the
    // margins, so the height is 792 * 876 / 612, about 1133.6.
    const double width = viewWidth - 2 * SourceViewing::kPdfPageMargin;
    if (pointSize.width() <= 0 || pointSize.height() <= 0 || width <= 0)
        return 0;
    return pointSize.height() * width / pointSize.width();
}

// ---------------------------------------------------------------- one page

PdfPageItem::PdfPageItem(QQuickItem *parent) : QQuickPaintedItem(parent) {}

void PdfPageItem::setViewer(PdfSourceViewer *viewer)
{
    if (m_viewer == viewer)
        return;
    m_viewer = viewer;
    emit viewerChanged();
    requestPicture();
}

void PdfPageItem::setPage(int page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
    requestPicture();
}

// Counts device pixels: an item of 876 by 1134 at a ratio of 2 wants 1752 by 2268. Outside a
// window the ratio is taken as 1.
QSize PdfPageItem::wantedSize() const
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

void PdfPageItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A move alone leaves the picture valid; only a new size calls for another render.
    if (newGeometry.size() != oldGeometry.size())
        requestPicture();
}

void PdfPageItem::requestPicture()
{
    const QSize size = wantedSize();
    if (!m_viewer || m_page < 0 || size.isEmpty() || size == m_requested)
        return;
    // Recorded before the job starts, so that the callback can tell whether a later size has
    // replaced this one.
    m_requested = size;
    m_viewer->renderPage(m_page, size, this, [this, size](QImage picture) {
        if (size != m_requested)
            return; // a newer size was asked for meanwhile
        // ready() looks at m_picture, so its old value must be taken before the picture is
        // replaced.
        const bool wasReady = ready();
        m_picture = std::move(picture);
        update();
        if (ready() != wasReady)
            emit readyChanged();
    });
}

void PdfPageItem::paint(QPainter *painter)
{
    const QRectF area(0, 0, width(), height());
    painter->fillRect(area, Qt::white);
    // The picture is scaled to the item, so after a resize the previous one stays visible,
    // stretched, until the new one arrives.
    if (!m_picture.isNull())
        painter->drawImage(area, m_picture);
}

// ---------------------------------------------------------------- media

std::unique_ptr<MediaSourcePlayer> MediaSourcePlayer::open(const QString &path, double seconds)
{
    const auto start = SourceViewing::mediaStartSeconds(seconds);
    if (!start) {
        qCInfo(sourcesLog()) << "a media source asked for a start time with no whole form - it is not opened";
        return nullptr;
    }
    return std::unique_ptr<MediaSourcePlayer>(new MediaSourcePlayer(path, *start));
}

// The position begins at the start time, so the clock shows it before a player exists. The product
// fits in 64 bits because mediaStartSeconds() keeps the seconds below 9.2e15.
MediaSourcePlayer::MediaSourcePlayer(const QString &path, qint64 startSeconds)
    : m_fileUrl(QUrl::fromLocalFile(path))
    , m_title(SourceViewing::mediaWindowTitle(path, startSeconds))
    , m_startSeconds(startSeconds)
    , m_position(startSeconds * 1000)
{
}

MediaSourcePlayer::~MediaSourcePlayer()
{
    stop();
}

QString MediaSourcePlayer::fileName() const
{
    return QFileInfo(m_fileUrl.toLocalFile()).fileName();
}

QString MediaSourcePlayer::clock() const
{
    const QString now = SourceViewing::clockText(m_position / 1000);
    if (m_duration <= 0)
        return now;
    return now + QStringLiteral(" / ") + SourceViewing::clockText(m_duration / 1000);
}

void MediaSourcePlayer::start(QObject *videoOutput)
{
    if (m_player)
        return;
    KitMediaPlayer::Events events;
    events.statusChanged = [this](KitMediaPlayer::Status now) { mediaStatusChanged(now); };
    events.playingChanged = [this](bool playing) { playbackStateChanged(playing); };
    events.positionChanged = [this](qint64 milliseconds) { positionReported(milliseconds); };
    events.durationChanged = [this](qint64 milliseconds) { durationReported(milliseconds); };
    events.hasVideoChanged = [this](bool available) { videoAvailabilityReported(available); };
    events.errorOccurred = [this](const QString &text) { errorReported(text); };
    m_player = makeKitMediaPlayer(std::move(events));
    // With no player, togglePlaying() does nothing and the window has the problem text to show.
    if (!m_player) {
        errorReported(QStringLiteral("the media module could not be loaded"));
        return;
    }
    m_player->setSound(true);
    if (videoOutput)
        m_player->setVideoOutput(videoOutput);
    // Nothing is played yet: mediaStatusChanged() does that when the file is loaded.
    m_player->setSource(m_fileUrl);
}

void MediaSourcePlayer::togglePlaying()
{
    if (!m_player)
        return;
    if (m_playing)
        m_player->pause();
    else
        m_player->play();
}

void MediaSourcePlayer::seek(double requested)
{
    // Far beyond any length a file has; keeps the conversion defined.
    constexpr double kFarEnd = 9.0e15;
    // NaN and infinities become 0. With a known length of 60000, a request for 75000 ends at
    // 60000; while the length is still 0, only kFarEnd limits it.
    qint64 milliseconds = std::isfinite(requested) ? qint64(std::clamp(requested, 0.0, kFarEnd)) : 0;
    if (m_duration > 0)
        milliseconds = std::min(milliseconds, m_duration);
    if (m_player)
        m_player->setPosition(milliseconds);
    // Reported at once, so the clock moves without waiting for the player, or when there is none.
    positionReported(milliseconds);
}

void MediaSourcePlayer::stop()
{
    if (!m_player)
        return;
    // The events capture this object, so they are cut off before the player is stopped and freed.
    // The playing flag is therefore cleared by hand below.
    m_player->disconnectEvents();
    m_player->stop();
    m_player.reset();
    playbackStateChanged(false);
}

void MediaSourcePlayer::mediaStatusChanged(KitMediaPlayer::Status status)
{
    // The start time applies once, when the file first becomes playable; the
    // person moves freely afterwards.
    if (status == KitMediaPlayer::Status::loaded && !m_startedAtTime) {
        m_startedAtTime = true;
        if (m_player) {
            // The position is set before playing, so playback does not begin elsewhere and then
            // jump.
            m_player->setPosition(startPosition());
            m_player->play();
        }
        // Brings the clock back to the start time if the player reported another position while
        // loading; otherwise this changes nothing.
        positionReported(startPosition());
    } else if (status == KitMediaPlayer::Status::invalid) {
        errorReported(QString());
    }
}

void MediaSourcePlayer::playbackStateChanged(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    emit playingChanged();
}

void MediaSourcePlayer::positionReported(qint64 milliseconds)
{
    // A player's echo of a position that seek() has already reported ends here, without a second
    // signal.
    if (milliseconds == m_position)
        return;
    m_position = milliseconds;
    emit positionChanged();
}

void MediaSourcePlayer::durationReported(qint64 milliseconds)
{
    if (milliseconds == m_duration)
        return;
    m_duration = milliseconds;
    emit durationChanged();
    emit positionChanged(); // the clock shows the length too
}

void MediaSourcePlayer::videoAvailabilityReported(bool available)
{
    if (available == m_hasVideo)
        return;
    m_hasVideo = available;
    emit hasVideoChanged();
}

void MediaSourcePlayer::errorReported(const QString &text)
{
    qCWarning(sourcesLog()) << "a media source could not be played:" << Log::masked(text)
                            << "- the window says so and stays open";
    const QString shown = QString::fromLatin1(kUnplayable);
    // The detail goes only to the log. A repeated failure finds the same fixed text and sends no
    // signal.
    if (m_problem == shown)
        return;
    m_problem = shown;
    emit problemChanged();
}

// ---------------------------------------------------------------- windows

SourceViewerWindows::SourceViewerWindows(QQmlEngine *engine) : m_engine(engine) {}

// Runs before the members are destroyed, so the windows go while m_ownEngine still exists. Windows
// already deleted elsewhere read as null, which delete ignores.
SourceViewerWindows::~SourceViewerWindows()
{
    for (auto *list : {&m_pdfWindows, &m_mediaWindows})
        for (const auto &window : *list)
            delete window.data();
}

QQmlEngine &SourceViewerWindows::engine()
{
    // m_engine turns null if the given engine is destroyed, and later windows then use an engine
    // made here.
    if (m_engine)
        return *m_engine;
    if (!m_ownEngine)
        m_ownEngine = std::make_unique<QQmlEngine>();
    return *m_ownEngine;
}

// Hidden windows are deleted through the event loop, not on the spot, and take their models with
// them as children. Entries already null are just left out.
void SourceViewerWindows::dropClosed(QList<QPointer<QQuickWindow>> &windows)
{
    QList<QPointer<QQuickWindow>> kept;
    for (const auto &window : windows) {
        if (window && window->isVisible())
            kept << window;
        else if (window)
            window->deleteLater();
    }
    windows = kept;
}

QQuickWindow *SourceViewerWindows::makeWindow(const QString &component, QObject *model)
{
    registerSourcesTypes();
    QQmlComponent maker(&engine(), sourcesComponentUrl(component));
    // Passing the model at creation lets the window's bindings see it from their first evaluation.
    QObject *made = maker.createWithInitialProperties({{QStringLiteral("viewer"), QVariant::fromValue(model)}});
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        qCWarning(sourcesLog()) << "the source window could not be made:" << maker.errorString()
                                << "- nothing opens";
        // This may be null or an object that is no window. The model is still the caller's here,
        // since it has not been given a parent.
        delete made;
        return nullptr;
    }
    model->setParent(window);
    // Without a screen of its own the window is centred on the primary one; with neither it keeps
    // its position.
    if (const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
        window->setPosition(SourceViewing::centredOrigin(screen->availableGeometry(), window->size()));
    window->show();
    window->raise();
    window->requestActivate();
    return window;
}

bool SourceViewerWindows::openPdfAtPage(const QString &path, qint64 page)
{
    auto viewer = PdfSourceViewer::open(path, page);
    if (!viewer)
        return false;
    dropClosed(m_pdfWindows);
    // Until a window comes back, `viewer` owns the model and frees it on the early return.
    QQuickWindow *window = makeWindow(QStringLiteral("PdfSourceWindow"), viewer.get());
    if (!window)
        return false;
    viewer.release(); // the window owns it now
    m_pdfWindows << window;
    return true;
}

void SourceViewerWindows::openMediaAtTime(const QString &path, double seconds)
{
    if (!kitMediaAvailable()) {
        qCWarning(sourcesLog()) << "no media player is available here - the source is not played";
        return;
    }
    auto player = MediaSourcePlayer::open(path, seconds);
    if (!player)
        return;
    dropClosed(m_mediaWindows);
    if (QQuickWindow *window = makeWindow(QStringLiteral("MediaSourceWindow"), player.get())) {
        player.release();
        m_mediaWindows << window;
    }
}

int SourceViewerWindows::openPdfWindows() const
{
    // Closed windows stay listed until the next one of their kind opens, so the length of the list
    // would count too many.
    return int(std::count_if(m_pdfWindows.begin(), m_pdfWindows.end(), [](const auto &w) { return w && w->isVisible(); }));
}

int SourceViewerWindows::openMediaWindows() const
{
    return int(std::count_if(m_mediaWindows.begin(), m_mediaWindows.end(),
                             [](const auto &w) { return w && w->isVisible(); }));
}
