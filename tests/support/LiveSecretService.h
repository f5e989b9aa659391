#pragma once
// Tests against a real Secret Service run in a child process of the test
// binary: GLib keeps the first session bus it connects to for the life of the
// process, so a live connection would leak into tests that point the bus at a
// dead socket (and theirs into the live one).
//
// scripts/test provides a throw-away Secret Service (a private D-Bus session
// with an unlocked gnome-keyring). Without one the live test is skipped,
// except in CI (CI=true), where a missing Secret Service is a failure: there
// the libsecret path must really be exercised.
//
// The parent test calls runLiveChild with the child test's full name; the
// child test begins with ASSERT_NO_FATAL_FAILURE(enterLiveChild(variable))
// followed by `if (IsSkipped()) return;` (see the callers).
#include "oru/Platform/Keychain.h"
#include "support/LiveRequirement.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace OruTest {

// Sets (or unsets, with a null value) environment variables for one scope:
// the session bus a test points the keyring at, say.
class EnvironmentGuard
{
public:
    ~EnvironmentGuard()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    void set(const char *name, const std::optional<QByteArray> &value)
    {
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name))
            old = qgetenv(name);
        m_saved.emplace_back(QByteArray(name), old);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

inline constexpr const char *kNoSecretService = "NO-SECRET-SERVICE: ";

// Why no Secret Service can be reached on the session bus; empty when one can.
inline QString secretServiceProblem()
{
    if (const QString busProblem = SecretServiceKeychain::sessionBusProblem(); !busProblem.isEmpty())
        return busProblem;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("the session bus is not reachable: ") + bus.lastError().message();
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name))
        return {};
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    if (activatable.isValid() && activatable.value().contains(name))
        return {};
    return QStringLiteral("no service owns or can start org.freedesktop.secrets on the session bus");
}

// In the child test: skips unless this process is the child `variable`
// marks, and skips with the marker the parent reads when no Secret Service
// is reachable.
inline void enterLiveChild(const char *variable)
{
    if (qgetenv(variable) != "1")
        GTEST_SKIP() << "runs only as a child of its live test";
    if (const QString problem = secretServiceProblem(); !problem.isEmpty()) {
        std::printf("%s%s\n", kNoSecretService, qPrintable(problem));
        std::fflush(stdout);
        GTEST_SKIP() << qPrintable(problem);
    }
}

// In the parent test: runs `childTest` (Suite.Name) alone in a child process
// with `variable` set, and passes, fails or skips as it did.
inline void runLiveChild(const char *variable, const QString &childTest)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    // The child runs exactly the one test, whatever shard this is.
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHUFFLE"));
    env.remove(QStringLiteral("GTEST_REPEAT"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + childTest, QStringLiteral("--gtest_repeat=1")});
    ASSERT_TRUE(child.waitForFinished(120000)) << "the live child did not finish";
    const QString output = QString::fromLocal8Bit(child.readAll());
    const qsizetype marker = output.indexOf(QLatin1String(kNoSecretService));
    const QString reason = marker >= 0 ? output.mid(marker).section(QLatin1Char('\n'), 0, 0) : QString();
    ORU_LIVE_REQUIRE(marker < 0, "no Secret Service reachable, the live keyring is not tested: " + reason.toStdString());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(output);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << qPrintable(output);
}

} // namespace OruTest
