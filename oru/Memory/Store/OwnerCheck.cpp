#include "oru/Memory/Store/OwnerCheck.h"
#include "oru/Platform/Log.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QLocale>

#include <QCoroDBus>

#include <sys/types.h>
#include <unistd.h>

namespace {

const QLoggingCategory &lockLog()
{
    return ORU_LOG_APP("memory-lock");
}

const QString kPolkitService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPolkitPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kPolkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString kAccountsService = QStringLiteral("org.freedesktop.Accounts");
const QString kAccountsPath = QStringLiteral("/org/freedesktop/Accounts");
const QString kAccountsInterface = QStringLiteral("org.freedesktop.Accounts");
const QString kAccountsUserInterface = QStringLiteral("org.freedesktop.Accounts.User");

// polkit's implicit authorizations, as EnumerateActions reports them.
constexpr uint kAuthSelf = 1;
constexpr uint kAuthSelfKeep = 3;
// AccountsService's password mode of an account without a password.
constexpr int kPasswordModeNone = 2;
// CheckAuthorization flag: the person may be asked.
constexpr uint kAllowUserInteraction = 1;

// On the system bus a call goes to the service's well-known name; a private
// peer-to-peer connection (the tests') has no names: the peer is the service.
QString destination(const QDBusConnection &bus, const QString &service)
{
    return bus.interface() ? service : QString();
}

QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &path,
                  const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(destination(bus, service), path, interface, method);
}

// The kernel's start time of this process (in clock ticks since boot), which
// polkit pairs with the pid so the subject cannot be a later process that
// reused the number. 0 when unknown: polkit then looks it up itself.
quint64 processStartTime()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name (field 2) is in parentheses and may itself hold
    // spaces or parentheses: count fields from the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Fields after the name start at field 3; the start time is field 22.
    constexpr int kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex)
        return 0;
    bool ok = false;
    const quint64 value = fields.at(kStartTimeIndex).toULongLong(&ok);
    return ok ? value : 0;
}

// polkit's subject "this process": (sa{sv}) "unix-process" {pid, start-time, uid}.
QDBusArgument thisProcessSubject()
{
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process");
    subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    const auto entry = [&subject](const QString &key, const QVariant &value) {
        subject.beginMapEntry();
        subject << key << QDBusVariant(value);
        subject.endMapEntry();
    };
    entry(QStringLiteral("pid"), QVariant::fromValue<quint32>(static_cast<quint32>(::getpid())));
    entry(QStringLiteral("start-time"), QVariant::fromValue<quint64>(processStartTime()));
    entry(QStringLiteral("uid"), QVariant::fromValue<qint32>(static_cast<qint32>(::getuid())));
    subject.endMap();
    subject.endStructure();
    return subject;
}

QDBusArgument noDetails()
{
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return details;
}

// Reads past an a{ss} the reply carries and we do not use.
void skipStringMap(const QDBusArgument &argument)
{
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QString value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
    }
    argument.endMap();
}

bool isReply(const QDBusMessage &reply, const char *what)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    qCInfo(lockLog()) << what << "failed:" << reply.errorName() << "; treated as the closed answer";
    return false;
}

} // namespace

PolkitOwnerCheck::PolkitOwnerCheck(const QDBusConnection &bus, int askTimeoutMs)
    : m_state(std::make_shared<State>(State{bus, askTimeoutMs, {}, 0, Obstacle::none}))
{
}

