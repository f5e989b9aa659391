// home_list and home_set over a home kept in memory: reading a change,
// finding the one accessory it is for, what the model receives, and the one
// "home" door both tools share.
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Errands/Tools/Home/TaskHomeTools.h"

#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace HomeToolsTests {

using OruTest::errorAs;
using OruTest::failureOf;
using OruTest::run;

namespace {

TaskArguments arguments(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

QString reasonText(const char *reason)
{
    return QStringLiteral("{\"refused\": true, \"reason\": \"") + QString::fromUtf8(reason) + QStringLiteral("\"}");
}

const char *kOnlyThese = "only power, brightness, targetTemperature and targetLockState can be set";
// One text serves every value that does not fit, whichever characteristic was named, so it lists
// the accepted values for all four.
const char *kDoesNotFit = "value does not fit that characteristic: power true or false, brightness 0 to 100, "
                          "targetTemperature degrees Celsius, targetLockState locked or unlocked";

// The service ID is built from the accessory ID and the number of characteristics, so "d" with two
// of them becomes "d-s2". Two services of one accessory need sets of different sizes, or their IDs
// would be the same.
TaskHomeService service(const QString &accessoryID, const QString &room, const QString &accessory,
                        QSet<QString> has = {QStringLiteral("power")}, QHash<QString, TaskHomeValue> values = {})
{
    return TaskHomeService{.accessoryID = accessoryID,
                           .serviceID = accessoryID + QStringLiteral("-s") + QString::number(has.size()),
                           .home = QStringLiteral("Home"),
                           .room = room,
                           .accessory = accessory,
                           .service = QStringLiteral("Light"),
                           .has = std::move(has),
                           .values = std::move(values)};
}

TEST(HomeChange, ValuesAreReadForTheirCharacteristic)
{
    // Power and lock words ignore case, and " false " shows that spaces around a value are
    // dropped. Brightness takes whole numbers from 0 to 100 with an optional sign, so "+50" passes
    // while "100.0" is refused although it equals 100. Temperatures may have decimals, an exponent
    // or a minus, but must be finite: "1e1" is 10, while "1e999" overflows and is refused like
    // "inf" and "nan". A decimal comma is refused too.
    const struct
    {
        const char *characteristic;
        const char *value;
        std::optional<TaskHomeValue> expected;
    } cases[] = {
        {"power", "TRUE", TaskHomeValue::flag(true)},
        {"power", " false ", TaskHomeValue::flag(false)},
        {"power", "on", std::nullopt},
        {"brightness", "+50", TaskHomeValue::level(50)},
        {"brightness", "100", TaskHomeValue::level(100)},
        {"brightness", "-0", TaskHomeValue::level(0)},
        {"brightness", "100.0", std::nullopt},
        {"brightness", "50.5", std::nullopt},
        {"brightness", "101", std::nullopt},
        {"brightness", "-1", std::nullopt},
        {"brightness", "99999999999999999999", std::nullopt},
        {"targetTemperature", "21.5", TaskHomeValue::level(21.5)},
        {"targetTemperature", "1e1", TaskHomeValue::level(10)},
        {"targetTemperature", "-3", TaskHomeValue::level(-3)},
        {"targetTemperature", "21,5", std::nullopt},
        {"targetTemperature", "inf", std::nullopt},
        {"targetTemperature", "nan", std::nullopt},
        {"targetTemperature", "1e999", std::nullopt},
        {"targetLockState", "Locked", TaskHomeValue::word(QStringLiteral("locked"))},
        {"targetLockState", "open", std::nullopt},
    };
    for (const auto &c : cases) {
        // Building the object and dumping it leaves the escaping to the JSON library. The value is
        // put in as a string for every characteristic, numbers included, because that is the form
        // the parser accepts.
        Json::Value values = Json::Value::object();
        values["characteristic"] = c.characteristic;
        values["value"] = c.value;
        values["accessory"] = "Lamp";
        const TaskArguments args = TaskArguments::parse(QString::fromStdString(values.dump()));
        try {
            const TaskHomeChange change = TaskHomeChange::parse(args);
            // A case that should be refused has no expected value, so it fails here if parse()
            // lets it through. The catch below checks the opposite mistake, a refusal where a
            // value was expected.
            EXPECT_EQ(std::optional<TaskHomeValue>(change.value), c.expected) << c.characteristic << " " << c.value;
        } catch (const TaskToolRefusal &refused) {
            EXPECT_FALSE(c.expected) << c.characteristic << " " << c.value;
            EXPECT_EQ(refused.content(), reasonText(kDoesNotFit));
        }
    }
}

TEST(HomeChange, TheCharacteristicComesFirstThenTheValueThenTheAccessory)
{
    // Several cases have more than one fault, and the reason they get shows the order of the
    // checks. "motion" without an accessory is refused for its characteristic. A JSON true or 60
    // is refused as well, since the value must be a string. An accessory of spaces counts as
    // missing, and that is a tool error rather than a refusal.
    const struct
    {
        const char *json;
        const char *refusal; // null: a tool error for the accessory
    } cases[] = {
        {R"({"characteristic": "Power", "value": "true", "accessory": "Lamp"})", kOnlyThese},
        {R"({"characteristic": "motion", "value": "true"})", kOnlyThese},
        {R"({"value": "true"})", kOnlyThese},
        {R"({"characteristic": "power", "value": true, "accessory": "Lamp"})", kDoesNotFit},
        {R"({"characteristic": "brightness", "value": 60, "accessory": "Lamp"})", kDoesNotFit},
        {R"({"characteristic": "power", "value": "true", "accessory": "  "})", nullptr},
        {R"({"characteristic": "power", "value": "true"})", nullptr},
    };
    for (const auto &c : cases) {
        try {
            TaskHomeChange::parse(arguments(c.json));
            // Every case here must throw, so reaching this line means that bad arguments were
            // accepted.
            ADD_FAILURE() << c.json;
        } catch (const TaskToolRefusal &refused) {
            // A case that expects the tool error has no refusal text and is compared with an empty
            // string, so a refusal in its place fails.
            EXPECT_EQ(refused.content(), c.refusal ? reasonText(c.refusal) : QString()) << c.json;
        } catch (const TaskToolError &error) {
            EXPECT_EQ(c.refusal, nullptr) << c.json;
            EXPECT_EQ(error.message(), QStringLiteral("Missing required field: accessory."));
        }
    }
    const TaskHomeChange change =
        TaskHomeChange::parse(arguments(R"({"characteristic": " power ", "value": "true", "accessory": " Lamp ", "room": "Hall"})"));
    EXPECT_EQ(change.characteristic, QStringLiteral("power"));
    // The characteristic is trimmed while it is parsed, but the accessory keeps its spaces.
    // match() ignores them later, as the " lamp " case in the next test shows.
    EXPECT_EQ(change.accessory, QStringLiteral(" Lamp "));
    EXPECT_EQ(change.room, QStringLiteral("Hall"));
}

TEST(HomeMatch, TheChangeFindsOneAccessoryByFoldedNameAndRoom)
{
    // Two rooms have an accessory called Lamp, which makes the bare name ambiguous. The two Desk
    // Lamp entries share the ID "d": they are two services of one accessory and must not count as
    // two accessories.
    const QList<TaskHomeService> services{
        service(QStringLiteral("k"), QStringLiteral("Kitchen"), QStringLiteral("Lamp")),
        service(QStringLiteral("h"), QStringLiteral("Hall"), QStringLiteral("Lamp")),
        service(QStringLiteral("d"), QStringLiteral("Study"), QStringLiteral("Desk Lamp"), {QStringLiteral("power")}),
        service(QStringLiteral("d"), QStringLiteral("Study"), QStringLiteral("Desk Lamp"),
                {QStringLiteral("power"), QStringLiteral("brightness")}),
    };
    // The value is a power flag even when another characteristic is asked for. The match goes by
    // accessory, room and characteristic, so the value plays no part.
    const auto change = [](const char *accessory, std::optional<QString> room, const char *characteristic) {
        return TaskHomeChange{.accessory = QString::fromUtf8(accessory),
                              .room = std::move(room),
                              .characteristic = QString::fromUtf8(characteristic),
                              .value = TaskHomeValue::flag(true)};
    };
    const auto refusal = [&](const TaskHomeChange &wanted) {
        try {
            TaskHomeTools::match(wanted, services);
        } catch (const TaskToolRefusal &refused) {
            return refused.content();
        }
        return QString();
    };
    // Both Lamps match exactly once case is folded, so the room is needed. Below, " kitch" is
    // enough to choose the kitchen: the room is trimmed and may be only a part of its name.
    EXPECT_EQ(refusal(change("lamp", std::nullopt, "power")),
              reasonText("more than one accessory has that name; give the room"));
    EXPECT_EQ(TaskHomeTools::match(change(" lamp ", QStringLiteral(" kitch"), "power"), services).accessoryID,
              QStringLiteral("k"));
    // Case and diacritics folded; the brightness goes to the service that has it.
    const TaskHomeService desk = TaskHomeTools::match(change("desk l\u00e4mp", std::nullopt, "brightness"), services);
    EXPECT_EQ(desk.accessoryID, QStringLiteral("d"));
    EXPECT_TRUE(desk.has.contains(QStringLiteral("brightness")));
    // No exact name: containment.
    EXPECT_EQ(TaskHomeTools::match(change("Desk", std::nullopt, "power"), services).accessoryID, QStringLiteral("d"));
    // The accessory is found, but neither of its services has a lock. The reason is therefore
    // about the characteristic and not about the name.
    EXPECT_EQ(refusal(change("Desk", std::nullopt, "targetLockState")),
              reasonText("that accessory has no such characteristic; home_list gives the ones it has"));
    EXPECT_EQ(refusal(change("Fan", std::nullopt, "power")),
              reasonText("no accessory has that name; home_list gives the names"));
    // A Lamp does exist, but not in a Garage. A room that rules out every candidate gives the same
    // reason as an unknown name.
    EXPECT_EQ(refusal(change("Lamp", QStringLiteral("Garage"), "power")),
              reasonText("no accessory has that name; home_list gives the names"));
}

TEST(HomeValues, LevelsAreWholeExceptTemperaturesWithOneDecimal)
{
    // The characteristic's name chooses the format of a level: brightness 49.5 is written as 50,
    // while temperature 20.25 becomes 20.3 and 21 becomes 21.0. Flags and words are written as
    // JSON booleans and strings.
    EXPECT_EQ(TaskHomeValue::level(49.5).json(QStringLiteral("brightness")).text(), QStringLiteral("50"));
    EXPECT_EQ(TaskHomeValue::level(20.25).json(QStringLiteral("currentTemperature")).text(), QStringLiteral("20.3"));
    EXPECT_EQ(TaskHomeValue::level(21).json(QStringLiteral("targetTemperature")).text(), QStringLiteral("21.0"));
    EXPECT_EQ(TaskHomeValue::flag(true).json(QStringLiteral("motion")).text(), QStringLiteral("true"));
    EXPECT_EQ(TaskHomeValue::word(QStringLiteral("jammed")).json(QStringLiteral("lockState")).text(),
              QStringLiteral("\"jammed\""));
}

// Both tools come from one makeHomeTools() call and share its home and its denial record. The
// fixture keeps pointers to the same two objects, so a test can change the home between calls and
// read back the writes and denials.
class HomeTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Access starts as authorized, so tests about listing and setting pass the door without a
        // question.
        home->accessState.report(QStringLiteral("authorized"));
        const TaskToolFamily family = makeHomeTools(TaskHomeTools{.home = home, .denials = denials});
        list = family.value(QStringLiteral("home_list"));
        set = family.value(QStringLiteral("home_set"));
    }

