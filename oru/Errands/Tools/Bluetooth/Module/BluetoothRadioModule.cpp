// The live Bluetooth radio (TaskBluetoothQt.h), built as the program's module
// "oru-bluetooth": only this file uses Qt Bluetooth.
#include "oru/Errands/Tools/Bluetooth/TaskBluetoothQt.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <mutex>

namespace {

// The thread every live radio lives on. Made on first use and kept for the
// life of the process.
QObject *radioThreadContext()
{
    // call_once lets several threads ask for the context at once and still start a single thread.
    // The context object has no parent, which moveToThread requires, and work posted to it runs in
    // that thread's event loop.
    static std::once_flag made;
    static QObject *context = nullptr;
    std::call_once(made, [] {
        auto *thread = new QThread();
        thread->setObjectName(QStringLiteral("oru-bluetooth"));
        thread->start();
        context = new QObject();
        context->moveToThread(thread);
    });
    return context;
}

void onRadioThread(std::function<void()> work)
{
    // Queued even when the caller is already on the radio thread, so work runs in the order posted
    // and after this call has returned. Whatever the work captures must therefore still be alive
    // later.
    QMetaObject::invokeMethod(radioThreadContext(), std::move(work), Qt::QueuedConnection);
}

// The events of one radio, cut off when the radio goes: a delivery holds the
// lock, so once the radio's destructor has taken it no event follows.
struct Delivery
{
    // Guards both fields below. Handlers run while it is held and it is not recursive, so a
    // handler must not destroy its radio or call open() on it.
    std::mutex lock;
    TaskBluetoothRadio::Events events;
    bool open = true;

    void state(std::optional<TaskRadio> state)
    {
        const std::lock_guard guard(lock);
        if (open && events.state)
            events.state(state);
    }
    // Converts Qt's device record before taking the lock, which is then held only for the handler.
    // A signal of -60 passes through as it is, and an empty name becomes no name.
    void heard(const QBluetoothDeviceInfo &info)
    {
        // Qt reports a signal of 0 for a device it did not measure now.
        const int rssi = info.rssi() == 0 ? TaskBluetoothRadio::kNoSignal : int(info.rssi());
        // Some platforms hide the hardware address and give a device UUID instead, so the UUID
        // stands in when the address is null.
        const QString identifier =
            info.address().isNull() ? info.deviceUuid().toString(QUuid::WithoutBraces) : info.address().toString();
        const QString name = info.name();
        const std::optional<QString> heardName = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
        const std::lock_guard guard(lock);
        if (open && events.heard)
            events.heard(identifier, heardName, rssi);
    }
    // Waits for a delivery in progress, then drops the handlers along with anything they captured.
    void close()
    {
        const std::lock_guard guard(lock);
        open = false;
        events = {};
    }
};

std::optional<TaskRadio> stateOfHostMode(QBluetoothLocalDevice::HostMode mode)
{
    // Every mode other than powered off, connectable and discoverable alike, counts as on.
    return mode == QBluetoothLocalDevice::HostPoweredOff ? TaskRadio::off : TaskRadio::on;
}

TaskRadio endingOfDiscoveryError(QBluetoothDeviceDiscoveryAgent::Error error)
{
    switch (error) {
    case QBluetoothDeviceDiscoveryAgent::PoweredOffError:
        return TaskRadio::off;
    case QBluetoothDeviceDiscoveryAgent::MissingPermissionsError:
        return TaskRadio::unauthorized;
    default:
        return TaskRadio::unavailable;
    }
}

// The radio's objects, on the radio thread.
class RadioWorker final : public QObject
{
public:
    RadioWorker(std::shared_ptr<Delivery> delivery, const QLoggingCategory &log)
        : m_delivery(std::move(delivery))
        , m_log(log)
    {
    }

