/*
 * Sends D-Bus messages to the objects other apps publish, gives each a one-second time-out and
 * sorts what comes back into a few outcomes. connectLive finds the accessibility bus through the
 * session bus and opens a connection of its own. method and property only build messages; call
 * sends a single one and callAll a batch. The registry's list of children, joined with a process
 * id for each bus name, gives the running apps. Threads share the process id cache, which the lock
 * guards, and the atomic count of sent messages.
 */
#include "oru/Screen/Live/AtspiBus.h"

#include "oru/Platform/Log.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QSet>

#include <atomic>

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
using AtspiInterface::kAccessible;
const int kTimeoutMs = int(AtspiBus::kMessageTimeout.count());

QString nextConnectionName()
{
    // QtDBus keeps connections by name and hands back the existing one when a name is used again,
    // so each connection needs a number of its own; the atomic counter keeps the numbers distinct
    // across threads.
    static std::atomic<int> counter{0};
    return QStringLiteral("oru-a11y-%1").arg(++counter);
}

std::optional<AtspiRef> refFromArgument(const QDBusArgument &argument)
{
    // The type is tested before anything is read, so a value of another shape is refused without
    // moving the reading position.
    if (argument.currentType() != QDBusArgument::StructureType)
        return std::nullopt;
    QString service;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    return AtspiRef{service, path.path()};
}

} // namespace

QVariant AtspiReply::first() const
{
    if (arguments.isEmpty())
        return {};
    const QVariant &value = arguments.constFirst();
    // A property read answers with its value wrapped in a variant, a method call usually with the
    // plain value. One layer is taken off here, so callers can treat both alike.
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

std::optional<AtspiRef> atspiRefFrom(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    return refFromArgument(value.value<QDBusArgument>());
}

QList<AtspiRef> atspiRefsFrom(const QVariant &value)
{
    QList<AtspiRef> refs;
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return refs;
    // The const matters: on a QDBusArgument that is not const, endArray would pick the overload
    // meant for writing.
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return refs;
    argument.beginArray();
    while (!argument.atEnd()) {
        // A refused element has not been consumed, so going on instead of leaving the loop would
        // meet the same one for ever.
        if (auto ref = refFromArgument(argument))
            refs.append(*ref);
        else
            break; // not a list of references: keep what was read
    }
    argument.endArray();
    return refs;
}

AtspiBus::AtspiBus(const QDBusConnection &connection)
    : m_connection(connection)
{
}

AtspiBus::~AtspiBus()
{
    // The name is empty when the connection was handed in from outside; such a connection is left
    // open for its owner.
    if (!m_ownedName.isEmpty())
        QDBusConnection::disconnectFromBus(m_ownedName);
}

std::shared_ptr<AtspiBus> AtspiBus::connectLive(const QDBusConnection &session)
{
    if (!session.isConnected())
        return nullptr;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = session.call(ask, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(ORU_LOG_APP("Screen")) << "no accessibility bus on this session:" << reply.errorName()
                                      << "; other apps' windows cannot be read";
        return nullptr;
    }
    const QString address = reply.arguments().constFirst().toString();
    const QString name = nextConnectionName();
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
        qCWarning(ORU_LOG_APP("Screen")) << "could not connect to the accessibility bus:"
                                         << connection.lastError().message()
                                         << "; other apps' windows cannot be read";
        // Qt keeps even a failed connection under its name until told to drop it.
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    auto bus = std::make_shared<AtspiBus>(connection);
    bus->m_ownedName = name;
    return bus;
}

bool AtspiBus::isConnected() const
{
    return m_connection.isConnected();
}

QDBusMessage AtspiBus::method(const AtspiRef &ref, const QString &interface, const QString &member,
                                 const QList<QVariant> &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path, interface, member);
    message.setArguments(arguments);
    return message;
}

