// The link's host service against a fake helper: when it listens (only with
// a paired phone to serve), one listen shared by its callers, a stop that
// overtakes a listen, phones' requests routed to the broker and answered,
// the replies for requests it cannot place, sleep and wake, and the helper's
// death: restarted after pauses that double with each death in a row.
#include "LinkFakeWorklet.h"
#include "LinkPairingPhone.h"
#include "LinkTestSupport.h"

#include "oru/Chat/StoreContainer.h"
#include "oru/Link/LinkHostService.h"
#include "oru/Link/LinkWireFrame.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/ProcessActivity.h"
#include "oru/Platform/SleepWake.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"

#include <QSignalSpy>
#include <QUuid>

namespace LinkHostServiceTests {

using namespace LinkTestSupport;
using namespace std::chrono_literals;
using Kind = OruLinkWireKind;
using StateKind = OruLinkHostService::StateKind;

// A query service that never reaches the cloud: consent is withheld, so an
// answer-mode question is answered with the consent reply.
std::shared_ptr<OruLinkBrainQueryService> withoutConsent(std::shared_ptr<ModelContainer> container)
{
    // Only the consent check is replaced; the rest of the environment keeps its defaults. Without
    // consent a question ends in the fixed reply, so the tests need no network.
    OruLinkBrainQueryService::Environment environment;
    environment.consented = [] { return false; };
    return std::make_shared<OruLinkBrainQueryService>(std::move(container), environment);
}

// A host with everything around it faked or kept in a temporary folder. Tests move time and answer
// the helper by hand, so a step such as a pending listen lasts until the test ends it.
struct HostRig
{
    // Declared first: the registry and the audit take their paths from it, and members are
    // destroyed in reverse order, so the folder outlives both.
    QTemporaryDir folder;
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    // Drives the host's pauses and timers. Dates such as a code's expiry come from wall below; the
    // two move separately, and a test that needs both must advance both.
    ManualClock clock;
    TestSleepWake sleepWake;
    RecordingProcessActivity activity;
    FakeLauncher launcher;
    OruLinkPeerRegistry registry{folder.filePath(QStringLiteral("OruLink/peers.json"))};
    OruLinkKeychainRootKeyVault vault{&keychain};
    // Phones' delegated accounts stay in the test's keyring, never the person's.
    OruLinkHostAccountStore accounts{&keychain};
    OruLinkAuditStore audit{folder.filePath(QStringLiteral("OruLink/audit.json"))};
    ManualLinkClock wall;
    std::shared_ptr<ModelContainer> container =
        StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    // Declared after the parts it holds plain pointers to, so it is destroyed before them. It is a
    // pointer because the parts are put together in the constructor and one test destroys the host
    // early.
    std::unique_ptr<OruLinkHostService> host;
    QString phoneID = QStringLiteral("phone-1");

    explicit HostRig(std::function<QString()> hostName = {})
    {
        OruLinkHostService::Parts parts;
        parts.hostName = std::move(hostName);
        parts.launcher = &launcher;
        parts.registry = &registry;
        parts.vault = &vault;
        parts.accounts = &accounts;
        parts.audit = &audit;
        parts.keychain = &keychain;
        parts.defaults = &defaults;
        parts.clock = &clock;
        parts.sleepWake = &sleepWake;
        parts.activity = &activity;
        parts.seed = filled(0x5e, 32);
        parts.makeQueryService = &withoutConsent;
        parts.now = wall.function();
        host = std::make_unique<OruLinkHostService>(std::move(parts));
    }

    // Stores both the grant and the root key. A grant whose key is missing would be taken for a
    // half-done revoke at the next start and switched off. A revoked phone is stored first and
    // then revoked, as happens in real use.
    void pairPhone(bool revoked = false, bool remoteEnabled = true)
    {
        OruLinkPeerGrant grant = grantFor(phoneID);
        grant.remoteEnabled = remoteEnabled;
        registry.upsert(grant, false);
        vault.store(rootKey(), phoneID);
        if (revoked)
            registry.revoke(phoneID, wall.now);
    }

    // Only valid once the launcher has started a helper; before that there is nothing to point to.
    FakeWorklet &worklet() { return *launcher.worklet; }

    // Answers the helper's pending listen with the address key.
    bool listenPending()
    {
        // The state has to be checked too: after the listen is answered, "listen" can remain the
        // last command written, and the command alone would still look pending.
        if (!launcher.worklet || worklet().written.isEmpty() || host->state().kind != StateKind::starting)
            return false;
        return worklet().lastCommand().at("op") == "listen";
    }

    // Starts the host and lets the helper listen if it wants to.
    void startAnswering()
    {
        // With nothing to serve the start finishes without a helper; otherwise it waits for its
        // listen. Waiting for whichever comes first lets one method serve both cases.
        auto started = OruTest::start(host->start(container));
        ASSERT_TRUE(OruTest::spinUntil([&] { return started->done || listenPending(); }));
        if (!started->done)
            answerListen();
        ASSERT_TRUE(OruTest::spinUntil([&] { return started->done; }));
    }

    // The answer carries the ID of the last command, so the listen must be the newest thing
    // written. A failed ASSERT leaves only this method; the calling test goes on.
    void answerListen()
    {
        ASSERT_TRUE(launcher.worklet);
        const Json::Value command = worklet().lastCommand();
        ASSERT_EQ(command.at("op"), "listen");
        worklet().deliver(framed(answerTo(worklet().lastID())));
    }

    // Starts the host with a paired phone and lets it listen.
    void listening()
    {
        pairPhone();
        // There is no waiting between the start and the answer: the host launches the helper and
        // writes its listen before start first gives up control.
        auto started = OruTest::start(host->start(container));
        answerListen();
        ASSERT_TRUE(OruTest::spinUntil([&] { return started->done; }));
        ASSERT_TRUE(host->isListening());
        // Forgets the listen, so later commands are looked at without it.
        worklet().written.clear();
    }

