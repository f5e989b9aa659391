// photos_search: the days it reads, the photos it keeps near a place, the
// place names it looks up (and gives up on), what the model receives, the
// gate in front of it, a search stopped in the middle, and the live library
// over a real Pictures folder.
#include "oru/Errands/Tools/Photos/TaskPhotosTools.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Errands/Tools/PhotoTestsJpeg.h"
#include "tests/support/EventLoopHelpers.h"

#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace PhotoSearchTests {

using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;
using namespace std::chrono_literals;

namespace {

// A fixed offset without daylight saving, so the expected texts come out the same whatever zone
// the test machine is set to.
const QTimeZone kZone(2 * 3600); // the computer's zone in these tests

// The moment is tied to kZone, not to the host's zone, and the tool is given the same zone, so the
// hour written here is the hour expected back.
QDateTime local(int year, int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), kZone);
}

// Leaving `at` out gives a photo with no position: it can never match a `near` search and never
// gets a place name.
TaskPhoto photo(const QString &id, const QDateTime &taken, std::optional<TaskCoordinate> at = std::nullopt,
                bool video = false)
{
    return TaskPhoto{.id = id, .taken = taken, .isVideo = video, .coordinate = at};
}

// A point `km` kilometres north of `from`.
TaskCoordinate northOf(const TaskCoordinate &from, double km)
{
    // 12742 km is the Earth's mean diameter, so km / 12742 * 2 is the angle in radians and the
    // rest turns it into degrees. For 24.9 km that is about 0.2239 degrees, so kOslo's 59.9139
    // becomes about 60.1378. Keeping the longitude makes the path run along a meridian, where the
    // distance is exactly `km`.
    return TaskCoordinate{from.latitude + km / 12742.0 * 2 * 180 / M_PI, from.longitude};
}

// Places by name, and names by rounded cell; each lookup may take time on
// the standard clock.
class FakeGeocoder final : public TaskGeocoding
{
public:
    // Matched on the exact text, blanks included, so a hit also proves what text the tool passed
    // on.
    QHash<QString, TaskCoordinate> points;
    // Matched on the exact coordinate, so a name is found only when the tool asks with the rounded
    // cell and not with the photo's own position.
    QHash<TaskCoordinate, QString> names;
    // At zero no sleep is started at all, so tests that leave it alone need not advance the manual
    // clock.
    std::chrono::nanoseconds nameDelay{0};
    std::atomic<int> coordinateCalls{0};
    std::atomic<int> nameCalls{0};
    QList<TaskCoordinate> asked;

    QCoro::Task<std::optional<QString>> placeName(double latitude, double longitude, CancelToken cancel) override
    {
        // Counted before the sleep: a test can see that a lookup has begun while it is still
        // waiting.
        ++nameCalls;
        asked.append({latitude, longitude});
        if (nameDelay > 0ns) {
            // The fixture installs a ManualClock as the standard clock, so this wait ends when the
            // test advances time, or through the token.
            QCoro::Task<void> sleeping = ContinuousClock::standard().sleep(nameDelay, cancel);
            co_await std::move(sleeping);
        }
        const auto name = names.constFind(TaskCoordinate{latitude, longitude});
        // An unknown cell is an empty answer, not an error; the photo is then sent without a
        // place.
        if (name == names.cend())
            co_return std::nullopt;
        co_return *name;
    }
    QCoro::Task<std::optional<TaskCoordinate>> coordinate(QString address, CancelToken) override
    {
        ++coordinateCalls;
        const auto point = points.constFind(address);
        if (point == points.cend())
            co_return std::nullopt;
        co_return *point;
    }
    // Goes through coordinate(), so strict lookups use the same table and raise the same counter.
    QCoro::Task<std::optional<TaskCoordinate>> strictCoordinate(QString address, CancelToken cancel) override
    {
        return coordinate(std::move(address), std::move(cancel));
    }
};

const TaskCoordinate kOslo{59.9139, 10.7522};

