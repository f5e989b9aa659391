// maps_search and maps_route over a map service the test supplies (this
// desktop has none): address lines and place objects, route objects and
// modes, the order in which a call reads its arguments, its refusals, and
// the 20-second limit that withdraws a request in flight.
#include "oru/Errands/Tools/Maps/TaskMaps.h"

#include "oru/Errands/Tools/Common/TaskNumbers.h"
#include "oru/Platform/ContinuousClock.h"
#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace MapsTests {

using namespace std::chrono_literals;
using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;

namespace {

// Lets the cases name only the reason; the JSON around it comes from the shared helper and is not
// spelled out in these tests.
QString refusal(const char *reason)
{
    return TaskDeviceRefusal::text(QString::fromUtf8(reason));
}

// Answers from a small table by exact text, so any other address, blank ones included, counts as
// not found.
class FakeGeocoder final : public TaskGeocoding
{
public:
    QCoro::Task<std::optional<QString>> placeName(double, double, CancelToken) override { co_return std::nullopt; }
    QCoro::Task<std::optional<TaskCoordinate>> coordinate(QString address, CancelToken cancel) override
    {
        // Both kinds of lookup go through one method, so each is recorded once and fails in the
        // same way.
        co_return co_await strictCoordinate(address, cancel);
    }
    QCoro::Task<std::optional<TaskCoordinate>> strictCoordinate(QString address, CancelToken) override
    {
        // Noted before the failure is thrown, so the list shows the order of lookups even for
        // calls that fail.
        asked << address;
        if (failure)
            std::rethrow_exception(failure);
        co_return places.contains(address) ? std::optional(places.value(address)) : std::nullopt;
    }

    QHash<QString, TaskCoordinate> places{{QStringLiteral("Oslo"), {59.9139, 10.7522}},
                                          {QStringLiteral("Bergen"), {60.3913, 5.3221}}};
    QStringList asked;
    std::exception_ptr failure;
};

// A map service that records what it was asked, then hangs, fails or answers as the test has set
// it. Only route throws the stored failure; search takes no notice of it.
class FakeMaps final : public TaskMapping
{
public:
    QCoro::Task<QList<TaskPlace>> search(QString query, TaskCoordinate centre, CancelToken cancel) override
    {
        // The request is recorded before the possible hang, so a test can see what was asked even
        // if no answer ever comes.
        searched = query;
        searchedAround = centre;
        co_await maybeHang(cancel);
        co_return places;
    }
    QCoro::Task<std::optional<TaskMapRoute>> route(TaskCoordinate from, TaskCoordinate to, TaskMapMode mode,
                                                   CancelToken cancel) override
    {
        routed = {from, to};
        routedMode = mode;
        // The hang comes before the failure, so with both set the request waits until it is
        // cancelled and never reaches the rethrow.
        co_await maybeHang(cancel);
        if (failure)
            std::rethrow_exception(failure);
        co_return found;
    }

    // Returns at once unless hangs is set; otherwise it waits on a box that nobody fulfils, until
    // cancelling the token makes the wait fail and the error passes through search or route.
    QCoro::Task<void> maybeHang(CancelToken cancel)
    {
        if (!hangs)
            co_return;
        // The callback owns a share of the flag instead of pointing back at this object. The flag
        // is atomic, so it may be set on one thread and read on another.
        cancel.onCancelAnyThread([withdrawn = withdrawn] { *withdrawn = true; });
        OnceBox<void> never;
        never.failOnCancel(cancel);
        co_await never;
    }

    QList<TaskPlace> places;
    // Empty by default, which the tool has to take as no route found.
    std::optional<TaskMapRoute> found;
    std::exception_ptr failure;
    bool hangs = false;
    std::shared_ptr<std::atomic<bool>> withdrawn = std::make_shared<std::atomic<bool>>(false);
    std::optional<QString> searched;
    std::optional<TaskCoordinate> searchedAround;
    std::optional<std::pair<TaskCoordinate, TaskCoordinate>> routed;
    std::optional<TaskMapMode> routedMode;
};

// Leaves the optional fields empty, so their keys are absent from the JSON unless a test fills
// them in.
TaskPlace place(const QString &name, TaskCoordinate at)
{
    return TaskPlace{.name = name, .address = std::nullopt, .coordinate = at, .phone = std::nullopt, .url = std::nullopt};
}

// Joins the fakes, a clock that moves only by hand and a stop source. Calls go straight to the
// tool's stream without its validate step, so what stream itself checks can be tested apart.
class MapsTools : public ::testing::Test
{
protected:
    // The limit is counted on this clock, so it is installed before any call and taken out before
    // the member is destroyed.
    void SetUp() override { ContinuousClock::install(&clock); }
    void TearDown() override { ContinuousClock::install(nullptr); }

