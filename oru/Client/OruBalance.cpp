/*
 * Keeps a low flag together with the time of the report it came from, so replies that arrive out
 * of order cannot restore an older state. Callers on other threads go through applyOnMain(), which
 * posts to the main thread; there apply() compares the times and emits the signals.
 */
#include "oru/Client/OruBalance.h"
#include "oru/Platform/ServiceSlot.h"

#include "oru/Platform/Async.h"

#include <QCoreApplication>
#include <QTimeZone>

OruBalance &OruBalance::shared()
{
    return ServiceSlot<OruBalance>::get([] {
        auto *balance = new OruBalance;
        // The first call may come from another thread, so the new object is moved to the
        // application's thread.
        if (auto *app = QCoreApplication::instance())
            balance->moveToThread(app->thread());
        return balance;
    });
}

void OruBalance::install(OruBalance *balance)
{
    ServiceSlot<OruBalance>::install(balance);
}

OruBalance::OruBalance(QObject *parent) : QObject(parent), m_asOf(distantPast())
{
}

QDateTime OruBalance::distantPast()
{
    // Earlier than any date a report can carry.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

void OruBalance::apply(bool low, const QDateTime &reportTime)
{
    assertMainThread("OruBalance::apply");
    if (!reportTime.isValid() || reportTime <= m_asOf)
        return;
    m_asOf = reportTime;
    // A slot on this signal still reads the old low(), because m_low is updated afterwards.
    emit asOfChanged(m_asOf);
    if (m_low != low) {
        m_low = low;
        emit lowChanged(m_low);
    }
}

void OruBalance::applyOnMain(bool low, const QDateTime &reportTime)
{
    postToMain([low, reportTime] { shared().apply(low, reportTime); });
}

void OruBalance::resetForTesting()
{
    const bool lowChangedNow = m_low;
    m_low = false;
    m_asOf = distantPast();
    emit asOfChanged(m_asOf);
    if (lowChangedNow)
        emit lowChanged(false);
}