class PhotoSearch : public ::testing::Test
{
protected:
    // From here time moves only when a test calls clock.advance(), so no test waits for real
    // seconds.
    void SetUp() override { ContinuousClock::install(&clock); }
    void TearDown() override
    {
        // Queued work has to run out while the manual clock is still installed. The pointer is
        // withdrawn afterwards, before the `clock` member it refers to is destroyed.
        OruTest::drainEvents();
        ContinuousClock::install(nullptr);
    }

    // Must run before search(), since `tool` is empty until then. A second call in the same test
    // replaces the consent, the library and the tool, but keeps the defaults, the geocoder and the
    // denials with whatever they already hold.
    void makeLibrary(QList<TaskPhoto> photos, TaskDeviceConsent::Ask ask = {})
    {
        consent = std::make_shared<TaskDeviceConsent>(TaskPhotosConsent::states(), &defaults, std::move(ask));
        library = std::make_shared<TaskPhotosMemory>(std::move(photos), consent);
        // Kept as a member so that a test can change one source and build the tool again from the
        // rest.
        tools = TaskPhotosTools{.library = library, .geocoder = geocoder, .denials = denials, .zone = kZone};
        tool = makePhotosTools(tools).value(QStringLiteral("photos_search"));
    }
    // Writes the stored state that the consent reads when it is asked, which is why tests can call
    // this after makeLibrary().
    void allow() { defaults.set(QStringLiteral("oru-photos-access"), QStringLiteral("authorized")); }
    QCoro::Task<TaskToolOutcome> search(const QString &json, TaskToolLive live = TaskToolLive::quiet())
    {
        // Calls the body directly without validate(), so malformed arguments reach the body's own
        // checks.
        return tool.stream(TaskArguments::parse(json), std::move(live));
    }
    QCoro::Task<TaskToolOutcome> search(const char *json) { return search(QString::fromUtf8(json)); }

    ManualClock clock;
    // Declared before `consent`, which holds its address: members are destroyed in reverse order,
    // so the store goes after the fixture's reference to the consent.
    MemoryUserDefaults defaults;
    std::shared_ptr<TaskDeviceConsent> consent;
    std::shared_ptr<TaskPhotosMemory> library;
    std::shared_ptr<FakeGeocoder> geocoder = std::make_shared<FakeGeocoder>();
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
    TaskPhotosTools tools;
    TaskTool tool;
};

// Compared character for character, both for validate() and for the body, so the two refusals
// cannot drift apart.
const QString kDateRefusal =
    QStringLiteral(R"({"refused": true, "reason": "from and to must be YYYY-MM-DD, from no later than to"})");

TEST_F(PhotoSearch, BadDaysAreRefusedBeforeAnyoneIsAsked)
{
    makeLibrary({});
    // Each case breaks one rule: a day missing or blank, the wrong order, a month or day of one
    // digit, a time added, a number in place of text. 2024-02-30 has the right shape and sorts
    // before 2024-03-01, so only a check against the calendar turns it away.
    for (const char *json : {
             R"({"to": "2024-05-01"})",
             R"({"from": "2024-05-01"})",
             R"({"from": "  ", "to": "2024-05-01"})",
             R"({"from": "2024-05-02", "to": "2024-05-01"})",
             R"({"from": "2024-5-01", "to": "2024-05-01"})",
             R"({"from": "2024-05-1", "to": "2024-05-01"})",
             R"({"from": "2024-05-01T10:00", "to": "2024-05-01"})",
             R"({"from": "2024-02-30", "to": "2024-03-01"})",
             R"({"from": 20240501, "to": "2024-05-01"})",
         }) {
        try {
            tool.validate(TaskArguments::parse(QString::fromUtf8(json)));
            // Reached only when validate() accepted the arguments. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << json;
        } catch (const TaskToolRefusal &refused) {
            EXPECT_EQ(refused.content(), kDateRefusal) << json;
        }
    }
    // Same day, and days with blanks around them, are fine.
    EXPECT_NO_THROW(tool.validate(TaskArguments::parse(QStringLiteral(R"({"from": "2024-05-01", "to": "2024-05-01"})"))));
    // In a raw string \n stays two characters, which the JSON parser turns into a line break, so
    // the trimming has to remove more than spaces.
    EXPECT_NO_THROW(tool.validate(TaskArguments::parse(QStringLiteral(R"({"from": " 2024-05-01\n", "to": "2024-05-03 "})"))));
    // Reached without validation, the body refuses the same way.
    allow();
    // Access is granted first, so the dates are the only thing left that can end this call.
    const std::exception_ptr error = failureOf(search(R"({"from": "2024-05-02", "to": "2024-05-01"})"));
    // An assert, not an expectation, because the next line dereferences the result.
    ASSERT_TRUE(errorAs<TaskToolRefusal>(error));
    EXPECT_EQ(errorAs<TaskToolRefusal>(error)->content(), kDateRefusal);
}

