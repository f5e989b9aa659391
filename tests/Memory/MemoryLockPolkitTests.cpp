// The live owner check against a private bus whose other end plays polkit's
// authority and the account service: what it asks, and how it reads answers.
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/OwnerCheck.h"

#include "support/EventLoopHelpers.h"
#include "support/PeerBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <unistd.h>

namespace MemoryLockPolkitTests {

namespace {

using OruTest::spinUntil;
using Readiness = OwnerCheck::Readiness;
using StringMap = QMap<QString, QString>;

// One entry of polkit's action list, as EnumerateActions sends it.
struct ActionInfo
{
    QString id;
    // The one implicit authorization the cases vary; the two sent before it are fixed at 0.
    uint active = 0;
};

QDBusArgument &operator<<(QDBusArgument &out, const ActionInfo &action)
{
    // Member order and types make up the wire signature (ssssssuuua{ss}): six strings, three
    // unsigned integers, one string map. The uint casts matter, because a plain 0 would go out as
    // a signed integer and change that signature.
    out.beginStructure();
    out << action.id << QStringLiteral("description") << QStringLiteral("message") << QStringLiteral("vendor")
        << QString() << QString() << uint(0) << uint(0) << action.active << StringMap{};
    out.endStructure();
    return out;
}
// Registering a type with Qt D-Bus instantiates both directions, so this has to exist. It consumes
// nothing from the argument and leaves the target as it was.
const QDBusArgument &operator>>(const QDBusArgument &in, ActionInfo &)
{
    return in; // only ever sent by the double
}

struct AuthResult
{
    bool authorized = false;
    bool challenge = false;
};

QDBusArgument &operator<<(QDBusArgument &out, const AuthResult &result)
{
    // Goes out as (bba{ss}). The details map is sent even though it is empty, since leaving it out
    // would change the signature the reader expects.
    out.beginStructure();
    out << result.authorized << result.challenge << StringMap{};
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, AuthResult &)
{
    return in;
}

} // namespace
}  // namespace MemoryLockPolkitTests

// The metatype declarations belong at the global scope.
Q_DECLARE_METATYPE(MemoryLockPolkitTests::ActionInfo)
Q_DECLARE_METATYPE(MemoryLockPolkitTests::AuthResult)

namespace MemoryLockPolkitTests {
namespace {

// polkit implicit authorizations.
constexpr uint kNo = 0, kAuthSelf = 1, kAuthAdmin = 2, kAuthSelfKeep = 3, kYes = 5;
// Built from the real user id, for example /org/freedesktop/Accounts/User1000 for uid 1000.
// FindUserById hands this path out and GetAll answers only on it, so a caller has to follow the
// reply from the first call to the second.
const QString kUserPath = QStringLiteral("/org/freedesktop/Accounts/User%1").arg(::getuid());

// What the double received in a CheckAuthorization call.
struct CheckRequest
{
    // These defaults remain when readCheck() meets a call without exactly five arguments, so a
    // misshapen request shows up as failed expectations on empty fields.
    QString subjectKind;
    QVariantMap subject;
    QString action;
    uint flags = 0;
    QString cancellation;
};

// Plays both services on the peer side. Left empty, each answers with an
// error, as a missing service does.
class SystemServices final : public QDBusVirtualObject
{
public:
    std::optional<QVariantMap> account; // the account's properties
    // Unset and empty differ: unset makes EnumerateActions fail, which the cases expect as
    // noService, while an empty list is a proper answer with nothing to choose from, expected as
    // noAction.
    std::optional<QList<ActionInfo>> actions;
    // Makes answerCheck() send a bare Boolean where the caller expects a structure. An answer
    // given as nullopt still goes out as an error, because that is tested first.
    bool checkAnswersMalformed = false;

    std::vector<CheckRequest> checks;
    QStringList cancelled;
    // Holds the call itself, because a reply is created from the message it answers. There is room
    // for one: a further check would replace it, and the earlier caller would get no reply.
    std::optional<QDBusMessage> heldCheck;
    QDBusConnection *connection = nullptr;

