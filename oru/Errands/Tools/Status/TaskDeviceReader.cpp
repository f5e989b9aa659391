/*
 * Reads battery, free storage, network and model from the system and reduces them to one status
 * reading. read starts four blocking readers on workers through offThread, then collects their
 * results; each reader fetches raw values from the system bus, a volume or small kernel files, and
 * the static parsers decide what they mean. A failed reading becomes an empty value or a plain
 * fallback and does not spoil the others. The workers share no mutable state, since they take
 * copies of the two paths.
 */
#include "oru/Errands/Tools/Status/TaskDeviceReader.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Tools/Common/TaskNumbers.h"
#include "oru/Platform/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>

namespace {

// How long one bus call may take; the reading's own limit is above it.
constexpr int kBusCallMs = 2000;

constexpr uint kBatteryType = 2;      // UPower: a battery
constexpr uint kChargingState = 1;    // UPower: charging
constexpr uint kConnectedLocal = 50;  // NetworkManager: connected (local, site or global)
constexpr int kEthernetLinkType = 1;  // the kernel's link type of Ethernet

// The properties of one object on the system bus, or nothing when the bus or
// the service does not answer.
std::optional<QVariantMap> busProperties(const QString &service, const QString &path, const QString &interface)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("GetAll"));
    call << interface;
    // Blocks the calling thread, so this belongs on a worker. The 2 second cap sits below the 3
    // second reading limit, which leaves readNetwork about a second to fall back to the kernel's
    // links when NetworkManager does not answer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(ErrandsLog::log()) << "the system service" << service << "did not give its state:" << reply.errorName()
                                  << "- the reading is left out";
        return std::nullopt;
    }
    const QVariant first = reply.arguments().constFirst();
    // A map nested in a reply usually arrives still packed as a QDBusArgument, which toMap would
    // turn into an empty map; the cast unpacks it.
    if (first.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(first.value<QDBusArgument>());
    return first.toMap();
}

QString readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The read is bounded, and trimming drops the newline the kernel puts at the end, without
    // which comparisons such as "up" or "1" would fail. A file that cannot be opened or read gives
    // an empty string, which callers treat as no value.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