TEST_F(PhotoSearch, OneDayIsTheWholeLocalDayWrittenInLocalTime)
{
    // The photos sit on both edges of the day: 00:00 belongs to it, while 00:00 of the next day
    // and 23:59 of the day before do not.
    makeLibrary({
        photo(QStringLiteral("midnight"), local(2024, 5, 1, 0, 0)),
        photo(QStringLiteral("late"), local(2024, 5, 1, 23, 30), std::nullopt, true),
        photo(QStringLiteral("next"), local(2024, 5, 2, 0, 0)),
        photo(QStringLiteral("before"), local(2024, 4, 30, 23, 59)),
        // Taken in New York at 17:30, which is 23:30 on this computer's clock.
        photo(QStringLiteral("abroad"), QDateTime(QDate(2024, 5, 1), QTime(17, 30), QTimeZone(-4 * 3600))),
    });
    allow();
    const TaskToolOutcome outcome = run(search(R"({"from": "2024-05-01", "to": "2024-05-01"})"));
    // Newest first. "late" and "abroad" are the same instant (17:30 at -4 is 21:30 UTC, 23:30 at
    // +2) and come out in the order the library gave them. The time carries no offset, and `place`
    // is absent, not null, for photos without a position.
    EXPECT_EQ(outcome.content, QStringLiteral(R"([{"id":"late","taken":"2024-05-01T23:30:00","kind":"video"},)"
                                              R"({"id":"abroad","taken":"2024-05-01T23:30:00","kind":"photo"},)"
                                              R"({"id":"midnight","taken":"2024-05-01T00:00:00","kind":"photo"}])"));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: when and where 3 photos were taken"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    EXPECT_EQ(outcome.costMicro, 0);
}

TEST_F(PhotoSearch, NearAPlaceKeepsPhotosWithin25Kilometres)
{
    // 24.9 and 25.1 km bracket the limit closely. "nowhere" has no position, so it is dropped
    // although its day fits.
    makeLibrary({
        photo(QStringLiteral("in"), local(2024, 5, 1, 10), northOf(kOslo, 24.9)),
        photo(QStringLiteral("out"), local(2024, 5, 1, 11), northOf(kOslo, 25.1)),
        photo(QStringLiteral("nowhere"), local(2024, 5, 1, 12)),
        photo(QStringLiteral("centre"), local(2024, 5, 1, 9), kOslo),
    });
    // The blanks are part of the key: the lookup succeeds only if the tool hands the place over
    // untrimmed.
    geocoder->points.insert(QStringLiteral(" Oslo "), kOslo);
    allow();
    const TaskToolOutcome outcome = run(search(R"({"from": "2024-05-01", "to": "2024-05-01", "near": " Oslo "})"));
    // "in" was taken at 10:00 and "centre" at 9:00, so the order is still by time and not by
    // distance.
    EXPECT_TRUE(outcome.content.startsWith(QStringLiteral(R"([{"id":"in",)")));
    EXPECT_TRUE(outcome.content.contains(QStringLiteral(R"("id":"centre")")));
    EXPECT_FALSE(outcome.content.contains(QStringLiteral(R"("id":"out")")));
    EXPECT_FALSE(outcome.content.contains(QStringLiteral(R"("id":"nowhere")")));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: when and where 2 photos were taken"));

    // A blank place is no place: no lookup, every photo.
    const int before = geocoder->coordinateCalls;
    // Trimming only decides whether a place was given. The photo without a position is back in the
    // count, which makes four.
    const TaskToolOutcome blank = run(search(R"({"from": "2024-05-01", "to": "2024-05-01", "near": "   "})"));
    EXPECT_EQ(geocoder->coordinateCalls, before);
    EXPECT_EQ(blank.sent, QStringLiteral("Sent: when and where 4 photos were taken"));
}

