#pragma once
// The errand-waits notice: while an errand waits for the person's answer to a
// screen card, a desktop notification says so whenever O.ru is not the
// active application. It goes up when the person leaves O.ru (or at once when
// O.ru is already in the background) and comes down when the person comes
// back or the answer arrives. A click opens the errand's conversation, or
// the errand itself when it has none.
//
// Interface thread only: the notices object, its notifications service and
// its activity source all live there.
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Screen/Tools/ScreenAccess.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// Where a click on the notice leads.
struct ScreenNoticeTarget
{
    enum class Kind { conversation, errand };
    Kind kind = Kind::errand;
    QUuid id;
    bool operator==(const ScreenNoticeTarget &) const = default;
};

// What one notice shows.
struct ScreenNoticeContent
{
    QString title;
    QString body;
    // A sound of the desktop's sound theme to play with it (empty: none).
    QString soundName = {};
    bool operator==(const ScreenNoticeContent &) const = default;
};

// The desktop's notification service. post() with an identifier already up
// replaces that notification; withdraw() of one that is not up does nothing.
// `activated` carries the identifier of a notification the person clicked;
// a service emits it only for clicks it can vouch for.
class ScreenNotifications : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void post(const QString &identifier, const ScreenNoticeContent &content) = 0;
    virtual void withdraw(const QString &identifier) = 0;
signals:
    void activated(const QString &identifier);
};

// Whether O.ru is the application the person is working in.
class ScreenActivity : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isActive() const = 0;
signals:
    void activeChanged(bool active);
};

// O.ru's activity from the interface application's state.
class ScreenGuiActivity final : public ScreenActivity
{
    Q_OBJECT
public:
    explicit ScreenGuiActivity(QObject *parent = nullptr);
    bool isActive() const override;
};

// Notifications of the freedesktop notification service on the session bus.
// A click counts only when its signal came from the bus name that owned the
// service when the notification was sent, and named a notification of ours.
class ScreenDBusNotifications final : public ScreenNotifications
{
    Q_OBJECT
public:
    explicit ScreenDBusNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                        QObject *parent = nullptr);
    void post(const QString &identifier, const ScreenNoticeContent &content) override;
    void withdraw(const QString &identifier) override;
    // The desktop's notifications need no leave; this asks the service what
    // it offers, so a desktop without one is noted in the log when the
    // person turns Screen on. Never blocks; the answer is not used further.
    void requestPermission();

private slots:
    void onActionInvoked(uint id, const QString &action, const QDBusMessage &message);
    void onClosed(uint id, uint reason, const QDBusMessage &message);

private:
    struct Shown
    {
        uint id = 0;        // the service's id; 0 while none is up
        QString sender;     // the unique bus name that answered our Notify
        int pending = 0;    // posts the service has not answered yet
        uint closed = 0;    // the id last closed since the latest post
        bool wanted = true; // false: withdrawn, so an answer that comes is closed
    };
    void close(Shown &shown);
    void dropIfDone(QHash<QString, Shown>::iterator shown);

    QDBusConnection m_bus;
    QHash<QString, Shown> m_shown;
};

// An in-memory service for tests: keeps what is up and counts posts.
class ScreenFakeNotifications final : public ScreenNotifications
{
    Q_OBJECT
public:
    using ScreenNotifications::ScreenNotifications;
    void post(const QString &identifier, const ScreenNoticeContent &content) override;
    void withdraw(const QString &identifier) override;

    QHash<QString, ScreenNoticeContent> shown;
    int posts = 0;
    int withdrawals = 0;
    void click(const QString &identifier) { emit activated(identifier); }
};

class ScreenFakeActivity final : public ScreenActivity
{
    Q_OBJECT
public:
    using ScreenActivity::ScreenActivity;
    bool isActive() const override { return m_active; }
    void setActive(bool active);

private:
    bool m_active = true;
};

class ScreenNotices : public QObject
{
    Q_OBJECT
public:
    // Finds an errand by id; none when the store has no such errand.
    using Lookup = std::function<std::optional<OruTask>(const QUuid &errandId)>;
    // Opens what a click leads to; installed by the application.
    using Opener = std::function<void(const ScreenNoticeTarget &target)>;

    ScreenNotices(ScreenNotifications *notifications, ScreenActivity *activity, Lookup lookup,
                     QObject *parent = nullptr);

    static QString identifierFor(const QString &errandKey); // "oru-screen-card-" + key
    static ScreenNoticeContent content();

    // Where a click for this errand leads: its conversation when it has one,
    // else the errand; none for a key that names no errand in the store.
    std::optional<ScreenNoticeTarget> targetFor(const QString &errandKey) const;

    // Keeps the notice up while `wait` runs and O.ru is not active; returns
    // its answer. Interface thread.
    QCoro::Task<TaskApprovalAnswer> whileWaiting(QString errandKey, ScreenAnswerWait wait);
    // whileWaiting as the screen tools' notice operation; the object must
    // outlive the tool table (without it the wait simply runs bare).
    ScreenNoticeOperation operation();

    void setOpener(Opener opener) { m_opener = std::move(opener); }

private:
    struct Waiting
    {
        QString errandKey;
        int count = 0; // calls of the errand waiting at once
    };
    void postAll();
    void withdrawAll();
    void onActivated(const QString &identifier);

    QPointer<ScreenNotifications> m_notifications;
    QPointer<ScreenActivity> m_activity;
    Lookup m_lookup;
    Opener m_opener;
    // Identifiers of waits under way (several calls of one errand share one).
    QHash<QString, Waiting> m_waiting;
};
