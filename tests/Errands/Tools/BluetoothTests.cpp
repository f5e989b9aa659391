// bluetooth_scan and what it stands on: the "seconds" argument, the result
// (one entry per name, strongest first, at most 50), what one scan keeps of
// the advertisements, the scan's radio states (off, refused, failing, silent
// or ending mid-scan), stopping, the consent behind the gate, and the live
// radio on a machine without a Bluetooth service.
#include "oru/Errands/Tools/Bluetooth/TaskBluetooth.h"
#include "oru/Errands/Tools/Bluetooth/TaskBluetoothQt.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace BluetoothTests {

using namespace std::chrono_literals;
using OruTest::errorAs;
using OruTest::run;

namespace {

const QString kOff = QStringLiteral(R"({"refused": true, "reason": "Bluetooth is off on this device"})");
const QString kCouldNotRead =
    QStringLiteral(R"({"refused": true, "reason": "the device could not read this just now; try again later"})");
const QString kBadSeconds = QStringLiteral(R"({"refused": true, "reason": "seconds must be a whole number from 1 to 30"})");
const QString kDenied = QStringLiteral(
    R"({"refused": true, "reason": "the person has not given O.ru access to this on the device; do not ask again in this task"})");

TaskArguments arguments(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

// An error of another type becomes a marker text, so a mismatch shows up as a readable comparison
// instead of an escaping exception.
QString refusalOf(const std::exception_ptr &error)
{
    const std::optional<TaskToolRefusal> refusal = errorAs<TaskToolRefusal>(error);
    return refusal ? refusal->content() : QStringLiteral("<not a refusal>");
}

// ---------------------------------------------------------------- arguments

TEST(BluetoothSeconds, AcceptsWholeNumbersFromOneToThirty)
{
    // An absent value and null both give the default of 5. A number with a zero fraction counts as
    // whole, and a string may carry outer whitespace and a plus sign.
    const struct
    {
        const char *json;
        int seconds;
    } accepted[] = {{R"({})", 5},           {R"({"seconds": null})", 5}, {R"({"seconds": 30})", 30},
                    {R"({"seconds": 1})", 1}, {R"({"seconds": 10.0})", 10}, {R"({"seconds": " 12 "})", 12},
                    {R"({"seconds": "+3"})", 3}, {R"({"seconds": "\t7\t"})", 7}};
    for (const auto &c : accepted)
        EXPECT_EQ(TaskBluetoothTools::readSeconds(arguments(c.json)), c.seconds) << c.json;
}

TEST(BluetoothSeconds, RefusesEverythingElseWithOneReason)
{
    // The near misses mark the borders of the accepted forms: an empty string is not the same as
    // null, "5s" is not cut down to its digits, and "99999999999" does not fit a 32-bit int, so it
    // must be refused and not wrapped into range.
    const char *refused[] = {R"({"seconds": 0})",     R"({"seconds": 31})",   R"({"seconds": 2.5})",
                             R"({"seconds": true})",  R"({"seconds": ""})",   R"({"seconds": "abc"})",
                             R"({"seconds": [5]})",   R"({"seconds": "-3"})", R"({"seconds": "1 2"})",
                             R"({"seconds": "5s"})",  R"({"seconds": -5})",   R"({"seconds": "99999999999"})"};
    for (const char *json : refused) {
        try {
            TaskBluetoothTools::readSeconds(arguments(json));
            ADD_FAILURE() << "accepted " << json;
        } catch (const TaskToolRefusal &refusal) {
            EXPECT_EQ(refusal.content(), kBadSeconds) << json;
        }
    }
}

// ---------------------------------------------------------------- result

TEST(BluetoothResult, OneEntryPerNameWithItsStrongestSignalStrongestFirst)
{
    // Speaker appears twice and keeps its stronger -55. "  Keys\n" is trimmed. The missing name
    // and the one made of whitespace both count as unnamed, giving 2, although their signals are
    // the strongest. Alpha and Watch tie at -80 and are ordered by name.
    const QList<TaskBluetoothSighting> sightings = {
        {QStringLiteral("Speaker"), -70}, {QStringLiteral("Speaker"), -55}, {QStringLiteral("Watch"), -80},
        {QStringLiteral("Band"), -40},    {QStringLiteral("Alpha"), -80},   {QStringLiteral("  Keys\n"), -60},
        {std::nullopt, -30},              {QStringLiteral(" \n\t "), -20}};
    EXPECT_EQ(TaskBluetoothTools::resultJSON(sightings),
              QStringLiteral(R"({"named":[{"name":"Band","rssi":-40},{"name":"Speaker","rssi":-55},)"
                             R"({"name":"Keys","rssi":-60},{"name":"Alpha","rssi":-80},{"name":"Watch","rssi":-80}],)"
                             R"("unnamed":2})"));
}

TEST(BluetoothResult, KeepsTheFiftyStrongestNamesAndCountsOnlyUnnamedDevices)
{
    QList<TaskBluetoothSighting> sightings;
    // Signals run from -100 to -41, so the 50 strongest are Device 10 at -90 up to Device 59. The
    // number is padded to two digits so that no name is a part of another and the text searches
    // below stay exact.
    for (int i = 0; i < 60; ++i)
        sightings.append({QStringLiteral("Device %1").arg(i, 2, 10, QChar(u'0')), -100 + i});
    sightings.append({std::nullopt, -10});
    const QString json = TaskBluetoothTools::resultJSON(sightings);
    // Counting with both quotes matters: the keys "named" and "unnamed" do not contain that exact
    // text.
    EXPECT_EQ(json.count(QStringLiteral("\"name\"")), 50);
    EXPECT_TRUE(json.startsWith(QStringLiteral(R"({"named":[{"name":"Device 59","rssi":-41},)")));
    // The ten names that were cut are not added to the unnamed count, which stays at the one
    // device without a name.
    EXPECT_TRUE(json.endsWith(QStringLiteral(R"({"name":"Device 10","rssi":-90}],"unnamed":1})")));
    EXPECT_FALSE(json.contains(QStringLiteral("Device 09")));
}

TEST(BluetoothResult, NothingHeardIsAnEmptyList)
{
    EXPECT_EQ(TaskBluetoothTools::resultJSON({}), QStringLiteral(R"({"named":[],"unnamed":0})"));
    // The singular is used for one alone; zero takes the plural.
    EXPECT_EQ(TaskBluetoothTools::sentText(0), QStringLiteral("Sent: 0 nearby device names"));
    EXPECT_EQ(TaskBluetoothTools::sentText(1), QStringLiteral("Sent: 1 nearby device name"));
    EXPECT_EQ(TaskBluetoothTools::sentText(12), QStringLiteral("Sent: 12 nearby device names"));
}

// ---------------------------------------------------------------- what a scan keeps

TEST(BluetoothHeard, OneEntryPerDeviceWithTheLatestNameAndTheStrongestSignal)
{
    // Name and signal are tracked apart. Device a keeps -70 from its first advertisement and takes
    // "Lamp" from a weaker one. Device b ends as "New" with -50, and the nameless advertisement in
    // between does not erase its name.
    TaskBluetoothHeard heard;
    heard.heard(QStringLiteral("a"), std::nullopt, -70);
    heard.heard(QStringLiteral("a"), QStringLiteral("Lamp"), -80);
    heard.heard(QStringLiteral("b"), QStringLiteral("Old"), -60);
    heard.heard(QStringLiteral("b"), std::nullopt, -50);
    heard.heard(QStringLiteral("b"), QStringLiteral("New"), -65);
    // A reading of kNoSignal carries no strength: a device heard only this way is left out, and on
    // device a it does not disturb the -70 already kept.
    heard.heard(QStringLiteral("c"), QStringLiteral("Ghost"), TaskBluetoothHeard::kNoSignal);
    heard.heard(QStringLiteral("a"), std::nullopt, TaskBluetoothHeard::kNoSignal);
    QList<TaskBluetoothSighting> sightings = heard.sightings();
    // Sorted here because the order of the sightings is not what this test checks.
    std::sort(sightings.begin(), sightings.end(), [](const auto &x, const auto &y) { return x.rssi < y.rssi; });
    EXPECT_EQ(sightings, (QList<TaskBluetoothSighting>{{QStringLiteral("Lamp"), -70}, {QStringLiteral("New"), -50}}));
}

// ---------------------------------------------------------------- one scan

// A radio driven by the test; it reports on the test's thread.
struct RadioLog
{
    // Filled when the radio is opened. Tests call through it later to play a radio that changes
    // state in the middle of a scan.
    TaskBluetoothRadio::Events events;
    bool opened = false;
    int scans = 0;
    int stops = 0;
    bool destroyed = false;
    // The state it reports as soon as it is opened; none: it stays silent.
    std::optional<std::optional<TaskRadio>> firstState = std::optional<TaskRadio>(TaskRadio::on);
    // Advertisements it reports as soon as listening starts.
    QList<std::tuple<QString, std::optional<QString>, int>> onStart;
};

// Does no more than write to the shared log and replay what the log prescribes. The test holds the
// log too, so it can still be read after the scan has destroyed the radio.
class FakeRadio final : public TaskBluetoothRadio
{
public:
    explicit FakeRadio(std::shared_ptr<RadioLog> log) : m_log(std::move(log)) {}
    ~FakeRadio() override { m_log->destroyed = true; }
    void open(Events events) override
    {
        // Stored before any state is reported, since the report below goes out through the stored
        // copy.
        m_log->events = std::move(events);
        m_log->opened = true;
        // Two questions in one value: the outer optional says whether to report anything at all,
        // the inner one whether the report names a settled state. An empty inner value is a
        // passing state, which differs from silence.
        if (m_log->firstState)
            m_log->events.state(*m_log->firstState);
    }
    void startScan() override
    {
        ++m_log->scans;
        // Advertisements arrive while startScan is still running, so the scan has to be ready to
        // collect them before it makes this call.
        for (const auto &[identifier, name, rssi] : m_log->onStart)
            m_log->events.heard(identifier, name, rssi);
    }
    void stopScan() override { ++m_log->stops; }

private:
    std::shared_ptr<RadioLog> m_log;
};

// Joins stored consent, a fake radio and a manual clock into a scan source, and builds the tool
// over it. The source holds plain pointers to the defaults and the clock, so it must not be used
// after the fixture is gone.
class BluetoothScan : public ::testing::Test
{
protected:
    // Consent is stored as given so that tests get through to the radio; those about consent
    // remove or overwrite this entry first.
    void SetUp() override { defaults.set(QStringLiteral("oru-bluetooth-access"), QStringLiteral("allowedAlways")); }

    std::shared_ptr<TaskBluetooth> source()
    {
        // The current log is copied into the factory. A test that puts a new log in radio must
        // therefore do so before calling source(), or the scan keeps writing to the old one.
        std::shared_ptr<RadioLog> log = radio;
        return std::make_shared<TaskBluetooth>(
            std::make_shared<TaskDeviceConsent>(TaskBluetoothConsent::states(), &defaults),
            [log] { return std::make_unique<FakeRadio>(log); }, &clock);
    }
    TaskTool tool(std::shared_ptr<TaskBluetoothScanning> bluetooth)
    {
        return makeBluetoothTools(TaskBluetoothTools{.bluetooth = std::move(bluetooth), .denials = denials})
            .value(QStringLiteral("bluetooth_scan"));
    }
    QCoro::Task<TaskToolOutcome> call(const char *json)
    {
        TaskToolLive live = TaskToolLive::quiet();
        // Ties the call to the fixture's stop source, so stop.cancel() plays the person stopping
        // the errand.
        live.cancel = stop.token();
        return tool(source()).stream(arguments(json), live);
    }
    // Lets queued resumptions run, then moves time.
    void advance(std::chrono::nanoseconds by)
    {
        // The first drain lets the scan reach its wait, so that its deadline is set from the time
        // before the move. Without it, a wait begun afterwards would count from the later time.
        // The second drain runs what the move has woken.
        OruTest::drainEvents();
        clock.advance(by);
        OruTest::drainEvents();
    }

    // Time stands still unless a test moves it, so a scan of 20 seconds costs no real waiting and
    // its end can be checked to the second.
    ManualClock clock{ContinuousClock::Instant(1000s)};
    MemoryUserDefaults defaults;
    std::shared_ptr<RadioLog> radio = std::make_shared<RadioLog>();
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
    CancelSource stop;
};

TEST_F(BluetoothScan, ListensForTheAskedTimeAndReportsWhatItHeard)
{
    // Device 1 is heard twice, the second time stronger but without a name, and must come out as a
    // single Headphones entry at -58.
    radio->onStart = {{QStringLiteral("1"), QStringLiteral("Headphones"), -62},
                      {QStringLiteral("2"), std::nullopt, -40},
                      {QStringLiteral("1"), std::nullopt, -58}};
    auto scanning = OruTest::start(call(R"({"tool_title": "Look around", "seconds": 8})"));
    OruTest::drainEvents();
    EXPECT_EQ(radio->scans, 1);
    // Seven of the eight seconds asked for: the scan must still be running, and the next second
    // has to end it.
    advance(7s);
    EXPECT_FALSE(scanning->done) << "ended before its time";
    advance(1s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return scanning->done; }));
    ASSERT_FALSE(scanning->error);
    EXPECT_EQ(scanning->value->content, QStringLiteral(R"({"named":[{"name":"Headphones","rssi":-58}],"unnamed":1})"));
    EXPECT_EQ(scanning->value->sent, QStringLiteral("Sent: 1 nearby device name"));
    EXPECT_EQ(scanning->value->status, TaskStepOutcome::done);
    // At least one stop is required, not exactly one, so that an extra stop during clean-up does
    // not fail the test.
    EXPECT_GE(radio->stops, 1);
    EXPECT_TRUE(radio->destroyed);
}

