#include "OruMac/Platform/Keychain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kService = QStringLiteral("ai.quoril.oru");
const QString kOtherService = QStringLiteral("ai.quoril.oru.other");

// Sets (or unsets, with a null value) environment variables for one scope.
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

// A unix socket that exists on disk but accepts no connection (bound, never listening).
class DeadSocket
{
public:
    explicit DeadSocket(const QByteArray &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || path.size() >= qsizetype(sizeof(address.sun_path)))
            return;
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~DeadSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

TEST(KeychainTest, MemoryKeychainStoresBytesPerServiceAndAccount)
{
    MemoryKeychain k;
    const QByteArray secret("s\x00\xff" "cret", 6);

    EXPECT_EQ(k.read(kService, QStringLiteral("anon-id")).status, Keychain::ReadResult::Missing);
    ASSERT_TRUE(k.write(kService, QStringLiteral("account-secret"), secret));
    ASSERT_TRUE(k.write(kService, QStringLiteral("anon-id"), "first"));
    ASSERT_TRUE(k.write(kService, QStringLiteral("anon-id"), "second")); // update in place
    ASSERT_TRUE(k.write(kOtherService, QStringLiteral("anon-id"), "elsewhere"));
    EXPECT_EQ(k.count(), 3);

    const Keychain::ReadResult read = k.read(kService, QStringLiteral("account-secret"));
    EXPECT_EQ(read.status, Keychain::ReadResult::Found);
    EXPECT_EQ(read.value, secret);
    EXPECT_EQ(k.read(kService, QStringLiteral("anon-id")).value, QByteArray("second"));
    EXPECT_EQ(k.read(kOtherService, QStringLiteral("anon-id")).value, QByteArray("elsewhere"));
    EXPECT_EQ(k.accounts(kService), (QStringList{QStringLiteral("account-secret"), QStringLiteral("anon-id")}));
    EXPECT_EQ(k.accounts(QStringLiteral("nobody")), QStringList());

    EXPECT_EQ(k.remove(kService, QStringLiteral("anon-id")).status, Keychain::DeleteResult::Deleted);
    EXPECT_EQ(k.remove(kService, QStringLiteral("anon-id")).status, Keychain::DeleteResult::Missing);
    EXPECT_EQ(k.read(kService, QStringLiteral("anon-id")).status, Keychain::ReadResult::Missing);

    EXPECT_TRUE(k.removeAll(kService));
    EXPECT_EQ(k.accounts(kService), QStringList());
    EXPECT_EQ(k.read(kOtherService, QStringLiteral("anon-id")).status, Keychain::ReadResult::Found);
    EXPECT_TRUE(k.removeAll(kService)); // nothing left is still success
}

TEST(KeychainTest, FailingMemoryKeychainFailsEverythingAndChangesNothing)
{
    MemoryKeychain k;
    ASSERT_TRUE(k.write(kService, QStringLiteral("account-secret"), "kept"));
    k.setFailing(true);

    const Keychain::ReadResult read = k.read(kService, QStringLiteral("account-secret"));
    EXPECT_EQ(read.status, Keychain::ReadResult::Failed);
    EXPECT_TRUE(read.value.isEmpty());
    EXPECT_FALSE(read.error.isEmpty());
    EXPECT_EQ(k.read(kService, QStringLiteral("absent")).status, Keychain::ReadResult::Failed);
    EXPECT_FALSE(k.write(kService, QStringLiteral("account-secret"), "replaced"));
    EXPECT_EQ(k.remove(kService, QStringLiteral("account-secret")).status, Keychain::DeleteResult::Failed);
    EXPECT_FALSE(k.accounts(kService).has_value());
    EXPECT_FALSE(k.removeAll(kService));

    k.setFailing(false);
    EXPECT_EQ(k.read(kService, QStringLiteral("account-secret")).value, QByteArray("kept"));
    EXPECT_EQ(k.count(), 1);
}

TEST(KeychainTest, StandardCanBeSwappedForTests)
{
    MemoryKeychain memory;
    Keychain::install(&memory);
    EXPECT_TRUE(Keychain::standard().write(kService, QStringLiteral("pending-account-secret"), "x"));
    EXPECT_EQ(memory.read(kService, QStringLiteral("pending-account-secret")).value, QByteArray("x"));
    Keychain::install(nullptr);
    EXPECT_NE(&Keychain::standard(), &memory);
}

TEST(KeychainTest, SecretServiceFailsWhenNoSessionBusIsReachable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    DeadSocket dead(folder + "/dead-bus");
    ASSERT_TRUE(dead.bound());

    struct Case
    {
        const char *what;
        std::optional<QByteArray> address;
        bool reachesLibsecret; // the bus is not ruled out up front, so libsecret itself must fail
    };
    const std::vector<Case> cases = {
        {"socket path that does not exist", "unix:path=" + folder + "/no-such-bus", false},
        {"socket nobody listens on", "unix:path=" + folder + "/dead-bus", true},
        {"no address and no runtime bus", std::nullopt, false},
        {"autolaunch only", QByteArray("autolaunch:"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EnvironmentGuard env;
        env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
        env.set("XDG_RUNTIME_DIR", folder);
        EXPECT_EQ(SecretServiceKeychain::sessionBusProblem().isEmpty(), c.reachesLibsecret);

        SecretServiceKeychain k;
        const Keychain::ReadResult read = k.read(kService, QStringLiteral("account-secret"));
        EXPECT_EQ(read.status, Keychain::ReadResult::Failed);
        EXPECT_FALSE(read.error.isEmpty());
        EXPECT_FALSE(k.write(kService, QStringLiteral("account-secret"), "never stored"));
        EXPECT_EQ(k.remove(kService, QStringLiteral("account-secret")).status, Keychain::DeleteResult::Failed);
        EXPECT_FALSE(k.accounts(kService).has_value());
        EXPECT_FALSE(k.removeAll(kService));
    }
}

// The round trip against a real Secret Service runs in a child process: GLib
// keeps the first session bus it connects to for the life of the process, so
// a live connection made here would leak into the tests above that point the
// bus at a dead socket (and theirs into this one).
//
// scripts/test provides a throw-away Secret Service (a private D-Bus session
// with an unlocked gnome-keyring). Without one the test is skipped, except in
// CI (CI=true), where a missing Secret Service is a failure: there the
// libsecret path must really be exercised.
namespace {

constexpr const char *kLiveChildVariable = "ORU_KEYCHAIN_LIVE_CHILD";
constexpr const char *kNoSecretService = "NO-SECRET-SERVICE: ";

// Why no Secret Service can be reached on the session bus; empty when one can.
QString secretServiceProblem()
{
    const QString busProblem = SecretServiceKeychain::sessionBusProblem();
    if (!busProblem.isEmpty())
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

} // namespace

TEST(KeychainLiveChild, SecretServiceRoundTrip)
{
    if (qgetenv(kLiveChildVariable) != "1")
        GTEST_SKIP() << "runs only as the child of KeychainTest.SecretServiceRoundTrip";
    if (const QString problem = secretServiceProblem(); !problem.isEmpty()) {
        std::printf("%s%s\n", kNoSecretService, qPrintable(problem));
        std::fflush(stdout);
        GTEST_SKIP() << qPrintable(problem);
    }
    SecretServiceKeychain k;
    const QString service = QStringLiteral("ai.quoril.oru.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray secret("\x00\x01 binary \xff", 11);

    EXPECT_EQ(k.read(service, QStringLiteral("a")).status, Keychain::ReadResult::Missing);
    ASSERT_TRUE(k.write(service, QStringLiteral("a"), "first"));
    ASSERT_TRUE(k.write(service, QStringLiteral("a"), secret));
    ASSERT_TRUE(k.write(service, QStringLiteral("b"), "other"));
    const Keychain::ReadResult read = k.read(service, QStringLiteral("a"));
    EXPECT_EQ(read.status, Keychain::ReadResult::Found);
    EXPECT_EQ(read.value, secret);
    EXPECT_EQ(k.accounts(service), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(k.remove(service, QStringLiteral("a")).status, Keychain::DeleteResult::Deleted);
    EXPECT_EQ(k.remove(service, QStringLiteral("a")).status, Keychain::DeleteResult::Missing);
    EXPECT_TRUE(k.removeAll(service));
    EXPECT_EQ(k.accounts(service), QStringList());
}

TEST(KeychainTest, SecretServiceRoundTrip)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kLiveChildVariable), QStringLiteral("1"));
    // The child runs exactly the one test named below, whatever shard this is.
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHUFFLE"));
    env.remove(QStringLiteral("GTEST_REPEAT"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainLiveChild.SecretServiceRoundTrip"),
                 QStringLiteral("--gtest_repeat=1")});
    ASSERT_TRUE(child.waitForFinished(120000)) << "the keychain child did not finish";
    const QString output = QString::fromLocal8Bit(child.readAll());
    const qsizetype marker = output.indexOf(QLatin1String(kNoSecretService));
    if (marker >= 0) {
        const QString reason = output.mid(marker).section(QLatin1Char('\n'), 0, 0);
        if (qgetenv("CI") == "true")
            FAIL() << "CI must reach a Secret Service (scripts/test starts one): " << qPrintable(reason);
        GTEST_SKIP() << "no Secret Service reachable, the live keychain is not tested: " << qPrintable(reason);
    }
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(output);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << qPrintable(output);
}
