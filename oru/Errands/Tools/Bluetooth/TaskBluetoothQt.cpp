#include "oru/Errands/Tools/Bluetooth/TaskBluetoothQt.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/ProgramModule.h"

namespace {

// Stands in for the live radio when its module is missing: the radio is
// there to nobody, so a scan reports Bluetooth as unavailable.
class MissingRadio final : public TaskBluetoothRadio
{
public:
    void open(Events events) override
    {
        if (events.state)
            events.state(TaskRadio::unavailable);
    }
    void startScan() override {}
    void stopScan() override {}
};

} // namespace

std::unique_ptr<TaskBluetoothRadio> makeQtBluetoothRadio()
{
    const auto make = reinterpret_cast<TaskBluetoothModule::MakeRadio>(
        ProgramModule::entry(TaskBluetoothModule::kName, TaskBluetoothModule::kMakeRadio));
    if (!make)
        return std::make_unique<MissingRadio>();
    return std::unique_ptr<TaskBluetoothRadio>(make(ErrandsLog::log()));
}