    QString introspect(const QString &) const override { return {}; }

    // Calls are told apart by member name, and for GetAll by path as well; the interface and the
    // argument of FindUserById are not looked at. Returning true tells Qt D-Bus that the call was
    // dealt with, so it sends no error of its own.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &bus) override
    {
        // The connection arrives as const, but fail() takes a modifiable reference. The copy
        // refers to the same underlying connection.
        QDBusConnection reply(bus);
        const QString member = message.member();
        if (member == QLatin1String("FindUserById")) {
            if (!account)
                return fail(reply, message);
            // Wrapped as an object path so that it travels with that D-Bus type and not as a
            // string.
            reply.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kUserPath))));
        } else if (member == QLatin1String("GetAll") && message.path() == kUserPath) {
            if (!account)
                return fail(reply, message);
            reply.send(message.createReply(QVariant::fromValue(*account)));
        } else if (member == QLatin1String("EnumerateActions")) {
            if (!actions)
                return fail(reply, message);
            reply.send(message.createReply(QVariant::fromValue(*actions)));
        } else if (member == QLatin1String("CheckAuthorization")) {
            // The request is recorded but no reply is sent, so the caller stays suspended until
            // the test calls answerCheck(). That gap is what lets the tests look at the state
            // while a prompt is up.
            checks.push_back(readCheck(message));
            heldCheck = message; // the person takes their time
        } else if (member == QLatin1String("CancelCheckAuthorization")) {
            // Only notes the identifier. The held check stays held, so a caller that gives up has
            // to finish without an answer to it.
            cancelled << message.arguments().value(0).toString();
        } else {
            return fail(reply, message);
        }
        return true;
    }

    void answerCheck(const QDBusConnection &bus, std::optional<AuthResult> result)
    {
        // A failed assertion leaves only this function, not the test that called it.
        ASSERT_TRUE(heldCheck.has_value());
        QDBusConnection reply(bus);
        if (!result)
            reply.send(heldCheck->createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                                   QStringLiteral("no agent")));
        else if (checkAnswersMalformed)
            reply.send(heldCheck->createReply(QVariant(result->authorized)));
        else
            reply.send(heldCheck->createReply(QVariant::fromValue(*result)));
        // Cleared so that the fixture's destructor does not answer the same call a second time.
        heldCheck.reset();
    }

private:
    // Returns true although it sends an error, since an error reply also counts as handling the
    // call; handleMessage() passes the value straight on.
    static bool fail(QDBusConnection &bus, const QDBusMessage &message)
    {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                          QStringLiteral("not here")));
        return true;
    }

    static CheckRequest readCheck(const QDBusMessage &message)
    {
        CheckRequest request;
        const QList<QVariant> args = message.arguments();
        // Guards the at() calls below, which require the index to exist.
        if (args.size() != 5)
            return request;
        // Qt D-Bus has no ready-made type for this structure, so it arrives still packed and is
        // unpacked by hand. The steps must follow the signature (sa{sv}) in order: the kind first,
        // then the map of properties.
        const QDBusArgument subject = args.at(0).value<QDBusArgument>();
        subject.beginStructure();
        subject >> request.subjectKind;
        subject.beginMap();
        while (!subject.atEnd()) {
            QString key;
            QDBusVariant value;
            subject.beginMapEntry();
            subject >> key >> value;
            subject.endMapEntry();
            // Map values arrive wrapped as D-Bus variants. Unwrapping them here lets the tests
            // call toUInt() and the like on the plain value.
            request.subject.insert(key, value.variant());
        }
        subject.endMap();
        subject.endStructure();
        request.action = args.at(1).toString();
        // Index 2, the details map, is skipped; no expectation looks at it.
        request.flags = args.at(3).toUInt();
        request.cancellation = args.at(4).toString();
        return request;
    }
};

