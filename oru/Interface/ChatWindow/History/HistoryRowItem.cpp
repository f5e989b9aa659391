#include "oru/Interface/ChatWindow/History/HistoryRowItem.h"

#include "oru/Interface/Kit/KitPalette.h"

#include <QUrl>

HistoryRowItem::HistoryRowItem(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void HistoryRowItem::componentComplete()
{
    QQuickItem::componentComplete();
    showCircle();
    showArc();
    // Made anew: its readings are set and its bindings done.
    if (m_rows)
        m_rows->rowMade(m_index);
}

void HistoryRowItem::setResting(bool resting)
{
    if (m_resting == resting)
        return;
    m_resting = resting;
    emit restingChanged();
    showCircle();
    showArc();
    // Taken from the pool and bound to its new row (the view clears it once
    // the row's readings are set).
    if (!resting && m_rows)
        m_rows->rowMade(m_index, true);
}

void HistoryRowItem::setCircleLight(const QString &source)
{
    if (m_circleLight == source)
        return;
    m_circleLight = source;
    emit circleLightChanged();
    showCircle();
}

void HistoryRowItem::setCircleDark(const QString &source)
{
    if (m_circleDark == source)
        return;
    m_circleDark = source;
    emit circleDarkChanged();
    showCircle();
}

void HistoryRowItem::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
    showCircle();
    showArc();
}

void HistoryRowItem::setCircleImage(QObject *image)
{
    if (m_circleImage == image)
        return;
    m_circleImage = image;
    m_circleShown.clear();
    emit circleImageChanged();
    showCircle();
}

void HistoryRowItem::showCircle()
{
    // A row made anew is shown once complete; a rebound one once it has all
    // its readings.
    if (!m_circleImage || m_resting || !isComponentComplete())
        return;
    const QString &source = m_dark ? m_circleDark : m_circleLight;
    if (source == m_circleShown)
        return;
    m_circleShown = source;
    m_circleImage->setProperty("source", QUrl(source));
}

void HistoryRowItem::setBadge(const QString &badge)
{
    if (m_badge == badge)
        return;
    m_badge = badge;
    emit badgeChanged();
    showArc();
}

void HistoryRowItem::setTint(const QString &tint)
{
    if (m_tint == tint)
        return;
    m_tint = tint;
    emit tintChanged();
    showArc();
}

void HistoryRowItem::setArcItem(QObject *arc)
{
    if (m_arcItem == arc)
        return;
    m_arcItem = arc;
    m_arcShown = QColor();
    emit arcItemChanged();
    showArc();
}

void HistoryRowItem::showArc()
{
    // Only a running row shows its arc; a hidden one keeps its colour.
    if (!m_arcItem || m_resting || !isComponentComplete() || m_isHeading || m_badge != QLatin1String("running"))
        return;
    const QColor colour = kitNamedColor(m_tint, m_dark);
    if (colour == m_arcShown)
        return;
    m_arcShown = colour;
    m_arcItem->setProperty("color", colour);
}