    // Sends one request from the phone through the helper; the reply bytes.
    QByteArray ask(const QByteArray &request, const QByteArray &key = transportKey())
    {
        // The count is taken before the request goes in, so that an older command is not mistaken
        // for the reply.
        const int before = int(worklet().written.size());
        // A new call ID for each request. Comparing it with the one in the reply shows that the
        // helper could hand the bytes to the right phone.
        const QString callID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        worklet().deliver(framed(requestEvent(request, QString::fromLatin1(key.toBase64()), callID)));
        EXPECT_TRUE(OruTest::spinUntil([&] { return worklet().written.size() > before; }));
        const Json::Value reply = worklet().lastCommand();
        EXPECT_EQ(reply.at("op"), "reply");
        EXPECT_EQ(Json::toQString(reply.at("callID")), callID);
        // A reply may come without a payload; the caller then gets empty bytes.
        if (!reply.contains("payload"))
            return {};
        return QByteArray::fromBase64(QByteArray::fromStdString(reply.at("payload").get<std::string>()));
    }

    // Sends under the default transport key, which is the paired phone's. Pairing tests call ask
    // directly, because a new phone brings its own key.
    template<typename Record>
    OruLinkWireFrame askFrame(Kind kind, const Record &record, const QString &requestID = QStringLiteral("req-1"))
    {
        return OruLinkWireFrame::decode(ask(OruLinkWireFrame::make(requestID, kind, record).encoded()));
    }
};

TEST(LinkHostService, WithNothingToServeNoHelperStarts)
{
    struct Row
    {
        const char *what;
        bool paired;
        bool revoked;
        bool remoteEnabled;
        bool listens;
    };
    // What counts is a grant that is not revoked. Remote access being off does not keep the helper
    // down, as the third row shows.
    const Row rows[] = {
        {"no paired phone", false, false, true, false},
        {"only a revoked phone", true, true, true, false},
        {"a phone with remote access off but not revoked", true, false, false, true},
        {"a paired phone", true, false, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        HostRig rig;
        if (row.paired)
            rig.pairPhone(row.revoked, row.remoteEnabled);
        auto started = OruTest::start(rig.host->start(rig.container));
        // Checked without running the event loop, so the decision to launch has to be made within
        // start itself.
        EXPECT_EQ(rig.launcher.starts, row.listens ? 1 : 0);
        if (!row.listens) {
            ASSERT_TRUE(started->done);
            // Ready although nothing listens: having no phone to serve is a normal state and no
            // failure. Only the menu text tells the two apart.
            EXPECT_EQ(rig.host->state(), (OruLinkHostService::State{StateKind::ready, {}}));
            EXPECT_EQ(rig.host->menuStatus(), QStringLiteral("O.ru is running"));
            EXPECT_EQ(rig.activity.activeCount(), 0);
            continue;
        }
        EXPECT_EQ(rig.host->state().kind, StateKind::starting);
        // The fake helper answers nothing by itself, so the state above stays at starting until
        // this line.
        rig.answerListen();
        ASSERT_TRUE(OruTest::spinUntil([&] { return started->done; }));
        EXPECT_EQ(rig.host->state(), (OruLinkHostService::State{StateKind::ready, {}}));
        EXPECT_EQ(rig.host->menuStatus(), QStringLiteral("O.ru Link is available"));
        ASSERT_TRUE(rig.host->address());
        // 0x44 marks the address key in the fake helper's answer; finding it here shows that the
        // address came from the helper and not from a stored value.
        EXPECT_EQ(rig.host->address()->publicKey, transportKey(0x44));
        // The activity is held while the host listens. The other tests expect none after a stop, a
        // death or a lost listen.
        EXPECT_EQ(rig.activity.activeReasons(), QStringList{QStringLiteral("O.ru Link answers paired phones")});
    }
}

TEST(LinkHostService, RevokingTheLastPhoneStopsTheHelper)
{
    HostRig rig;
    rig.listening();
    rig.registry.revoke(rig.phoneID, rig.wall.now);
    // The registry is changed directly here, so the host has to be told to look at it again.
    rig.host->peersChanged();
    ASSERT_EQ(rig.worklet().lastCommand().at("op"), "close");
    // A QPointer turns null when its object is deleted. The host may delete the helper or merely
    // end it, and the check below accepts either.
    const QPointer<FakeWorklet> helper = rig.launcher.worklet;
    // The close is a command like the listen: the host waits for its answer before it counts as
    // stopped.
    rig.worklet().deliver(framed(answerTo(rig.worklet().lastID(), true, {})));
    EXPECT_TRUE(OruTest::spinUntil([&] { return !rig.host->isListening(); }));
    EXPECT_TRUE(!helper || helper->terminated);
    EXPECT_EQ(rig.host->menuStatus(), QStringLiteral("O.ru is running"));
    EXPECT_EQ(rig.activity.activeCount(), 0);
}

TEST(LinkHostService, TwoCallersShareOneListen)
{
    HostRig rig;
    rig.pairPhone();
    auto started = OruTest::start(rig.host->start(rig.container));
    // Called while the first listen is still unanswered, so it has to join that one. A second
    // listen would leave one of the two callers without an answer, since only one is given below.
    auto second = OruTest::start(rig.host->ensureListening());
    rig.answerListen();
    ASSERT_TRUE(OruTest::spinUntil([&] { return started->done && second->done; }));
    EXPECT_EQ(rig.launcher.starts, 1);
    int listens = 0;
    // Counts over all commands and not just the last, so that a listen written in between would be
    // noticed.
    for (const Json::Value &command : rig.worklet().commands())
        listens += command.at("op") == "listen";
    EXPECT_EQ(listens, 1);
    ASSERT_TRUE(second->value);
    // The joined caller gets the address itself, not just word that the listen has ended.
    EXPECT_EQ(second->value->publicKey, transportKey(0x44));
}

TEST(LinkHostService, AStopOvertakingAListenDiscardsIt)
{
    HostRig rig;
    rig.pairPhone();
    // The listen is left unanswered on purpose, so the stop arrives in the middle of it.
    auto started = OruTest::start(rig.host->start(rig.container));
    ASSERT_EQ(rig.launcher.starts, 1);
    auto stopped = OruTest::start(rig.host->stopListening());
    // The listen was cancelled; the stop then closes the helper.
    ASSERT_TRUE(OruTest::spinUntil([&] { return rig.worklet().lastCommand().at("op") == "close"; }));
    rig.worklet().deliver(framed(answerTo(rig.worklet().lastID(), true, {})));
    // Both have to finish: a start left waiting for a listen that was cancelled would never return
    // to its caller.
    ASSERT_TRUE(OruTest::spinUntil([&] { return started->done && stopped->done; }));
    EXPECT_FALSE(rig.host->isListening());
    // The state is the stop's to leave: the discarded listen reports nothing.
    EXPECT_EQ(rig.host->state().kind, StateKind::starting);
    EXPECT_EQ(rig.activity.activeCount(), 0);
}

TEST(LinkHostService, APairedPhoneOpensASessionAndIsAnsweredThroughTheHelper)
{
    HostRig rig;
    rig.listening();
    // The same steps as in the router's tests, but as base64 inside the helper's messages and
    // through the host's own router and broker.
    const OruLinkWireFrame challengeFrame = rig.askFrame(Kind::sessionStart, OruLinkSessionStart{rig.phoneID});
    ASSERT_EQ(challengeFrame.kind, Kind::sessionChallenge);
    const auto challenge = challengeFrame.decodePayload<OruLinkSessionChallenge>();
    const OruLinkWireFrame accepted = rig.askFrame(Kind::sessionAuthorization, sign(challenge));
    ASSERT_EQ(accepted.kind, Kind::sessionAccepted);
    const OruLinkSessionKeys keys = OruLinkProtectedKeys::deriveSessionKeys(rootKey(), challenge);
    OruLinkQuery query = queryOf();
    // Sequence 1, the first envelope of this session. It is sealed here with keys derived on the
    // phone's side, so the host can only open it if it derived the same ones.
    const OruLinkEnvelope sealed =
        OruLinkProtectedKeys::sealEnvelope(query, OruLinkMessageKind::query, 1, keys, rig.wall.now);
    const OruLinkWireFrame answered = rig.askFrame(Kind::envelope, sealed, QStringLiteral("ask-1"));
    // Withheld consent is an answer and not a failure: it comes back sealed in an envelope, and
    // only the phone can read it.
    ASSERT_EQ(answered.kind, Kind::envelope);
    EXPECT_EQ(answered.requestID, QStringLiteral("ask-1"));
    const OruLinkAnswer answer = openAnswer(answered.decodePayload<OruLinkEnvelope>(), keys, rig.wall.now);
    // Consent is withheld here: the phone is told so instead of an answer.
    EXPECT_EQ(answer.hostStatus, QStringLiteral("consent-required"));
    EXPECT_EQ(answer.answer, QString::fromUtf16(OruLinkBrainQueryService::kConsentRequiredText));
}

TEST(LinkHostService, RequestsItCannotPlaceGetThePairingFailedReply)
{
    HostRig rig;
    rig.listening();
    // The complete failure, text included, because this is what a phone shows when its frame found
    // no place.
    const OruLinkFailure pairingFailed{QStringLiteral("pairing-failed"),
                                       QStringLiteral("O.ru Link could not complete pairing. Start again.")};

    const OruLinkWireFrame unreadable = OruLinkWireFrame::decode(rig.ask("not a frame"));
    EXPECT_EQ(unreadable.kind, Kind::failure);
    EXPECT_EQ(unreadable.decodePayload<OruLinkFailure>(), pairingFailed);
    // Nothing could be read from the request, so the reply has a fresh UUID. The pairing frame
    // below can be read and gets its own ID back.
    EXPECT_EQ(unreadable.requestID.size(), 36);
    EXPECT_EQ(unreadable.requestID, unreadable.requestID.toLower());

    // No pairing is on screen, so a pairing frame has no ceremony to go to.
    const OruLinkWireFrame pairing = OruLinkWireFrame::decode(rig.ask(
        OruLinkWireFrame::make(QStringLiteral("pair-1"), Kind::pairingCommit, Json::Value::object()).encoded()));
    EXPECT_EQ(pairing.requestID, QStringLiteral("pair-1"));
    EXPECT_EQ(pairing.decodePayload<OruLinkFailure>(), pairingFailed);
}

TEST(LinkHostService, ASessionFrameBeforeTheRouterIsReadyGetsThePairingFailedReply)
{
    HostRig rig;
    rig.pairPhone();
    auto started = OruTest::start(rig.host->start(rig.container));
    // The helper already passes requests on while its listen is unanswered.
    const QByteArray start = OruLinkWireFrame::make(QStringLiteral("early"), Kind::sessionStart,
                                                    OruLinkSessionStart{rig.phoneID}).encoded();
    // Goes to the host directly and not through ask, since the point is what the host does before
    // its listen is answered.
    auto reply = OruTest::start(rig.host->handleIncoming(start, transportKey()));
    ASSERT_TRUE(OruTest::spinUntil([&] { return reply->done; }));
    const OruLinkWireFrame frame = OruLinkWireFrame::decode(*reply->value);
    // The frame was read, so its ID is kept, although no router was there to take it.
    EXPECT_EQ(frame.requestID, QStringLiteral("early"));
    EXPECT_EQ(frame.decodePayload<OruLinkFailure>().code, QStringLiteral("pairing-failed"));
    // Completes the start, so that no listen is left waiting when the rig is torn down.
    rig.answerListen();
    EXPECT_TRUE(OruTest::spinUntil([&] { return started->done; }));
}

TEST(LinkHostService, SleepAndWakeSuspendAndResumeTheHelper)
{
    HostRig rig;
    rig.listening();
    // The notices come from the rig's fake, and the counts below expect one call for each, made
    // before the event loop runs again.
    rig.sleepWake.simulateSleep();
    rig.sleepWake.simulateWake();
    EXPECT_EQ(rig.worklet().suspends, 1);
    EXPECT_EQ(rig.worklet().resumes, 1);
}

// The helper dies again and again: each restart waits twice as long as the
// one before, up to five minutes; a helper that stayed up a minute counts as
// healthy, and the pauses start from one second again.
TEST(LinkHostService, AHelperThatDiesIsRestartedWithBackOff)
{
    HostRig rig;
    rig.listening();
    struct Death
    {
        std::chrono::seconds upFor;     // how long it listened before dying
        std::chrono::seconds pause;     // the pause before the next helper
        StateKind stateAfter;           // what the person sees meanwhile
    };
    // The pauses double from 1 to 8 seconds. After 61 seconds of listening the fifth death waits 1
    // second again, and the sixth, which follows at once, waits 2. The fifth is still shown as
    // unavailable: a healthy minute resets the pause, but only the first death passes quietly.
    const Death deaths[] = {
        {0s, 1s, StateKind::ready},         // the first death is recovered quietly
        {0s, 2s, StateKind::unavailable},
        {0s, 4s, StateKind::unavailable},
        {0s, 8s, StateKind::unavailable},
        {61s, 1s, StateKind::unavailable},  // healthy for a minute: shortest pause again
        {0s, 2s, StateKind::unavailable},
    };
    // Starts so far. It goes up by one with each death, so a restart that comes early or twice is
    // noticed.
    int starts = rig.launcher.starts;
    for (const Death &death : deaths) {
        SCOPED_TRACE(death.pause.count());
        // Time passes while the helper listens and counts as its time up. The pauses below pass
        // with no helper and must not.
        rig.clock.advance(death.upFor);
        rig.worklet().end();
        // The end of the helper reaches the host through the event loop, so the pause may not have
        // begun straight after end.
        ASSERT_TRUE(OruTest::spinUntil([&] { return rig.host->restartPending(); }));
        EXPECT_FALSE(rig.host->isListening());
        EXPECT_EQ(rig.host->state().kind, death.stateAfter);
        if (death.stateAfter == StateKind::unavailable) {
            EXPECT_EQ(rig.host->stateReason(), QStringLiteral("O.ru Link stopped on this computer."));
            EXPECT_EQ(rig.host->menuStatus(), QStringLiteral("O.ru Link is offline on this computer"));
        }
        // With no helper there is nothing to keep the computer active for, not even during the
        // short quiet pause.
        EXPECT_EQ(rig.activity.activeCount(), 0);
        // Nothing starts before the pause is over.
        rig.clock.advance(death.pause - 1ms);
        OruTest::drainEvents();
        EXPECT_EQ(rig.launcher.starts, starts);
        // The last millisecond. Stopping one short and then completing the pause shows its exact
        // length, not just that a restart came sometime.
        rig.clock.advance(1ms);
        ASSERT_TRUE(OruTest::spinUntil([&] { return rig.launcher.starts == starts + 1; }));
        ++starts;
        // Without this answer the new helper would stay at starting, and its next death would not
        // be that of a listening one.
        rig.answerListen();
        ASSERT_TRUE(OruTest::spinUntil([&] { return rig.host->isListening(); }));
        EXPECT_EQ(rig.host->state().kind, StateKind::ready);
    }
}

TEST(LinkHostService, TheLongestPauseIsFiveMinutes)
{
    HostRig rig;
    rig.listening();
    for (int death = 0; death < 12; ++death) {
        rig.worklet().end();
        ASSERT_TRUE(OruTest::spinUntil([&] { return rig.host->restartPending(); }));
        // 1, 2, 4 ... 256 seconds, then five minutes however often it dies.
        const std::chrono::seconds pause = std::min<std::chrono::seconds>(std::chrono::seconds(qint64(1) << death), 300s);
        // These advances add up to far more than a minute, but they pass before the next helper
        // starts. Each helper therefore has no time up, and the deaths keep counting as a row.
        rig.clock.advance(pause - 1ms);
        OruTest::drainEvents();
        EXPECT_TRUE(rig.host->restartPending()) << death;
        rig.clock.advance(1ms);
        ASSERT_TRUE(OruTest::spinUntil([&] { return !rig.host->restartPending(); }));
        rig.answerListen();
        ASSERT_TRUE(OruTest::spinUntil([&] { return rig.host->isListening(); })) << death;
    }
    // The count goes on after the pause has reached its limit, so the limit must be applied to the
    // pause and not to the count. The twelfth pause is still 300 seconds, where doubling would
    // give 2048.
    EXPECT_EQ(rig.host->deathsInARow(), 12);
}

TEST(LinkHostService, TryAgainActsOnlyWhileUnavailable)
{
    HostRig rig;
    rig.pairPhone();
    // The launcher now has no helper to start, so the listen fails before a single command is
    // written.
    rig.launcher.missing = true;
    auto started = OruTest::start(rig.host->start(rig.container));
    ASSERT_TRUE(OruTest::spinUntil([&] { return started->done; }));
    EXPECT_EQ(rig.host->state(), (OruLinkHostService::State{StateKind::unavailable,
                                                            QStringLiteral("O.ru Link could not start on this computer.")}));
    EXPECT_EQ(rig.host->menuStatus(), QStringLiteral("O.ru Link is offline on this computer"));
    // A listen that fails by itself is not retried on its own.
    rig.clock.advance(OruLinkHostService::kLongestRestartDelay);
    OruTest::drainEvents();
    EXPECT_FALSE(rig.host->restartPending());

    rig.launcher.missing = false;
    auto retried = OruTest::start(rig.host->retryListening());
    rig.answerListen();
    ASSERT_TRUE(OruTest::spinUntil([&] { return retried->done; }));
    EXPECT_EQ(rig.host->state().kind, StateKind::ready);
    // One start in all: the failed launch at the beginning was not counted by the launcher.
    EXPECT_EQ(rig.launcher.starts, 1);

    // While ready, Try Again does nothing.
    auto again = OruTest::start(rig.host->retryListening());
    // Finished without the event loop, so it did not wait for a listen. A listen here would also
    // have left a command that nobody answers.
    ASSERT_TRUE(again->done);
    EXPECT_EQ(rig.launcher.starts, 1);
}

TEST(LinkHostService, ASecondStartKeepsTheFirstContainerAndListensOnce)
{
    HostRig rig;
    rig.listening();
    auto other = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    // The host is already listening, so nothing has to be answered for this start to finish.
    auto again = OruTest::start(rig.host->start(other));
    ASSERT_TRUE(OruTest::spinUntil([&] { return again->done; }));
    EXPECT_EQ(rig.launcher.starts, 1);
    // Connecting to the sleep notices again on the second start would suspend the helper twice for
    // a single sleep.
    rig.sleepWake.simulateSleep();
    EXPECT_EQ(rig.worklet().suspends, 1) << "sleep is followed once, not once per start";
}

// The service going away while a phone's question is being answered: the
// request's worker is released instead of waiting for an interface thread
// that no longer answers it.
TEST(LinkHostService, GoingAwayReleasesARequestInFlight)
{
    HostRig rig;
    rig.listening();
    const auto challengeFrame = rig.askFrame(Kind::sessionStart, OruLinkSessionStart{rig.phoneID});
    const auto challenge = challengeFrame.decodePayload<OruLinkSessionChallenge>();
    // The session must be open first. Otherwise the router would refuse the question itself, and
    // there would be no answering in flight to interrupt.
    ASSERT_EQ(rig.askFrame(Kind::sessionAuthorization, sign(challenge)).kind, Kind::sessionAccepted);
    const auto keys = OruLinkProtectedKeys::deriveSessionKeys(rootKey(), challenge);
    const QByteArray question = OruLinkWireFrame::make(QStringLiteral("ask-1"), Kind::envelope,
                                                       OruLinkProtectedKeys::sealEnvelope(queryOf(), OruLinkMessageKind::query,
                                                                                          1, keys, rig.wall.now))
                                    .encoded();
    // The answering is posted to this thread; it never gets to run here.
    auto reply = OruTest::start(rig.host->handleIncoming(question, transportKey()));
    // Destroyed before the event loop has run, so the posted answering finds no host. What waits
    // for it has to be let go by the destruction itself.
    rig.host.reset();
    ASSERT_TRUE(OruTest::spinUntil([&] { return reply->done; }));
    // A released request still has a reply: the phone gets a failure under its own ID and is not
    // left to time out.
    ASSERT_TRUE(reply->value);
    const OruLinkWireFrame frame = OruLinkWireFrame::decode(*reply->value);
    EXPECT_EQ(frame.requestID, QStringLiteral("ask-1"));
    EXPECT_EQ(frame.decodePayload<OruLinkFailure>().code, QStringLiteral("invalid-request"));
}


// ---------------------------------------------------------------- pairing on screen

// A rig with no paired phone whose host shows a pairing code.
struct PairingRig : HostRig
{
    explicit PairingRig(std::function<QString()> hostName = {}) : HostRig(std::move(hostName))
    {
        // With no phone paired the start finishes without a helper, so it can be run to its end in
        // one go. A pairing begun afterwards has to bring the helper up by itself.
        OruTest::run(host->start(container));
        EXPECT_FALSE(host->isListening());
    }

    // Begins a pairing and lets the helper listen when it must.
    void begin(QStringList keys = {kBrainA, kBrainB}, bool reapprove = false)
    {
        // The first code needs a listen; a later one finds the helper listening and finishes
        // alone. Waiting for either lets a test call begin repeatedly.
        auto begun = OruTest::start(host->beginPairing(keys, reapprove));
        ASSERT_TRUE(OruTest::spinUntil([&] { return begun->done || listenPending(); }));
        if (!begun->done)
            answerListen();
        ASSERT_TRUE(OruTest::spinUntil([&] { return begun->done; }));
    }

    // Reads the offer from the code on screen, as a phone would by scanning it. There has to be a
    // current pairing.
    OruLinkPairingOffer macOffer() const { return host->currentPairing()->invite().responderOffer; }

    // Commit and offer through the helper; the phone's result.
    OruLinkPairingResult engage(const PairingPhone &phone)
    {
        // The commit goes first and is answered with a nonce; only then does the phone show its
        // offer. The result is worked out from the invite's offer and that nonce. The phone's
        // confirmation is not sent, so each test chooses who confirms first.
        const OruLinkWireFrame nonce = OruLinkWireFrame::decode(ask(phone.commitFrame(), phone.transport));
        EXPECT_EQ(nonce.kind, Kind::pairingNonce);
        const OruLinkWireFrame accepted = OruLinkWireFrame::decode(ask(phone.offerFrame(), phone.transport));
        EXPECT_EQ(accepted.kind, Kind::pairingOffer);
        return phone.resultWith(macOffer(), nonce.decodePayload<OruLinkPairingNonce>().nonce, wall.now);
    }
};

TEST(LinkHostPairingFlow, APairingCodeIsShownAndListenedFor)
{
    PairingRig rig;
    rig.begin();
    ASSERT_TRUE(rig.host->isListening());
    ASSERT_TRUE(rig.host->pairingURL());
    // Fully encoded, so that the text handed to the parser below is the form that goes into the
    // code.
    const QString url = rig.host->pairingURL()->toString(QUrl::FullyEncoded);
    EXPECT_TRUE(url.startsWith(QStringLiteral("oru://link/v2#"))) << url.toStdString();
    const OruLinkPairingInvite invite = OruLinkPairingInvite::fromPairingURL(url);
    EXPECT_EQ(invite.address, *rig.host->address());
    // The host has already made its device ID and signing key, so these calls load them. Being
    // equal shows that the code uses the stored identity and not one made for this pairing.
    EXPECT_EQ(invite.responderOffer.deviceID, loadOrCreateHostDeviceID(rig.defaults));
    EXPECT_EQ(invite.responderOffer.authenticationPublicKey,
              loadOrCreateHostSigningKey(rig.keychain).publicKey().x963Representation());
    // The code lasts 300 seconds of wall time, counted from when it was made.
    EXPECT_EQ(rig.host->pairingExpiresAt(), rig.wall.now.adding(300));
    EXPECT_FALSE(rig.host->pairingMessage());
    EXPECT_EQ(rig.host->pairingBrainKeys(), (QStringList{kBrainA, kBrainB}));
    // While the code is shown the helper keeps listening with no phone paired.
    OruTest::run(rig.host->refreshListening());
    EXPECT_TRUE(rig.host->isListening());
    // Cancel closes the attempt and, with no phone to serve, the helper.
    rig.host->stopPairing();
    EXPECT_FALSE(rig.host->pairingURL());
    ASSERT_TRUE(OruTest::spinUntil([&] { return rig.worklet().lastCommand().at("op") == "close"; }));
    rig.worklet().deliver(framed(answerTo(rig.worklet().lastID(), true, {})));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !rig.host->isListening(); }));
}

