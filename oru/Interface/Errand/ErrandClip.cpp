/*
 * Runs the picture area of an errand card: it loads the poster, makes a player on request and
 * tracks whether the frame can be seen. The poster's bytes are awaited, decoded on a small thread
 * pool and stored, and the change signal makes the poster item repaint. A player needs both a play
 * request and a video output, which may come in either order. Visibility is worked out from the
 * frame, its ancestors and its window, and losing it pauses the player. Two painted items draw the
 * cropped poster and the mask for rounded corners.
 */
#include "oru/Interface/Errand/ErrandClip.h"

#include "oru/Interface/ChatWindow/Sources/SourceViewers.h"
#include "oru/Interface/ErrandFeed/ErrandFeed.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QBuffer>
#include <cmath>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

namespace {

// Posters are decoded on threads of their own, so that a picture never waits
// behind other work that fills the shared pool (the media framework's among it).
QThreadPool *posterPool()
{
    // Made on first use and never deleted, so no pool destructor waits for a running decode while
    // the process exits.
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return pool;
}

} // namespace

// An empty `load` is replaced by the live one, so loadPoster can call m_load without checking it.
ErrandClip::ErrandClip(ErrandPost post, Load load, QObject *parent)
    : QObject(parent)
    , m_post(std::move(post))
    , m_load(load ? std::move(load) : liveLoad())
{
}

ErrandClip::Load ErrandClip::liveLoad()
{
    // The address is taken by value, so the coroutine keeps its own copy while it is suspended.
    return [](QUrl url) -> QCoro::Task<QByteArray> {
        co_return co_await ErrandFeed::fetch(std::move(url), ErrandFeed::kMaxPosterBytes);
    };
}

void ErrandClip::appeared()
{
    if (m_posterAsked)
        return;
    // Set before the load starts and not cleared afterwards, so a poster that failed is not asked
    // for again by this clip.
    m_posterAsked = true;
    // Dropping the task does not cancel it; the coroutine runs on by itself and handles its own
    // errors.
    [[maybe_unused]] QCoro::Task<void> loading = loadPoster();
}

void ErrandClip::play()
{
    if (!hasClip() || m_playing)
        return;
    // Set before the signal, so a handler that attaches the video output at once already finds the
    // clip playing and makes the player. The startPlayer call below then does nothing.
    m_playing = true;
    emit playingChanged();
    startPlayer();
}

void ErrandClip::attachVideo(QObject *videoOutput)
{
    m_video = videoOutput;
    // An existing player is only pointed at the new output and keeps its place in the clip;
    // startPlayer then returns early.
    if (m_player)
        m_player->setVideoOutput(videoOutput);
    startPlayer();
}

void ErrandClip::startPlayer()
{
    // Both play and attachVideo end here, and whichever comes second makes the player. Reading the
    // clip's address below without a check relies on play, which sets m_playing only for a post
    // with a clip.
    if (!m_playing || m_player || !m_video)
        return;
    // No audio output at all: the clip is muted, and plays the same on a
    // computer without a sound server. The player repeats it by itself.
    KitMediaPlayer::Events events;
    events.playingChanged = [this](bool) { emit runningChanged(); };
    events.positionChanged = [this](qint64) { emit timesChanged(); };
    events.durationChanged = [this](qint64) { emit timesChanged(); };
    events.seekableChanged = [this](bool) { emit timesChanged(); };
    m_player = makeKitMediaPlayer(std::move(events));
    // Without a player m_playing stays true, the time getters answer 0, and a later attachVideo
    // tries again.
    if (!m_player)
        return;
    m_player->setLooping(true);
    m_player->setVideoOutput(m_video.data());
    m_player->setSource(*m_post.clip);
    m_player->play();
}

void ErrandClip::toggle()
{
    if (!m_player)
        return;
    if (running())
        m_player->pause();
    else
        m_player->play();
}

