#pragma once
// Playing an audio or video file, and the frames a painted video picture
// draws, for the views that show a clip or a source (Qt Multimedia).
//
// It is built as the program's module "oru-media"
// (Module/KitMediaModule.cpp), so Qt Multimedia and everything it brings
// (the sound server's client, the media framework) are loaded when a player
// or a video picture is first made, not at every launch. Only Qt and the
// standard library here: the module includes this and nothing else of the
// program.
//
// A player belongs to the thread that made it (the interface thread), which
// must run an event loop: every call and every event is on that thread.
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class KitMediaPlayer
{
public:
    // What the player knows of its file: loaded when it first becomes
    // playable, invalid when it cannot be played.
    enum class Status { other, loading, loaded, invalid };

    struct Events
    {
        std::function<void(Status now)> statusChanged;
        std::function<void(bool playing)> playingChanged;
        std::function<void(qint64 milliseconds)> positionChanged;
        std::function<void(qint64 milliseconds)> durationChanged;
        std::function<void(bool available)> hasVideoChanged;
        std::function<void(bool seekable)> seekableChanged;
        // The player's own words for what failed.
        std::function<void(const QString &message)> errorOccurred;
    };

    virtual ~KitMediaPlayer() = default;

    // Sound goes to the default output; a player without it is silent.
    virtual void setSound(bool on) = 0;
    // Starts the file again at its end, without end.
    virtual void setLooping(bool looping) = 0;
    // Where the picture is drawn: a VideoOutput item, or a KitVideoPicture
    // (anything with an invokable videoFrameSink() made by
    // makeKitVideoFrameSink); null for none.
    virtual void setVideoOutput(QObject *output) = 0;
    virtual void setSource(const QUrl &source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 milliseconds) = 0;
    virtual bool playing() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual bool seekable() const = 0;
    // No event is delivered after this.
    virtual void disconnectEvents() = 0;
};

// A player, loading the module on the first call; nullptr (with a warning)
// when the module cannot be loaded.
std::unique_ptr<KitMediaPlayer> makeKitMediaPlayer(KitMediaPlayer::Events events);

// Whether this computer can play media at all (the module loads, and Qt
// Multimedia has a backend).
bool kitMediaAvailable();

// A frame is handed over as the means to make its picture, so that only a
// frame that is painted is converted (on the painting thread), not each one
// that arrives.
using KitVideoFrame = std::function<QImage()>;
// Called on the decoder's thread with every new frame: whether it holds a
// picture, and how to make it.
using KitVideoFrames = std::function<void(bool valid, KitVideoFrame picture)>;

// A video sink (a child of `parent`, which receives the frames' calls, and
// must disconnect from the sink before it goes) that a player of the module
// draws into; nullptr (with a warning) when the module cannot be loaded.
QObject *makeKitVideoFrameSink(QObject *parent, KitVideoFrames frames);

namespace KitMediaModule {

inline constexpr const char *kName = "oru-media";
// extern "C" KitMediaPlayer *oru_media_player(const KitMediaPlayer::Events &events):
// a new player, the caller's to delete.
inline constexpr const char *kMakePlayer = "oru_media_player";
using MakePlayer = KitMediaPlayer *(*)(const KitMediaPlayer::Events &events);
// extern "C" bool oru_media_available()
inline constexpr const char *kAvailable = "oru_media_available";
using Available = bool (*)();
// extern "C" QObject *oru_media_frame_sink(QObject *parent, const KitVideoFrames &frames)
inline constexpr const char *kMakeFrameSink = "oru_media_frame_sink";
using MakeFrameSink = QObject *(*)(QObject *parent, const KitVideoFrames &frames);

} // namespace KitMediaModule