struct ServicesBus
{
    ServicesBus()
    {
        // Qt D-Bus cannot marshal a custom type, or a list of one, before it is registered, so
        // this comes ahead of any reply.
        qDBusRegisterMetaType<StringMap>();
        qDBusRegisterMetaType<ActionInfo>();
        qDBusRegisterMetaType<QList<ActionInfo>>();
        qDBusRegisterMetaType<AuthResult>();
        // With SubPath one object receives the calls for every path below this one, so the account
        // paths and polkit's authority path both end up in handleMessage().
        bus.service->registerVirtualObject(QStringLiteral("/org/freedesktop"), &services,
                                           QDBusConnection::SubPath);
    }
    ~ServicesBus()
    {
        // A check still held would leave its caller suspended for good.
        if (services.heldCheck)
            services.answerCheck(*bus.service, AuthResult{false, false});
        // Gives the resumed caller a chance to finish while both ends of the bus still exist.
        OruTest::drainEvents();
        // The services member is declared after the bus and therefore destroyed first.
        // Unregistering now keeps the bus from routing a call to an object that is already going
        // away.
        bus.service->unregisterObject(QStringLiteral("/org/freedesktop"), QDBusConnection::UnregisterTree);
    }

    void answer(std::optional<AuthResult> result) { services.answerCheck(*bus.service, result); }

    OruTest::PeerBus bus{QStringLiteral("oru-memory-lock-peer")};
    SystemServices services;
};

// Both values are taken as variants so that a case can send the wrong type, such as the string "2"
// for the mode.
QVariantMap accountWith(const QVariant &mode, const QVariant &locked)
{
    return {{QStringLiteral("PasswordMode"), mode}, {QStringLiteral("Locked"), locked}, {QStringLiteral("UserName"), QStringLiteral("someone")}};
}

