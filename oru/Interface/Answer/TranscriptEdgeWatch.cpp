/*
 * Keeps three sets of connections, to the measured item, to the items above it and to the space,
 * and measures again when one of them fires. The item and space setters drop the set tied to the
 * old object before joining the new one, and a change in the path from item to space rebuilds the
 * ancestor set. These changes end in publish, which waits until the declared properties are
 * complete and the item, space and collector are all there.
 */
#include "oru/Interface/Answer/TranscriptEdgeWatch.h"

#include <QMetaMethod>

TranscriptEdgeWatch::TranscriptEdgeWatch(QObject *parent) : QObject(parent) {}

TranscriptEdgeWatch::~TranscriptEdgeWatch()
{
    if (m_collector)
        m_collector->withdraw(this);
}

void TranscriptEdgeWatch::disconnectAll(QList<QMetaObject::Connection> &connections)
{
    for (const QMetaObject::Connection &c : connections)
        disconnect(c);
    connections.clear();
}

void TranscriptEdgeWatch::setItem(QQuickItem *item)
{
    if (item == m_item)
        return;
    disconnectAll(m_itemConnections);
    m_item = item;
    if (item) {
        m_itemConnections << connect(item, &QQuickItem::yChanged, this, &TranscriptEdgeWatch::publish)
                          << connect(item, &QQuickItem::parentChanged, this, [this] {
                                 // A new parent means another chain above the item, so the chain
                                 // is followed anew before measuring.
                                 followAncestors();
                                 publish();
                             });
    }
    followAncestors();
    propertyChanged();
}

void TranscriptEdgeWatch::followAncestors()
{
    // Built anew as a whole, since one changed link replaces all that is above it. With no space
    // set yet the walk runs to the topmost item; setSpace calls again and shortens it.
    disconnectAll(m_ancestorConnections);
    // Every item between the measured one and the space: a list moves a
    // row's holder, not what the holder holds, and its content item as it
    // scrolls.
    for (QQuickItem *above = m_item ? m_item->parentItem() : nullptr; above && above != m_space;
         above = above->parentItem()) {
        m_ancestorConnections << connect(above, &QQuickItem::yChanged, this, &TranscriptEdgeWatch::publish)
                              << connect(above, &QQuickItem::parentChanged, this, [this] {
                                     followAncestors();
                                     publish();
                                 });
    }
}

void TranscriptEdgeWatch::setField(const QString &field)
{
    if (field == m_field)
        return;
    m_field = field;
    propertyChanged();
}

void TranscriptEdgeWatch::setTracked(bool tracked)
{
    if (tracked == m_tracked)
        return;
    m_tracked = tracked;
    propertyChanged();
}

void TranscriptEdgeWatch::setSpace(QQuickItem *space)
{
    if (space == m_space)
        return;
    disconnectAll(m_spaceConnections);
    m_space = space;
    // The chain ends at the space, so another space gives another chain.
    followAncestors();
    if (space) {
        m_spaceConnections << connect(space, &QQuickItem::heightChanged, this, &TranscriptEdgeWatch::publish);
        // A list or any other flickable also scrolls and grows its content;
        // a plain item has neither.
        const QMetaMethod publishing = metaObject()->method(metaObject()->indexOfMethod("publish()"));
        for (const char *signal : {"contentYChanged()", "contentHeightChanged()"}) {
            const int index = space->metaObject()->indexOfSignal(signal);
            if (index >= 0)
                m_spaceConnections << connect(space, space->metaObject()->method(index), this, publishing);
        }
    }
    propertyChanged();
}

void TranscriptEdgeWatch::setCollector(TranscriptEdgesCollector *collector)
{
    if (collector == m_collector)
        return;
    // The edge leaves the collector it was reported to.
    if (m_collector)
        m_collector->withdraw(this);
    m_collector = collector;
    propertyChanged();
}

void TranscriptEdgeWatch::propertyChanged()
{
    emit changed();
    publish();
}

void TranscriptEdgeWatch::componentComplete()
{
    // While the component was built, each setter's publish returned early; this one makes the
    // first report with all properties set.
    m_building = false;
    publish();
}

void TranscriptEdgeWatch::publish()
{
    // A watch made in code gets no classBegin, so m_building stays false and it reports as soon as
    // the three objects are set.
    if (m_building || !m_collector || !m_space || !m_item)
        return;
    if (m_field == QLatin1String("question") && !m_tracked) {
        m_collector->withdraw(this);
        return;
    }
    m_collector->report(this, m_field, m_item->mapToItem(m_space, QPointF(0, 0)).y());
}
