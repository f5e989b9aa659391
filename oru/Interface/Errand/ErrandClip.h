#pragma once
// The picture area of an errand card: a 16:9 frame with the post's poster,
// and a play button when the post has a clip. Play swaps the poster for a
// player that runs the clip without sound, over and over, for as long as the
// card lives; ErrandClip.qml plays it through Qt Multimedia.
//
// The poster is fetched once per post through the feed's own fetch (on the
// site only, no cookies, capped) when the card first shows, and decoded on a
// worker into a picture no larger than the card ever draws. A poster that
// fails in any way leaves the grey fill; nothing is shown or logged beyond a
// debug line. Interface thread.
#include "oru/Interface/ErrandFeed/ErrandPost.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>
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
    // Swaps the poster for the player; nothing for a post without a clip.
    Q_INVOKABLE void play();

    // The picture in these bytes, at most kMaxPosterWidth wide; null when
    // they hold no picture. Any thread.
    static QImage decodePoster(const QByteArray &bytes);

signals:
    void posterChanged();
    void playingChanged();

private:
    QCoro::Task<void> loadPoster();

    ErrandPost m_post;
    Load m_load;
    QImage m_poster;
    bool m_posterAsked = false;
    bool m_playing = false;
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