TEST(MemoryLockPolkit, ReadinessComesFromTheAccountAndTheInstalledActions)
{
    // Two actions qualify here and the first in list order is expected, so org.example.self wins
    // over org.example.self-2. The administrator's action and the one that asks nobody are passed
    // over although they come earlier.
    const QList<ActionInfo> selfAmongOthers = {{QStringLiteral("org.example.admin"), kAuthAdmin},
                                               {QStringLiteral("org.example.free"), kYes},
                                               {QStringLiteral("org.example.self"), kAuthSelf},
                                               {QStringLiteral("org.example.self-2"), kAuthSelf}};
    // The retained action stands first on purpose: taking simply the first usable entry would pick
    // org.example.keep, while the case expects org.example.self.
    const QList<ActionInfo> keepBeforeSelf = {{QStringLiteral("org.example.keep"), kAuthSelfKeep},
                                              {QStringLiteral("org.example.self"), kAuthSelf}};
    const QList<ActionInfo> keepOnly = {{QStringLiteral("org.example.admin"), kAuthAdmin},
                                        {QStringLiteral("org.example.keep"), kAuthSelfKeep}};
    const QList<ActionInfo> noneForSelf = {{QStringLiteral("org.example.admin"), kAuthAdmin},
                                           {QStringLiteral("org.example.free"), kYes},
                                           {QStringLiteral("org.example.never"), kNo}};
    const QString own = QString::fromLatin1(PolkitOwnerCheck::kOwnAction);
    const QList<ActionInfo> ownAfterSelf = {{QStringLiteral("org.example.self"), kAuthSelf}, {own, kAuthSelf}};
    const QList<ActionInfo> ownRetained = {{QStringLiteral("org.example.self"), kAuthSelf}, {own, kAuthSelfKeep}};
    // Being our own action is not enough. With an administrator's authorization it no longer
    // proves the owner, so the choice moves on to org.example.keep.
    const QList<ActionInfo> ownMadeAdmin = {{own, kAuthAdmin}, {QStringLiteral("org.example.keep"), kAuthSelfKeep}};
    const QList<ActionInfo> ownMadeFree = {{own, kYes}, {QStringLiteral("org.example.admin"), kAuthAdmin}};
    const QVariantMap hasPassword = accountWith(0, false);
    const QVariantMap noPassword = accountWith(2, false);
    using Obstacle = OwnerCheck::Obstacle;
    const struct
    {
        const char *name;
        // Mode 2 means no password only as a number and together with a Locked value of false. The
        // string "2", a locked account and a missing Locked property are each expected to go on to
        // the action list, never to NoPassword.
        std::optional<QVariantMap> account;
        std::optional<QList<ActionInfo>> actions;
        Readiness expected;
        // Stays empty whenever the result is not Ready, even where the list offers a usable
        // action, as in the first case.
        QString chosen;
        Obstacle obstacle;
    } cases[] = {
        {"no password", noPassword, selfAmongOthers, Readiness::NoPassword, {}, Obstacle::none},
        {"no password, no polkit", noPassword, std::nullopt, Readiness::NoPassword, {}, Obstacle::none},
        {"empty but locked account", accountWith(2, true), selfAmongOthers, Readiness::Ready, QStringLiteral("org.example.self"), Obstacle::none},
        {"password, first self action", hasPassword, selfAmongOthers, Readiness::Ready, QStringLiteral("org.example.self"), Obstacle::none},
        {"an action that always asks wins", hasPassword, keepBeforeSelf, Readiness::Ready, QStringLiteral("org.example.self"), Obstacle::none},
        {"a retained one when alone", hasPassword, keepOnly, Readiness::Ready, QStringLiteral("org.example.keep"), Obstacle::none},
        {"our own action before any other", hasPassword, ownAfterSelf, Readiness::Ready, own, Obstacle::none},
        {"our own action, retained", hasPassword, ownRetained, Readiness::Ready, own, Obstacle::none},
        {"our own action made an administrator's", hasPassword, ownMadeAdmin, Readiness::Ready, QStringLiteral("org.example.keep"), Obstacle::none},
        {"our own action asking nobody", hasPassword, ownMadeFree, Readiness::Unable, {}, Obstacle::noAction},
        {"only administrator actions", hasPassword, noneForSelf, Readiness::Unable, {}, Obstacle::noAction},
        {"no actions at all", hasPassword, QList<ActionInfo>{}, Readiness::Unable, {}, Obstacle::noAction},
        {"no account service", std::nullopt, selfAmongOthers, Readiness::Ready, QStringLiteral("org.example.self"), Obstacle::none},
        {"mode in another type", accountWith(QStringLiteral("2"), false), selfAmongOthers, Readiness::Ready,
         QStringLiteral("org.example.self"), Obstacle::none},
        {"lock state missing", QVariantMap{{QStringLiteral("PasswordMode"), 2}}, noneForSelf, Readiness::Unable, {}, Obstacle::noAction},
        {"nothing answers", std::nullopt, std::nullopt, Readiness::Unable, {}, Obstacle::noService},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicesBus services;
        services.services.account = c.account;
        services.services.actions = c.actions;
        PolkitOwnerCheck check(services.bus.client);
        EXPECT_EQ(OruTest::run(check.readiness()), c.expected);
        // The choice is a by-product of readiness(), so it can be read only after that task has
        // finished.
        EXPECT_EQ(check.chosenAction(), c.chosen);
        EXPECT_EQ(check.obstacle(), c.obstacle);
        // A CheckAuthorization call could put a prompt on screen, so finding out whether asking is
        // possible must not send one.
        EXPECT_TRUE(services.services.checks.empty()) << "looking is not asking";
    }
}

