/*
 * Builds an errand's tool table by running the installed family makers in a fixed order over one
 * bundle of sources and merging what they return. makeDeviceFamily wraps this in a maker that
 * fetches a bundle and gives it a new denials record at each call.
 */
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

namespace {

void addFamily(TaskToolFamily &table, const TaskDeviceFamilies::Maker &maker, const TaskDeviceSources &sources)
{
    if (!maker)
        return;
    // A later family's tool of the same name replaces the earlier one.
    mergeToolFamily(table, maker(sources));
}

} // namespace

TaskToolFamily makeDeviceTools(const TaskDeviceSources &given, const TaskDeviceFamilies &families)
{
    TaskDeviceSources sources = given;
    // Filled in on the copy before any maker runs, so the makers all receive the same record.
    if (!sources.denials)
        sources.denials = std::make_shared<TaskDeviceDenials>();
    TaskToolFamily table;
    // The order matters, because it decides which tool stays when two share a name.
    for (const TaskDeviceFamilies::Maker *maker :
         {&families.location, &families.contacts, &families.photos, &families.speech, &families.status, &families.maps,
          &families.health, &families.home, &families.bluetooth, &families.alarm})
        addFamily(table, *maker, sources);
    return table;
}

TaskToolFamilies::Maker makeDeviceFamily(std::function<TaskDeviceSources()> bundle, TaskDeviceFamilies families)
{
    return [bundle = std::move(bundle), families = std::move(families)](const TaskErrandToolSources &) {
        // Without a bundle function the errand gets an empty table, not an error.
        if (!bundle)
            return TaskToolFamily();
        TaskDeviceSources sources = bundle();
        // Every errand starts with nothing refused.
        sources.denials = std::make_shared<TaskDeviceDenials>();
        return makeDeviceTools(sources, families);
    };
}