TEST_F(PhotoSearch, APlaceThatCannotBeFoundEndsTheCall)
{
    makeLibrary({photo(QStringLiteral("a"), local(2024, 5, 1, 10), kOslo)});
    allow();
    const std::exception_ptr error = failureOf(search(R"({"from": "2024-05-01", "to": "2024-05-01", "near": "Atlantis "})"));
    ASSERT_TRUE(errorAs<TaskToolError>(error));
    // The place is quoted as it was given, with its trailing blank.
    EXPECT_EQ(errorAs<TaskToolError>(error)->message(),
              QStringLiteral("There is no place named \"Atlantis \" that O.ru can find."));

    // Without any geocoding (this desktop's live bundle) the same.
    tools.geocoder = nullptr;
    // Built again so that the tool under test has no geocoder; the library and its granted access
    // are reused.
    tool = makePhotosTools(tools).value(QStringLiteral("photos_search"));
    EXPECT_TRUE(errorAs<TaskToolError>(failureOf(search(R"({"from": "2024-05-01", "to": "2024-05-01", "near": "Oslo"})"))));
}

TEST_F(PhotoSearch, KeepsTheFiftyNewestAndCountsWhatWasSent)
{
    // 51 is one more than is kept, 1 needs the singular wording, and 0 still succeeds, with an
    // empty list.
    const struct
    {
        int photos;
        qsizetype kept;
        const char *sent;
    } cases[] = {
        {51, 50, "Sent: when and where 50 photos were taken"},
        {1, 1, "Sent: when and where 1 photo was taken"},
        {0, 0, "Sent: when and where 0 photos were taken"},
    };
    for (const auto &c : cases) {
        QList<TaskPhoto> photos;
        for (int i = 0; i < c.photos; ++i)
            photos << photo(QStringLiteral("p%1").arg(i), local(2024, 5, 1, 0, i));
        makeLibrary(photos);
        allow();
        const TaskToolOutcome outcome = run(search(R"({"from": "2024-05-01", "to": "2024-05-01"})"));
        EXPECT_EQ(outcome.content.count(QStringLiteral("\"id\"")), c.kept);
        EXPECT_EQ(outcome.sent, QString::fromUtf8(c.sent));
        if (c.photos == 0) {
            EXPECT_EQ(outcome.content, QStringLiteral("[]"));
        }
        if (c.photos == 51) {
            // The photos are a minute apart, so p50 at 00:50 is the newest and p0 at 00:00 is the
            // one that falls off.
            EXPECT_TRUE(outcome.content.startsWith(QStringLiteral(R"([{"id":"p50",)")));
            EXPECT_FALSE(outcome.content.contains(QStringLiteral(R"("id":"p0")")));
        }
    }
}

