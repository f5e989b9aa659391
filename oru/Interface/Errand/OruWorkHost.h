#pragma once
// A place that can take over showing errand work. A screen installs its
// host on one of its items (OruWork.installed in QML); every work
// presentation below that item then hands its requests to the host instead
// of opening a sheet. The host keeps the last request until another
// replaces it. Interface thread only.
#include "oru/Interface/Errand/OruWorkRequest.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQuickItem;

class OruWorkHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A screen that shows work in its own place makes its host")
    Q_PROPERTY(bool hasRequest READ hasRequest NOTIFY requestChanged)

public:
    explicit OruWorkHost(QObject *parent = nullptr);

    const std::optional<OruWorkRequest> &request() const { return m_request; }
    bool hasRequest() const { return m_request.has_value(); }
    // Stores the value; tells observers only when it differs from the one held.
    void setRequest(std::optional<OruWorkRequest> request);

signals:
    void requestChanged();

private:
    std::optional<OruWorkRequest> m_request;
};

// The host an item of the tree sees: the one installed on it, else the one
// its parent item sees. Followed as items move and hosts come and go.
class OruWorkAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(OruWorkHost *installed READ installed WRITE setInstalled NOTIFY installedChanged)
    Q_PROPERTY(OruWorkHost *host READ host NOTIFY hostChanged)

public:
    explicit OruWorkAttached(QObject *owner);

    OruWorkHost *installed() const { return m_installed; }
    void setInstalled(OruWorkHost *host);
    OruWorkHost *host() const { return m_host; }

signals:
    void installedChanged();
    void hostChanged();

private:
    void followParent();
    void recompute();

    QPointer<QQuickItem> m_item;
    QPointer<OruWorkAttached> m_above;
    QPointer<OruWorkHost> m_installed;
    QPointer<OruWorkHost> m_host;
    // What observers were last told, compared by address only: a host that
    // is being destroyed has already cleared m_host, yet they must still hear.
    const OruWorkHost *m_told = nullptr;
};

class OruWork : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("OruWork is only available as attached properties")
    QML_ATTACHED(OruWorkAttached)
public:
    static OruWorkAttached *qmlAttachedProperties(QObject *object) { return new OruWorkAttached(object); }
};
