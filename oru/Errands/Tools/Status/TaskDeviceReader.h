#pragma once
// The live readings of this computer for device_status:
// - battery: UPower's display device over the system bus;
// - free storage: the home folder's volume, space available to the person;
// - network: NetworkManager's primary connection over the system bus, or,
//   where NetworkManager is not running, the kernel's own list of links;
// - model: the firmware's vendor and product name (/sys/class/dmi/id).
//
// Every reading runs on a worker thread and has its own time limit, so a bus
// service or a volume that does not answer never holds the errand or the
// interface thread; a reading that runs out of time counts as unreadable.
// The parsers are pure and public so that their rules are tested apart
// from the machine the tests run on.
#include "oru/Errands/Tools/Status/TaskDeviceStatus.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

class TaskDeviceReader final : public TaskDeviceReading
{
public:
    // `sysRoot`: where the kernel's files are ("/sys" normally; tests point
    // it at a folder of their own). `home`: the folder whose volume counts
    // (empty: the home folder).
    explicit TaskDeviceReader(QString sysRoot = QStringLiteral("/sys"), QString home = {});

    QCoro::Task<TaskDeviceStatusReading> read(CancelToken cancel) override;

    // Each reading's time limit.
    static constexpr std::chrono::seconds kReadingLimit{3};

    // UPower's display device properties: a present battery (Type 2) with a
    // percentage gives the percent truncated to a whole number (clamped to
    // 0..100) and charging when State is 1 (charging). Anything else: none.
    static std::optional<TaskBatteryReading> batteryFrom(const QVariantMap &properties);
    // NetworkManager's State and PrimaryConnectionType: connected (State 50
    // or more) through Ethernet, or a bond, bridge, team or VLAN over it,
    // is wired; Wi-Fi is wifi; GSM or CDMA is cellular; any other connected
    // kind is other; not connected is none.
    static TaskNetworkKind networkFrom(uint state, const QString &primaryType);
    // The kernel's links under `sysRoot`/class/net: a link that is up with
    // a carrier counts (loopback never); a wireless one reads wifi, an
    // Ethernet-type one wired (when both are up, wired: the system prefers
    // it), any other other; none up: none.
    static TaskNetworkKind networkFromLinks(const QString &sysRoot);
    // "Computer (" + vendor and product + ")", or "Computer" when the
    // firmware names neither (placeholders such as "To Be Filled By O.E.M."
    // count as nothing). A product that already starts with the vendor's
    // name is not given the vendor twice.
    static QString modelFrom(const QString &vendor, const QString &product);

private:
    QString m_sysRoot;
    QString m_home;
};
