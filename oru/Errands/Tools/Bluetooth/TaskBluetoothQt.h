#pragma once
// The live Bluetooth radio: BlueZ through Qt Bluetooth, Low Energy discovery.
//
// Qt Bluetooth talks to BlueZ over the system bus with calls that wait for
// their answers, so every radio lives on one thread of its own
// ("oru-bluetooth"), never on the interface thread. Its states:
// - no adapter, or no Bluetooth service reachable: unavailable;
// - the adapter powered off: off; powered on: on;
// - a discovery that fails because the radio went off: off; for want of
//   permission: unauthorized; for any other reason: unavailable.
// BlueZ also lists devices it remembers but has not heard now; they come
// without a signal strength and are passed on as not measured, so a scan
// reports only what it heard.
//
// The radio is built as the program's module "oru-bluetooth"
// (Module/BluetoothRadioModule.cpp), so Qt Bluetooth is loaded with it at the
// first scan, not at every launch.
#include "oru/Errands/Tools/Bluetooth/TaskBluetoothRadio.h"

#include <QLoggingCategory>

#include <memory>

// A live radio; when the module cannot be loaded, a radio that reads as
// unavailable (the scan then says Bluetooth cannot be read).
std::unique_ptr<TaskBluetoothRadio> makeQtBluetoothRadio();

namespace TaskBluetoothModule {

inline constexpr const char *kName = "oru-bluetooth";
// extern "C" TaskBluetoothRadio *oru_bluetooth_radio(const QLoggingCategory &log):
// a new radio, the caller's to delete; it logs what goes wrong to `log`.
inline constexpr const char *kMakeRadio = "oru_bluetooth_radio";
using MakeRadio = TaskBluetoothRadio *(*)(const QLoggingCategory &log);

} // namespace TaskBluetoothModule
