#include "oru/Interface/Errand/ErrandClip.h"

#include "oru/Interface/ErrandFeed/ErrandFeed.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

namespace {

// Posters are decoded on threads of their own, so that a picture never waits
// behind other work that fills the shared pool (the media framework's among it).
QThreadPool *posterPool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return pool;
}

} // namespace

ErrandClip::ErrandClip(ErrandPost post, Load load, QObject *parent)
    : QObject(parent)
    , m_post(std::move(post))
    , m_load(load ? std::move(load) : liveLoad())
{
}

ErrandClip::Load ErrandClip::liveLoad()
{
    return [](QUrl url) -> QCoro::Task<QByteArray> {
        co_return co_await ErrandFeed::fetch(std::move(url), ErrandFeed::kMaxPosterBytes);
    };
}

void ErrandClip::appeared()
{
    if (m_posterAsked)
        return;
    m_posterAsked = true;
    [[maybe_unused]] QCoro::Task<void> loading = loadPoster();
}

void ErrandClip::play()
{
    if (!hasClip() || m_playing)
        return;
    m_playing = true;
    emit playingChanged();
}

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
    const QRectF target((box.width() - covered.width()) / 2, (box.height() - covered.height()) / 2, covered.width(),
                        covered.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(QPointF(0, 0), box), m_radius, m_radius);
    painter->setClipPath(corners);
    painter->drawImage(target, picture);
}