// The code's URL has room for 56 bytes of this computer's name: a longer
// host name is cut at a whole character rather than failing every code.
TEST(LinkHostPairingFlow, AnyHostNameFitsTheCode)
{
    // A null and a blank name both fall back to a fixed one. The limit counts UTF-8 bytes: 80
    // one-byte letters are cut to 56, while 30 letters of two bytes each make 60 and are cut to
    // 28, again 56 bytes.
    const struct
    {
        QString hostName;
        QString offered;
    } rows[] = {
        {QStringLiteral("study"), QStringLiteral("study")},
        {QString(), QStringLiteral("Home computer")},
        {QStringLiteral("   "), QStringLiteral("Home computer")},
        {QString(80, QLatin1Char('h')), QString(56, QLatin1Char('h'))},
        {QString(30, QChar(0x00e9)), QString(28, QChar(0x00e9))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.hostName.toStdString());
        // The function holds a reference to the row, which outlives the rig.
        PairingRig rig([&] { return row.hostName; });
        rig.begin();
        // The code has to be there before macOffer is read, since that follows the current pairing
        // without checking for one.
        ASSERT_TRUE(rig.host->pairingURL()) << rig.host->pairingMessage().value_or(QString()).toStdString();
        EXPECT_EQ(rig.macOffer().deviceName, row.offered);
    }
}

