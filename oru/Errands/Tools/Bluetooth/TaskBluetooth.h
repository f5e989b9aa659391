#pragma once
// Nearby Bluetooth Low Energy devices, for errands: the bluetooth_scan tool,
// the Bluetooth source behind the device-data gate, and one scan's logic.
//
// A scan only listens to advertisements: it never connects, never reads a
// service and keeps nothing after the call. It reports each device once
// (however often it advertises) under the latest name heard, with the
// strongest signal heard.
//
// This desktop has no system-wide Bluetooth permission for applications, so
// access is the app's own consent ("oru-bluetooth-access"), asked of the
// person before nearby device names are read for the first time. The radio
// itself is reached through TaskBluetoothRadio: the live one speaks to BlueZ
// through Qt Bluetooth on a thread of its own (TaskBluetoothQt.h, a module
// loaded on first use); tests hand in their own.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Bluetooth/TaskBluetoothRadio.h"
#include "oru/Errands/Tools/Device/TaskDeviceConsent.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ContinuousClock;
class UserDefaults;
struct TaskDeviceSources;

// One device heard during a scan.
struct TaskBluetoothSighting
{
    std::optional<QString> name; // as heard; none when it never said
    int rssi = 0;                // dBm, the strongest heard

    bool operator==(const TaskBluetoothSighting &) const = default;
};

// What one scan has heard: one entry per device identifier.
class TaskBluetoothHeard
{
public:
    // The signal value that means "not measured"; such an advertisement is
    // ignored, even for a device not heard before.
    static constexpr int kNoSignal = TaskBluetoothRadio::kNoSignal;

    // One advertisement. Without a name, the device keeps the name heard
    // before (none for a new device); the stronger signal is kept.
    void heard(const QString &identifier, const std::optional<QString> &name, int rssi);
    // Every device heard, in no particular order.
    QList<TaskBluetoothSighting> sightings() const;

private:
    QHash<QString, TaskBluetoothSighting> m_seen;
};

// The Bluetooth source: access through the gate, and one scan.
class TaskBluetoothScanning : public TaskDeviceSource
{
public:
    // Listens for `duration` and returns every device heard. Throws the
    // refusal "Bluetooth is off on this device" when the radio is off (or
    // goes off during the scan), TaskDeviceDenied when the device refuses,
    // the could-not-read refusal when the radio is missing, fails or does not
    // say what state it is in within the radio limit; Cancelled when `cancel`
    // is cancelled (listening stops first). A radio ending during the scan
    // drops what was heard.
    virtual QCoro::Task<QList<TaskBluetoothSighting>> scan(std::chrono::seconds duration, CancelToken cancel) = 0;
};

namespace TaskBluetoothConsent {
// "oru-bluetooth-access": "notDetermined"; "restricted", "denied";
// "allowedAlways". Allowing stores "allowedAlways"; any other stored text
// counts as denied.
TaskDeviceConsent::States states();
} // namespace TaskBluetoothConsent

// The source: the app's consent, and a fresh radio for each scan.
class TaskBluetooth final : public TaskBluetoothScanning
{
public:
    using RadioMaker = std::function<std::unique_ptr<TaskBluetoothRadio>()>;

    // `clock` null: the standard continuous clock.
    TaskBluetooth(std::shared_ptr<TaskDeviceConsent> consent, RadioMaker radio, ContinuousClock *clock = nullptr);

    TaskDeviceAccess access() const override;
    // Asks the person when undetermined; a question open for kQuestionLimit
    // without an answer gives the not-present refusal.
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override;
    QCoro::Task<QList<TaskBluetoothSighting>> scan(std::chrono::seconds duration, CancelToken cancel) override;

    // How long the person has to answer the question.
    static constexpr std::chrono::seconds kQuestionLimit{15};
    // How long a scan waits for the radio to say what state it is in.
    static constexpr std::chrono::seconds kRadioLimit{10};

    // The live source of the process: the consent in `defaults` (null: the
    // standard settings store), asked with `ask` (empty: nobody can be
    // asked, so undetermined stays undetermined), radios through Qt
    // Bluetooth. Made once; later calls return the same source.
    static std::shared_ptr<TaskBluetooth> live(UserDefaults *defaults, TaskDeviceConsent::Ask ask);

private:
    std::shared_ptr<TaskDeviceConsent> m_consent;
    RadioMaker m_radio;
    ContinuousClock *m_clock;
};

// The bluetooth_scan family.
struct TaskBluetoothTools
{
    std::shared_ptr<TaskBluetoothScanning> bluetooth;
    std::shared_ptr<TaskDeviceDenials> denials;

    // At most this many names are reported.
    static constexpr int kMaxNames = 50;
    // "seconds": absent or null gives 5; a whole JSON number, or a text of
    // an optionally signed base-10 integer (spaces and tabs around it
    // allowed), from 1 to 30. Anything else throws the refusal "seconds must
    // be a whole number from 1 to 30".
    static int readSeconds(const TaskArguments &arguments);
    // {"named":[{"name":..,"rssi":..},..],"unnamed":N}: names trimmed, one
    // entry per name with its strongest signal, strongest first (equal
    // signals by name), at most kMaxNames; blank or absent names counted.
    static QString resultJSON(const QList<TaskBluetoothSighting> &sightings);
    // "Sent: N nearby device name(s)".
    static QString sentText(int named);
};

// "bluetooth_scan" behind its door; no tools without a source.
TaskToolFamily makeBluetoothTools(const TaskBluetoothTools &tools);

// The device table's Bluetooth maker (TaskDeviceFamilies::bluetooth): the
// family of the bundle's `bluetooth` source and `denials`.
TaskToolFamily bluetoothFamily(const TaskDeviceSources &sources);