TEST_F(PhotoSearch, PhotosInOneCellShareOneLookupAndOnlyTenCellsAreNamed)
{
    QList<TaskPhoto> photos;
    // Two photos in the Oslo cell (59.91, 10.75), then eleven more cells.
    photos << photo(QStringLiteral("a"), local(2024, 5, 1, 23), TaskCoordinate{59.9139, 10.7522});
    // 59.9149 rounds to 59.91 and 10.7451 to 10.75, the same cell as the photo before, although
    // the raw positions differ.
    photos << photo(QStringLiteral("b"), local(2024, 5, 1, 22), TaskCoordinate{59.9149, 10.7451});
    for (int i = 0; i < 11; ++i)
        photos << photo(QStringLiteral("c%1").arg(i), local(2024, 5, 1, 20 - i), TaskCoordinate{50.0 + i, 5.0});
    // All twelve cells have a name in the fake, or get one just below, so a missing name can only
    // come from the limit.
    makeLibrary(photos);
    geocoder->names.insert(TaskCoordinate{59.91, 10.75}, QStringLiteral("Oslo, Oslo, NO"));
    for (int i = 0; i < 11; ++i)
        geocoder->names.insert(TaskCoordinate{50.0 + i, 5.0}, QStringLiteral("Cell %1").arg(i));
    allow();
    const TaskToolOutcome outcome = run(search(R"({"from": "2024-05-01", "to": "2024-05-01"})"));
    // Thirteen photos lead to ten lookups: one for the Oslo cell shared by two photos, then c0 to
    // c8. Cells are taken newest photo first, so c9 and c10 are the ones left unnamed, yet both
    // photos are still sent.
    EXPECT_EQ(geocoder->nameCalls, 10);
    EXPECT_EQ(outcome.content.count(QStringLiteral(R"("place":"Oslo, Oslo, NO")")), 2);
    EXPECT_TRUE(outcome.content.contains(QStringLiteral(R"({"id":"c8","taken":"2024-05-01T12:00:00","place":"Cell 8","kind":"photo"})")));
    EXPECT_TRUE(outcome.content.contains(QStringLiteral(R"({"id":"c9","taken":"2024-05-01T11:00:00","kind":"photo"})")));
    EXPECT_TRUE(outcome.content.contains(QStringLiteral(R"({"id":"c10","taken":"2024-05-01T10:00:00","kind":"photo"})")));
}

// The rounded cell is the key under which photos share a lookup, so a change in rounding changes
// which photos share a name. -33.8651 becomes -33.87, the nearest hundredth and not a cut towards
// zero.
TEST(PhotoSearchCells, CoordinatesRoundToHundredthsHalvesAwayFromZero)
{
    const struct
    {
        TaskCoordinate in;
        TaskCoordinate out;
    } cases[] = {
        {{59.915, 10.745}, {59.92, 10.75}},
        {{-33.8651, -151.2099}, {-33.87, -151.21}},
        {{-0.004, 0.004}, {-0.0, 0.0}},
    };
    for (const auto &c : cases) {
        const TaskCoordinate rounded = TaskPhotosTools::roundedCell(c.in);
        // This comparison treats -0.0 and 0.0 as equal, so the sign of the zero in the last case
        // is not pinned down.
        EXPECT_DOUBLE_EQ(rounded.latitude, c.out.latitude);
        EXPECT_DOUBLE_EQ(rounded.longitude, c.out.longitude);
    }
}

TEST_F(PhotoSearch, PlaceNamesThatTakeTooLongAreAllLeftOut)
{
    makeLibrary({
        photo(QStringLiteral("a"), local(2024, 5, 1, 10), TaskCoordinate{59.91, 10.75}),
        photo(QStringLiteral("b"), local(2024, 5, 1, 9), TaskCoordinate{60.39, 5.32}),
    });
    geocoder->names.insert(TaskCoordinate{59.91, 10.75}, QStringLiteral("Oslo, Oslo, NO"));
    geocoder->names.insert(TaskCoordinate{60.39, 5.32}, QStringLiteral("Bergen, Vestland, NO"));
    geocoder->nameDelay = 10s;
    allow();
    const auto out = OruTest::start(search(R"({"from": "2024-05-01", "to": "2024-05-01"})"));
    // The limit's sleep and the first lookup's.
    ASSERT_TRUE(OruTest::spinUntil([&] { return clock.pendingSleepers() == 2; }));
    clock.advance(10s); // the first name is found
    // The call count tells the second lookup's sleep from the first one's, which would also make
    // two sleepers.
    ASSERT_TRUE(OruTest::spinUntil([&] { return geocoder->nameCalls == 2 && clock.pendingSleepers() == 2; }));
    // The clock now stands at 16 s and the second name would need until 20 s, so only the limit
    // can end the wait.
    clock.advance(6s); // the limit passes during the second
    ASSERT_TRUE(OruTest::spinUntil([&] { return out->done; }));
    // Running out of time for names is not a failure of the search.
    ASSERT_FALSE(out->error);
    // Oslo's name had already been found at 10 s, but it is dropped too: either all the names make
    // it or none are used.
    EXPECT_FALSE(out->value->content.contains(QStringLiteral("place")));
    EXPECT_EQ(out->value->sent, QStringLiteral("Sent: when and where 2 photos were taken"));
}