TEST(MemoryLockPolkit, AsksForThisProcessAndOpensOnlyOnAPlainYes)
{
    const struct
    {
        const char *name;
        std::optional<AuthResult> answer;
        // The malformed case carries true inside the bare Boolean, so code that accepted any true
        // value would open. The expected result is false.
        bool malformed;
        bool passed;
        // Only the pair false and true, not authorized but challenged, is read as noAgent. An
        // error reply leaves the obstacle at none and counts as an ordinary refusal.
        OwnerCheck::Obstacle obstacle;
    } cases[] = {
        {"authorized", AuthResult{true, false}, false, true, OwnerCheck::Obstacle::none},
        {"refused or dismissed", AuthResult{false, false}, false, false, OwnerCheck::Obstacle::none},
        // polkit's answer to an interactive check that no agent could put to the person.
        {"no agent to ask", AuthResult{false, true}, false, false, OwnerCheck::Obstacle::noAgent},
        {"failed with an error", std::nullopt, false, false, OwnerCheck::Obstacle::none},
        {"answer in another form", AuthResult{true, false}, true, false, OwnerCheck::Obstacle::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicesBus services;
        services.services.account = accountWith(0, false);
        services.services.actions = QList<ActionInfo>{{QStringLiteral("org.example.self"), kAuthSelf}};
        services.services.checkAnswersMalformed = c.malformed;
        PolkitOwnerCheck check(services.bus.client);
        // Asking without looking first looks on its own.
        auto outcome = OruTest::start(check.confirmOwner(MemoryLock::kReason));
        // The task is started and not run to its end, since it can finish only after this test has
        // answered the held call further down.
        ASSERT_TRUE(spinUntil([&] { return services.services.heldCheck.has_value(); }));
        EXPECT_FALSE(outcome->done) << "waits for the person";

        ASSERT_EQ(services.services.checks.size(), 1u);
        // The reference points into the vector and stays valid because no second check is made in
        // this test.
        const CheckRequest &request = services.services.checks.front();
        EXPECT_EQ(request.subjectKind, QStringLiteral("unix-process"));
        EXPECT_EQ(request.subject.value(QStringLiteral("pid")).toUInt(), uint(::getpid()));
        EXPECT_EQ(request.subject.value(QStringLiteral("uid")).toInt(), int(::getuid()));
        // A process id can be reused after a process ends; the start time ties the subject to this
        // very process.
        EXPECT_GT(request.subject.value(QStringLiteral("start-time")).toULongLong(), 0u);
        EXPECT_EQ(request.action, QStringLiteral("org.example.self"));
        EXPECT_EQ(request.flags, 1u) << "the person may be asked";
        // Without an identifier the prompt could not be withdrawn later through
        // CancelCheckAuthorization.
        EXPECT_FALSE(request.cancellation.isEmpty());

        services.answer(c.answer);
        ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
        // Holds for the error reply as well: a failed call ends in a false value, not in an
        // exception.
        ASSERT_FALSE(outcome->error);
        EXPECT_EQ(outcome->value, c.passed);
        EXPECT_EQ(check.obstacle(), c.obstacle);
        EXPECT_TRUE(services.services.cancelled.isEmpty());
    }
}

// Where no agent runs, the lock says that nobody could ask, and why, rather
// than that the person failed.
TEST(MemoryLockPolkit, WithoutAnAgentTheLockSaysNobodyCouldAsk)
{
    ServicesBus services;
    services.services.account = accountWith(0, false);
    services.services.actions =
        QList<ActionInfo>{{QString::fromLatin1(PolkitOwnerCheck::kOwnAction), kAuthSelf}};
    MemoryLock lock(std::make_shared<PolkitOwnerCheck>(services.bus.client));
    bool ran = false;
    lock.unlock([&] { ran = true; });
    ASSERT_TRUE(spinUntil([&] { return services.services.heldCheck.has_value(); }));
    EXPECT_EQ(services.services.checks.front().action, QString::fromLatin1(PolkitOwnerCheck::kOwnAction));
    services.answer(AuthResult{false, true});
    // By the time the check is held the lock is already asking, so this waits for the answer to be
    // worked through and cannot succeed too early.
    ASSERT_TRUE(spinUntil([&] { return !lock.asking(); }));
    EXPECT_FALSE(lock.unlockedThisLaunch());
    EXPECT_FALSE(ran);
    EXPECT_EQ(lock.failureText(), MemoryLock::kCannotCheckText);
    EXPECT_EQ(lock.failureDetail(), MemoryLock::obstacleDetail(OwnerCheck::Obstacle::noAgent));
}

TEST(MemoryLockPolkit, APromptLeftUnansweredIsWithdrawnAndCountsAsRefused)
{
    ServicesBus services;
    services.services.account = accountWith(0, false);
    services.services.actions = QList<ActionInfo>{{QStringLiteral("org.example.self"), kAuthSelf}};
    // Fifty milliseconds keep the test short, and the double never answers within them.
    PolkitOwnerCheck check(services.bus.client, /*askTimeoutMs=*/50);
    // Looking first, and insisting on Ready, rules out that the refusal below merely comes from
    // having no action to ask with.
    ASSERT_EQ(OruTest::run(check.readiness()), Readiness::Ready);
    EXPECT_FALSE(OruTest::run(check.confirmOwner(MemoryLock::kReason)));
    // The withdrawal is a message of its own and may arrive after confirmOwner() has returned,
    // hence the wait. The identifier has to be the one sent with the check, or polkit would not
    // know which prompt to close.
    ASSERT_TRUE(spinUntil([&] { return !services.services.cancelled.isEmpty(); }));
    ASSERT_EQ(services.services.checks.size(), 1u);
    EXPECT_EQ(services.services.cancelled, QStringList{services.services.checks.front().cancellation});
}

TEST(MemoryLockPolkit, WithoutABusNothingOpens)
{
    QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/oru-test-bus"),
                                                            QStringLiteral("oru-nobus-memory-lock"));
    ASSERT_FALSE(nowhere.isConnected());
    PolkitOwnerCheck check(nowhere);
    // Both calls have to come to an end without a connection. Unable and false are the closed
    // answers, so a missing bus never counts as a missing password.
    EXPECT_EQ(OruTest::run(check.readiness()), Readiness::Unable);
    EXPECT_FALSE(OruTest::run(check.confirmOwner(MemoryLock::kReason)));
    // Qt keeps a named connection until it is disconnected by that name, even after the local
    // object is gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("oru-nobus-memory-lock"));
}