void ErrandClip::seek(double milliseconds)
{
    // Values that are not finite are refused because they cannot be converted to an integer. The
    // rest is clamped: in a clip of 62000 ms, 70000 becomes 62000 and -5 becomes 0. While the
    // length is still 0, every seek goes to the start.
    if (m_player && std::isfinite(milliseconds))
        m_player->setPosition(qint64(qBound(0.0, milliseconds, duration())));
}

bool ErrandClip::running() const
{
    return m_player && m_player->playing();
}

double ErrandClip::position() const
{
    return m_player ? double(m_player->position()) : 0;
}

double ErrandClip::duration() const
{
    return m_player ? double(m_player->duration()) : 0;
}

bool ErrandClip::seekable() const
{
    return m_player && m_player->seekable();
}

void ErrandClip::watch(QQuickItem *frame)
{
    // The old connections go first, otherwise each new watch would add a second set and one change
    // would be handled several times.
    for (const QMetaObject::Connection &connection : std::as_const(m_watching))
        disconnect(connection);
    m_watching.clear();
    m_frame = frame;
    if (!frame) {
        recheckScreen();
        return;
    }
    // Any of these moves or resizes what can be seen of the frame; a new
    // parent anywhere in the chain, or a window, changes what is watched.
    const auto follow = [this](QObject *sender, const char *signal, const char *slot) {
        // Signals and slots are looked up by their text. A signal the sender lacks is skipped
        // silently, and the two slots must keep their names and stay slots for the lookup to find
        // them.
        const int index = sender->metaObject()->indexOfSignal(signal);
        if (index >= 0)
            m_watching.append(QMetaObject::connect(sender, index, this, metaObject()->indexOfMethod(slot)));
    };
    follow(frame, "visibleChanged()", "recheckScreenNow()");
    follow(frame, "windowChanged(QQuickWindow*)", "watchAgain()");
    // Starts at the frame itself and goes up to the root, since moving any ancestor moves the
    // frame in the window.
    for (QQuickItem *item = frame; item; item = item->parentItem()) {
        for (const char *signal : {"xChanged()", "yChanged()", "widthChanged()", "heightChanged()"})
            follow(item, signal, "recheckScreenNow()");
        follow(item, "parentChanged(QQuickItem*)", "watchAgain()");
    }
    // A frame that is not yet in a window has none to follow; its windowChanged signal brings the
    // watch back here later.
    if (QQuickWindow *window = frame->window()) {
        for (const char *signal : {"widthChanged(int)", "heightChanged(int)", "visibleChanged(bool)"})
            follow(window, signal, "recheckScreenNow()");
    }
    recheckScreen();
}

// The frame is read when the queued call runs, so one destroyed in the meantime arrives as null
// and ends the watch.
void ErrandClip::watchAgain()
{
    // Queued: the chain is rebuilt once the change that moved it is complete.
    QMetaObject::invokeMethod(this, [this] { watch(m_frame); }, Qt::QueuedConnection);
}

void ErrandClip::recheckScreenNow()
{
    recheckScreen();
}

void ErrandClip::recheckScreen()
{
    // A destroyed frame clears the guarded pointer and counts as not seen.
    const bool now = m_frame && seenInWindow(m_frame);
    if (now == m_onScreen)
        return;
    m_onScreen = now;
    emit onScreenChanged();
    if (now)
        return;
    // Off screen the clip stops; nothing starts it again on its own.
    if (running())
        m_player->pause();
    emit leftScreen();
}

bool ErrandClip::seenInWindow(const QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->window() || !item->window()->isVisible())
        return false;
    // Everything is compared in scene coordinates. A frame 480 by 270 at y 500, inside a scrolled
    // area that ends at y 600, keeps a strip 100 high and counts as seen; at y 610 nothing is
    // left.
    QRectF seen = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem *around = item->parentItem(); around && !seen.isEmpty(); around = around->parentItem()) {
        // A flickable cuts here even when its own clip property is off, as it is by default.
        if (around->clip() || around->inherits("QQuickFlickable"))
            seen &= around->mapRectToScene(QRectF(0, 0, around->width(), around->height()));
    }
    const QQuickWindow *window = item->window();
    seen &= QRectF(0, 0, window->width(), window->height());
    return seen.width() > 0 && seen.height() > 0;
}

