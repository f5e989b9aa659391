#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

#include "oru/Errands/Tools/Contacts/TaskContacts.h"
#include "oru/Errands/Tools/Contacts/TaskContactsEds.h"
#include "oru/Errands/Tools/Location/TaskLocation.h"
#include "oru/Errands/Tools/Maps/TaskMaps.h"

#include <mutex>

namespace {

// One location source for the whole process: every errand's question about
// location is the same question, and joins one that is open.
std::shared_ptr<TaskLocation> sharedLocation(UserDefaults *defaults,
                                             std::function<QCoro::Task<std::optional<bool>>()> ask)
{
    static std::mutex lock;
    static std::shared_ptr<TaskLocation> location;
    const std::lock_guard guard(lock);
    if (!location)
        location = std::make_shared<TaskLocation>(
            std::make_shared<TaskDeviceConsent>(TaskLocationConsent::states(), defaults, std::move(ask)));
    return location;
}

// The address book service's source lives as long as the process too: its
// thread and its connection are made once.
std::shared_ptr<TaskContactsEds> sharedContacts(UserDefaults *defaults,
                                                std::function<QCoro::Task<std::optional<bool>>()> ask)
{
    static std::mutex lock;
    static std::shared_ptr<TaskContactsEds> contacts;
    const std::lock_guard guard(lock);
    if (!contacts)
        contacts = std::make_shared<TaskContactsEds>(
            std::make_shared<TaskDeviceConsent>(TaskContactsConsent::states(), defaults, std::move(ask)));
    return contacts;
}

void addFamily(TaskToolFamily &table, const TaskDeviceFamilies::Maker &maker, const TaskDeviceSources &sources)
{
    if (!maker)
        return;
    // A later family's tool of the same name replaces the earlier one.
    mergeToolFamily(table, maker(sources));
}

} // namespace

TaskDeviceSources TaskDeviceSources::live(const Live &live)
{
    TaskDeviceSources sources;
    sources.location = sharedLocation(live.defaults, live.askLocation);
    sources.contacts = sharedContacts(live.defaults, live.askContacts);
    sources.geocoder = std::make_shared<TaskNoGeocoding>();
    sources.denials = std::make_shared<TaskDeviceDenials>();
    return sources;
}

TaskToolFamily TaskDeviceFamilies::locationFamily(const TaskDeviceSources &sources)
{
    if (!sources.location)
        return {};
    return makeLocationTools(
        TaskLocationTools{.location = sources.location, .geocoder = sources.geocoder, .denials = sources.denials});
}

TaskToolFamily TaskDeviceFamilies::contactsFamily(const TaskDeviceSources &sources)
{
    if (!sources.contacts)
        return {};
    return makeContactsTools(TaskContactsTools{.contacts = sources.contacts, .denials = sources.denials});
}

TaskToolFamily TaskDeviceFamilies::mapsFamily(const TaskDeviceSources &sources)
{
    if (!sources.maps)
        return {};
    return makeMapsTools(
        TaskMapsTools{.maps = sources.maps, .geocoder = sources.geocoder, .limit = std::chrono::seconds(20)});
}

TaskToolFamily makeDeviceTools(const TaskDeviceSources &given, const TaskDeviceFamilies &families)
{
    TaskDeviceSources sources = given;
    if (!sources.denials)
        sources.denials = std::make_shared<TaskDeviceDenials>();
    TaskToolFamily table;
    for (const TaskDeviceFamilies::Maker *maker :
         {&families.location, &families.contacts, &families.photos, &families.speech, &families.status, &families.maps,
          &families.health, &families.home, &families.bluetooth, &families.alarm})
        addFamily(table, *maker, sources);
    return table;
}

TaskToolFamilies::Maker makeDeviceFamily(std::function<TaskDeviceSources()> bundle, TaskDeviceFamilies families)
{
    return [bundle = std::move(bundle), families = std::move(families)](const TaskErrandToolSources &) {
        if (!bundle)
            return TaskToolFamily();
        TaskDeviceSources sources = bundle();
        // Every errand starts with nothing refused.
        sources.denials = std::make_shared<TaskDeviceDenials>();
        return makeDeviceTools(sources, families);
    };
}
