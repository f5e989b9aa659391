// Media players and video frame sinks (KitMedia.h), built as the program's
// module "oru-media": only this file of the views uses Qt Multimedia.
#include "oru/Interface/Kit/KitMedia.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

KitMediaPlayer::Status statusOf(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::LoadingMedia:
        return KitMediaPlayer::Status::loading;
    case QMediaPlayer::InvalidMedia:
        return KitMediaPlayer::Status::invalid;
    case QMediaPlayer::LoadedMedia:
        return KitMediaPlayer::Status::loaded;
    default:
        // No file, buffering, stalled, at its end: only a first load and a
        // file that cannot be played matter to the views.
        return KitMediaPlayer::Status::other;
    }
}

class QtMediaPlayer final : public KitMediaPlayer
{
public:
    explicit QtMediaPlayer(const Events &events)
    {
        // The events are called on this object's thread, as its signals come.
        if (events.statusChanged)
            m_events << QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_player,
                             [call = events.statusChanged](QMediaPlayer::MediaStatus now) { call(statusOf(now)); });
        if (events.playingChanged)
            m_events << QObject::connect(&m_player, &QMediaPlayer::playbackStateChanged, &m_player,
                             [call = events.playingChanged](QMediaPlayer::PlaybackState now) {
                                 call(now == QMediaPlayer::PlayingState);
                             });
        if (events.positionChanged)
            m_events << QObject::connect(&m_player, &QMediaPlayer::positionChanged, &m_player, events.positionChanged);
        if (events.durationChanged)
            m_events << QObject::connect(&m_player, &QMediaPlayer::durationChanged, &m_player, events.durationChanged);
        if (events.hasVideoChanged)
            m_events << QObject::connect(&m_player, &QMediaPlayer::hasVideoChanged, &m_player, events.hasVideoChanged);
        if (events.seekableChanged)
            m_events << QObject::connect(&m_player, &QMediaPlayer::seekableChanged, &m_player, events.seekableChanged);
        if (events.errorOccurred)
            m_events << QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
                             [call = events.errorOccurred](QMediaPlayer::Error, const QString &message) {
                                 call(message);
                             });
    }

    ~QtMediaPlayer() override
    {
        disconnectEvents();
        m_player.stop();
    }

    void setSound(bool on) override
    {
        if (on && !m_audio) {
            m_audio = std::make_unique<QAudioOutput>();
            m_player.setAudioOutput(m_audio.get());
        } else if (!on && m_audio) {
            m_player.setAudioOutput(nullptr);
            m_audio.reset();
        }
    }

    void setLooping(bool looping) override { m_player.setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once); }

    void setVideoOutput(QObject *output) override
    {
        // A painted picture hands over the sink this module made for it; a
        // VideoOutput item is taken as Qt's own player takes it.
        QObject *sink = nullptr;
        if (output && output->metaObject()->indexOfMethod("videoFrameSink()") >= 0)
            QMetaObject::invokeMethod(output, "videoFrameSink", Qt::DirectConnection, Q_RETURN_ARG(QObject *, sink));
        if (auto *frames = qobject_cast<QVideoSink *>(sink))
            m_player.setVideoSink(frames);
        else
            m_player.setVideoOutput(output);
    }

    void setSource(const QUrl &source) override { m_player.setSource(source); }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    void setPosition(qint64 milliseconds) override { m_player.setPosition(milliseconds); }
    bool playing() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    bool seekable() const override { return m_player.isSeekable(); }
    void disconnectEvents() override
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_events))
            QObject::disconnect(connection);
        m_events.clear();
    }

private:
    // The sound output goes after the player that plays into it.
    std::unique_ptr<QAudioOutput> m_audio;
    QMediaPlayer m_player;
    QList<QMetaObject::Connection> m_events;
};

} // namespace

extern "C" __attribute__((visibility("default"))) KitMediaPlayer *oru_media_player(const KitMediaPlayer::Events &events)
{
    return new QtMediaPlayer(events);
}

extern "C" __attribute__((visibility("default"))) bool oru_media_available()
{
    return QMediaPlayer().isAvailable();
}

extern "C" __attribute__((visibility("default"))) QObject *oru_media_frame_sink(QObject *parent,
                                                                                 const KitVideoFrames &frames)
{
    auto *sink = new QVideoSink(parent);
    // The sink says a new frame on whatever thread the decoder runs; the
    // frame travels as the means to make its picture.
    QObject::connect(
        sink, &QVideoSink::videoFrameChanged, parent,
        [frames](const QVideoFrame &frame) {
            frames(frame.isValid(), [frame]() { return frame.isValid() ? frame.toImage() : QImage(); });
        },
        Qt::DirectConnection);
    return sink;
}
