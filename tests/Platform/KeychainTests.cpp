/*
 * Checks one Keychain contract against two implementations: an in-memory one that runs in the test
 * process, and one backed by the Secret Service. Both must tell a missing entry from a failed
 * call, keep secrets as raw bytes and separate entries by service and account. The Secret Service
 * is driven twice: with session bus settings that cannot work, where each operation must fail, and
 * in a child process for a full round trip. The swap test also covers the process-wide instance
 * that Keychain::standard() returns.
 */
#include "oru/Platform/Keychain.h"
#include "support/LiveSecretService.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace KeychainTests {

namespace {

const QString kService = QStringLiteral("ai.quoril.oru");
const QString kOtherService = QStringLiteral("ai.quoril.oru.other");

using OruTest::EnvironmentGuard;

// A unix socket that exists on disk but accepts no connection (bound, never listening).
class DeadSocket
{
public:
    explicit DeadSocket(const QByteArray &path)
    {
        // The descriptor stays open for the object's lifetime. Because listen() is never called, a
        // client that connects to the path is refused, although the socket file exists.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must be strictly shorter than sun_path, so that at least one zero byte from the
        // cleared struct remains after the copy as terminator. On an early return m_bound stays
        // false, which the test checks before relying on the socket.
        if (m_fd < 0 || path.size() >= qsizetype(sizeof(address.sun_path)))
            return;
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    // Closing the descriptor does not remove the socket file from disk; in the test below that is
    // left to the temporary directory, which is declared first and so destroyed last.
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
    // The literal is split because a hex escape takes as many hex digits as follow, and the c of
    // the second half would be read as part of it. The explicit length is needed because a plain C
    // string would end at the zero byte.
    const QByteArray secret("s\x00\xff" "cret", 6);

    EXPECT_EQ(k.read(kService, QStringLiteral("anon-id")).status, Keychain::ReadResult::Missing);
    ASSERT_TRUE(k.write(kService, QStringLiteral("account-secret"), secret));
    ASSERT_TRUE(k.write(kService, QStringLiteral("anon-id"), "first"));
    ASSERT_TRUE(k.write(kService, QStringLiteral("anon-id"), "second")); // update in place
    ASSERT_TRUE(k.write(kOtherService, QStringLiteral("anon-id"), "elsewhere"));
    // Four writes leave three entries, since the second write to anon-id under kService replaced
    // the first, while the same account under kOtherService counts separately.
    EXPECT_EQ(k.count(), 3);

    const Keychain::ReadResult read = k.read(kService, QStringLiteral("account-secret"));
    EXPECT_EQ(read.status, Keychain::ReadResult::Found);
    EXPECT_EQ(read.value, secret);
    EXPECT_EQ(k.read(kService, QStringLiteral("anon-id")).value, QByteArray("second"));
    EXPECT_EQ(k.read(kOtherService, QStringLiteral("anon-id")).value, QByteArray("elsewhere"));
    EXPECT_EQ(k.accounts(kService), (QStringList{QStringLiteral("account-secret"), QStringLiteral("anon-id")}));
    // accounts() returns an optional, so this equality also proves that the call succeeded: an
    // unknown service gives an empty list, not an empty optional.
    EXPECT_EQ(k.accounts(QStringLiteral("nobody")), QStringList());

    EXPECT_EQ(k.remove(kService, QStringLiteral("anon-id")).status, Keychain::DeleteResult::Deleted);
    EXPECT_EQ(k.remove(kService, QStringLiteral("anon-id")).status, Keychain::DeleteResult::Missing);
    EXPECT_EQ(k.read(kService, QStringLiteral("anon-id")).status, Keychain::ReadResult::Missing);

    EXPECT_TRUE(k.removeAll(kService));
    EXPECT_EQ(k.accounts(kService), QStringList());
    // removeAll() must stay within the service it is given, so the entry of the same account name
    // under the other service survives.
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
    // An absent account must also report Failed here. Answering Missing would let a caller take an
    // unreadable store for an empty one and perhaps create a new secret over the old.
    EXPECT_EQ(k.read(kService, QStringLiteral("absent")).status, Keychain::ReadResult::Failed);
    EXPECT_FALSE(k.write(kService, QStringLiteral("account-secret"), "replaced"));
    EXPECT_EQ(k.remove(kService, QStringLiteral("account-secret")).status, Keychain::DeleteResult::Failed);
    EXPECT_FALSE(k.accounts(kService).has_value());
    EXPECT_FALSE(k.removeAll(kService));

    k.setFailing(false);
    // Reading the old value back shows that neither the refused write of "replaced" nor the
    // refused removals touched the stored entry.
    EXPECT_EQ(k.read(kService, QStringLiteral("account-secret")).value, QByteArray("kept"));
    EXPECT_EQ(k.count(), 1);
}

TEST(KeychainTest, StandardCanBeSwappedForTests)
{
    MemoryKeychain memory;
    Keychain::install(&memory);
    EXPECT_TRUE(Keychain::standard().write(kService, QStringLiteral("pending-account-secret"), "x"));
    EXPECT_EQ(memory.read(kService, QStringLiteral("pending-account-secret")).value, QByteArray("x"));
    // The installed pointer refers to a local object, so it has to be withdrawn before the test
    // returns, or later users of standard() would reach a destroyed keychain.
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
        // nullopt stands for having no address at all, which differs from an address that is
        // present but unusable.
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
        // The runtime directory is pointed at the temporary folder, which holds no socket named
        // bus. Otherwise the case without an address could find the real session bus of the
        // machine through its usual place there.
        env.set("XDG_RUNTIME_DIR", folder);
        // An empty problem text means the up-front check found nothing against the bus. Only the
        // dead socket gets that far, as its file exists and the refusal shows only on connecting;
        // the calls below must fail either way.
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

// The round trip against a real Secret Service runs in a child process of
// its own (see LiveSecretService.h).
namespace {

constexpr const char *kLiveChildVariable = "ORU_KEYCHAIN_LIVE_CHILD";

} // namespace

TEST(KeychainLiveChild, SecretServiceRoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(OruTest::enterLiveChild(kLiveChildVariable));
    // A skip inside the helper returns only from the helper and is not a fatal failure, so the
    // macro above lets it through. Without this check the body would go on against a service that
    // is not there.
    if (IsSkipped())
        return;
    SecretServiceKeychain k;
    // A random suffix gives each run a service name of its own, so the first read can expect
    // Missing and removeAll() cannot touch entries of other runs or of the real service name.
    const QString service = QStringLiteral("ai.quoril.oru.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Eleven bytes: the two leading control bytes, eight characters including both spaces, and the
    // final 0xff. The leading zero would make any handling as a C string store nothing.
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
    // The text must match the suite and test name of the child test above, so renaming that test
    // means changing it here too.
    OruTest::runLiveChild(kLiveChildVariable, QStringLiteral("KeychainLiveChild.SecretServiceRoundTrip"));
}

}  // namespace KeychainTests
