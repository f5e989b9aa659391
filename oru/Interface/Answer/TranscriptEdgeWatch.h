#pragma once
// Measures where one item's top stands in the transcript's visible frame and
// hands it to the edge collector, in C++: the inside of
// TranscriptEdgeReporter.qml. While an answer streams, the list's content
// grows and scrolls on every refresh and every reporter (the stack's top,
// the end marker, one per message row) measures again; done in script, each
// measurement made a few script objects (the methods called, the point
// mapped, the field's name), and their garbage brought the script engine's
// collector into a refresh every few seconds, stopping the interface for
// longer than a refresh may take. Here nothing enters the script engine.
//
// `item` is the item measured (its point 0, 0, mapped into `space`); the
// watch measures again when the item or any item it sits in below `space`
// moves, when `space` scrolls, grows or changes height, when any of its own
// properties change, and when asked (publish()). A "question" edge that is not `tracked` is
// withdrawn instead of reported, as is the watch when it goes away.
#include "oru/Interface/Answer/TranscriptFollower.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>

class TranscriptEdgeWatch : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickItem *item READ item WRITE setItem NOTIFY changed)
    Q_PROPERTY(QString field READ field WRITE setField NOTIFY changed)
    Q_PROPERTY(bool tracked READ tracked WRITE setTracked NOTIFY changed)
    Q_PROPERTY(QQuickItem *space READ space WRITE setSpace NOTIFY changed)
    Q_PROPERTY(TranscriptEdgesCollector *collector READ collector WRITE setCollector NOTIFY changed)
public:
    explicit TranscriptEdgeWatch(QObject *parent = nullptr);
    ~TranscriptEdgeWatch() override;

    QQuickItem *item() const { return m_item; }
    void setItem(QQuickItem *item);
    QString field() const { return m_field; }
    void setField(const QString &field);
    bool tracked() const { return m_tracked; }
    void setTracked(bool tracked);
    QQuickItem *space() const { return m_space; }
    void setSpace(QQuickItem *space);
    TranscriptEdgesCollector *collector() const { return m_collector; }
    void setCollector(TranscriptEdgesCollector *collector);

    // Measures now and reports (or withdraws) the edge.
    Q_INVOKABLE void publish();

    void classBegin() override { m_building = true; }
    void componentComplete() override;

signals:
    void changed();

private:
    void propertyChanged();
    // Follows the moves of the items the measured one sits in, up to the space.
    void followAncestors();
    static void disconnectAll(QList<QMetaObject::Connection> &connections);

    QPointer<QQuickItem> m_item;
    QPointer<QQuickItem> m_space;
    QPointer<TranscriptEdgesCollector> m_collector;
    QString m_field = QStringLiteral("top");
    bool m_tracked = true;
    bool m_building = false;
    QList<QMetaObject::Connection> m_itemConnections;
    QList<QMetaObject::Connection> m_ancestorConnections;
    QList<QMetaObject::Connection> m_spaceConnections;
};
