#pragma once
// The device tools of one errand, built from one bundle of device sources:
// location, contacts, photos, speech, device status, maps, health, home,
// Bluetooth and alarms, in that order. The gated families stand behind the
// device-data gate; speech, device status and maps have none.
//
// Every errand gets a fresh bundle with a fresh TaskDeviceDenials, so a
// refusal remembered in one errand never refuses in the next.
//
// Each family is made by its own maker from the bundle. A family whose source
// is absent (a null pointer), or whose maker is not installed, adds no tools.
// The makers and the sources live with their families, above this table; the
// live bundle and every maker are installed at start
// (App/ErrandToolFamiliesLive.cpp). This desktop has no map service and no
// phone-side health, home or alarm sources, so those fields stay empty in the
// live bundle.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"

#include <functional>
#include <memory>

// The sources of the families; each is declared (as a class) by its family's
// own header.
class TaskLocating;
class TaskContactsAccess;
class TaskGeocoding;
class TaskMapping;
class TaskPhotoLibrary;
class TaskSpeaking;
class TaskDeviceReading;
class TaskHealthReading;
class TaskHomeAccess;
class TaskBluetoothScanning;
class TaskAlarmScheduling;

struct TaskDeviceSources
{
    std::shared_ptr<TaskLocating> location;
    std::shared_ptr<TaskContactsAccess> contacts;
    std::shared_ptr<TaskPhotoLibrary> photos;
    std::shared_ptr<TaskGeocoding> geocoder;
    std::shared_ptr<TaskSpeaking> speaker;
    std::shared_ptr<TaskDeviceReading> device;
    std::shared_ptr<TaskMapping> maps;           // none on this desktop
    std::shared_ptr<TaskHealthReading> health;   // phone-side: none on this desktop
    std::shared_ptr<TaskHomeAccess> home;        // phone-side: none on this desktop
    std::shared_ptr<TaskBluetoothScanning> bluetooth;
    std::shared_ptr<TaskAlarmScheduling> alarms; // phone-side: none on this desktop
    std::shared_ptr<TaskDeviceDenials> denials = std::make_shared<TaskDeviceDenials>();
};

// The family makers, in the order their tools enter the table. Each builds
// its family from the bundle and gives no tools when its source is absent.
// None is installed here: each family's own area has its maker
// (makeLocationFamily, makeContactsFamily, makeMapsFamily, makePhotosFamily,
// ...), and whoever builds the table installs those it offers.
struct TaskDeviceFamilies
{
    using Maker = std::function<TaskToolFamily(const TaskDeviceSources &)>;

    Maker location;     // location_current
    Maker contacts;     // contacts_search
    Maker photos;       // photos_search
    Maker speech;       // speak
    Maker status;       // device_status
    Maker maps;         // maps_search, maps_route
    Maker health;       // health_read
    Maker home;         // home_list, home_set
    Maker bluetooth;    // bluetooth_scan
    Maker alarm;        // alarm_create
};

// All device tools of one bundle: the families in order, a later family's
// tool replacing an earlier one of the same name.
TaskToolFamily makeDeviceTools(const TaskDeviceSources &sources, const TaskDeviceFamilies &families);

// The runtime's device maker (TaskToolFamilies::device): for every errand a
// fresh bundle from `bundle` (its denials record replaced by a new one), then
// makeDeviceTools with `families`.
TaskToolFamilies::Maker makeDeviceFamily(std::function<TaskDeviceSources()> bundle, TaskDeviceFamilies families);