    std::shared_ptr<TaskHomeMemory> home = std::make_shared<TaskHomeMemory>();
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
    TaskTool list;
    TaskTool set;
};

TEST_F(HomeTools, ListingSendsListedValuesInOrderAndCountsServices)
{
    // Only certain values are sent: hue is dropped from the Lamp, and the Bridge disappears
    // because firmware was all it had. Power comes before brightness although the values sit in a
    // hash, so the order has to come from the tool. The sets of characteristics are empty here,
    // which shows that listing goes by the values.
    home->home = QList<TaskHomeService>{
        service(QStringLiteral("a"), QStringLiteral("Hall"), QStringLiteral("Lamp"), {},
                {{QStringLiteral("brightness"), TaskHomeValue::level(49.5)},
                 {QStringLiteral("hue"), TaskHomeValue::level(200)},
                 {QStringLiteral("power"), TaskHomeValue::flag(true)}}),
        service(QStringLiteral("b"), QStringLiteral("Hall"), QStringLiteral("Bridge"), {},
                {{QStringLiteral("firmware"), TaskHomeValue::word(QStringLiteral("1.2"))}}),
        service(QStringLiteral("c"), QStringLiteral("Den"), QStringLiteral("Thermostat"), {},
                {{QStringLiteral("currentTemperature"), TaskHomeValue::level(20.25)}}),
    };
    TaskToolOutcome outcome = run(list.stream(arguments("{}"), TaskToolLive::quiet()));
    EXPECT_EQ(outcome.content,
              QStringLiteral(R"([{"home":"Home","room":"Hall","accessory":"Lamp","service":"Light",)"
                             R"("values":{"power":true,"brightness":50}},{"home":"Home","room":"Den",)"
                             R"("accessory":"Thermostat","service":"Light","values":{"currentTemperature":20.3}}])"));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 2 home accessories"));

    // The thermostat alone gives the singular form. The list then holds one entry, so at(0) in the
    // next step is the thermostat again, this time with its values cleared, and a service without
    // values is neither listed nor counted.
    home->home = QList<TaskHomeService>{home->home->at(2)};
    EXPECT_EQ(run(list.stream(arguments("{}"), TaskToolLive::quiet())).sent, QStringLiteral("Sent: 1 home accessory"));
    home->home = QList<TaskHomeService>{home->home->at(0)};
    home->home->first().values.clear();
    outcome = run(list.stream(arguments("{}"), TaskToolLive::quiet()));
    EXPECT_EQ(outcome.content, QStringLiteral("[]"));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 0 home accessories"));
}

