#pragma once
// Shared fixture of the service-client tests: a temporary home, the in-memory
// keychain and user defaults installed as the standard ones, the fake service
// started on loopback with the client pointed at it, a fresh process-wide
// anonymous id and balance, and helpers to run a coroutine to its end.
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAccount.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruBalance.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"
#include "support/TempHome.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>

namespace ClientTest {

using OruTest::collect;
using OruTest::drainEvents;
using OruTest::failureOf;
using OruTest::Outcome;
using OruTest::run;
using OruTest::spinUntil;

// The error as an E when it is one; nothing otherwise.
template<class E>
std::optional<E> as(const std::exception_ptr &error)
{
    return OruTest::errorAs<E>(error);
}

// Every message logged while alive (all categories, debug included).
class LogCapture
{
public:
    LogCapture()
    {
        instance() = this;
        QLoggingCategory::setFilterRules(QStringLiteral("ai.quoril.oru*=true"));
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
            if (LogCapture *self = instance()) {
                QMutexLocker lock(&self->m_mutex);
                self->m_lines << QString::fromLatin1(ctx.category ? ctx.category : "") + QStringLiteral(": ") + msg;
            }
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        instance() = nullptr;
    }
    QString text() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines.join(QLatin1Char('\n'));
    }
    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_lines.size());
    }

private:
    static LogCapture *&instance()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A ManualClock installed as the standard clock for its lifetime.
struct ManualClockScope
{
    ManualClock clock;
    ManualClockScope() { ContinuousClock::install(&clock); }
    ~ManualClockScope() { ContinuousClock::install(nullptr); }
};

class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        Keychain::install(&keychain);
        UserDefaults::install(&defaults);
        OruAccount::resetForTesting();
        OruBalance::shared().resetForTesting();
        ASSERT_TRUE(fake.start());
        OruAPI::setBaseURLForTesting(fake.baseUrl());
    }

    void TearDown() override
    {
        // Exchanges still in flight hold this test's clock and service: end
        // them before either goes away, so nothing reaches into the next test.
        fake.dropAllConnections();
        spinUntil([] { return UrlSession::shared().activeExchanges() == 0; }, 10000);
        drainEvents();
        // A request still being built on a worker reads this test's keychain
        // and settings: it ends before they are taken away, and before the
        // next test's temporary home changes the environment under it.
        EXPECT_TRUE(spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000))
            << "work on a worker thread outlived its test";
        OruAPI::setBaseURLForTesting(QUrl());
        OruAccount::resetForTesting();
        Keychain::install(nullptr);
        UserDefaults::install(nullptr);
        fake.stop();
    }

    void allowConsent() { AIDataConsentStore::set(AIDataConsent::allowed); }

    QString item(const char *account)
    {
        const auto read = keychain.read(QString::fromLatin1(OruAccount::kService), QString::fromLatin1(account));
        return read.found() ? QString::fromUtf8(read.value) : QString();
    }
    bool hasItem(const char *account)
    {
        return keychain.read(QString::fromLatin1(OruAccount::kService), QString::fromLatin1(account)).found();
    }
    void putItem(const char *account, const QByteArray &value)
    {
        ASSERT_TRUE(keychain.write(QString::fromLatin1(OruAccount::kService), QString::fromLatin1(account), value));
    }

    TempHome home;
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    FakeService fake;
};

} // namespace ClientTest
