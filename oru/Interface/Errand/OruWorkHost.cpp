/*
 * Works out which host a QML item should hand its work requests to. Each attached object links to
 * the one on its parent item, and `recompute` takes the installed host or else the one seen above;
 * `hostChanged` then carries a change down the tree link by link.
 */
#include "oru/Interface/Errand/OruWorkHost.h"

#include <QQuickItem>
#include <QtQml/qqml.h>

OruWorkHost::OruWorkHost(QObject *parent) : QObject(parent) {}

void OruWorkHost::setRequest(std::optional<OruWorkRequest> request)
{
    // Compared before the move replaces the old value; a fresh `opened` makes a repeated request
    // for the same step count as different.
    const bool same = request == m_request;
    m_request = std::move(request);
    if (!same)
        emit requestChanged();
}

OruWorkAttached::OruWorkAttached(QObject *owner) : QObject(owner), m_item(qobject_cast<QQuickItem *>(owner))
{
    if (m_item)
        connect(m_item, &QQuickItem::parentChanged, this, &OruWorkAttached::followParent);
    followParent();
}

void OruWorkAttached::setInstalled(OruWorkHost *host)
{
    if (m_installed == host)
        return;
    if (m_installed)
        disconnect(m_installed, nullptr, this, nullptr);
    m_installed = host;
    // A host that goes away leaves its items to the host above, if any.
    if (host)
        connect(host, &QObject::destroyed, this, &OruWorkAttached::recompute);
    emit installedChanged();
    recompute();
}

void OruWorkAttached::followParent()
{
    if (m_above)
        disconnect(m_above, nullptr, this, nullptr);
    m_above = nullptr;
    QQuickItem *parent = m_item ? m_item->parentItem() : nullptr;
    if (parent) {
        // `true` creates the parent's attached object when it has none; that object's constructor
        // does the same, so the chain reaches the topmost item.
        m_above = qobject_cast<OruWorkAttached *>(qmlAttachedPropertiesObject<OruWork>(parent, true));
        if (m_above)
            connect(m_above, &OruWorkAttached::hostChanged, this, &OruWorkAttached::recompute);
    }
    recompute();
}

void OruWorkAttached::recompute()
{
    OruWorkHost *seen = m_installed ? m_installed.data() : (m_above ? m_above->host() : nullptr);
    m_host = seen;
    if (seen == m_told)
        return;
    m_told = seen;
    emit hostChanged();
}