TEST(LinkHostPairingFlow, BeginningRefusesWhatCannotBeShared)
{
    PairingRig rig;
    // Runs to the end without answering a listen, so it suits only pairings that are refused
    // before the helper is needed.
    const auto messageAfter = [&](QStringList keys) {
        OruTest::run(rig.host->beginPairing(keys, false));
        return rig.host->pairingMessage().value_or(QString());
    };
    EXPECT_EQ(messageAfter({}), QString::fromUtf16(OruLinkHostService::kNoBrainText));
    // Nine different keys of 64 characters, one more than the limit. Their form is good, so only
    // their number is wrong.
    QStringList nine;
    for (int i = 0; i < 9; ++i)
        nine << QString(64, QLatin1Char(char('a' + i)));
    EXPECT_EQ(messageAfter(nine),
              QStringLiteral("O.ru Link shares at most 8 brains with a phone. Turn some off above, then link."));
    EXPECT_FALSE(rig.host->pairingURL());
    // Eight keys with one repeated are seven.
    QStringList eight = nine.mid(0, 7);
    // Eight entries, but only seven different keys. Counting them after repeats are dropped gives
    // the 7 expected below.
    eight << nine.first();
    rig.begin(eight);
    EXPECT_TRUE(rig.host->pairingURL());
    EXPECT_EQ(rig.host->pairingBrainKeys().size(), 7);
}

