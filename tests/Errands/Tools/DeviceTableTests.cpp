// The device tool table: the families in their order, a later family's tool
// replacing an earlier one, families without a source left out, and a fresh
// refusal record for every errand.
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Errands/Tools/Contacts/TaskContacts.h"
#include "oru/Errands/Tools/Location/TaskLocation.h"
#include "oru/Errands/Tools/Maps/TaskMaps.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/EventLoopHelpers.h"

#include <gtest/gtest.h>

namespace DeviceTableTests {

using OruTest::run;

namespace {

// access() answers undetermined however often it is read, even after requestAccess() has answered
// denied. A denial seen after asking can therefore only come from what the errand itself
// remembered, which is what EveryErrandStartsWithNothingRefused needs.
class UndecidedLocation final : public TaskLocating
{
public:
    TaskDeviceAccess access() const override { return TaskDeviceAccess::undetermined; }
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken) override { co_return TaskDeviceAccess::denied; }
    QCoro::Task<TaskFix> currentFix(std::chrono::nanoseconds, CancelToken) override { co_return TaskFix{}; }
};

class NoMaps final : public TaskMapping
{
public:
    QCoro::Task<QList<TaskPlace>> search(QString, TaskCoordinate, CancelToken) override { co_return {}; }
    QCoro::Task<std::optional<TaskMapRoute>> route(TaskCoordinate, TaskCoordinate, TaskMapMode, CancelToken) override
    {
        co_return std::nullopt;
    }
};

// A family maker whose tools say which family made them.
TaskDeviceFamilies::Maker named(const QString &family, const QStringList &tools)
{
    // The lambda outlives this call, so it captures the family name and the list by value;
    // reference captures would dangle. It ignores the sources it is handed, so these families add
    // their tools with no source behind them.
    return [family, tools](const TaskDeviceSources &) {
        TaskToolFamily made;
        for (const QString &tool : tools) {
            TaskTool marked = TaskTool::make([](TaskArguments, TaskToolLive) -> QCoro::Task<TaskToolOutcome> {
                co_return TaskToolOutcome{};
            });
            // The family's name stands where a reason for being unavailable would go. Reading
            // unavailable() from the finished table then tells which maker's tool was kept.
            marked.unavailable = [family] { return std::optional<QString>(family); };
            made.insert(tool, marked);
        }
        return made;
    };
}

// Sorting frees the comparisons from whatever order keys() gives.
QStringList sortedNames(const TaskToolFamily &table)
{
    QStringList names = table.keys();
    names.sort();
    return names;
}

class DeviceTable : public ::testing::Test
{
protected:
    // Maps are left unset on purpose; a test that wants them adds NoMaps itself. Each call makes
    // new source objects, but the contacts consent in all of them works on the one defaults
    // member.
    TaskDeviceSources bundle()
    {
        TaskDeviceSources sources;
        sources.location = std::make_shared<UndecidedLocation>();
        sources.contacts = std::make_shared<TaskContactsMemory>(
            QList<TaskContact>{}, std::make_shared<TaskDeviceConsent>(TaskContactsConsent::states(), &defaults));
        sources.geocoder = std::make_shared<TaskNoGeocoding>();
        return sources;
    }

    // The location, contacts and maps makers, as the app installs them; the
    // table itself installs none.
    static TaskDeviceFamilies installed()
    {
        TaskDeviceFamilies families;
        families.location = &makeLocationFamily;
        families.contacts = &makeContactsFamily;
        families.maps = &makeMapsFamily;
        return families;
    }

    // The consent made in bundle() holds this object's address, so it has to outlive the sources
    // and the tools built from them. As a fixture member it lasts for the whole test body.
    MemoryUserDefaults defaults;
};

TEST_F(DeviceTable, FamiliesWithoutASourceAddNoTools)
{
    // The maps maker is installed here but has no source, so neither maps tool appears. The
    // geocoder is set, yet it adds no tool name of its own.
    EXPECT_EQ(sortedNames(makeDeviceTools(bundle(), installed())),
              (QStringList{QStringLiteral("contacts_search"), QStringLiteral("location_current")}));

    TaskDeviceSources withMaps = bundle();
    withMaps.maps = std::make_shared<NoMaps>();
    EXPECT_EQ(sortedNames(makeDeviceTools(withMaps, installed())),
              (QStringList{"contacts_search", "location_current", "maps_route", "maps_search"}));
    EXPECT_TRUE(makeDeviceTools(TaskDeviceSources{}, installed()).isEmpty());
}

TEST_F(DeviceTable, NoMakerInstalledAddsNoTools)
{
    TaskDeviceSources sources = bundle();
    sources.maps = std::make_shared<NoMaps>();
    // The reverse of the test above: the sources are there, but no maker is there to turn them
    // into tools.
    EXPECT_TRUE(makeDeviceTools(sources, TaskDeviceFamilies{}).isEmpty());
}

TEST_F(DeviceTable, TheDesktopsFamiliesGiveItsEightToolsAndALaterFamilyWins)
{
    TaskDeviceSources sources = bundle();
    sources.maps = std::make_shared<NoMaps>();
    TaskDeviceFamilies families = installed();
    // Both photos and speech make a tool called speak. The four installed tools and the five made
    // here are nine in all, but the shared name leaves eight entries.
    families.photos = named(QStringLiteral("photos"), {QStringLiteral("photos_search"), QStringLiteral("speak")});
    families.speech = named(QStringLiteral("speech"), {QStringLiteral("speak")});
    families.status = named(QStringLiteral("status"), {QStringLiteral("device_status")});
    families.bluetooth = named(QStringLiteral("bluetooth"), {QStringLiteral("bluetooth_scan")});
    const TaskToolFamily table = makeDeviceTools(sources, families);
    EXPECT_EQ(sortedNames(table), (QStringList{"bluetooth_scan", "contacts_search", "device_status", "location_current",
                                               "maps_route", "maps_search", "photos_search", "speak"}));
    // The marker set in named() shows whose tool survived: speech comes after photos in the
    // table's order, so its speak replaces the earlier one.
    EXPECT_EQ(table.value(QStringLiteral("speak")).unavailable(), QStringLiteral("speech"));
}

TEST_F(DeviceTable, EveryErrandStartsWithNothingRefused)
{
    // The sources are passed as a function rather than a value. The returned maker is then called
    // once for each errand, as first and second do below.
    const TaskToolFamilies::Maker device = makeDeviceFamily([this] { return bundle(); }, installed());
    const TaskToolFamily first = device(TaskErrandToolSources{});
    const TaskTool location = first.value(QStringLiteral("location_current"));
    // The person refuses in the first errand; the device still says undetermined.
    EXPECT_EQ(run(location.run(TaskArguments{})), TaskDeviceDoor::deniedOutcome());
    // The location source still reports undetermined, so this text can only come from the refusal
    // recorded while the tool ran.
    EXPECT_EQ(location.unavailable(), TaskDeviceDoor::deniedOutcome().content);

    const TaskToolFamily second = device(TaskErrandToolSources{});
    // The same maker gives the second errand a record of its own. Were the record shared between
    // calls, the first errand's refusal would show up here.
    EXPECT_FALSE(second.value(QStringLiteral("location_current")).unavailable());
    // The errand's table keeps the device tools.
    TaskToolFamilies families;
    families.device = device;
    EXPECT_TRUE(families.make(TaskErrandToolSources{}).tools.contains(QStringLiteral("contacts_search")));
}

} // namespace

}  // namespace DeviceTableTests