QCoro::Task<bool> PolkitOwnerCheck::accountHasNoPassword(std::shared_ptr<State> state)
{
    QDBusMessage find = call(state->bus, kAccountsService, kAccountsPath, kAccountsInterface,
                             QStringLiteral("FindUserById"));
    find << static_cast<qint64>(::getuid());
    QDBusPendingCall pendingFind = state->bus.asyncCall(find, kLookupTimeoutMs);
    const QDBusMessage found = co_await pendingFind;
    if (!isReply(found, "looking up the account") || found.arguments().isEmpty())
        co_return false;
    const QString userPath = found.arguments().constFirst().value<QDBusObjectPath>().path();
    if (userPath.isEmpty()) {
        qCInfo(lockLog()) << "the account service named no account; a password is assumed";
        co_return false;
    }

    QDBusMessage get = call(state->bus, kAccountsService, userPath,
                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    get << kAccountsUserInterface;
    QDBusPendingCall pendingGet = state->bus.asyncCall(get, kLookupTimeoutMs);
    const QDBusMessage properties = co_await pendingGet;
    if (!isReply(properties, "reading the account") || properties.arguments().isEmpty())
        co_return false;
    const QVariantMap values = qdbus_cast<QVariantMap>(properties.arguments().constFirst());
    // Only a plain answer in the expected types counts; anything else is
    // not a positive "no password".
    const QVariant mode = values.value(QStringLiteral("PasswordMode"));
    const QVariant locked = values.value(QStringLiteral("Locked"));
    if (mode.metaType() != QMetaType::fromType<int>() || locked.metaType() != QMetaType::fromType<bool>())
        co_return false;
    co_return mode.toInt() == kPasswordModeNone && !locked.toBool();
}

QCoro::Task<std::optional<QString>> PolkitOwnerCheck::findSelfAction(std::shared_ptr<State> state)
{
    QDBusMessage enumerate = call(state->bus, kPolkitService, kPolkitPath, kPolkitInterface,
                                  QStringLiteral("EnumerateActions"));
    enumerate << QLocale::system().name();
    QDBusPendingCall pending = state->bus.asyncCall(enumerate, kLookupTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!isReply(reply, "listing the system's actions") || reply.arguments().isEmpty()
        || reply.arguments().constFirst().userType() != qMetaTypeId<QDBusArgument>()
        || reply.signature() != QStringLiteral("a(ssssssuuua{ss})")) {
        state->obstacle = Obstacle::noService;
        co_return std::nullopt;
    }
    const QString own = QString::fromLatin1(kOwnAction);
    bool ownFits = false;
    const QDBusArgument actions = reply.arguments().constFirst().value<QDBusArgument>();
    std::optional<QString> self;
    std::optional<QString> selfKeep;
    actions.beginArray();
    while (!actions.atEnd()) {
        QString id, description, message, vendor, vendorUrl, icon;
        uint any = 0, inactive = 0, active = 0;
        actions.beginStructure();
        actions >> id >> description >> message >> vendor >> vendorUrl >> icon >> any >> inactive >> active;
        skipStringMap(actions);
        actions.endStructure();
        if (id == own) {
            ownFits = active == kAuthSelf || active == kAuthSelfKeep;
            if (!ownFits)
                qCInfo(lockLog()) << "O.ru's own action no longer asks the person themselves; another is looked for";
            continue;
        }
        // The first one the system lists, so the choice is the same every time.
        if (active == kAuthSelf && !self)
            self = id;
        else if (active == kAuthSelfKeep && !selfKeep)
            selfKeep = id;
    }
    actions.endArray();
    // Our own action's prompt names what is being unlocked.
    if (ownFits)
        co_return own;
    if (!self && !selfKeep)
        state->obstacle = Obstacle::noAction;
    // A retained authorization may let a second check pass without a prompt
    // for a few minutes; an action that always asks is the better proof.
    co_return self ? self : selfKeep;
}

QCoro::Task<OwnerCheck::Readiness> PolkitOwnerCheck::readiness()
{
    const std::shared_ptr<State> state = m_state;
    state->obstacle = Obstacle::none;
    if (!state->bus.isConnected()) {
        qCInfo(lockLog()) << "no system bus; Memory cannot check it is the owner";
        state->obstacle = Obstacle::noService;
        co_return Readiness::Unable;
    }
    if (co_await accountHasNoPassword(state))
        co_return Readiness::NoPassword;
    const std::optional<QString> action = co_await findSelfAction(state);
    state->action = action.value_or(QString());
    if (!action) {
        qCInfo(lockLog()) << "the system offers no check of the person themselves";
        co_return Readiness::Unable;
    }
    qCInfo(lockLog()) << "owner check through" << *action;
    co_return Readiness::Ready;
}

QCoro::Task<bool> PolkitOwnerCheck::confirmOwner(QString reason)
{
    const std::shared_ptr<State> state = m_state;
    // The prompt shows the chosen action's own message: polkit promises no
    // place for a caller's text, so `reason` is not passed on.
    Q_UNUSED(reason);
    if (state->action.isEmpty()) {
        if ((co_await readiness()) != Readiness::Ready)
            co_return false;
    }
    state->obstacle = Obstacle::none;
    const QString cancellation = QStringLiteral("oru-memory-lock-%1-%2").arg(::getpid()).arg(++state->asks);
    QDBusMessage check = call(state->bus, kPolkitService, kPolkitPath, kPolkitInterface,
                              QStringLiteral("CheckAuthorization"));
    check << QVariant::fromValue(thisProcessSubject()) << state->action << QVariant::fromValue(noDetails())
          << kAllowUserInteraction << cancellation;
    QDBusPendingCall pending = state->bus.asyncCall(check, state->askTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply")) {
        // The prompt may still be up: withdraw it, so a late "yes" opens nothing.
        QDBusMessage cancel = call(state->bus, kPolkitService, kPolkitPath, kPolkitInterface,
                                   QStringLiteral("CancelCheckAuthorization"));
        cancel << cancellation;
        state->bus.send(cancel);
    }
    if (reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"))
        state->obstacle = Obstacle::noService;
    if (!isReply(reply, "checking it is the owner") || reply.signature() != QStringLiteral("(bba{ss})")) {
        if (reply.type() == QDBusMessage::ReplyMessage)
            qCInfo(lockLog()) << "the check answered in an unknown form; Memory stays locked";
        co_return false;
    }
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    skipStringMap(result);
    result.endStructure();
    // After an interactive check polkit still answers "challenge" only when
    // no agent was there to put the question to the person.
    if (!authorized && challenge) {
        state->obstacle = Obstacle::noAgent;
        qCInfo(lockLog()) << "no authentication agent runs in this session; nobody could be asked";
        co_return false;
    }
    qCInfo(lockLog()) << (authorized ? "the owner passed the check" : "the check was not passed");
    co_return authorized;
}