TEST(LinkHostPairingFlow, APhonePairsThroughTheHelperAndTheMessagesFollow)
{
    // Either side may confirm first. The message in between differs, but both orders must end in
    // the same link.
    for (const bool macFirst : {true, false}) {
        SCOPED_TRACE(macFirst);
        PairingRig rig;
        // Connected before the pairing begins, so that no signal can be missed and the count
        // covers the whole run.
        QSignalSpy grants(rig.host.get(), &OruLinkHostService::grantsChanged);
        rig.begin();
        PairingPhone phone(rig.wall.now);
        const OruLinkPairingResult result = rig.engage(phone);
        // The preview exists once commit and offer are both in. Its code must equal the one the
        // phone worked out for itself, as the person compares the two.
        ASSERT_TRUE(rig.host->pairingPreview());
        EXPECT_EQ(rig.host->pairingPreview()->verificationCode, result.verificationCode);
        EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kCompareText));
        if (macFirst) {
            OruTest::run(rig.host->confirmCode());
            EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kWaitingForPhoneText));
            // The second confirmation completes the link: the grant is written here and not at the
            // first one.
            rig.ask(phone.confirmationFrame(result), phone.transport);
        } else {
            rig.ask(phone.confirmationFrame(result), phone.transport);
            EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kPhoneReadyText));
            OruTest::run(rig.host->confirmCode());
        }
        EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kLinkedText));
        EXPECT_EQ(rig.host->pairingCompletedName(), phone.name);
        // One change for the whole pairing; the first confirmation alone must not announce a
        // grant.
        ASSERT_TRUE(OruTest::spinUntil([&] { return grants.size() == 1; }));
        EXPECT_TRUE(rig.registry.peers().value(phone.id).isActive());
        // The phone asking again for the completion leaves "Linked securely." up.
        const auto again = OruLinkWireFrame::decode(rig.ask(phone.confirmationFrame(result), phone.transport));
        EXPECT_FALSE(again.decodePayload<OruLinkPairingCompletion>().waitingForMac);
        EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kLinkedText));
    }
}

