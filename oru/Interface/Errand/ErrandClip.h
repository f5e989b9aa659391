#pragma once
// The picture area of an errand card: a 16:9 frame with the post's poster,
// and a play button when the post has a clip. Play swaps the poster for a
// player (the kit's, made here and drawn by ErrandClip.qml) that runs the
// clip without sound, over and over, for as long as the card lives, and that
// pauses whenever the card is hidden or scrolled out of sight.
//
// The poster is fetched once per post through the feed's own fetch (on the
// site only, no cookies, capped) when the card first shows, and decoded on a
// worker into a picture no larger than the card ever draws. A poster that
// fails in any way leaves the grey fill; nothing is shown or logged beyond a
// debug line. Interface thread.
#include "oru/Interface/ErrandFeed/ErrandPost.h"
#include "oru/Interface/Kit/KitMedia.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

class ErrandClip : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ErrandClipModel)
    QML_UNCREATABLE("An errand card makes its clip")
    Q_PROPERTY(bool hasClip READ hasClip CONSTANT)
    Q_PROPERTY(bool hasPoster READ hasPoster NOTIFY posterChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY playingChanged)
    // The player never makes a sound and starts the clip again at its end.
    Q_PROPERTY(bool muted READ muted CONSTANT)
    Q_PROPERTY(bool loops READ loops CONSTANT)
    Q_PROPERTY(QString playLabel READ playLabel CONSTANT)
    Q_PROPERTY(QString playHint READ playHint CONSTANT)
    Q_PROPERTY(QString playerLabel READ playerLabel CONSTANT)
    // Whether the watched frame can be seen: inside the window and inside
    // every scrolled or clipping area around it.
    Q_PROPERTY(bool onScreen READ onScreen NOTIFY onScreenChanged)
    // The player's own state for its controls (after play was pressed).
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(double position READ position NOTIFY timesChanged)
    Q_PROPERTY(double duration READ duration NOTIFY timesChanged)
    Q_PROPERTY(bool seekable READ seekable NOTIFY timesChanged)
    Q_PROPERTY(QString clock READ clock NOTIFY timesChanged)

public:
    // The poster's bytes (ErrandFeed::fetch with the poster cap by default).
    using Load = std::function<QCoro::Task<QByteArray>(QUrl)>;
    // The widest poster kept: twice the card's widest frame, for sharp
    // drawing on a doubled screen.
    static constexpr int kMaxPosterWidth = 960;

    explicit ErrandClip(ErrandPost post, Load load = {}, QObject *parent = nullptr);

    static Load liveLoad();

    const ErrandPost &post() const { return m_post; }
    bool hasClip() const { return m_post.clip.has_value(); }
    bool hasPoster() const { return !m_poster.isNull(); }
    const QImage &poster() const { return m_poster; }
    bool playing() const { return m_playing; }
    QUrl source() const { return m_playing ? m_post.clip.value_or(QUrl()) : QUrl(); }
    bool muted() const { return true; }
    bool loops() const { return true; }
    QString playLabel() const { return QStringLiteral("Play the clip of this errand"); }
    QString playHint() const { return QStringLiteral("Plays without sound, over and over"); }
    QString playerLabel() const { return QStringLiteral("The clip of this errand, playing without sound"); }

    // The card came on screen: fetch the poster, once for this post.
    Q_INVOKABLE void appeared();
    // Swaps the poster for the player and starts it; nothing for a post
    // without a clip. The player is made once there is a picture to draw
    // into (attachVideo), muted and repeating the clip without end.
    Q_INVOKABLE void play();
    Q_INVOKABLE void attachVideo(QObject *videoOutput);
    // The controls: pause or play again, and move within the clip.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double milliseconds);
    bool running() const;
    double position() const;
    double duration() const;
    bool seekable() const;
    QString clock() const { return timeText(qint64(position()), qint64(duration())); }

    // Follows whether `frame` can be seen: its own visibility, the window,
    // and the scroll position and size of every area around it. Leaving the
    // screen says leftScreen once, which pauses a playing clip.
    Q_INVOKABLE void watch(QQuickItem *frame);
    bool onScreen() const { return m_onScreen; }
    // Whether any of the item can be seen in its window; a scrolled area
    // counts as cutting off what it holds outside its bounds.
    static bool seenInWindow(const QQuickItem *item);

    // The player's position and length as the controls show them: "0:07 / 1:02".
    static QString timeText(qint64 positionMs, qint64 durationMs);

    // The picture in these bytes, at most kMaxPosterWidth wide; null when
    // they hold no picture. Any thread.
    static QImage decodePoster(const QByteArray &bytes);

signals:
    void posterChanged();
    void playingChanged();
    void onScreenChanged();
    void leftScreen();
    void runningChanged();
    void timesChanged();

private:
    QCoro::Task<void> loadPoster();
    void startPlayer();
    void recheckScreen();
    Q_SLOT void recheckScreenNow();
    Q_SLOT void watchAgain();

    ErrandPost m_post;
    Load m_load;
    QImage m_poster;
    bool m_posterAsked = false;
    bool m_playing = false;
    QPointer<QObject> m_video;
    std::unique_ptr<KitMediaPlayer> m_player;
    QPointer<QQuickItem> m_frame;
    QList<QMetaObject::Connection> m_watching;
    bool m_onScreen = false;
};

// Draws a clip's poster scaled to fill the item, cropped at the edges and
// at its rounded corners.
class ErrandPosterFace : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ErrandClip *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit ErrandPosterFace(QQuickItem *parent = nullptr);

    ErrandClip *model() const { return m_clip; }
    void setModel(ErrandClip *clip);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    void paint(QPainter *painter) override;

signals:
    void modelChanged();
    void radiusChanged();

private:
    QPointer<ErrandClip> m_clip;
    double m_radius = 0;
    QMetaObject::Connection m_posterConnection;
};

// Paints `color` over what lies outside a rounded rectangle of `radius`, so
// a picture under it (the playing clip, which cannot be cut to a rounded
// shape itself) shows the card's rounded corners.
class ErrandCornerMask : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit ErrandCornerMask(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void radiusChanged();

private:
    QColor m_color;
    double m_radius = 0;
};