TEST_F(HomeTools, ListingKeepsTheFirstHundred)
{
    QList<TaskHomeService> many;
    // Each of the 130 services has a power value, so none is dropped for being empty and only the
    // limit shortens the list. The names start at L0, which makes L99 the hundredth and L100 the
    // first one left out.
    for (int i = 0; i < 130; ++i)
        many.append(service(QString::number(i), QStringLiteral("Hall"), QStringLiteral("L%1").arg(i), {},
                            {{QStringLiteral("power"), TaskHomeValue::flag(false)}}));
    home->home = many;
    const TaskToolOutcome outcome = run(list.stream(arguments("{}"), TaskToolLive::quiet()));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: 100 home accessories"));
    EXPECT_TRUE(outcome.content.contains(QStringLiteral("\"L99\"")));
    EXPECT_FALSE(outcome.content.contains(QStringLiteral("\"L100\"")));
}

TEST_F(HomeTools, ADeviceWithoutAHomeIsRefusedByBothTools)
{
    // The home is never assigned in this test. An unset home is refused, whereas an empty list
    // would be a home that has no accessories.
    const QString noHome = reasonText("no home is set up on this device");
    const auto refusedList = errorAs<TaskToolRefusal>(failureOf(list.stream(arguments("{}"), TaskToolLive::quiet())));
    ASSERT_TRUE(refusedList);
    EXPECT_EQ(refusedList->content(), noHome);
    // The arguments are valid, so the refusal comes from the missing home and not from parsing.
    const auto refusedSet = errorAs<TaskToolRefusal>(failureOf(set.stream(
        arguments(R"({"characteristic": "power", "value": "true", "accessory": "Lamp"})"), TaskToolLive::quiet())));
    ASSERT_TRUE(refusedSet);
    EXPECT_EQ(refusedSet->content(), noHome);
}

