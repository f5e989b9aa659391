#pragma once
// A video picture drawn with QPainter, for windows whose scene graph runs in
// software: Qt's own VideoOutput draws only through the GPU scene graph, so
// under the software renderer it stays blank. A media player of the kit
// (KitMedia.h) draws into this item through its `videoFrameSink`, made by
// the media module with the item (a player takes the item as it takes a
// VideoOutput); the latest frame is painted scaled by the fill mode.
// Views use KitScene.software to pick this item or VideoOutput.
// Interface thread; frames may arrive from the decoder's thread.
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <functional>

class KitVideoPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *videoFrameSink READ videoFrameSink CONSTANT)
    Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    // Whether a frame has arrived since the item was made.
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameArrived)

public:
    // The same names and meanings as VideoOutput's fill modes.
    enum FillMode { Stretch, PreserveAspectFit, PreserveAspectCrop };
    Q_ENUM(FillMode)

    explicit KitVideoPicture(QQuickItem *parent = nullptr);
    ~KitVideoPicture() override;

    // Invokable too: the media player asks an output object for its sink by
    // calling this method. A QVideoSink; null when the media module cannot
    // be loaded (the picture then stays empty).
    Q_INVOKABLE QObject *videoFrameSink() const { return m_sink; }
    FillMode fillMode() const { return m_fillMode; }
    void setFillMode(FillMode mode);
    bool hasFrame() const;

    void paint(QPainter *painter) override;

    // Where a picture of `picture` size is drawn in `bounds` (target) and
    // which part of it (source) for `mode`. An empty picture or bounds draw
    // nothing (both rectangles empty).
    struct Placement
    {
        QRectF target;
        QRectF source;
    };
    static Placement place(QSizeF picture, QRectF bounds, FillMode mode);

signals:
    void fillModeChanged();
    void frameArrived();

private:
    void takeFrame(bool valid, std::function<QImage()> picture);
    QImage currentPicture();

    QObject *m_sink = nullptr;
    FillMode m_fillMode = PreserveAspectFit;
    mutable QMutex m_lock;
    std::function<QImage()> m_frame; // latest, not yet turned into a picture
    bool m_fresh = false;
    bool m_any = false;
    QImage m_picture; // the latest frame as a picture, kept for repaints
};

// What the windows' scene graph draws with, for views that pick between
// GPU-only items and painted ones.
class KitScene : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool software READ software CONSTANT)

public:
    using QObject::QObject;
    // True when Qt Quick was set to (or chose) its software renderer.
    static bool software();
};