TEST_F(PhotoSearch, LimitedAccessSaysOnlySharedPhotosWereSearched)
{
    makeLibrary({photo(QStringLiteral("shared"), local(2024, 5, 1, 10)), photo(QStringLiteral("private"), local(2024, 5, 1, 11))});
    // The newer photo, "private", is not on the list and must not show up in the answer or its
    // count.
    library->limitedTo = QStringList{QStringLiteral("shared")};
    allow();
    const TaskToolOutcome outcome = run(search(R"({"from": "2024-05-01", "to": "2024-05-01"})"));
    // The notice follows the JSON on a line of its own, so with limited access the content as a
    // whole is no longer plain JSON.
    EXPECT_EQ(outcome.content,
              QStringLiteral(R"([{"id":"shared","taken":"2024-05-01T10:00:00","kind":"photo"}])"
                             "\nOnly the photos the person has shared with O.ru were searched."));

    makeLibrary({});
    // An empty list is still a limit: nothing was shared, which is different from no limit at all,
    // so the notice stays.
    library->limitedTo = QStringList{};
    allow();
    EXPECT_EQ(run(search(R"({"from": "2024-05-01", "to": "2024-05-01"})")).content,
              QStringLiteral("[]\nOnly the photos the person has shared with O.ru were searched."));
}

TEST_F(PhotoSearch, ARefusalIsRememberedAndUnknownStatesNeverOpenThePhotos)
{
    // Shared with the lambda, so the test sees the count however often the callback is copied.
    auto asked = std::make_shared<int>(0);
    makeLibrary({photo(QStringLiteral("a"), local(2024, 5, 1, 10))}, [asked]() -> QCoro::Task<std::optional<bool>> {
        ++*asked;
        co_return false;
    });
    // Nothing has been decided yet, so the tool must still be on offer; otherwise the question
    // would never be put.
    EXPECT_FALSE(tool.unavailable());
    EXPECT_EQ(run(search(R"({"from": "2024-05-01", "to": "2024-05-01"})")), TaskDeviceDoor::deniedOutcome());
    EXPECT_EQ(*asked, 1);
    // The answer is kept in three places: the stored state for later searches, the denials record,
    // and through it the tool's own unavailable() text.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-photos-access")), QStringLiteral("denied"));
    EXPECT_TRUE(denials->contains(QStringLiteral("photos_search")));
    EXPECT_EQ(tool.unavailable(), TaskDeviceDoor::deniedOutcome().content);

    // Anything other than a known open state counts as a refusal, so a value this code does not
    // know cannot open the photos. Even "limited" is refused when it comes from the store.
    for (const char *state : {"restricted", "limited", "authorizedSomeday", ""}) {
        defaults.set(QStringLiteral("oru-photos-access"), QString::fromUtf8(state));
        EXPECT_EQ(library->access(), TaskDeviceAccess::denied) << state;
    }
    defaults.set(QStringLiteral("oru-photos-access"), QStringLiteral("notDetermined"));
    EXPECT_EQ(library->access(), TaskDeviceAccess::undetermined);

    // A decided state is answered without asking again.
    const struct
    {
        const char *state;
        TaskDeviceAccess access;
    } decided[] = {
        {"denied", TaskDeviceAccess::denied},
        {"restricted", TaskDeviceAccess::denied},
        {"authorized", TaskDeviceAccess::granted},
    };
    for (const auto &c : decided) {
        defaults.set(QStringLiteral("oru-photos-access"), QString::fromUtf8(c.state));
        EXPECT_EQ(run(library->requestAccess({})), c.access) << c.state;
    }
    // Still the one question from the first search: neither access() nor requestAccess() on a
    // decided state called the callback again.
    EXPECT_EQ(*asked, 1);
}

