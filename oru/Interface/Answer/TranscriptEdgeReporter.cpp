/*
 * Turns moves of the holder and of the space into edge reports. Property setters, completion, a
 * new parent and the connected signals all lead to publish, which maps the item's origin into the
 * space and hands its vertical place to the collector, with this object as the key. publish does
 * nothing until both collector and space are set, so the properties may be given in any order.
 */
#include "oru/Interface/Answer/TranscriptEdgeReporter.h"

#include "oru/Interface/Answer/TranscriptFollower.h"

TranscriptEdgeReporter::TranscriptEdgeReporter(QQuickItem *parent) : QQuickItem(parent)
{
    // Never takes the pointer, and draws nothing.
    setEnabled(false);
    // Watches a parent given to the constructor: an itemChange raised by the base constructor does
    // not reach this class's override.
    watchHolder();
}

TranscriptEdgeReporter::~TranscriptEdgeReporter()
{
    // The collector may have gone first; the pointer is then null and there is nothing to withdraw
    // from.
    if (auto *edges = collector())
        edges->withdraw(this);
}

TranscriptEdgesCollector *TranscriptEdgeReporter::collector() const
{
    return static_cast<TranscriptEdgesCollector *>(m_collector.data());
}

void TranscriptEdgeReporter::setField(const QString &field)
{
    if (field == m_field)
        return;
    m_field = field;
    emit fieldChanged();
    publish();
}

void TranscriptEdgeReporter::setTracked(bool tracked)
{
    if (tracked == m_tracked)
        return;
    m_tracked = tracked;
    emit trackedChanged();
    publish();
}

void TranscriptEdgeReporter::setSpace(QQuickItem *space)
{
    if (space == m_space)
        return;
    m_space = space;
    watchSpace();
    emit spaceChanged();
    publish();
}

void TranscriptEdgeReporter::setCollector(TranscriptEdgesCollector *collector)
{
    if (collector == m_collector)
        return;
    m_collector = collector;
    emit collectorChanged();
    publish();
}

void TranscriptEdgeReporter::publish()
{
    TranscriptEdgesCollector *edges = collector();
    if (!edges || !m_space)
        return;
    // Only a question can be untracked; for the other fields the flag changes nothing.
    if (m_field == QLatin1String("question") && !m_tracked) {
        edges->withdraw(this);
        return;
    }
    edges->report(this, m_field, mapToItem(m_space, QPointF(0, 0)).y());
}

void TranscriptEdgeReporter::componentComplete()
{
    QQuickItem::componentComplete();
    publish();
}

void TranscriptEdgeReporter::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemParentHasChanged) {
        watchHolder();
        publish();
    }
}

void TranscriptEdgeReporter::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A change of x or size leaves the top where it was.
    if (newGeometry.y() != oldGeometry.y())
        publish();
}

void TranscriptEdgeReporter::watchHolder()
{
    disconnect(m_holderMoves);
    // It lies on its holder's top left corner (where an item starts): the
    // holder's top is its own.
    if (QQuickItem *holder = parentItem())
        m_holderMoves = connect(holder, &QQuickItem::yChanged, this, &TranscriptEdgeReporter::publish);
}

void TranscriptEdgeReporter::watchSpace()
{
    for (const QMetaObject::Connection &c : std::as_const(m_spaceChanges))
        disconnect(c);
    m_spaceChanges.clear();
    if (!m_space)
        return;
    m_spaceChanges.append(connect(m_space, &QQuickItem::heightChanged, this, &TranscriptEdgeReporter::publish));
    // A scrolling list also moves its content and changes its content's
    // height; any other item only its own.
    const QMetaObject *meta = m_space->metaObject();
    // The optional signals are joined by index, since the space's class is known only at run time;
    // indexOfMethod finds publish because it is declared invokable.
    const int publishSlot = metaObject()->indexOfMethod("publish()");
    for (const char *signal : {"contentYChanged()", "contentHeightChanged()"}) {
        const int index = meta->indexOfSignal(signal);
        if (index >= 0)
            m_spaceChanges.append(QMetaObject::connect(m_space, index, this, publishSlot));
    }
}
