#include "oru/Screen/Tools/ScreenNotice.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

} // namespace

// ---- activity

ScreenGuiActivity::ScreenGuiActivity(QObject *parent) : ScreenActivity(parent)
{
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { emit activeChanged(state == Qt::ApplicationActive); });
    }
}

bool ScreenGuiActivity::isActive() const
{
    // Without a window system nobody could see a notice either.
    return !qGuiApp || QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void ScreenFakeActivity::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged(active);
}

// ---- the fake service

void ScreenFakeNotifications::post(const QString &identifier, const ScreenNoticeContent &content)
{
    shown.insert(identifier, content);
    ++posts;
}

void ScreenFakeNotifications::withdraw(const QString &identifier)
{
    if (shown.remove(identifier) > 0)
        ++withdrawals;
}

// ---- the freedesktop service

ScreenDBusNotifications::ScreenDBusNotifications(QDBusConnection bus, QObject *parent)
    : ScreenNotifications(parent), m_bus(std::move(bus))
{
    // Signals are taken from any sender here and judged per notification:
    // only the bus name that answered our Notify may speak for it.
    if (!m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                       SLOT(onActionInvoked(uint, QString, QDBusMessage))) ||
        !m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                       SLOT(onClosed(uint, uint, QDBusMessage)))) {
        qCInfo(ORU_LOG_APP("screen")) << "cannot listen to the notification service; clicks on notices do nothing";
    }
}

void ScreenDBusNotifications::post(const QString &identifier, const ScreenNoticeContent &content)
{
    Shown &shown = m_shown[identifier];
    shown.wanted = true;
    shown.closed = 0;
    ++shown.pending;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    if (!content.soundName.isEmpty())
        hints.insert(QStringLiteral("sound-name"), content.soundName);
    message << QStringLiteral("O.ru") << shown.id << QString() << content.title << content.body
            << QStringList{kDefaultAction, QStringLiteral("Open")} << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        auto shown = m_shown.find(identifier);
        if (shown == m_shown.end())
            return;
        --shown->pending;
        if (reply.isError()) {
            qCInfo(ORU_LOG_APP("screen")) << "the notification service refused a notice:" << reply.error().name()
                                          << "- the card still waits in the errand's window";
        } else {
            shown->id = reply.value();
            shown->sender = reply.reply().service();
            // Withdrawn while the service was still answering: take it down
            // now, unless the close already sent was for this very id (the
            // service handles that close after this post).
            if (!shown->wanted) {
                if (shown->id == shown->closed) {
                    shown->id = 0;
                    shown->sender.clear();
                } else {
                    close(*shown);
                }
            }
        }
        dropIfDone(shown);
    });
}

void ScreenDBusNotifications::withdraw(const QString &identifier)
{
    auto shown = m_shown.find(identifier);
    if (shown == m_shown.end())
        return;
    shown->wanted = false;
    close(*shown);
    dropIfDone(shown);
}

void ScreenDBusNotifications::close(Shown &shown)
{
    if (shown.id == 0)
        return;
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    message << shown.id;
    m_bus.asyncCall(message);
    shown.closed = shown.id;
    shown.id = 0;
    shown.sender.clear();
}

void ScreenDBusNotifications::dropIfDone(QHash<QString, Shown>::iterator shown)
{
    // Kept while a post is unanswered, so its answer can still be closed.
    if (shown->pending <= 0 && shown->id == 0)
        m_shown.erase(shown);
}

void ScreenDBusNotifications::requestPermission()
{
    const QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QStringList> reply = *done;
        if (reply.isError()) {
            qCInfo(ORU_LOG_APP("screen")) << "no notification service answers:" << reply.error().name()
                                          << "- screen cards will wait in the errand's window only";
            return;
        }
        if (!reply.value().contains(QStringLiteral("actions")))
            qCInfo(ORU_LOG_APP("screen")) << "the notification service shows no actions; a notice cannot be clicked";
    });
}

void ScreenDBusNotifications::onActionInvoked(uint id, const QString &action, const QDBusMessage &message)
{

    for (auto shown = m_shown.cbegin(); shown != m_shown.cend(); ++shown) {
        if (shown->id != id || id == 0)
            continue;
        if (shown->sender.isEmpty() || message.service() != shown->sender) {
            qCWarning(ORU_LOG_APP("screen")) << "ignored a notice click from a bus name that did not show the notice";
            return;
        }
        if (action == kDefaultAction || action == QLatin1String("Open"))
            emit activated(shown.key());
        return;
    }
}