TEST_F(PhotoSearch, ALevelTurnedToNeverEndsTheCallBeforeTheLibraryIsRead)
{
    makeLibrary({photo(QStringLiteral("a"), local(2024, 5, 1, 10))});
    allow();
    // Called when the library is read, so merely reaching it fails the test.
    library->failure = [] { ADD_FAILURE() << "the library was read"; };
    TaskToolLive live = TaskToolLive::quiet();
    // Shared because `live` is copied into the search; every copy has to raise the same count.
    auto permittedCalls = std::make_shared<int>(0);
    live.permitted = [permittedCalls] {
        // The gate asks first; the body's own check is the second.
        if (++*permittedCalls == 2)
            throw TaskLevelRefusal();
    };
    EXPECT_TRUE(errorAs<TaskLevelRefusal>(failureOf(search(QStringLiteral(R"({"from": "2024-05-01", "to": "2024-05-01"})"), live))));
}

TEST_F(PhotoSearch, AStoppedSearchEndsAtOnceAndTheLibraryStopsAtItsNextItem)
{
    QList<TaskPhoto> photos;
    // i % 60 keeps the minute valid beyond the sixtieth photo; p0 and p60 simply share a time.
    for (int i = 0; i < 100; ++i)
        photos << photo(QStringLiteral("p%1").arg(i), local(2024, 5, 1, 0, i % 60));
    makeLibrary(photos);
    allow();
    CancelSource stop;
    // `held` keeps the worker parked inside item 5, and `finished` tells the test that the worker
    // has left that item.
    auto held = std::make_shared<QSemaphore>(0);
    auto finished = std::make_shared<QSemaphore>(0);
    // The captured `stop` is a copy that shares its state with the original, so cancelling it here
    // reaches the token in `live`. The lambda is mutable because cancel() is called on that copy.
    library->visiting = [stop, held, finished](qsizetype index) mutable {
        if (index == 5) {
            stop.cancel();  // the person stops the errand while the library is read
            held->acquire(); // and the worker is still busy when the wait ends
        }
        // Getting here would mean that the library did not look at the token between two items.
        if (index == 6)
            ADD_FAILURE() << "the search ran on";
        if (index == 5)
            finished->release();
    };
    TaskToolLive live = TaskToolLive::quiet();
    live.cancel = stop.token();
    // The worker is still blocked on `held`, which is released only further down. If the search
    // waited for its worker, this call would never return.
    const std::exception_ptr error =
        failureOf(search(QStringLiteral(R"({"from": "2024-05-01", "to": "2024-05-01"})"), live));
    EXPECT_TRUE(errorAs<Cancelled>(error));
    held->release();
    // A bounded wait of 15 seconds, so a worker that never comes back fails the test instead of
    // hanging it.
    ASSERT_TRUE(finished->tryAcquire(1, 15000));
    // Items 0 to 4 count as visited; item 5, during which the stop came, does not.
    EXPECT_EQ(library->visited(), 5);
}