TEST(LinkHostPairingFlow, DoneKeepsAFinishedAttemptTwoMinutesUnlessANewCodeCame)
{
    for (const bool newCode : {false, true}) {
        SCOPED_TRACE(newCode);
        PairingRig rig;
        rig.begin();
        PairingPhone phone(rig.wall.now);
        const OruLinkPairingResult result = rig.engage(phone);
        rig.ask(phone.confirmationFrame(result), phone.transport);
        OruTest::run(rig.host->confirmCode());
        ASSERT_TRUE(rig.host->pairingCompletedName());
        // Kept to compare identity later: only the same attempt equals it, and a new code makes
        // another.
        const auto finished = rig.host->currentPairing();
        // On a finished attempt this clears the screen but not the attempt, so a phone that asks
        // again for its completion can still be answered.
        rig.host->cancelPairing();
        EXPECT_FALSE(rig.host->pairingURL());
        EXPECT_FALSE(rig.host->pairingCompletedName());
        EXPECT_EQ(rig.host->currentPairing(), finished);
        if (newCode)
            rig.begin();
        // The time of the first attempt's removal. With a new code on screen it must remove
        // nothing, or the person would lose a code just shown.
        rig.clock.advance(OruLinkHostService::kCompletedLinger);
        OruTest::drainEvents();
        if (newCode) {
            EXPECT_TRUE(rig.host->currentPairing());
            EXPECT_NE(rig.host->currentPairing(), finished);
            EXPECT_TRUE(rig.host->pairingURL());
        } else {
            // The removal comes through the event loop after the clock has moved, so it is waited
            // for.
            ASSERT_TRUE(OruTest::spinUntil([&] { return !rig.host->currentPairing(); }));
        }
    }
}