    // Built for each call from the current fakes, with the limit passed in here, so the hanging
    // test knows exactly how far to move the clock.
    TaskToolFamily family() { return makeMapsTools(TaskMapsTools{.maps = maps, .geocoder = geocoder, .limit = 20s}); }
    QCoro::Task<TaskToolOutcome> call(const QString &tool, const char *json)
    {
        TaskToolLive live = TaskToolLive::quiet();
        live.cancel = stop.token();
        // Stands in for the check whether the tool may still be used: it counts each time it is
        // asked and, once never is set, throws as if the tool had been turned off.
        live.permitted = [this] {
            ++checks;
            if (never)
                throw TaskLevelRefusal();
        };
        return family().value(tool).stream(TaskArguments::parse(QString::fromUtf8(json)), live);
    }
    // Gives the refusal's content or, for another kind of error, that error's own text, so a
    // failed comparison shows what was thrown instead.
    QString refusedWith(const QString &tool, const char *json)
    {
        const std::exception_ptr error = failureOf(call(tool, json));
        const auto refused = errorAs<TaskToolRefusal>(error);
        return refused ? refused->content() : QString::fromStdString(OruTest::whatOf(error));
    }

    ManualClock clock;
    std::shared_ptr<FakeMaps> maps = std::make_shared<FakeMaps>();
    std::shared_ptr<FakeGeocoder> geocoder = std::make_shared<FakeGeocoder>();
    CancelSource stop;
    int checks = 0;
    bool never = false;
};

// House number and street are joined by a space, as are region and postal code, and the groups by
// commas: "1 Main Street" and "CA 95014" make the first line. Without a region the postal code
// stands alone. Blank parts count as missing, and with none left there is no line.
TEST(MapsPlaces, AddressLinesJoinStreetTownAndArea)
{
    const struct
    {
        TaskPlace::Parts parts;
        std::optional<QString> line;
    } cases[] = {
        {{.houseNumber = QStringLiteral("1"), .street = QStringLiteral("Main Street"), .region = QStringLiteral("CA"),
          .postalCode = QStringLiteral("95014")},
         QStringLiteral("1 Main Street, CA 95014")},
        {{.street = QStringLiteral("Karl Johans gate"), .locality = QStringLiteral("Oslo"),
          .postalCode = QStringLiteral("0154")},
         QStringLiteral("Karl Johans gate, Oslo, 0154")},
        {{.locality = QStringLiteral(" \t")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskPlace::addressLine(c.parts), c.line);
}

// The item's own name comes first and the placemark's is used only when it is missing. Names and
// phone numbers are trimmed, and a phone that is blank after trimming is treated as absent.
TEST(MapsPlaces, APlaceNeedsANameThatIsNotBlank)
{
    EXPECT_FALSE(TaskPlace::from({.itemName = QStringLiteral(" \t ")}));
    EXPECT_FALSE(TaskPlace::from({}));
    const std::optional<TaskPlace> fromPlacemark =
        TaskPlace::from({.placemarkName = QStringLiteral(" Apotek 1 "), .phone = QStringLiteral("  "),
                         .url = QStringLiteral("https://apotek1.no/")});
    ASSERT_TRUE(fromPlacemark);
    EXPECT_EQ(fromPlacemark->name, QStringLiteral("Apotek 1"));
    EXPECT_FALSE(fromPlacemark->phone);
    EXPECT_FALSE(fromPlacemark->address);
    EXPECT_EQ(fromPlacemark->url, QStringLiteral("https://apotek1.no/"));
    const std::optional<TaskPlace> named =
        TaskPlace::from({.itemName = QStringLiteral("Vinmonopolet"), .placemarkName = QStringLiteral("ignored"),
                         .phone = QStringLiteral(" +47 22 01 50 00\t")});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, QStringLiteral("Vinmonopolet"));
    EXPECT_EQ(named->phone, QStringLiteral("+47 22 01 50 00"));
}

TEST(MapsPlaces, DistancesHaveOneDecimal)
{
    // The helper below turns kilometres into degrees with an earth radius of 6371 km: 2 km is 2 /
    // 6371 * 180 / pi, about 0.018 degrees north. The tool's distance has to agree with that to
    // one decimal.
    const TaskCoordinate centre{59.9139, 10.7522};
    // Degrees of latitude for a distance along a meridian.
    auto north = [&](double km) { return TaskCoordinate{centre.latitude + km / 6371.0 * 180.0 / M_PI, centre.longitude}; };
    const struct
    {
        TaskCoordinate at;
        const char *distance;
    } cases[] = {{north(2), "2.0"}, {north(0.04), "0.0"}, {centre, "0.0"}, {north(12.34), "12.3"}};
    for (const auto &c : cases) {
        const QString text = place(QStringLiteral("P"), c.at).json(centre).text();
        // The comma after the number is part of the match; without it "2.0" would also be found in
        // a longer number such as 2.04.
        EXPECT_TRUE(text.contains(QStringLiteral("\"distanceKm\":") + QString::fromUtf8(c.distance) + u','))
            << qPrintable(text);
    }
    // The point is only a few metres from the centre, so its distance shows as 0.0 while its
    // coordinates are cut to four places. The quotes in the name have to come out escaped.
    TaskPlace full = place(QStringLiteral("Café \"Ø\""), {59.91391234, 10.75224999});
    full.address = QStringLiteral("Storgata 1, Oslo");
    full.phone = QStringLiteral("+47 1");
    full.url = QStringLiteral("https://x.example/a");
    // Comparing the whole text also fixes the order of the keys, with the address ahead of the
    // distance and the phone and link at the end.
    EXPECT_EQ(full.json(centre).text(),
              QStringLiteral(R"({"name":"Café \"Ø\"","address":"Storgata 1, Oslo","distanceKm":0.0,"latitude":59.9139,)"
                             R"("longitude":10.7522,"phone":"+47 1","url":"https://x.example/a"})"));
}

// Distances and minutes are rounded, not cut: 12345 m is 12.3 km, 89 s is 1 minute, 90 s is 2 and
// 29 s is 0. Of the 35 steps the first 20 are kept.
TEST(MapsRoutes, RoutesShowDistanceMinutesAndAtMostTwentySteps)
{
    QStringList thirtyFive;
    for (int i = 1; i <= 35; ++i)
        thirtyFive << QStringLiteral("Step %1").arg(i);
    const TaskMapRoute driving{.meters = 12345, .seconds = 89, .steps = thirtyFive};
    const QString text = driving.json(TaskMapMode::driving).text();
    EXPECT_TRUE(text.startsWith(QStringLiteral(R"({"distanceKm":12.3,"minutes":1,"steps":["Step 1",)"))) << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral(R"("Step 20"]})"))) << qPrintable(text);
    // Transit leaves the steps key out altogether, while walking without steps still writes an
    // empty list, so it is the mode that decides and not the number of steps.
    EXPECT_EQ((TaskMapRoute{.meters = 2000, .seconds = 90}).json(TaskMapMode::transit).text(),
              QStringLiteral(R"({"distanceKm":2.0,"minutes":2})"));
    EXPECT_EQ((TaskMapRoute{.meters = 40, .seconds = 29}).json(TaskMapMode::walking).text(),
              QStringLiteral(R"({"distanceKm":0.0,"minutes":0,"steps":[]})"));
}

// Trimming removes spaces and line breaks, but case counts: "Walking" is refused. A number or a
// missing field gets the same refusal as an unknown word.
TEST(MapsRoutes, ModesAreExactWordsAfterTrimming)
{
    const struct
    {
        const char *json;
        std::optional<TaskMapMode> mode;
    } cases[] = {
        {R"({"mode": " walking\n"})", TaskMapMode::walking}, {R"({"mode": "transit"})", TaskMapMode::transit},
        {R"({"mode": "driving"})", TaskMapMode::driving},    {R"({"mode": "Walking"})", std::nullopt},
        {R"({"mode": "bike"})", std::nullopt},               {R"({"mode": 3})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const TaskArguments arguments = TaskArguments::parse(QString::fromUtf8(c.json));
        if (c.mode) {
            EXPECT_EQ(TaskMapsTools::mode(arguments), *c.mode);
            continue;
        }
        try {
            TaskMapsTools::mode(arguments);
            ADD_FAILURE() << "accepted";
        } catch (const TaskToolRefusal &refused) {
            EXPECT_EQ(refused.content(), refusal("mode must be driving, walking or transit"));
        }
    }
}

// Validation looks at the arguments alone; the empty list of lookups proves that no service was
// asked. Without a map service the family is empty, so neither tool is offered.
TEST_F(MapsTools, ValidationRefusesABlankQueryAndABadModeBeforeAnythingRuns)
{
    const TaskToolFamily tools = family();
    for (const char *json : {R"({"near": "Oslo"})", R"({"query": "  \n", "near": "Oslo"})"}) {
        try {
            tools.value(QStringLiteral("maps_search")).validate(TaskArguments::parse(QString::fromUtf8(json)));
            ADD_FAILURE() << json;
        } catch (const TaskToolRefusal &refused) {
            EXPECT_EQ(refused.content(), refusal("query must have at least one character"));
        }
    }
    // This call lacks both places as well, so only the kind of error is checked, not its text.
    EXPECT_THROW(tools.value(QStringLiteral("maps_route")).validate(TaskArguments::parse(QStringLiteral(R"({"mode": "bike"})"))),
                 TaskToolRefusal);
    EXPECT_TRUE(geocoder->asked.isEmpty());
    EXPECT_TRUE(makeMapsTools(TaskMapsTools{.maps = nullptr, .geocoder = geocoder}).isEmpty());
}

// The place is looked up before the query is read, so the missing query shows up only after Oslo
// was asked for, and the search never starts. The error differs from validation's refusal because
// this call skips validate.
TEST_F(MapsTools, SearchFindsThePlaceFirstThenReadsTheQuery)
{
    const std::exception_ptr error = failureOf(call(QStringLiteral("maps_search"), R"({"near": "Oslo"})"));
    ASSERT_TRUE(errorAs<TaskToolError>(error));
    EXPECT_EQ(errorAs<TaskToolError>(error)->message(), QStringLiteral("Missing required field: query."));
    EXPECT_EQ(geocoder->asked, QStringList{QStringLiteral("Oslo")});
    EXPECT_FALSE(maps->searched);
}

// Twelve places come back and P0 to P9 are sent. The closing quotes in the checks keep P1 from
// being taken for P10.
TEST_F(MapsTools, SearchSendsAtMostTenPlacesInTheServicesOrder)
{
    for (int i = 0; i < 12; ++i)
        maps->places << place(QStringLiteral("P%1").arg(i), {59.9139 + i * 0.01, 10.7522});
    const TaskToolOutcome outcome = run(call(QStringLiteral("maps_search"), R"({"query": "pharmacy", "near": "Oslo"})"));
    EXPECT_EQ(maps->searched, QStringLiteral("pharmacy"));
    EXPECT_EQ(maps->searchedAround, (TaskCoordinate{59.9139, 10.7522}));
    EXPECT_TRUE(outcome.content.startsWith(QStringLiteral(R"([{"name":"P0","distanceKm":0.0,)")));
    EXPECT_EQ(outcome.content.count(QStringLiteral("\"name\"")), 10);
    EXPECT_TRUE(outcome.content.contains(QStringLiteral("\"P9\"")));
    EXPECT_FALSE(outcome.content.contains(QStringLiteral("\"P10\"")));
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);

    // Finding nothing is a successful answer with an empty list, unlike a missing route, which is
    // refused.
    maps->places.clear();
    EXPECT_EQ(run(call(QStringLiteral("maps_search"), R"({"query": "x", "near": "Oslo"})")).content, QStringLiteral("[]"));
}

TEST_F(MapsTools, PlacesThatCannotBeFoundAndRoutesThatDoNotExistAreRefused)
{
    const QString notFound = refusal("a place in the call could not be found; give a fuller name or an address");
    EXPECT_EQ(refusedWith(QStringLiteral("maps_search"), R"({"query": "x", "near": "Atlantis"})"), notFound);
    // A blank place gets the same refusal as an unknown one.
    EXPECT_EQ(refusedWith(QStringLiteral("maps_route"), R"({"from": "Oslo", "to": " ", "mode": "driving"})"), notFound);
    EXPECT_EQ(refusedWith(QStringLiteral("maps_route"), R"({"from": "Oslo", "to": "Bergen", "mode": "walking"})"),
              refusal("no route was found; try another mode or fuller place names"));
    // "from" is found before "to".
    geocoder->asked.clear();
    // Only the lookups matter here, so the returned text is dropped. The first failure ends the
    // call, and Bergen is never asked for.
    refusedWith(QStringLiteral("maps_route"), R"({"from": "Atlantis", "to": "Bergen", "mode": "walking"})");
    EXPECT_EQ(geocoder->asked, QStringList{QStringLiteral("Atlantis")});
}

// 463000 m are 463.0 km and 25200 s are 420 minutes. The second recorded point must be Bergen,
// which shows that the two ends are not swapped.
TEST_F(MapsTools, ARouteIsAnsweredForItsMode)
{
    maps->found = TaskMapRoute{.meters = 463000, .seconds = 25200, .steps = {QStringLiteral("Head west")}};
    const TaskToolOutcome outcome =
        run(call(QStringLiteral("maps_route"), R"({"from": "Oslo", "to": "Bergen", "mode": "driving"})"));
    EXPECT_EQ(outcome.content, QStringLiteral(R"({"distanceKm":463.0,"minutes":420,"steps":["Head west"]})"));
    ASSERT_TRUE(maps->routed);
    EXPECT_EQ(maps->routed->second, (TaskCoordinate{60.3913, 5.3221}));
    EXPECT_EQ(maps->routedMode, TaskMapMode::driving);
}

TEST_F(MapsTools, ServiceFailuresPassUnchangedUnlessTheToolWasTurnedOff)
{
    geocoder->failure = std::make_exception_ptr(std::runtime_error("offline"));
    EXPECT_EQ(OruTest::whatOf(failureOf(call(QStringLiteral("maps_search"), R"({"query": "x", "near": "Oslo"})"))),
              "offline");
    // At least one check is required; the exact number is left open.
    EXPECT_GE(checks, 1);
    // The geocoder still fails, so this shows that the refusal for a tool turned off wins over the
    // service's own error.
    never = true;
    EXPECT_TRUE(errorAs<TaskLevelRefusal>(failureOf(call(QStringLiteral("maps_search"), R"({"query": "x", "near": "Oslo"})"))));
}

TEST_F(MapsTools, ACallThatHangsForTwentySecondsIsRefusedAndWithdrawn)
{
    maps->hangs = true;
    auto outcome = OruTest::start(call(QStringLiteral("maps_search"), R"({"query": "x", "near": "Oslo"})"));
    // Lets the call reach the hanging search first, so that the limit meets a request already in
    // flight.
    OruTest::drainEvents();
    EXPECT_FALSE(outcome->done);
    clock.advance(20s);
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(errorAs<TaskToolRefusal>(outcome->error)) << OruTest::whatOf(outcome->error);
    EXPECT_EQ(errorAs<TaskToolRefusal>(outcome->error)->content(),
              refusal("the device could not read this just now; try again later"));
    // Refusing the caller is not enough: the request itself has to be cancelled, or it would go on
    // waiting after the call has ended.
    EXPECT_TRUE(*maps->withdrawn);
}

TEST_F(MapsTools, AStoppedErrandEndsWithCancellationWithoutTheLevelCheck)
{
    maps->hangs = true;
    auto outcome = OruTest::start(call(QStringLiteral("maps_route"), R"({"from": "Oslo", "to": "Bergen", "mode": "transit"})"));
    // Both places are found at once, so after this the call is waiting in the route request.
    // Stopped any earlier, it might never get there and the flag would stay false.
    OruTest::drainEvents();
    // The clock does not move in this test, so the limit cannot be what ends the call.
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    EXPECT_TRUE(errorAs<Cancelled>(outcome->error)) << OruTest::whatOf(outcome->error);
    EXPECT_TRUE(*maps->withdrawn);
}

} // namespace

}  // namespace MapsTests
