#pragma once
// The accessibility bus: the private D-Bus on which applications publish
// their accessible trees. Every message sent on it carries a one-second
// time-out, so an app that hangs costs at most that second; a message that
// times out is reported as such and never retried here. Messages that do not
// depend on each other are sent together and their replies collected
// afterwards, so a batch costs about one round trip instead of one each.
//
// Thread-safe: elements of one bus are used from the screen tools' queue and
// from dictation's own tasks at the same time.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// The bus's interface names that the screen reads and acts through.
namespace AtspiInterface {
inline const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
inline const QString kAction = QStringLiteral("org.a11y.atspi.Action");
inline const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
inline const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
inline const QString kText = QStringLiteral("org.a11y.atspi.Text");
inline const QString kValue = QStringLiteral("org.a11y.atspi.Value");
} // namespace AtspiInterface

// One object on the bus: the app's unique bus name and the object's path.
struct AtspiRef
{
    QString service;
    QString path;
    bool operator==(const AtspiRef &) const = default;
    bool isNull() const { return service.isEmpty() || path.isEmpty() || path == QLatin1String("/org/a11y/atspi/null"); }
};

struct AtspiReply
{
    enum class Outcome {
        ok,
        timedOut,    // no answer within the time-out: the app may still act
        gone,        // the app or the object no longer exists
        unsupported, // the object does not offer this interface or property
        failed,      // any other error
    };
    Outcome outcome = Outcome::failed;
    QList<QVariant> arguments;

    bool ok() const { return outcome == Outcome::ok; }
    // The first argument, unwrapped from a D-Bus variant when it is one.
    QVariant first() const;
};

class AtspiBus
{
public:
    static constexpr std::chrono::milliseconds kMessageTimeout{1000};
    // Messages of one batch in flight at once.
    static constexpr qsizetype kInFlight = 128;

    // Over an existing connection (tests use a private bus).
    explicit AtspiBus(const QDBusConnection &connection);
    ~AtspiBus();
    AtspiBus(const AtspiBus &) = delete;
    AtspiBus &operator=(const AtspiBus &) = delete;

    // Asks the session bus where the accessibility bus is and connects to it;
    // none when there is no session bus or no accessibility bus. The session
    // bus questions carry the same time-out.
    static std::shared_ptr<AtspiBus> connectLive(const QDBusConnection &session = QDBusConnection::sessionBus());

    bool isConnected() const;
    const QDBusConnection &connection() const { return m_connection; }

    // A method call to an object of an app.
    static QDBusMessage method(const AtspiRef &ref, const QString &interface, const QString &member,
                               const QList<QVariant> &arguments = {});
    // A property read ("org.a11y.atspi.Accessible", "Name", ...).
    static QDBusMessage property(const AtspiRef &ref, const QString &interface, const QString &name);

    AtspiReply call(const QDBusMessage &message) const;
    // Sends the messages a window at a time and collects every reply, in
    // order.
    QList<AtspiReply> callAll(const QList<QDBusMessage> &messages) const;

    // The process behind a bus name, remembered per name (a unique bus name
    // is never reused while the bus lives).
    std::optional<qint32> pidOf(const QString &service) const;
    // Every app the registry lists, with its process id.
    QList<std::pair<AtspiRef, qint32>> applications() const;
    // The root object of the app run by `pid`, or none.
    std::optional<AtspiRef> applicationOf(qint32 pid) const;

    static AtspiReply::Outcome outcomeOf(const QDBusMessage &reply);

    // Messages sent so far (for measurements).
    quint64 messagesSent() const { return m_sent.load(); }

private:
    QDBusConnection m_connection;
    QString m_ownedName; // the connection this object opened, closed with it
    mutable std::mutex m_lock;
    mutable QHash<QString, qint32> m_pids;
    mutable std::atomic<quint64> m_sent{0};
};

// Reads an object reference "(so)" out of a reply argument.
std::optional<AtspiRef> atspiRefFrom(const QVariant &value);
// Reads a list of object references "a(so)".
QList<AtspiRef> atspiRefsFrom(const QVariant &value);