QDBusMessage AtspiBus::property(const AtspiRef &ref, const QString &interface, const QString &name)
{
    return method(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
}

AtspiReply::Outcome AtspiBus::outcomeOf(const QDBusMessage &reply)
{
    using Outcome = AtspiReply::Outcome;
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Outcome::ok;
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return Outcome::timedOut;
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
        || error == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return Outcome::gone;
    if (error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
        || error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
        || error == QLatin1String("org.freedesktop.DBus.Error.UnknownProperty")
        || error == QLatin1String("org.freedesktop.DBus.Error.NotSupported"))
        return Outcome::unsupported;
    return Outcome::failed;
}

AtspiReply AtspiBus::call(const QDBusMessage &message) const
{
    ++m_sent;
    const QDBusMessage reply = m_connection.call(message, QDBus::Block, kTimeoutMs);
    // An error reply can carry its message text as an argument, so callers have to look at ok()
    // before they use the arguments.
    return {outcomeOf(reply), reply.arguments()};
}

QList<AtspiReply> AtspiBus::callAll(const QList<QDBusMessage> &messages) const
{
    // A window of messages in flight: enough to hide the round trips, few
    // enough that none waits behind the others for long. Every message's
    // time-out runs from when it is sent, so a batch of thousands sent at
    // once would see its last ones time out behind the first.
    QList<AtspiReply> replies(messages.size());
    // Holds one entry for each message from `done` up to `sent`, so the front belongs to
    // messages[done]. An empty entry stands for a message that was skipped and keeps the replies
    // in step with the messages.
    QList<std::optional<QDBusPendingCall>> pending;
    // An app that let one message time out is taken as hung for the rest of
    // the batch: its later messages are not sent, so a hung app costs a
    // batch about one time-out, not one per window.
    QSet<QString> hung;
    qsizetype sent = 0;
    qsizetype done = 0;
    while (done < messages.size()) {
        // With 300 messages, 128 go out first, then one more each time the oldest reply has been
        // collected.
        while (sent < messages.size() && sent - done < kInFlight) {
            const QDBusMessage &message = messages[sent++];
            if (hung.contains(message.service())) {
                pending.append(std::nullopt);
                continue;
            }
            ++m_sent;
            pending.append(m_connection.asyncCall(message, kTimeoutMs));
        }
        std::optional<QDBusPendingCall> call = pending.takeFirst();
        if (!call) {
            replies[done++] = {AtspiReply::Outcome::timedOut, {}};
            continue;
        }
        // Waits for the oldest message even if later ones were answered first. The time-outs of
        // the others in flight run on during this wait, so what a hung app still owes expires at
        // about the same time.
        call->waitForFinished();
        const QDBusMessage reply = call->reply();
        const AtspiReply::Outcome outcome = outcomeOf(reply);
        if (outcome == AtspiReply::Outcome::timedOut)
            hung.insert(messages[done].service());
        replies[done++] = {outcome, reply.arguments()};
    }
    return replies;
}

std::optional<qint32> AtspiBus::pidOf(const QString &service) const
{
    {
        // The lock is let go before the bus is asked, so a slow answer does not hold up other
        // threads. Two threads that miss together both ask and store the same number.
        std::lock_guard guard(m_lock);
        if (const auto known = m_pids.constFind(service); known != m_pids.cend())
            return *known;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixProcessID"));
    ask.setArguments({service});
    const AtspiReply reply = call(ask);
    if (!reply.ok() || reply.arguments.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint32 pid = qint32(reply.arguments.constFirst().toUInt(&ok));
    // The bus sends an unsigned number; one above 2147483647 turns negative in the cast,
    // 3000000000 into -1294967296, and is refused here. Failures are not remembered, so the next
    // call asks again.
    if (!ok || pid <= 0)
        return std::nullopt;
    std::lock_guard guard(m_lock);
    m_pids.insert(service, pid);
    return pid;
}

QList<std::pair<AtspiRef, qint32>> AtspiBus::applications() const
{
    const AtspiReply children =
        call(method({kRegistry, kRoot}, kAccessible, QStringLiteral("GetChildren")));
    QList<std::pair<AtspiRef, qint32>> apps;
    if (!children.ok())
        return apps;
    // An app whose process id cannot be found is left out, so the id in a returned pair is always
    // positive.
    for (const AtspiRef &ref : atspiRefsFrom(children.first()))
        if (!ref.isNull())
            if (const auto pid = pidOf(ref.service))
                apps.append({ref, *pid});
    return apps;
}

// Fetches the list of apps anew on each call; if several entries belong to one process, the first
// listed wins.
std::optional<AtspiRef> AtspiBus::applicationOf(qint32 pid) const
{
    for (const auto &[ref, owner] : applications())
        if (owner == pid)
            return ref;
    return std::nullopt;
}