void ScreenDBusNotifications::onClosed(uint id, uint, const QDBusMessage &message)
{
    for (auto shown = m_shown.begin(); shown != m_shown.end(); ++shown) {
        if (shown->id == id && id != 0 && message.service() == shown->sender) {
            shown->id = 0;
            shown->sender.clear();
            dropIfDone(shown);
            return;
        }
    }
}

// ---- the notices

ScreenNotices::ScreenNotices(ScreenNotifications *notifications, ScreenActivity *activity,
                                   Lookup lookup, QObject *parent)
    : QObject(parent), m_notifications(notifications), m_activity(activity), m_lookup(std::move(lookup))
{
    if (m_activity) {
        connect(m_activity, &ScreenActivity::activeChanged, this, [this](bool active) {
            if (active)
                withdrawAll();
            else
                postAll();
        });
    }
    if (m_notifications)
        connect(m_notifications, &ScreenNotifications::activated, this, &ScreenNotices::onActivated);
}

QString ScreenNotices::identifierFor(const QString &errandKey)
{
    return QStringLiteral("oru-screen-card-") + errandKey;
}

ScreenNoticeContent ScreenNotices::content()
{
    return {QStringLiteral("O.ru needs you"), QStringLiteral("An errand waits for your answer in O.ru.")};
}

std::optional<ScreenNoticeTarget> ScreenNotices::targetFor(const QString &errandKey) const
{
    const QUuid id = QUuid::fromString(errandKey);
    if (id.isNull() || !m_lookup)
        return std::nullopt;
    const std::optional<OruTask> errand = m_lookup(id);
    if (!errand)
        return std::nullopt;
    if (errand->conversationId && !errand->conversationId->isNull())
        return ScreenNoticeTarget{ScreenNoticeTarget::Kind::conversation, *errand->conversationId};
    return ScreenNoticeTarget{ScreenNoticeTarget::Kind::errand, errand->id};
}

void ScreenNotices::postAll()
{
    if (!m_notifications)
        return;
    for (auto waiting = m_waiting.cbegin(); waiting != m_waiting.cend(); ++waiting)
        m_notifications->post(waiting.key(), content());
}

void ScreenNotices::withdrawAll()
{
    if (!m_notifications)
        return;
    for (auto waiting = m_waiting.cbegin(); waiting != m_waiting.cend(); ++waiting)
        m_notifications->withdraw(waiting.key());
}

void ScreenNotices::onActivated(const QString &identifier)
{
    const auto waiting = m_waiting.constFind(identifier);
    if (waiting == m_waiting.constEnd())
        return;
    // Looked up again now: an errand deleted since the notice went up opens
    // nothing.
    const std::optional<ScreenNoticeTarget> target = targetFor(waiting->errandKey);
    if (!target) {
        qCInfo(ORU_LOG_APP("screen")) << "a notice was clicked for an errand that is gone; nothing opens";
        return;
    }
    if (m_opener)
        m_opener(*target);
}

QCoro::Task<TaskApprovalAnswer> ScreenNotices::whileWaiting(QString errandKey, ScreenAnswerWait wait)
{
    assertMainThread("ScreenNotices::whileWaiting");
    const QString identifier = identifierFor(errandKey);
    Waiting &waiting = m_waiting[identifier];
    waiting.errandKey = errandKey;
    ++waiting.count;
    if (m_notifications && m_activity && !m_activity->isActive())
        m_notifications->post(identifier, content());

    QPointer<ScreenNotices> self(this);
    std::optional<TaskApprovalAnswer> answer;
    std::exception_ptr failure;
    try {
        QCoro::Task<TaskApprovalAnswer> asking = wait();
        answer = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        auto found = m_waiting.find(identifier);
        if (found != m_waiting.end() && --found->count <= 0) {
            m_waiting.erase(found);
            if (m_notifications)
                m_notifications->withdraw(identifier);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *answer;
}

ScreenNoticeOperation ScreenNotices::operation()
{
    QPointer<ScreenNotices> self(this);
    return [self](QString errandKey, ScreenAnswerWait wait) -> QCoro::Task<TaskApprovalAnswer> {
        if (!self || !isMainThread())
            return wait();
        return self->whileWaiting(std::move(errandKey), std::move(wait));
    };
}