bool isPlaceholder(const QString &text)
{
    static const QStringList placeholders = {
        QStringLiteral("To Be Filled By O.E.M."), QStringLiteral("To be filled by O.E.M."),
        QStringLiteral("System Product Name"),   QStringLiteral("System manufacturer"),
        QStringLiteral("System Manufacturer"),   QStringLiteral("Default string"),
        QStringLiteral("Not Applicable"),        QStringLiteral("Not Specified"),
        QStringLiteral("None"),                  QStringLiteral("O.E.M."),
        QStringLiteral("OEM"),                   QStringLiteral("Unknown"),
    };
    for (const QString &placeholder : placeholders) {
        // The whole text must match, so a real name that merely contains "Unknown" or "OEM" is
        // kept.
        if (text.compare(placeholder, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<TaskBatteryReading> readBattery()
{
    const std::optional<QVariantMap> properties =
        busProperties(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice"),
                      QStringLiteral("org.freedesktop.UPower.Device"));
    if (!properties)
        return std::nullopt;
    return TaskDeviceReader::batteryFrom(*properties);
}

std::optional<qint64> readFreeStorage(const QString &home)
{
    const QStorageInfo volume(home.isEmpty() ? QDir::homePath() : home);
    // bytesAvailable is -1 when the volume cannot be queried, and that must not pass for a size.
    // Zero is a valid answer: a full disk.
    if (!volume.isValid() || !volume.isReady() || volume.bytesAvailable() < 0) {
        qCInfo(ErrandsLog::log()) << "the home folder's volume gave no free space; storage is left out";
        return std::nullopt;
    }
    return volume.bytesAvailable();
}

std::optional<TaskNetworkKind> readNetwork(const QString &sysRoot)
{
    const std::optional<QVariantMap> properties =
        busProperties(QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
                      QStringLiteral("org.freedesktop.NetworkManager"));
    // An answer from NetworkManager is final, even when it says not connected. The links are
    // consulted only when the call failed or the reply has no State.
    if (properties && properties->contains(QStringLiteral("State")))
        return TaskDeviceReader::networkFrom(properties->value(QStringLiteral("State")).toUInt(),
                                             properties->value(QStringLiteral("PrimaryConnectionType")).toString());
    // Without NetworkManager the kernel's own links tell.
    return TaskDeviceReader::networkFromLinks(sysRoot);
}

std::optional<QString> readModel(const QString &sysRoot)
{
    const QString folder = sysRoot + QStringLiteral("/class/dmi/id/");
    return TaskDeviceReader::modelFrom(readSmallFile(folder + QStringLiteral("sys_vendor")),
                                       readSmallFile(folder + QStringLiteral("product_name")));
}

// One reading on a worker thread, within the reading limit.
template<class T>
QCoro::Task<std::optional<T>> offThread(std::function<std::optional<T>()> work, CancelToken cancel)
{
    // The token is ignored here because work is a plain blocking function with no point at which
    // it could stop; the limit and the cancel token are handed to withinTime instead.
    std::function<QCoro::Task<std::optional<T>>(CancelToken)> start = [work](CancelToken) {
        return onWorker<std::optional<T>>(work);
    };
    QCoro::Task<std::optional<T>> reading =
        TaskNumbers::withinTime<T>(TaskDeviceReader::kReadingLimit, start, cancel);
    co_return co_await std::move(reading);
}

} // namespace

TaskDeviceReader::TaskDeviceReader(QString sysRoot, QString home)
    : m_sysRoot(std::move(sysRoot))
    , m_home(std::move(home))
{
}

QCoro::Task<TaskDeviceStatusReading> TaskDeviceReader::read(CancelToken cancel)
{
    // The lambdas below capture these copies instead of this, so a worker never touches the reader
    // object.
    const QString sysRoot = m_sysRoot;
    const QString home = m_home;
    // All four start at once, each with its own limit.
    QCoro::Task<std::optional<TaskBatteryReading>> battery =
        offThread<TaskBatteryReading>(std::function<std::optional<TaskBatteryReading>()>(&readBattery), cancel);
    QCoro::Task<std::optional<qint64>> storage =
        offThread<qint64>(std::function<std::optional<qint64>()>([home] { return readFreeStorage(home); }), cancel);
    QCoro::Task<std::optional<TaskNetworkKind>> network = offThread<TaskNetworkKind>(
        std::function<std::optional<TaskNetworkKind>()>([sysRoot] { return readNetwork(sysRoot); }), cancel);
    QCoro::Task<std::optional<QString>> model =
        offThread<QString>(std::function<std::optional<QString>()>([sysRoot] { return readModel(sysRoot); }), cancel);

    TaskDeviceStatusReading reading;
    // The tasks are already running, so the order of the awaits does not matter, and four stalled
    // readings cost about 3 seconds together rather than 12.
    reading.battery = co_await std::move(battery);
    reading.freeStorageBytes = co_await std::move(storage);
    const std::optional<TaskNetworkKind> kind = co_await std::move(network);
    // An unreadable network is reported as none, the same as not connected, whereas battery and
    // storage stay empty when unread.
    reading.network = kind.value_or(TaskNetworkKind::none);
    const std::optional<QString> name = co_await std::move(model);
    reading.model = name.value_or(modelFrom({}, {}));
    // Checked after the last await, so a cancelled read throws instead of returning a reading
    // whose gaps come from the cancellation.
    cancel.throwIfCancelled();
    co_return reading;
}

std::optional<TaskBatteryReading> TaskDeviceReader::batteryFrom(const QVariantMap &properties)
{
    const QVariant present = properties.value(QStringLiteral("IsPresent"));
    const QVariant type = properties.value(QStringLiteral("Type"));
    const QVariant percentage = properties.value(QStringLiteral("Percentage"));
    // The type is checked strictly: a missing IsPresent is an invalid variant and counts as no
    // battery.
    if (present.typeId() != QMetaType::Bool || !present.toBool())
        return std::nullopt;
    bool typeRead = false;
    // toUInt has to run before typeRead is tested, since it sets the flag; swapping the two
    // operands would reject every battery.
    if (type.toUInt(&typeRead) != kBatteryType || !typeRead)
        return std::nullopt;
    bool percentRead = false;
    const double percent = percentage.toDouble(&percentRead);
    // NaN and infinity have no int value, so they must be turned away before the cast below.
    if (!percentRead || !std::isfinite(percent))
        return std::nullopt;
    TaskBatteryReading reading;
    // Truncated, as a gauge reads: 99.9 is not yet full.
    reading.percent = std::clamp(int(std::trunc(percent)), 0, 100);
    bool stateRead = false;
    const uint state = properties.value(QStringLiteral("State")).toUInt(&stateRead);
    // An unreadable State does not discard the battery; it only reads as not charging. So does any
    // state other than 1, a full battery on mains included.
    reading.charging = stateRead && state == kChargingState;
    return reading;
}

TaskNetworkKind TaskDeviceReader::networkFrom(uint state, const QString &primaryType)
{
    // The state is judged before the type: 40 gives none whatever the type says, while 70 with
    // "gsm" gives cellular.
    if (state < kConnectedLocal)
        return TaskNetworkKind::none;
    static const QStringList wired = {QStringLiteral("802-3-ethernet"), QStringLiteral("bond"),
                                      QStringLiteral("bridge"),         QStringLiteral("team"),
                                      QStringLiteral("vlan"),           QStringLiteral("macvlan")};
    static const QStringList wifi = {QStringLiteral("802-11-wireless"), QStringLiteral("wifi-p2p"),
                                     QStringLiteral("802-11-olpc-mesh")};
    static const QStringList cellular = {QStringLiteral("gsm"), QStringLiteral("cdma")};
    if (wired.contains(primaryType))
        return TaskNetworkKind::wired;
    if (wifi.contains(primaryType))
        return TaskNetworkKind::wifi;
    if (cellular.contains(primaryType))
        return TaskNetworkKind::cellular;
    // Connected through a kind not listed, or with an empty type, is still connected, so it must
    // not fall to none.
    return TaskNetworkKind::other;
}

TaskNetworkKind TaskDeviceReader::networkFromLinks(const QString &sysRoot)
{
    const QDir links(sysRoot + QStringLiteral("/class/net"));
    bool physicalWired = false;
    bool physicalWireless = false;
    bool physicalOther = false;
    bool virtualUp = false;
    // The entries are symbolic links to device folders, which QDir::Dirs follows. A missing folder
    // lists nothing and ends as none.
    for (const QString &name : links.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (name == QStringLiteral("lo"))
            continue;
        const QString folder = links.filePath(name) + u'/';
        // Both files must agree. The kernel refuses to give the carrier of an interface that is
        // down, which reads as empty and so skips the link.
        if (readSmallFile(folder + QStringLiteral("operstate")) != QStringLiteral("up")
            || readSmallFile(folder + QStringLiteral("carrier")) != QStringLiteral("1"))
            continue;
        // Bridges, veths and tunnels have no hardware behind them: they tell
        // nothing of how this machine itself is connected.
        if (!QFileInfo::exists(folder + QStringLiteral("device"))) {
            // Remembered only as a last resort: with Wi-Fi and a bridge up the answer is wifi,
            // with the bridge alone it is other.
            virtualUp = true;
            continue;
        }
        // Wireless is tested first because Wi-Fi links usually report the Ethernet link type too
        // and would otherwise be taken for wired.
        if (QFileInfo::exists(folder + QStringLiteral("wireless")) || QFileInfo::exists(folder + QStringLiteral("phy80211")))
            physicalWireless = true;
        else if (readSmallFile(folder + QStringLiteral("type")).toInt() == kEthernetLinkType)
            physicalWired = true;
        else
            physicalOther = true;
    }
    // Decided after the loop, so the result does not depend on the order in which the links are
    // listed.
    if (physicalWired)
        return TaskNetworkKind::wired;
    if (physicalWireless)
        return TaskNetworkKind::wifi;
    if (physicalOther || virtualUp)
        return TaskNetworkKind::other;
    return TaskNetworkKind::none;
}

QString TaskDeviceReader::modelFrom(const QString &vendor, const QString &product)
{
    const QString maker = isPlaceholder(vendor.trimmed()) ? QString() : vendor.simplified();
    const QString name = isPlaceholder(product.trimmed()) ? QString() : product.simplified();
    QString model;
    // With vendor "Acme", product "Book 5" gives "Acme Book 5" and product "ACME Book 5" stays as
    // it is. An empty product does not start with the vendor, so the vendor stands alone; with no
    // vendor the product does, and may itself be empty.
    if (!maker.isEmpty() && !name.startsWith(maker, Qt::CaseInsensitive))
        model = name.isEmpty() ? maker : maker + u' ' + name;
    else
        model = name;
    if (model.isEmpty())
        return QStringLiteral("Computer");
    return QStringLiteral("Computer (%1)").arg(model);
}
