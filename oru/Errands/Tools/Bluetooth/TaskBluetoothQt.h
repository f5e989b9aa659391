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
#include "oru/Errands/Tools/Bluetooth/TaskBluetooth.h"

#include <memory>

std::unique_ptr<TaskBluetoothRadio> makeQtBluetoothRadio();