TEST_F(BluetoothScan, ARadioThatIsNotOnRefusesBeforeListening)
{
    // Off has a reason of its own, while an unavailable radio gets the general could-not-read
    // text. In both cases the radio is opened and released again without listening.
    const struct
    {
        std::optional<TaskRadio> state;
        QString refusal;
    } cases[] = {{TaskRadio::off, kOff}, {TaskRadio::unavailable, kCouldNotRead}};
    for (const auto &c : cases) {
        // A fresh log for each case, put in place before source() copies it, so counts from the
        // previous case cannot leak in.
        radio = std::make_shared<RadioLog>();
        radio->firstState = c.state;
        const std::exception_ptr error = OruTest::failureOf(source()->scan(5s, {}));
        EXPECT_EQ(refusalOf(error), c.refusal);
        EXPECT_EQ(radio->scans, 0);
        EXPECT_TRUE(radio->destroyed);
    }
}

TEST_F(BluetoothScan, ARadioThatRefusesAccessIsRememberedForTheErrand)
{
    radio->firstState = std::optional<TaskRadio>(TaskRadio::unauthorized);
    // Goes through the tool, where the radio's refusal comes back as a failed outcome with a text,
    // not as an exception. The tool's name is also put in the denials.
    const TaskToolOutcome outcome = run(call(R"({})"));
    EXPECT_EQ(outcome.content, kDenied);
    EXPECT_EQ(outcome.status, TaskStepOutcome::failed);
    EXPECT_TRUE(denials->contains(QStringLiteral("bluetooth_scan")));
    EXPECT_EQ(radio->scans, 0);
}