TEST_F(HomeTools, SettingWritesToTheFoundServiceAndReportsTheHomesName)
{
    // Both services belong to the Desk Lamp and get the IDs "d-s1" and "d-s2". Only the second has
    // brightness, so that is where the write must go.
    home->home = QList<TaskHomeService>{
        service(QStringLiteral("d"), QStringLiteral("Study"), QStringLiteral("Desk Lamp"), {QStringLiteral("power")}),
        service(QStringLiteral("d"), QStringLiteral("Study"), QStringLiteral("Desk Lamp"),
                {QStringLiteral("power"), QStringLiteral("brightness")}),
    };
    const TaskToolOutcome outcome = run(set.stream(
        arguments(R"({"characteristic": "brightness", "value": "+40", "accessory": "desk lamp"})"), TaskToolLive::quiet()));
    // The result carries the home's spelling, "Desk Lamp", not the "desk lamp" that was asked for,
    // and "+40" comes back as the number 40. There is no sent line, unlike a listing, which has
    // one even when it is empty.
    EXPECT_EQ(outcome.content, QStringLiteral(R"({"accessory":"Desk Lamp","characteristic":"brightness","value":40})"));
    EXPECT_FALSE(outcome.sent);
    ASSERT_EQ(home->writes.size(), 1);
    EXPECT_EQ(home->writes.first().serviceID, QStringLiteral("d-s2"));

    // When the home reports no value after a write, the result leaves the value out instead of
    // repeating the requested one as if it had been confirmed.
    home->reportsWrites = false;
    EXPECT_EQ(run(set.stream(arguments(R"({"characteristic": "power", "value": "false", "accessory": "Desk Lamp"})"),
                             TaskToolLive::quiet()))
                  .content,
              QStringLiteral(R"({"accessory":"Desk Lamp","characteristic":"power"})"));
}