TEST(LinkHostPairingFlow, APhoneThatStopsAfterItsCommitIsNamed)
{
    PairingRig rig;
    rig.begin();
    PairingPhone phone(rig.wall.now);
    // The phone sends its commit and then nothing more, so the attempt is held by a phone that
    // never shows its offer.
    rig.ask(phone.commitFrame(), phone.transport);
    // Both clocks are needed: the wall time makes the commit old enough, and the advance below
    // makes the check run. Either one alone would leave the attempt open.
    rig.wall.now = rig.wall.now.adding(46);
    rig.clock.advance(OruLinkHostService::kStaleCommitCheck);
    ASSERT_TRUE(OruTest::spinUntil([&] { return rig.host->pairingMessage().has_value(); }));
    EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kStaleCommitText));
    // The attempt has really failed and is not just labelled so: the phone cannot carry on after
    // the message is shown.
    EXPECT_EQ(rig.host->currentPairing()->phaseName(), QStringLiteral("failed"));
}

TEST(LinkHostPairingFlow, AHelperLostDuringPairingAsksForANewCode)
{
    PairingRig rig;
    rig.begin();
    // The helper dies with a code on screen and no phone paired.
    rig.worklet().end();
    ASSERT_TRUE(OruTest::spinUntil([&] { return rig.host->pairingMessage().has_value(); }));
    EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kRestartedText));
    // The code stays visible beside the message; it is for the person to ask for a new one.
    EXPECT_TRUE(rig.host->pairingURL());
}

// What the ceremony refuses is named on the sheet: an expired code, a phone
// that was removed, and an attempt that went wrong.
TEST(LinkHostPairingFlow, EachRefusalShowsItsMessage)
{
    const struct
    {
        const char *name;
        std::function<void(PairingRig &, const PairingPhone &)> act;
        const char16_t *message;
    } rows[] = {
        {"expired",
         [](PairingRig &rig, const PairingPhone &phone) {
             // One second past the code's 300, and before the phone's first frame, so the commit
             // itself finds the code expired.
             rig.wall.now = rig.wall.now.adding(301);
             rig.ask(phone.commitFrame(), phone.transport);
         },
         OruLinkHostService::kExpiredText},
        {"revoked",
         [](PairingRig &rig, const PairingPhone &phone) {
             // The removal is in the registry before the commit arrives, so it is the first frame
             // that gets refused.
             rig.registry.upsert(grantFor(QStringLiteral("old-phone")), false);
             rig.registry.revoke(QStringLiteral("old-phone"), rig.wall.now);
             rig.ask(phone.commitFrame(), phone.transport);
         },
         OruLinkHostService::kRevokedText},
        {"another commitment",
         [](PairingRig &rig, const PairingPhone &phone) {
             rig.ask(phone.commitFrame(), phone.transport);
             // Another phone's values under the same transport key. An attempt holds on to its
             // first commitment, so a second, different one ends it instead of replacing the
             // first.
             const PairingPhone changed(rig.wall.now, phone.transport);
             rig.ask(changed.commitFrame(QStringLiteral("commit-2")), phone.transport);
         },
         OruLinkHostService::kOtherRefusalText},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A rig for each row, since every row leaves its attempt refused and some also change the
        // clock or the registry.
        PairingRig rig;
        rig.begin();
        const PairingPhone phone(rig.wall.now);
        row.act(rig, phone);
        EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(row.message));
        // The code stays on screen until the person cancels or asks for a new one.
        EXPECT_TRUE(rig.host->pairingURL());
    }
    EXPECT_EQ(QString::fromUtf16(OruLinkHostService::kRevokedText),
              QStringLiteral("That phone was removed from this computer. To link it again, cancel and use Pair "
                             "again on its row."));
}