TEST_F(BluetoothScan, PassingStatesAreNotAnAnswer)
{
    // The inner value is empty: the radio does report, but with a passing state. The scan must
    // then neither start listening nor give up.
    radio->firstState = std::optional<TaskRadio>();
    auto scanning = OruTest::start(source()->scan(5s, {}));
    OruTest::drainEvents();
    EXPECT_EQ(radio->scans, 0);
    // The same scan goes on once the radio settles; it does not have to be started again.
    radio->events.state(TaskRadio::on);
    OruTest::drainEvents();
    EXPECT_EQ(radio->scans, 1);
    advance(5s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return scanning->done; }));
    EXPECT_FALSE(scanning->error);
}

TEST_F(BluetoothScan, ARadioThatNeverSaysItsStateEndsTheCallAtTheLimit)
{
    // Clears the outer value, so the radio opens and says nothing at all, unlike the passing state
    // above.
    radio->firstState.reset();
    auto scanning = OruTest::start(source()->scan(5s, {}));
    // One second short of the limit the call must still be waiting. The limit bounds the wait for
    // a state and is separate from the five seconds of listening asked for.
    advance(TaskBluetooth::kRadioLimit - 1s);
    EXPECT_FALSE(scanning->done);
    advance(1s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return scanning->done; }));
    EXPECT_EQ(refusalOf(scanning->error), kCouldNotRead);
    EXPECT_EQ(radio->scans, 0);
    EXPECT_TRUE(radio->destroyed);
}