TEST_F(HomeTools, ARefusedListingAlsoStopsSettingThroughTheSharedDoor)
{
    // The person is asked during the listing and refuses. The refusal is filed under "home"
    // instead of the tool's own name, and that shared key is what carries it over to home_set.
    home->accessState.report(QStringLiteral("notDetermined"));
    home->accessState.setAnswer(QStringLiteral("denied"));
    EXPECT_EQ(run(list.stream(arguments("{}"), TaskToolLive::quiet())).status, TaskStepOutcome::failed);
    EXPECT_TRUE(denials->contains(QStringLiteral("home")));
    // Access goes back to undecided before home_set is checked. The device itself then gives no
    // reason to refuse, so the denied text must come from the shared record.
    home->accessState.report(QStringLiteral("notDetermined"));
    EXPECT_EQ(set.unavailable(), TaskDeviceRefusal::text(TaskDeviceRefusal::deniedReason()));
}

TEST_F(HomeTools, AFailedListingWhileSettingPrefersTheLevelRefusal)
{
    // An empty list still counts as a home, so this test cannot end in the refusal for a device
    // without one.
    home->home = QList<TaskHomeService>{};
    int checks = 0;
    TaskToolLive live = TaskToolLive::quiet();
    // Allowed at the door; turned to never by the time the listing fails.
    live.permitted = [&checks] {
        // The first check passes and each later one throws. The lambda holds the counter by
        // reference, so checks has to stay in scope until the call has finished.
        if (++checks > 1)
            throw TaskLevelRefusal();
    };
    home->failure = [] { throw std::runtime_error("HMErrorDomain 80"); };
    const std::exception_ptr error =
        failureOf(set.stream(arguments(R"({"characteristic": "power", "value": "true", "accessory": "Lamp"})"), live));
    // Two things went wrong, the listing and the withdrawn permission, and the level refusal must
    // be the one that comes out. Reporting the failed read instead would hide that the tool is no
    // longer allowed.
    EXPECT_TRUE(errorAs<TaskLevelRefusal>(error)) << OruTest::whatOf(error);
    EXPECT_TRUE(home->writes.isEmpty());

    // Still allowed: the home's failure becomes the fixed text.
    const auto refused = errorAs<TaskToolRefusal>(failureOf(set.stream(
        arguments(R"({"characteristic": "power", "value": "true", "accessory": "Lamp"})"), TaskToolLive::quiet())));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->content(), TaskDeviceRefusal::text(TaskDeviceRefusal::couldNotReadReason()));
}

TEST(HomeFamily, TheDeviceTableBuildsTheHomeToolsOnlyWithAHome)
{
    TaskDeviceFamilies families;
    families.home = &makeHomeFamily;
    TaskDeviceSources sources;
    // An installed maker is not enough; without a home among the sources it adds nothing. Once a
    // source is set, the one maker gives both tools, and the names are sorted so that the order of
    // the keys does not matter.
    EXPECT_TRUE(makeDeviceTools(sources, families).isEmpty());
    sources.home = std::make_shared<TaskHomeMemory>();
    QStringList names = makeDeviceTools(sources, families).keys();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("home_list"), QStringLiteral("home_set")}));
}

} // namespace

}  // namespace HomeToolsTests
