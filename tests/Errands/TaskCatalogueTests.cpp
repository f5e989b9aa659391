// The tool catalogue, the schema of each tool, the capability filter and the
// "tools" JSON helpers.
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/Runtime/TaskToolScreenOffer.h"

#include <gtest/gtest.h>

namespace TaskCatalogueTests {

namespace {

using namespace TaskContract;

QStringList names(const QList<TaskToolSpec> &specs)
{
    QStringList list;
    for (const TaskToolSpec &spec : specs)
        list << spec.name;
    return list;
}

std::string schemaText(const QString &tool)
{
    return toolsJSON({specsByName().value(tool)}).toStdString();
}

const QStringList kGeneral{"web_search",    "read_page",   "calendar_events", "calendar_create", "calendar_update",
                           "calendar_delete", "reminders_list", "reminder_create", "memory_search", "memory_read",
                           "memory_write",  "skill_read",  "clipboard_read",  "clipboard_write", "file_list",
                           "file_read",     "file_write",  "ask_user"};

TEST(TaskCatalogueTest, HoldsFortyUniqueToolsInSixPartsInOrder)
{
    EXPECT_EQ(names(generalSpecs()), kGeneral);
    EXPECT_EQ(names(deviceSpecs()),
              (QStringList{"location_current", "contacts_search", "photos_search", "speak", "device_status"}));
    EXPECT_EQ(names(placeSpecs()), (QStringList{"maps_search", "maps_route", "health_read", "home_list", "home_set",
                                                "bluetooth_scan", "alarm_create"}));
    EXPECT_EQ(names(scheduleSpecs()), (QStringList{"schedule_create", "schedule_list", "schedule_delete"}));
    EXPECT_EQ(names(screenSpecs()),
              (QStringList{"screen_read", "screen_tap", "screen_type", "screen_scroll", "screen_wait"}));
    EXPECT_EQ(names(sandboxSpecs()), (QStringList{"run_shell", "deliver_file"}));
    EXPECT_EQ(catalogue().size(), 40);
    EXPECT_EQ(specsByName().size(), 40);
    EXPECT_EQ(catalogue().first().name, "web_search");
    EXPECT_EQ(catalogue().last().name, "deliver_file");
    EXPECT_EQ(runShellSpec(), catalogue()[38]);
    EXPECT_EQ(deliverFileSpec(), catalogue()[39]);
}

TEST(TaskCatalogueTest, EveryToolStartsWithTheTitleAndRequiresOnlyTextParameters)
{
    for (const TaskToolSpec &spec : catalogue()) {
        SCOPED_TRACE(spec.name.toStdString());
        ASSERT_FALSE(spec.parameters.isEmpty());
        EXPECT_EQ(spec.parameters.first().key, "tool_title");
        EXPECT_EQ(spec.parameters.first().description,
                  QString("5-10 words the person sees for this step, in their language."));
        ASSERT_FALSE(spec.required.isEmpty());
        EXPECT_EQ(spec.required.first(), "tool_title");
        EXPECT_FALSE(spec.description.isEmpty());

        // Required keys are parameters, in parameter order, and all strings.
        qsizetype lastIndex = -1;
        for (const QString &key : spec.required) {
            qsizetype index = -1;
            for (qsizetype i = 0; i < spec.parameters.size(); ++i)
                if (spec.parameters[i].key == key)
                    index = i;
            EXPECT_GT(index, lastIndex) << key.toStdString();
            lastIndex = index;
            EXPECT_FALSE(spec.integers.contains(key) || spec.booleans.contains(key) || spec.arrays.contains(key));
        }

        const Json::Value schema = spec.schema();
        EXPECT_EQ(schema["type"], "function");
        EXPECT_EQ(schema["function"]["name"], spec.name.toStdString());
        const Json::Value &parameters = schema["function"]["parameters"];
        EXPECT_EQ(parameters["type"], "object");
        EXPECT_EQ(parameters["properties"].size(), static_cast<std::size_t>(spec.parameters.size()));
        EXPECT_EQ(parameters["required"][0], "tool_title");
        EXPECT_EQ(parameters["properties"].begin().key(), "tool_title");
    }
}

TEST(TaskCatalogueTest, ToolsWithoutParametersOfTheirOwnHaveOnlyTheTitle)
{
    const QString expectedProperties = R"({"tool_title":{"description":"5-10 words the person sees for this step, in their language.","type":"string"}})";
    for (const char *tool : {"file_list", "reminders_list", "clipboard_read", "location_current", "device_status",
                             "home_list", "schedule_list", "screen_read"}) {
        const Json::Value parameters = specsByName().value(tool).schema()["function"]["parameters"];
        EXPECT_EQ(Json::write(parameters["properties"], {.sortedKeys = true}), expectedProperties.toUtf8()) << tool;
        EXPECT_EQ(parameters["required"], Json::parse(R"(["tool_title"])")) << tool;
    }
    for (const char *tool : {"bluetooth_scan", "screen_wait"})
        EXPECT_EQ(specsByName().value(tool).required, QStringList{"tool_title"}) << tool;
}

TEST(TaskCatalogueTest, SchemaIsWrittenByteForByte)
{
    EXPECT_EQ(schemaText("bluetooth_scan"),
              R"([{"function":{"description":"Scan for nearby Bluetooth devices for a few seconds: names and signal strength only, never a connection. The person approves the scan.","name":"bluetooth_scan","parameters":{"properties":{"seconds":{"description":"1 to 30; 5 when left out.","type":"integer"},"tool_title":{"description":"5-10 words the person sees for this step, in their language.","type":"string"}},"required":["tool_title"],"type":"object"}},"type":"function"}])");
    EXPECT_EQ(schemaText("maps_route"),
              R"([{"function":{"description":"A route between two places: distance, minutes and up to 20 steps for driving or walking; distance and minutes only for transit. Not on Android.","name":"maps_route","parameters":{"properties":{"from":{"description":"A place name or an address. For where the person is, call location_current first and pass its place.","type":"string"},"mode":{"enum":["driving","walking","transit"],"type":"string"},"to":{"description":"A place name or an address.","type":"string"},"tool_title":{"description":"5-10 words the person sees for this step, in their language.","type":"string"}},"required":["tool_title","from","to","mode"],"type":"object"}},"type":"function"}])");
    EXPECT_EQ(schemaText("schedule_create"),
              R"([{"function":{"description":"Run an ask for the person at a time, once or repeating. The person approves it. Write the ask complete: it runs as a new conversation with nothing but Memory.","name":"schedule_create","parameters":{"properties":{"ask":{"description":"The complete ask to run.","type":"string"},"days":{"description":"Only with repeat days: one or more weekdays.","items":{"enum":["mon","tue","wed","thu","fri","sat","sun"],"type":"string"},"type":"array"},"label":{"description":"1 to 60 characters; the person sees it as the conversation's title.","type":"string"},"repeat":{"enum":["once","daily","weekdays","days"],"type":"string"},"time":{"description":"HH:mm, 24-hour, in the device's zone.","type":"string"},"tool_title":{"description":"5-10 words the person sees for this step, in their language.","type":"string"}},"required":["tool_title","label","ask","time","repeat"],"type":"object"}},"type":"function"}])");
    EXPECT_EQ(schemaText("run_shell"),
              R"([{"function":{"description":"Run a command in the sandbox: on a phone, Alpine Linux under \/bin\/sh starting in \/root\/workspace; on a Linux desktop, zsh confined to the sandbox folder, starting in it. For web pages, use read_page and web_search first. Returns standard output and errors together, with the exit code.","name":"run_shell","parameters":{"properties":{"command":{"description":"The shell command.","type":"string"},"timeout_s":{"description":"Seconds before the command is stopped: 120 by default, at most 600.","type":"integer"},"tool_title":{"description":"5-10 words the person sees for this step, in their language.","type":"string"}},"required":["tool_title","command"],"type":"object"}},"type":"function"}])");
}

TEST(TaskCatalogueTest, PropertyKindsFollowTheSpecSets)
{
    struct Case
    {
        const char *tool;
        const char *key;
        const char *type;
        bool described;
    };
    const Case cases[] = {
        {"calendar_create", "allDay", "boolean", true}, {"screen_type", "append", "boolean", true},
        {"screen_wait", "gone", "boolean", true},       {"file_read", "offset", "integer", true},
        {"bluetooth_scan", "seconds", "integer", true}, {"screen_wait", "timeout_s", "integer", true},
        {"run_shell", "timeout_s", "integer", true},    {"calendar_create", "title", "string", false},
        {"health_read", "kind", "string", false},       {"schedule_create", "days", "array", true},
        {"home_set", "characteristic", "string", false}, {"screen_scroll", "direction", "string", true},
    };
    for (const Case &c : cases) {
        const Json::Value property =
            specsByName().value(c.tool).schema()["function"]["parameters"]["properties"][c.key];
        EXPECT_EQ(property["type"], c.type) << c.tool << "." << c.key;
        EXPECT_EQ(property.contains("description"), c.described) << c.tool << "." << c.key;
    }
    EXPECT_EQ(specsByName().value("health_read").schema()["function"]["parameters"]["properties"]["kind"]["enum"],
              Json::parse(R"(["steps","heartRate","restingHeartRate","hrv","vo2Max","weight","activeEnergy","sleep","workouts"])"));
}

TEST(TaskCatalogueTest, HealthKindsReadOnlyTheirExactRawValues)
{
    EXPECT_EQ(allTaskHealthKinds().size(), 9);
    for (TaskHealthKind kind : allTaskHealthKinds())
        EXPECT_EQ(taskHealthKindFromRaw(toRaw(kind)), kind);
    EXPECT_EQ(taskHealthKindFromRaw("Steps"), std::nullopt);
    EXPECT_EQ(taskHealthKindFromRaw("steps "), std::nullopt);
    EXPECT_EQ(unit(TaskHealthKind::workouts), std::nullopt);
    EXPECT_EQ(unit(TaskHealthKind::vo2Max), QString("mL/kg/min"));
    EXPECT_EQ(unit(TaskHealthKind::restingHeartRate), QString("bpm"));
}

TEST(TaskCatalogueTest, NameSetsMatchTheCatalogue)
{
    EXPECT_EQ(deviceToolNames().size(), 12);
    EXPECT_EQ(reservedEnvironmentNames().size(), 28);
    EXPECT_TRUE(reservedEnvironmentNames().contains("PROMPT_COMMAND"));
    EXPECT_FALSE(reservedEnvironmentNames().contains("path"));
    const QStringList deviceAndPlace = names(deviceSpecs()) + names(placeSpecs());
    EXPECT_EQ(QSet<QString>(deviceAndPlace.begin(), deviceAndPlace.end()), deviceToolNames());
    const QStringList screens = names(screenSpecs());
    EXPECT_EQ(QSet<QString>(screens.begin(), screens.end()), screenToolNames());
    EXPECT_TRUE(allScreenToolNames().contains("screen_key"));
    EXPECT_FALSE(specsByName().contains("screen_key"));
    EXPECT_FALSE(specsByName().contains("screen_look"));
}

TEST(TaskCatalogueTest, TheDesktopOffersThirtySixToolsWithScreenControlAndThirtyOneWithout)
{
    QStringList expected = kGeneral;
    expected << "location_current" << "contacts_search" << "photos_search" << "speak" << "device_status"
             << "maps_search" << "maps_route" << "bluetooth_scan" << "schedule_create" << "schedule_list"
             << "schedule_delete" << "screen_read" << "screen_tap" << "screen_type" << "screen_scroll"
             << "screen_wait" << "run_shell" << "deliver_file";
    const TaskToolCapabilities withScreen{.isMac = true, .screenControl = true, .maps = true};
    EXPECT_EQ(names(toolSpecs(withScreen, false)), expected);
    EXPECT_EQ(toolSpecs(withScreen, false).size(), 36);

    QStringList withoutScreen = expected;
    for (const QString &screen : screenToolNames())
        withoutScreen.removeAll(screen);
    const TaskToolCapabilities noScreen{.isMac = true, .screenControl = false, .maps = true};
    EXPECT_EQ(names(toolSpecs(noScreen, false)), withoutScreen);
    EXPECT_EQ(toolSpecs(noScreen, false).size(), 31);
    EXPECT_EQ(excludedToolNames(noScreen, false), phoneOnlyToolNames() + allScreenToolNames());

    // Without a map service the two maps tools are not offered.
    QStringList withoutMaps = withoutScreen;
    withoutMaps.removeAll("maps_search");
    withoutMaps.removeAll("maps_route");
    const TaskToolCapabilities thisDesktop{.isMac = true, .screenControl = false};
    EXPECT_EQ(names(toolSpecs(thisDesktop, false)), withoutMaps);
    EXPECT_EQ(toolSpecs(thisDesktop, false).size(), 29);
    EXPECT_EQ(excludedToolNames(thisDesktop, false), phoneOnlyToolNames() + allScreenToolNames() + mapsToolNames());

    // A scheduled run may list its schedules but not edit them.
    QStringList scheduled = withoutScreen;
    scheduled.removeAll("schedule_create");
    scheduled.removeAll("schedule_delete");
    EXPECT_EQ(names(toolSpecs(noScreen, true)), scheduled);
    EXPECT_EQ(availableToolNames(noScreen), QSet<QString>(withoutScreen.begin(), withoutScreen.end()));
}

TEST(TaskCatalogueTest, APhoneLeavesOutOnlyWhatItLacks)
{
    const TaskToolCapabilities phone{.isMac = false, .alarms = true, .health = true, .screenControl = true};
    EXPECT_EQ(excludedToolNames(phone, false), screenToolNames());
    EXPECT_EQ(excludedToolNames(phone, true), screenToolNames() + scheduleEditToolNames());
    const TaskToolCapabilities bare{.isMac = false, .alarms = false, .health = false};
    const QSet<QString> phoneLacks{"alarm_create", "health_read"};
    EXPECT_EQ(excludedToolNames(bare, false), screenToolNames() + phoneLacks);
    EXPECT_EQ(toolSpecs(phone, false).size(), 35);
}

TEST(TaskCatalogueTest, TheScreenOfferDecidesScreenControl)
{
    const TaskScreenOfferNone none;
    EXPECT_FALSE(none.toolsOffered());
    // This desktop has no map service: 29 tools, 34 with the screen.
    EXPECT_EQ(toolSpecs(desktopToolCapabilities(none), false).size(), 29);

    struct Offered final : TaskScreenOffer
    {
        bool toolsOffered() const override { return true; }
    } offered;
    const TaskToolCapabilities capabilities = desktopToolCapabilities(offered);
    EXPECT_TRUE(capabilities.isMac && capabilities.screenControl && !capabilities.alarms && !capabilities.health);
    EXPECT_EQ(toolSpecs(capabilities, false).size(), 34);
}

TEST(TaskCatalogueTest, ToolsJsonIsCompactSortedAndInGivenOrder)
{
    const QList<TaskToolSpec> two{specsByName().value("speak"), specsByName().value("ask_user")};
    const QByteArray written = toolsJSON(two);
    const Json::Value parsed = Json::parse(written);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["function"]["name"], "speak");
    EXPECT_EQ(parsed[1]["function"]["name"], "ask_user");
    EXPECT_EQ(toolsJSON({}), "[]");
    // The non-ASCII-free catalogue round-trips to the same schema objects.
    const Json::Value all = Json::parse(toolsJSON(catalogue()));
    ASSERT_EQ(all.size(), 40u);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_TRUE(Json::equivalent(all[i], catalogue()[static_cast<qsizetype>(i)].schema()));
}

TEST(TaskCatalogueTest, FallbackListHasTheGeneralToolsAndRunShell)
{
    const QByteArray fallback = fallbackToolsJSON();
    const Json::Value parsed = Json::parse(fallback);
    QStringList listed;
    for (const Json::Value &tool : parsed)
        listed << QString::fromStdString(tool["function"]["name"].get<std::string>());
    EXPECT_EQ(listed, kGeneral + QStringList{"run_shell"});
    EXPECT_TRUE(fallback.contains("together, then the exit code."));
    EXPECT_FALSE(fallback.contains("together, with the exit code."));
    EXPECT_FALSE(toolsOmitScheduleEdits(fallback));
}

TEST(TaskCatalogueTest, ScheduledRunListsAreRecognised)
{
    const TaskToolCapabilities desktop{.isMac = true};
    EXPECT_TRUE(toolsOmitScheduleEdits(toolsJSON(toolSpecs(desktop, true))));
    EXPECT_FALSE(toolsOmitScheduleEdits(toolsJSON(toolSpecs(desktop, false))));
    const struct
    {
        const char *data;
        bool omits;
    } cases[] = {
        {R"([{"function":{"name":"schedule_list"}}])", true},
        {R"([{"function":{"name":"schedule_list"}},{"function":{"name":"schedule_delete"}}])", false},
        {R"([{"function":{"name":"schedule_create"}},{"function":{"name":"schedule_list"}}])", false},
        {R"([{"function":{"name":"web_search"}}])", false},
        {R"([{"function":{"name":"schedule_list"}},{"function":"x"},{"other":1}])", true},
        {R"([{"function":{"name":"schedule_list"}},3])", false},
        {R"({"function":{"name":"schedule_list"}})", false},
        {"not json", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toolsOmitScheduleEdits(c.data), c.omits) << c.data;
}

} // namespace

}  // namespace TaskCatalogueTests