    void open()
    {
        // Made here rather than in the constructor, and parented to the worker, so it is deleted
        // with it.
        m_local = new QBluetoothLocalDevice(this);
        if (!m_local->isValid()) {
            qCInfo(m_log) << "no Bluetooth adapter is reachable; the radio reads as unavailable";
            m_delivery->state(TaskRadio::unavailable);
            // The invalid adapter object stays in m_local, which is why start() tests isValid() as
            // well as null.
            return;
        }
        // Connected before the current mode is read, so no change falls between the two. The
        // signal tells only of changes, so the first state has to be sent by hand below.
        connect(m_local, &QBluetoothLocalDevice::hostModeStateChanged, this,
                [delivery = m_delivery](QBluetoothLocalDevice::HostMode mode) { delivery->state(stateOfHostMode(mode)); });
        m_delivery->state(stateOfHostMode(m_local->hostMode()));
    }

    void start()
    {
        if (!m_local || !m_local->isValid())
            return;
        // The address ties the scan to the same adapter whose state is being reported.
        m_agent = new QBluetoothDeviceDiscoveryAgent(m_local->address(), this);
        // Runs until stopped: the scan keeps its own time.
        m_agent->setLowEnergyDiscoveryTimeout(0);
        const std::shared_ptr<Delivery> delivery = m_delivery;
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                [delivery](const QBluetoothDeviceInfo &info) { delivery->heard(info); });
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [delivery](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) { delivery->heard(info); });
        // A failed scan reaches the listener as a radio state, through the same handler as adapter
        // changes.
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                [delivery, &log = m_log](QBluetoothDeviceDiscoveryAgent::Error error) {
                    qCWarning(log) << "Bluetooth discovery failed with error" << int(error) << "- the scan ends";
                    delivery->state(endingOfDiscoveryError(error));
                });
        m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }

    void stop()
    {
        // The agent is only stopped here; as a child of the worker it is deleted with it.
        if (m_agent && m_agent->isActive())
            m_agent->stop();
    }

private:
    std::shared_ptr<Delivery> m_delivery;
    const QLoggingCategory &m_log;
    QBluetoothLocalDevice *m_local = nullptr;
    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
};

class QtBluetoothRadio final : public TaskBluetoothRadio
{
public:
    explicit QtBluetoothRadio(const QLoggingCategory &log)
        : m_delivery(std::make_shared<Delivery>())
        , m_log(log)
    {
    }

    ~QtBluetoothRadio() override
    {
        // Closing comes first and on the caller's thread, so events end before the destructor
        // returns, although the worker is deleted later.
        m_delivery->close();
        // The worker is let go on its own thread, after any call still queued there.
        onRadioThread([worker = m_worker] {
            // Null when open() was never called.
            if (*worker) {
                (*worker)->stop();
                delete *worker;
                *worker = nullptr;
            }
        });
    }

    void open(Events events) override
    {
        {
            // The handlers must be in place before the worker is posted, because its open()
            // reports a state straight away.
            const std::lock_guard guard(m_delivery->lock);
            m_delivery->events = std::move(events);
        }
        // Captures the shared holders and never `this`, so the queued work stays valid if the
        // radio is destroyed before it runs.
        onRadioThread([worker = m_worker, delivery = m_delivery, &log = m_log] {
            *worker = new RadioWorker(delivery, log);
            (*worker)->open();
        });
    }

    void startScan() override
    {
        // The worker is looked up when the work runs, not when it is posted: a startScan() right
        // after open() finds it, because open()'s work was queued earlier. Without an open()
        // nothing happens.
        onRadioThread([worker = m_worker] {
            if (*worker)
                (*worker)->start();
        });
    }

    void stopScan() override
    {
        onRadioThread([worker = m_worker] {
            if (*worker)
                (*worker)->stop();
        });
    }

private:
    std::shared_ptr<Delivery> m_delivery;
    const QLoggingCategory &m_log;
    // Read and written on the radio thread only.
    std::shared_ptr<RadioWorker *> m_worker = std::make_shared<RadioWorker *>(nullptr);
};

} // namespace

// C linkage keeps the symbol name unmangled and default visibility exports it, so the module can
// be searched for it by name. The caller owns the returned radio, and `log` is kept by reference,
// so it must outlive the radio and its queued work.
extern "C" __attribute__((visibility("default"))) TaskBluetoothRadio *oru_bluetooth_radio(const QLoggingCategory &log)
{
    return new QtBluetoothRadio(log);
}