TEST_F(BluetoothScan, ARadioEndingMidScanEndsTheCallAtOnceAndDropsWhatWasHeard)
{
    // Each case ends a scan that has already heard a phone. The call must finish with an error, so
    // the phone is not reported as a partial result. The third case leaves its text empty because
    // that ending is checked by type.
    const struct
    {
        TaskRadio ending;
        bool denied;
        QString refusal;
    } cases[] = {{TaskRadio::off, false, kOff},
                 {TaskRadio::unavailable, false, kCouldNotRead},
                 {TaskRadio::unauthorized, true, {}}};
    for (const auto &c : cases) {
        radio = std::make_shared<RadioLog>();
        radio->onStart = {{QStringLiteral("1"), QStringLiteral("Phone"), -50}};
        auto scanning = OruTest::start(source()->scan(10s, {}));
        advance(2s);
        ASSERT_FALSE(scanning->done);
        radio->events.state(c.ending);
        // A second ending changes nothing.
        radio->events.state(TaskRadio::off);
        // The clock is not moved after the ending, so the scan finishes only if it reacts to the
        // state itself instead of waiting out its remaining eight seconds.
        ASSERT_TRUE(OruTest::spinUntil([&] { return scanning->done; }));
        // At this level lost access is an error type of its own, not a refusal with a text; the
        // call through the tool is what turns it into one.
        if (c.denied)
            EXPECT_TRUE(errorAs<TaskDeviceDenied>(scanning->error));
        else
            EXPECT_EQ(refusalOf(scanning->error), c.refusal);
        EXPECT_GE(radio->stops, 1);
    }
}