TEST(MemoryLockPolkit, TheLockStaysResponsiveWhileThePersonAnswers)
{
    ServicesBus services;
    services.services.account = accountWith(0, false);
    services.services.actions = QList<ActionInfo>{{QStringLiteral("org.example.self"), kAuthSelf}};
    MemoryLock lock(std::make_shared<PolkitOwnerCheck>(services.bus.client));
    QStringList ran;
    lock.unlock([&] { ran << QStringLiteral("open notes"); });
    // The account and the actions are looked up over the bus first, and asking() turns true only
    // once there is a prompt.
    EXPECT_FALSE(lock.asking()) << "the unlock call returns before anything is known";
    ASSERT_TRUE(spinUntil([&] { return services.services.heldCheck.has_value(); }));
    EXPECT_TRUE(lock.asking());
    // Comes while the prompt is up, so it joins the running request: still one check, and its
    // action waits behind the first.
    lock.unlock([&] { ran << QStringLiteral("edit note"); });
    EXPECT_EQ(services.services.checks.size(), 1u);
    EXPECT_TRUE(ran.isEmpty());

    services.answer(AuthResult{true, false});
    ASSERT_TRUE(spinUntil([&] { return lock.unlockedThisLaunch(); }));
    EXPECT_FALSE(lock.asking());
    // Compared right after the lock opens, with no draining in between. Both actions must have run
    // by then, in the order they were queued.
    EXPECT_EQ(ran, (QStringList{QStringLiteral("open notes"), QStringLiteral("edit note")}));
}

} // namespace

}  // namespace MemoryLockPolkitTests
