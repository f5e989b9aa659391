#include "oru/Brain/BrainNotifications.h"

#include "oru/Brain/BrainDatabase.h"

#include <QCoreApplication>
#include <QThread>

BrainIndexNotifier &BrainIndexNotifier::shared()
{
    // Kept for the life of the process: a notice posted late in shutdown
    // must not reach a destroyed object.
    static BrainIndexNotifier *notifier = [] {
        auto *created = new BrainIndexNotifier;
        if (QCoreApplication *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *notifier;
}

void BrainIndexNotifier::post()
{
    QMetaObject::invokeMethod(this, [this] { emit indexDidChange(); }, Qt::QueuedConnection);
}

void BrainDatabase::notifyIndexChanged()
{
    BrainIndexNotifier::shared().post();
}