// Negative times count as 0 and part seconds are dropped: 7900 ms of 62000 ms reads "0:07 / 1:02".
QString ErrandClip::timeText(qint64 positionMs, qint64 durationMs)
{
    // The same clock as the media viewer's: "m:ss", or "h:mm:ss" past an hour.
    return SourceViewing::clockText(qMax<qint64>(0, positionMs) / 1000) + QStringLiteral(" / ")
        + SourceViewing::clockText(qMax<qint64>(0, durationMs) / 1000);
}

// The size is asked for before any pixels are decoded, and bytes that give no usable size end as a
// null image. A picture of 1920 by 1080 is read at 960 by 540. The product is taken in 64 bits so
// that it cannot overflow, and a very flat picture keeps a height of at least 1.
QImage ErrandClip::decodePoster(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    // Only the size drawn is decoded, so a huge picture costs no more memory.
    if (size.width() > kMaxPosterWidth)
        reader.setScaledSize(
            QSize(kMaxPosterWidth, qMax(1, int(qint64(kMaxPosterWidth) * size.height() / size.width()))));
    return reader.read();
}

QCoro::Task<void> ErrandClip::loadPoster()
{
    if (!m_post.poster)
        co_return;
    // The card may be destroyed during either wait, so this guard is checked before any member is
    // touched again.
    const QPointer<ErrandClip> self(this);
    QImage picture;
    try {
        const QByteArray bytes = co_await m_load(*m_post.poster);
        auto decode = [bytes] { return decodePoster(bytes); };
        picture = co_await onWorker(decode, posterPool());
    } catch (...) {
        qCDebug(ORU_LOG_APP("errand-feed")) << "an errand poster did not load; the grey fill stays:"
                                            << failureForLog(std::current_exception());
    }
    // A null picture covers both a failed load and bytes that did not decode.
    if (!self || picture.isNull())
        co_return;
    m_poster = std::move(picture);
    emit posterChanged();
}

ErrandPosterFace::ErrandPosterFace(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ErrandPosterFace::setRadius(double radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void ErrandPosterFace::setModel(ErrandClip *clip)
{
    if (clip == m_clip)
        return;
    // Drops the former clip's signal, so that only the current one repaints this item.
    disconnect(m_posterConnection);
    m_clip = clip;
    if (clip)
        m_posterConnection = connect(clip, &ErrandClip::posterChanged, this, [this] { update(); });
    emit modelChanged();
    update();
}

void ErrandPosterFace::paint(QPainter *painter)
{
    if (!m_clip || !m_clip->hasPoster())
        return;
    const QImage &picture = m_clip->poster();
    const QSizeF box = size();
    if (box.isEmpty())
        return;
    // Scaled to fill: the picture covers the box and its overflow is cut.
    const QSizeF covered = QSizeF(picture.size()).scaled(box, Qt::KeepAspectRatioByExpanding);
    // The offsets centre the picture and are zero or negative. A 960 by 720 poster in a 480 by 270
    // box is scaled to 480 by 360 and placed at y -45, so 45 is cut at the top and at the bottom.
    const QRectF target((box.width() - covered.width()) / 2, (box.height() - covered.height()) / 2, covered.width(),
                        covered.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(QPointF(0, 0), box), m_radius, m_radius);
    painter->setClipPath(corners);
    painter->drawImage(target, picture);
}

ErrandCornerMask::ErrandCornerMask(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ErrandCornerMask::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void ErrandCornerMask::setRadius(double radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void ErrandCornerMask::paint(QPainter *painter)
{
    const QRectF box(QPointF(0, 0), size());
    // With no radius nothing lies outside the rounded shape, so there is nothing to paint.
    if (box.isEmpty() || m_radius <= 0)
        return;
    QPainterPath outside;
    outside.addRect(box);
    QPainterPath inside;
    inside.addRoundedRect(box, m_radius, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    // Taking the rounded shape from the full box leaves just the four corner pieces to fill.
    painter->fillPath(outside.subtracted(inside), m_color);
}