TEST_F(BluetoothScan, StoppingTheErrandStopsListening)
{
    auto scanning = OruTest::start(call(R"({"seconds": 20})"));
    advance(3s);
    // Makes sure the cancel below meets a scan that is really listening, not one still waiting for
    // the radio.
    ASSERT_EQ(radio->scans, 1);
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return scanning->done; }));
    // Stopping surfaces as Cancelled and not as a refusal, and 17 of the 20 seconds are still left
    // when it does.
    EXPECT_TRUE(errorAs<Cancelled>(scanning->error));
    EXPECT_GE(radio->stops, 1);
}

TEST_F(BluetoothScan, BadSecondsAreRefusedBeforeAnybodyIsAsked)
{
    const TaskTool scan = tool(source());
    // Calling an empty function would throw, so the test stops here if the tool has no validation
    // step.
    ASSERT_TRUE(scan.validate);
    try {
        scan.validate(arguments(R"({"seconds": 45})"));
        ADD_FAILURE() << "45 seconds accepted";
    } catch (const TaskToolRefusal &refusal) {
        EXPECT_EQ(refusal.content(), kBadSeconds);
    }
    // The limits of the argument are checked without touching the radio: not even opening it is
    // allowed here.
    EXPECT_FALSE(radio->opened);
}

// ---------------------------------------------------------------- consent and the table

TEST_F(BluetoothScan, StoredConsentStatesMapUnknownOnesToDenied)
{
    defaults.remove(QStringLiteral("oru-bluetooth-access"));
    const std::shared_ptr<TaskBluetooth> bluetooth = source();
    EXPECT_EQ(bluetooth->access(), TaskDeviceAccess::undetermined);
    // The entries are written one after another under the same source object, so this also shows
    // that access() looks up the stored state anew on each call. Unknown and empty texts fall on
    // the denied side; just a removed entry counts as undetermined.
    const struct
    {
        const char *state;
        TaskDeviceAccess access;
    } cases[] = {{"notDetermined", TaskDeviceAccess::undetermined}, {"restricted", TaskDeviceAccess::denied},
                 {"denied", TaskDeviceAccess::denied},               {"allowedAlways", TaskDeviceAccess::granted},
                 {"allowedSometimes", TaskDeviceAccess::denied},     {"", TaskDeviceAccess::denied}};
    for (const auto &c : cases) {
        defaults.set(QStringLiteral("oru-bluetooth-access"), QString::fromUtf8(c.state));
        EXPECT_EQ(bluetooth->access(), c.access) << c.state;
    }
    // Nobody to ask: the access stays undetermined (the gate answers not-present).
    defaults.remove(QStringLiteral("oru-bluetooth-access"));
    // The fixture's source is built without a function for asking, so the request has no one to
    // turn to and must not count as a refusal.
    EXPECT_EQ(run(bluetooth->requestAccess({})), TaskDeviceAccess::undetermined);
}

