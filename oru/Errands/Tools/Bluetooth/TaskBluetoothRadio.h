#pragma once
// The platform's Bluetooth radio as a scan sees it. Only Qt and the standard
// library: the live radio is built as a module of its own (TaskBluetoothQt.h)
// that includes this and nothing else of the program.
#include <QString>

#include <functional>
#include <optional>

// The radio's state as a scan cares about it. `on` lets a scan run; the others
// end it.
enum class TaskRadio { on, off, unauthorized, unavailable };

// The platform's radio for one scan. Made fresh for each scan and dropped
// after it. The events may be delivered on any thread, before or after the
// call that caused them returns; they must not be delivered after the radio
// is destroyed.
class TaskBluetoothRadio
{
public:
    // The signal an advertisement carries when it was not measured.
    static constexpr int kNoSignal = 127;

    struct Events
    {
        // A settled state of the radio, or none for a passing state
        // (resetting, not yet known). The first settled state answers the
        // scan's wait; a later one that ends the scan ends it early.
        std::function<void(std::optional<TaskRadio> state)> state;
        // One advertisement: the device's identifier, the name it gave (if
        // any) and its signal (kNoSignal when not measured).
        std::function<void(const QString &identifier, const std::optional<QString> &name, int rssi)> heard;
    };

    virtual ~TaskBluetoothRadio() = default;
    // Starts watching the radio; reports its states from now on.
    virtual void open(Events events) = 0;
    // Starts listening to every advertisement (duplicates included).
    virtual void startScan() = 0;
    // Stops listening. Idempotent.
    virtual void stopScan() = 0;
};
