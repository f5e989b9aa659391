#pragma once
// A clear, non-interactive reporter of one transcript edge: placed inside the
// item it measures, it reports that item's top in the coordinate space
// `space` (the transcript's visible frame, "chat-scroll") to `collector`:
// `field` "top" on the stack of rows, "end" on the end marker, "question" on
// every message row, known only while `tracked`.
//
// It reports again whenever that top may have moved: its holder moved, or
// the list scrolled, grew or was resized. That happens at every frame of a
// transcript following a streaming answer, for every row on screen; done in
// script, each report made a few script objects (the calls and the point
// mapped), and their garbage brought the script engine's collector into
// the frames.
#include <QPointer>
#include <QQuickItem>
#include <QString>

class TranscriptEdgesCollector;

class TranscriptEdgeReporter : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(bool tracked READ tracked WRITE setTracked NOTIFY trackedChanged)
    Q_PROPERTY(QQuickItem *space READ space WRITE setSpace NOTIFY spaceChanged)
    Q_PROPERTY(TranscriptEdgesCollector *collector READ collector WRITE setCollector NOTIFY collectorChanged)
public:
    explicit TranscriptEdgeReporter(QQuickItem *parent = nullptr);
    ~TranscriptEdgeReporter() override;

    QString field() const { return m_field; }
    void setField(const QString &field);
    bool tracked() const { return m_tracked; }
    void setTracked(bool tracked);
    QQuickItem *space() const { return m_space; }
    void setSpace(QQuickItem *space);
    TranscriptEdgesCollector *collector() const;
    void setCollector(TranscriptEdgesCollector *collector);

    // Reports the edge now (or withdraws it when a question is not tracked).
    Q_INVOKABLE void publish();

signals:
    void fieldChanged();
    void trackedChanged();
    void spaceChanged();
    void collectorChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // Follows the holder's place and the list's scrolling, size and height.
    void watchHolder();
    void watchSpace();

    QString m_field = QStringLiteral("top");
    bool m_tracked = true;
    QPointer<QQuickItem> m_space;
    QPointer<QObject> m_collector;
    QMetaObject::Connection m_holderMoves;
    QList<QMetaObject::Connection> m_spaceChanges;
};