// Attempts that end unfinished are counted across codes: from the third one
// within a minute, the next code comes with the warning.
TEST(LinkHostPairingFlow, RepeatedUnfinishedAttemptsWarnAtTheNextCode)
{
    PairingRig rig;
    const QString warning = QStringLiteral("Several pairing attempts on this computer ended without finishing. If "
                                           "that was not you, close this and try again later.");
    // Each round begins a code and spoils it with a second commitment. The third code appears with
    // only two failures behind it and so has no warning; the third failure then makes the fourth
    // code carry it.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        rig.begin();
        // Fewer than three unfinished attempts: no warning.
        EXPECT_FALSE(rig.host->pairingMessage()) << rig.host->pairingMessage().value_or(QString()).toStdString();
        const PairingPhone phone(rig.wall.now);
        rig.ask(phone.commitFrame(), phone.transport);
        const PairingPhone changed(rig.wall.now, phone.transport);
        rig.ask(changed.commitFrame(QStringLiteral("commit-2")), phone.transport);
        EXPECT_EQ(rig.host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kOtherRefusalText));
    }
    // The wall clock has not moved, so all three failures fall within the same minute.
    OruTest::run(rig.host->showNewCode());
    EXPECT_EQ(rig.host->pairingMessage(), warning);
    // A minute later the warning is gone from the next code.
    rig.wall.now = rig.wall.now.adding(60);
    // Sixty seconds on, the three failures are too old to count, and asking for this code does not
    // bring the warning back.
    OruTest::run(rig.host->showNewCode());
    EXPECT_FALSE(rig.host->pairingMessage());
}

// A pairing asked for while the link is still starting, or when the helper
// cannot listen, says so and shows no code.
TEST(LinkHostPairingFlow, ACodeThatCannotBeShownSaysWhy)
{
    {
        SCOPED_TRACE("still starting");
        HostRig rig;
        rig.pairPhone();
        auto started = OruTest::start(rig.host->start(rig.container));
        // Waits until the listen is written and leaves it unanswered, which keeps the host at
        // starting.
        ASSERT_TRUE(OruTest::spinUntil([&] { return rig.listenPending(); }));
        // Runs to its end although the listen is still open: a pairing asked for now is turned
        // down at once and does not join the listen.
        OruTest::run(rig.host->beginPairing({kBrainA}, false));
        EXPECT_EQ(rig.host->pairingMessage(),
                  QStringLiteral("O.ru Link is still starting. Try again in a moment."));
        EXPECT_FALSE(rig.host->pairingURL());
        EXPECT_FALSE(rig.host->currentPairing());
        // The link itself was not disturbed by the refused pairing and can still finish starting.
        rig.answerListen();
        ASSERT_TRUE(OruTest::spinUntil([&] { return started->done; }));
    }
    {
        SCOPED_TRACE("the helper cannot listen");
        PairingRig rig;
        auto begun = OruTest::start(rig.host->beginPairing({kBrainA}, false));
        ASSERT_TRUE(OruTest::spinUntil([&] { return rig.listenPending(); }));
        // The helper did start, but reports that its listen failed. The pairing has to end with a
        // message and not wait on.
        rig.worklet().deliver(framed(answerTo(rig.worklet().lastID(), false)));
        ASSERT_TRUE(OruTest::spinUntil([&] { return begun->done; }));
        EXPECT_EQ(rig.host->pairingMessage(),
                  QStringLiteral("O.ru Link could not start. Try again, or quit and reopen O.ru."));
        EXPECT_FALSE(rig.host->pairingURL());
        // The failed listen shows in the host's state as well, and not only in the pairing's
        // message.
        EXPECT_EQ(rig.host->state().kind, StateKind::unavailable);
    }
}

// A revoke that deleted the phone's keys but could not mark its grant is
// finished at the next start; a keyring that cannot answer settles nothing.
TEST(LinkHostPairingFlow, AHalfDoneRevokeIsSettledAtStart)
{
    HostRig rig;
    // A complete phone beside the broken one, to show that settling touches only a grant without
    // its key.
    rig.registry.upsert(grantFor(QStringLiteral("kept")), false);
    rig.vault.store(rootKey(), QStringLiteral("kept"));
    // This grant gets no root key in the vault, which is the trace of a revoke that stopped
    // halfway. Its account is still stored, so the test can see it being removed.
    rig.registry.upsert(grantFor(QStringLiteral("half-revoked"), 0x12, 0x39), false);
    ASSERT_TRUE(rig.accounts.save({validAccount().apiKey, validAccount().label}, QStringLiteral("half-revoked")));
    // Connected before the start, because settling happens on the way and announces its change
    // once.
    QSignalSpy grants(rig.host.get(), &OruLinkHostService::grantsChanged);
    rig.startAnswering();
    ASSERT_TRUE(OruTest::spinUntil([&] { return grants.size() == 1; }));
    EXPECT_TRUE(rig.registry.peers().value(QStringLiteral("kept")).isActive());
    const OruLinkPeerGrant settled = rig.registry.peers().value(QStringLiteral("half-revoked"));
    // Both marks are set, the same as after a revoke that went through in one go.
    EXPECT_FALSE(settled.isActive());
    EXPECT_FALSE(settled.remoteEnabled);
    // The account it handed over went with its keys.
    EXPECT_FALSE(rig.keychain.read(QString::fromLatin1(OruLinkKeys::kAccountsService), QStringLiteral("half-revoked"))
                     .found());

    HostRig locked;
    // No root key is stored here either, but the keyring fails before it can say so. A failed read
    // must not be taken for a missing key, or a locked keyring would unlink every phone.
    locked.registry.upsert(grantFor(QStringLiteral("phone")), false);
    locked.keychain.setFailing(true);
    // Called directly and without a start, so the returned number, grants settled, can be checked
    // by itself.
    const int settledNone = OruTest::run(locked.host->settleHalfDoneRevokes());
    locked.keychain.setFailing(false);
    EXPECT_EQ(settledNone, 0);
    EXPECT_TRUE(locked.registry.peers().value(QStringLiteral("phone")).isActive());
}

} // namespace LinkHostServiceTests