TEST_F(BluetoothScan, ThePersonIsAskedFirstAndARefusalIsRememberedForTheErrand)
{
    defaults.remove(QStringLiteral("oru-bluetooth-access"));
    int asked = 0;
    bool allow = false;
    // Both variables are captured by reference: the count is read after the calls, and changing
    // allow later changes the next answer without a new source.
    auto ask = [&asked, &allow]() -> QCoro::Task<std::optional<bool>> {
        ++asked;
        co_return allow;
    };
    std::shared_ptr<RadioLog> log = radio;
    auto bluetooth = std::make_shared<TaskBluetooth>(
        std::make_shared<TaskDeviceConsent>(TaskBluetoothConsent::states(), &defaults, ask),
        [log] { return std::make_unique<FakeRadio>(log); }, &clock);
    const TaskTool scan = tool(bluetooth);
    // While the answer is still open the tool must count as available, since running it is what
    // leads to the question.
    EXPECT_FALSE(scan.unavailable());
    const TaskToolOutcome refused = run(scan.run(arguments(R"({"seconds": 2})")));
    EXPECT_EQ(refused.content, kDenied);
    EXPECT_EQ(refused.status, TaskStepOutcome::failed);
    EXPECT_EQ(asked, 1);
    // Consent is settled before the radio is touched, so a refusal leaves it unopened.
    EXPECT_FALSE(radio->opened);
    // Refused on the device now: answered before any card, nobody asked again.
    EXPECT_EQ(scan.unavailable(), std::optional<QString>(kDenied));

    // Allowed in a later errand: the scan runs.
    defaults.remove(QStringLiteral("oru-bluetooth-access"));
    // With the stored answer removed the access is undetermined again, so the person is asked a
    // second time, which brings the count below to two.
    allow = true;
    auto scanning = OruTest::start(tool(bluetooth).run(arguments(R"({"seconds": 2})")));
    advance(2s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return scanning->done; }));
    ASSERT_FALSE(scanning->error);
    EXPECT_EQ(scanning->value->content, QStringLiteral(R"({"named":[],"unnamed":0})"));
    EXPECT_EQ(scanning->value->sent, QStringLiteral("Sent: 0 nearby device names"));
    EXPECT_EQ(asked, 2);
}

TEST_F(BluetoothScan, TheDeviceTableBuildsTheToolOnlyWithASource)
{
    TaskDeviceFamilies families;
    // The other families are emptied so that the bluetooth tool is the only one the table can
    // yield.
    families.location = {};
    families.contacts = {};
    families.maps = {};
    families.bluetooth = &bluetoothFamily;
    TaskDeviceSources sources;
    EXPECT_TRUE(makeDeviceTools(sources, families).isEmpty());
    sources.bluetooth = source();
    EXPECT_EQ(makeDeviceTools(sources, families).keys(), QStringList{QStringLiteral("bluetooth_scan")});
}

// ---------------------------------------------------------------- the live radio

// This machine has no Bluetooth service: the live radio must say so (or, on
// a machine that has one, scan) without holding the interface thread.
TEST(BluetoothLiveRadio, AMachineWithoutABluetoothServiceGetsAnAnswerNotAHang)
{
    MemoryUserDefaults defaults;
    defaults.set(QStringLiteral("oru-bluetooth-access"), QStringLiteral("allowedAlways"));
    // No clock is passed and the real radio factory is used, so this scan runs in real time,
    // unlike those in the fixture above.
    TaskBluetooth live(std::make_shared<TaskDeviceConsent>(TaskBluetoothConsent::states(), &defaults),
                       &makeQtBluetoothRadio);
    auto scanning = OruTest::start(live.scan(1s, {}));
    ASSERT_TRUE(OruTest::spinUntil([&] { return scanning->done; }, 30000));
    // The outcome depends on the machine: a finished scan, a radio that is off or cannot be read,
    // or denied access are all accepted. What the test insists on is that an answer arrives within
    // the wait above.
    if (scanning->error) {
        const QString refusal = refusalOf(scanning->error);
        EXPECT_TRUE(refusal == kCouldNotRead || refusal == kOff || errorAs<TaskDeviceDenied>(scanning->error)) << refusal.toStdString();
    }
}

} // namespace

}  // namespace BluetoothTests
