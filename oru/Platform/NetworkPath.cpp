#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/ServiceSlot.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcNetworkPath, "ai.quoril.oru.mac.network-path", QtInfoMsg)

NetworkPath::NetworkPath(QObject *parent) : QObject(parent) {}
NetworkPath::~NetworkPath()
{
    ServiceSlot<NetworkPath>::uninstall(this);
}

void NetworkPath::setOnlineState(bool online)
{
    if (m_online == online)
        return;
    m_online = online;
    emit onlineChanged(online);
}

namespace {
} // namespace

NetworkPath &NetworkPath::standard()
{
    return ServiceSlot<NetworkPath>::get([] { return new SystemNetworkPath(); });
}

void NetworkPath::install(NetworkPath *path)
{
    ServiceSlot<NetworkPath>::install(path);
}

SystemNetworkPath::SystemNetworkPath(QObject *parent) : NetworkPath(parent)
{
    using Info = QNetworkInformation;
    if (!Info::instance())
        Info::loadBackendByFeatures(Info::Feature::Reachability);
    Info *info = Info::instance();
    if (!info || !info->supports(Info::Feature::Reachability)) {
        qCInfo(lcNetworkPath) << "no reachability backend; the network reads as online";
        return;
    }
    m_hasBackend = true;
    setOnlineState(isUsable(info->reachability()));
    connect(info, &Info::reachabilityChanged, this,
            [this](Info::Reachability reachability) {
                qCInfo(lcNetworkPath) << "reachability" << reachability;
                setOnlineState(isUsable(reachability));
            });
}

bool SystemNetworkPath::isUsable(QNetworkInformation::Reachability reachability)
{
    using R = QNetworkInformation::Reachability;
    switch (reachability) {
    case R::Disconnected:
    case R::Local:
        return false;
    case R::Unknown:
    case R::Site:
    case R::Online:
        return true;
    }
    return true;
}

TestNetworkPath::TestNetworkPath(bool online, QObject *parent) : NetworkPath(parent)
{
    setOnlineState(online);
}