TEST(PhotoSearchLive, ThePicturesFolderIsNeverTheWholeHome)
{
    // The folder given here is walked for the index, so the home itself or the root must fall back
    // to Pictures inside the home. Another folder name, such as Bilder, is kept, and a trailing
    // slash is dropped, so that "/home/ann/" is still recognised as the home.
    const struct
    {
        const char *location;
        const char *folder;
    } cases[] = {
        {"/home/ann/Pictures", "/home/ann/Pictures"},
        {"/home/ann/Bilder/", "/home/ann/Bilder"},
        {"/home/ann", "/home/ann/Pictures"}, // switched off: the desktop names the home
        {"/home/ann/", "/home/ann/Pictures"},
        {"", "/home/ann/Pictures"},
        {"/", "/home/ann/Pictures"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskPhotos::picturesFolderFrom(QString::fromUtf8(c.location), QStringLiteral("/home/ann")),
                  QString::fromUtf8(c.folder))
            << c.location;
}

// The live library over a real folder: the index is built on the first search
// and the tool answers from it.
TEST(PhotoSearchLive, FindsPhotosInThePicturesFolder)
{
    // Holds both the pictures and the index and is deleted with everything in it when the test
    // ends.
    QTemporaryDir home;
    const QString pictures = home.path() + QStringLiteral("/Pictures");
    QDir().mkpath(pictures + QStringLiteral("/2024"));
    // The offset equals kZone's, so 12:00 stays 12:00. The position is stored as degrees, minutes
    // and seconds: 59.9139 becomes 59, 54 and 50.04, precise enough to come back into the cell
    // 59.91, 10.75.
    ASSERT_TRUE(PhotoTestsJpeg::writeJpeg(pictures + QStringLiteral("/2024/oslo.jpg"),
                                          PhotoTestsJpeg::dated(QStringLiteral("2024:05:01 12:00:00"), QStringLiteral("+02:00"),
                                                                TaskCoordinate{59.9139, 10.7522})));
    // Outside the days searched and without a position: it must be missing from the answer but
    // present in the index.
    ASSERT_TRUE(PhotoTestsJpeg::writeJpeg(pictures + QStringLiteral("/other-day.jpg"),
                                          PhotoTestsJpeg::dated(QStringLiteral("2024:06:01 12:00:00"), QStringLiteral("+02:00"))));
    MemoryUserDefaults defaults;
    defaults.set(QStringLiteral("oru-photos-access"), QStringLiteral("authorized"));
    // The index is kept beside the pictures folder, not in it, in a directory the test has not
    // created.
    auto index = std::make_shared<TaskPhotoIndex>(pictures, home.path() + QStringLiteral("/data/photo-index"));
    auto library = std::make_shared<TaskPhotos>(
        std::make_shared<TaskDeviceConsent>(TaskPhotosConsent::states(), &defaults), index);
    auto geocoder = std::make_shared<FakeGeocoder>();
    geocoder->names.insert(TaskCoordinate{59.91, 10.75}, QStringLiteral("Oslo, Oslo, NO"));
    TaskDeviceSources sources;
    sources.photos = library;
    sources.geocoder = geocoder;
    TaskDeviceFamilies families;
    families.photos = &makePhotosFamily;
    // This table only shows that the family offers the tool when a library is present; the search
    // below runs on a tool built directly, because that is where the zone can be set.
    const TaskToolFamily table = makeDeviceTools(sources, families);
    ASSERT_TRUE(table.contains(QStringLiteral("photos_search")));
    // `denials` is left empty, so a granted search has to work without a record of refusals.
    TaskPhotosTools tools{.library = library, .geocoder = geocoder, .denials = {}, .zone = kZone};
    const TaskTool tool = makePhotosTools(tools).value(QStringLiteral("photos_search"));
    const TaskToolOutcome outcome = run(tool.stream(
        TaskArguments::parse(QStringLiteral(R"({"from": "2024-05-01", "to": "2024-05-01"})")), TaskToolLive::quiet()));
    // The id is the path relative to the pictures folder, so it does not reveal where the home is.
    EXPECT_EQ(outcome.content,
              QStringLiteral(R"([{"id":"2024/oslo.jpg","taken":"2024-05-01T12:00:00","place":"Oslo, Oslo, NO","kind":"photo"}])"));
    // Both files were indexed although only one fell on the day asked for: the days narrow the
    // answer, not the index.
    EXPECT_EQ(index->size(), 2);
    EXPECT_TRUE(QFile::exists(index->indexPath()));

    // No library in the bundle: no tool.
    EXPECT_FALSE(makeDeviceTools(TaskDeviceSources{}, families).contains(QStringLiteral("photos_search")));
}

} // namespace

}  // namespace PhotoSearchTests
