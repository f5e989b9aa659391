/*
 * Runs the bluetooth_scan tool: reads the wait in seconds, listens to a radio made for that one
 * scan, and turns what was heard into a capped list of names plus a count of unnamed devices.
 * Radio events land in a shared ScanState under its lock, and two one-shot boxes carry the first
 * state and an early end to the waiting coroutine. A scan has to open the radio, get an `on`
 * answer, publish the box for its ending and then start listening. Once the radio is open, each
 * way out goes through stopScan before an error or a result is handed on.
 */
#include "oru/Errands/Tools/Bluetooth/TaskBluetooth.h"

#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Tools/Bluetooth/TaskBluetoothQt.h"
#include "oru/Errands/Tools/Device/TaskDeadline.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

const QString kBluetoothTool = QStringLiteral("bluetooth_scan");
const QString kSeconds = QStringLiteral("seconds");
constexpr int kDefaultSeconds = 5;
// badSeconds spells this range out in its text, so the bounds and that text have to change
// together.
constexpr int kFewestSeconds = 1;
constexpr int kMostSeconds = 30;

TaskToolRefusal badSeconds()
{
    return TaskDeviceRefusal::make(QStringLiteral("seconds must be a whole number from 1 to 30"));
}

TaskToolRefusal radioOff()
{
    return TaskDeviceRefusal::make(QStringLiteral("Bluetooth is off on this device"));
}

TaskToolRefusal couldNotRead()
{
    return TaskDeviceRefusal::make(TaskDeviceRefusal::couldNotReadReason());
}

// A text that reads as a whole number: spaces and tabs around it, an optional
// sign, then digits only. Long digit runs are out of range anyway.
std::optional<int> wholeNumberText(const QString &text)
{
    // Trimming covers spaces and tabs only, so a text ending in a line break is refused. For " +7
    // " the trimmed text is "+7", digitsFrom is 1 and one digit is left, giving 7. A lone "+"
    // leaves no digits and gives none.
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && (text[first] == u' ' || text[first] == u'\t'))
        ++first;
    while (end > first && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    const QString trimmed = text.mid(first, end - first);
    qsizetype digitsFrom = 0;
    if (!trimmed.isEmpty() && (trimmed[0] == u'+' || trimmed[0] == u'-'))
        digitsFrom = 1;
    const qsizetype digits = trimmed.size() - digitsFrom;
    // Six digits at most fit an int, so the conversion below cannot overflow.
    if (digits <= 0 || digits > 6)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < trimmed.size(); ++i) {
        if (trimmed[i] < u'0' || trimmed[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

struct NamedDevices
{
    std::vector<std::pair<QString, int>> named; // strongest first, at most the cap
    int unnamed = 0;
};

// Devices that share a trimmed name become one entry, while unnamed ones are counted per device.
// "Desk" at -70, "Desk" at -50, "Lamp" at -60 and one without a name give Desk -50, Lamp -60 and
// unnamed 1.
NamedDevices namedDevices(const QList<TaskBluetoothSighting> &sightings)
{
    std::map<QString, int> strongest;
    NamedDevices result;
    for (const TaskBluetoothSighting &sighting : sightings) {
        const QString name = sighting.name ? sighting.name->trimmed() : QString();
        if (name.isEmpty()) {
            ++result.unnamed;
            continue;
        }
        auto [place, added] = strongest.try_emplace(name, sighting.rssi);
        if (!added)
            place->second = std::max(place->second, sighting.rssi);
    }
    result.named.assign(strongest.begin(), strongest.end());
    // Names are unique by now, so breaking ties by name fixes the order completely. The sightings
    // come out of a hash in no set order, and without the tie-break equal signals could change
    // places between calls.
    std::sort(result.named.begin(), result.named.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first < b.first;
    });
    // Cut only after sorting, so the weakest names are the ones dropped. They are not added to
    // `unnamed`.
    if (result.named.size() > size_t(TaskBluetoothTools::kMaxNames))
        result.named.resize(TaskBluetoothTools::kMaxNames);
    return result;
}

QString resultText(const NamedDevices &devices)
{
    std::vector<TaskJSON> named;
    named.reserve(devices.named.size());
    for (const auto &[name, rssi] : devices.named)
        named.push_back(TaskJSON::object({{QStringLiteral("name"), TaskJSON::string(name)},
                                          {QStringLiteral("rssi"), TaskJSON::integer(rssi)}}));
    return TaskJSON::object({{QStringLiteral("named"), TaskJSON::array(std::move(named))},
                             {QStringLiteral("unnamed"), TaskJSON::integer(devices.unnamed)}})
        .text();
}

// One scan: the radio, the wait for its first settled state, the wait for the
// end, and what was heard. Radio events may come from any thread, so every
// field is read and written under `lock`; boxes are settled only after the
// lock is let go, because settling may resume the scan at once.
struct ScanState
{
    std::mutex lock;
    std::unique_ptr<TaskBluetoothRadio> radio;
    OnceBox<TaskRadio> answer; // the first settled state
    // Parts the two roles of a state: the first settled one goes to `answer`, whatever it is, and
    // later ones can only end the scan.
    bool answered = false;
    std::optional<TaskRadio> ending; // the first state that ended the scan; never replaced
    std::optional<OnceBox<bool>> ended; // true: time is up; false: the radio ended it
    TaskBluetoothHeard heard;
};

void radioState(const std::shared_ptr<ScanState> &scan, std::optional<TaskRadio> state)
{
    if (!state)
        return; // passing states say nothing yet
    std::optional<OnceBox<TaskRadio>> answer;
    std::optional<OnceBox<bool>> ended;
    {
        const std::lock_guard guard(scan->lock);
        // With the states on, off, unavailable, `on` becomes the answer, off the ending, and
        // unavailable is dropped. A first state of off is an answer too, and scan() refuses on it
        // itself. `ended` may still be empty when the ending comes; scan() then finds the recorded
        // ending when it publishes its box.
        if (!scan->answered) {
            scan->answered = true;
            answer = scan->answer;
        } else if (*state != TaskRadio::on && !scan->ending) {
            scan->ending = *state;
            ended = scan->ended;
        }
    }
    if (answer)
        answer->fulfil(*state);
    if (ended)
        ended->fulfil(false);
}

void radioHeard(const std::shared_ptr<ScanState> &scan, const QString &identifier, const std::optional<QString> &name,
                int rssi)
{
    // The lock can be held through the whole call because nothing is settled here, so no coroutine
    // resumes under it.
    const std::lock_guard guard(scan->lock);
    scan->heard.heard(identifier, name, rssi);
}

// Stops listening and lets the radio go. Outside the lock: a radio may report
// from inside its own calls.
void stopScan(const std::shared_ptr<ScanState> &scan)
{
    // Moving the radio out under the lock means a second call finds none and stops nothing. The
    // radio is destroyed when this local goes, after the lock has been released.
    std::unique_ptr<TaskBluetoothRadio> radio;
    std::optional<OnceBox<bool>> ended;
    {
        const std::lock_guard guard(scan->lock);
        radio = std::move(scan->radio);
        ended = scan->ended;
    }
    if (radio)
        radio->stopScan();
    // Waits nobody answered (the limit came first, or the errand stopped)
    // end here, so nothing is left waiting for a radio that has gone.
    scan->answer.fail(Cancelled());
    if (ended)
        ended->fail(Cancelled());
}

// Throws for a recorded ending.
void checkEnding(const std::optional<TaskRadio> &ending)
{
    // Also used for the first state, where `on` means the scan may go ahead. Off and unauthorized
    // have refusals of their own; unavailable falls out of the switch to the could-not-read one.
    if (!ending || *ending == TaskRadio::on)
        return;
    switch (*ending) {
    case TaskRadio::off:
        throw radioOff();
    case TaskRadio::unauthorized:
        throw TaskDeviceDenied();
    case TaskRadio::on:
    case TaskRadio::unavailable:
        break;
    }
    throw couldNotRead();
}

// Wraps a box as a task, the form withDeadline takes. The box comes by value, and its copies share
// one result: radioState fulfils one copy while the scan awaits another.
template<class T>
QCoro::Task<T> awaitBox(OnceBox<T> box)
{
    co_return co_await box;
}

// The parameters are taken by value so that they live in the coroutine while it is suspended.
// Errors from the scan pass straight through, so a failed scan yields no outcome at all.
QCoro::Task<TaskToolOutcome> runScan(std::shared_ptr<TaskBluetoothScanning> bluetooth, TaskArguments arguments,
                                     TaskDeviceGrant grant)
{
    const int seconds = TaskBluetoothTools::readSeconds(arguments);
    QCoro::Task<QList<TaskBluetoothSighting>> scanning = bluetooth->scan(std::chrono::seconds(seconds), grant.live.cancel);
    const QList<TaskBluetoothSighting> sightings = co_await std::move(scanning);
    const NamedDevices devices = namedDevices(sightings);
    TaskToolOutcome outcome;
    outcome.content = resultText(devices);
    // Counts the names left after merging and the cap, so 63 distinct names are reported as 50
    // sent.
    outcome.sent = TaskBluetoothTools::sentText(int(devices.named.size()));
    co_return outcome;
}

// Runs the same reading for its exception only and drops the value; runScan reads it again.
void validateSeconds(const TaskArguments &arguments)
{
    TaskBluetoothTools::readSeconds(arguments);
}

} // namespace

void TaskBluetoothHeard::heard(const QString &identifier, const std::optional<QString> &name, int rssi)
{
    // The marker is 127, above real signal strengths, which are negative dBm values. Let through,
    // it would win the std::max below and hide the measured signal for the rest of the scan.
    if (rssi == kNoSignal)
        return;
    auto known = m_seen.find(identifier);
    if (known == m_seen.end()) {
        m_seen.insert(identifier, TaskBluetoothSighting{name, rssi});
        return;
    }
    if (name)
        known->name = name;
    known->rssi = std::max(known->rssi, rssi);
}

QList<TaskBluetoothSighting> TaskBluetoothHeard::sightings() const
{
    return m_seen.values();
}

// The two answers also appear in the granted and denied lists, so an answer that was stored reads
// back as the same decision. Keep them in step.
TaskDeviceConsent::States TaskBluetoothConsent::states()
{
    return TaskDeviceConsent::States{
        .key = QStringLiteral("oru-bluetooth-access"),
        .undetermined = {QStringLiteral("notDetermined")},
        .granted = {QStringLiteral("allowedAlways")},
        .denied = {QStringLiteral("restricted"), QStringLiteral("denied")},
        .grantedAnswer = QStringLiteral("allowedAlways"),
        .deniedAnswer = QStringLiteral("denied"),
    };
}

// The clock is held as a plain pointer and not owned, so it must outlive the scans and questions
// that use it. An empty `radio` maker is allowed; scan() then refuses.
TaskBluetooth::TaskBluetooth(std::shared_ptr<TaskDeviceConsent> consent, RadioMaker radio, ContinuousClock *clock)
    : m_consent(std::move(consent))
    , m_radio(std::move(radio))
    , m_clock(clock)
{
}

TaskDeviceAccess TaskBluetooth::access() const
{
    return m_consent->access();
}

QCoro::Task<TaskDeviceAccess> TaskBluetooth::requestAccess(CancelToken cancel)
{
    // The question holds its own reference to the consent, so it does not depend on this object
    // while the person is thinking.
    std::shared_ptr<TaskDeviceConsent> consent = m_consent;
    std::function<QCoro::Task<TaskDeviceAccess>(CancelToken)> ask = [consent](CancelToken token) {
        return consent->request(token);
    };
    QCoro::Task<TaskDeviceAccess> asking = TaskDeadline::race<TaskDeviceAccess>(
        kQuestionLimit, TaskDeviceRefusal::make(TaskDeviceRefusal::notPresentReason()), ask, cancel,
        m_clock ? *m_clock : ContinuousClock::standard());
    co_return co_await std::move(asking);
}

QCoro::Task<QList<TaskBluetoothSighting>> TaskBluetooth::scan(std::chrono::seconds duration, CancelToken cancel)
{
    // Checked first, so a call that is already cancelled makes no radio. Members are read only
    // before the first co_await; after that the scan works from its locals.
    cancel.throwIfCancelled();
    ContinuousClock &clock = m_clock ? *m_clock : ContinuousClock::standard();
    auto scan = std::make_shared<ScanState>();
    scan->radio = m_radio ? m_radio() : nullptr;
    if (!scan->radio) {
        qCWarning(ErrandsLog::log()) << "no Bluetooth radio could be made; the scan is refused";
        throw couldNotRead();
    }
    // The state owns the radio and the radio holds these callbacks. Strong pointers here would
    // close a cycle that keeps both alive, and with weak ones a late event finds nothing and is
    // dropped.
    const std::weak_ptr<ScanState> weak = scan;
    TaskBluetoothRadio::Events events;
    events.state = [weak](std::optional<TaskRadio> state) {
        if (const std::shared_ptr<ScanState> alive = weak.lock())
            radioState(alive, state);
    };
    events.heard = [weak](const QString &identifier, const std::optional<QString> &name, int rssi) {
        if (const std::shared_ptr<ScanState> alive = weak.lock())
            radioHeard(alive, identifier, name, rssi);
    };
    // Valid until stopScan takes the radio out of the state. It lets startScan be called without
    // the lock, which matters because a radio may report from inside that call.
    TaskBluetoothRadio *radio = scan->radio.get();
    radio->open(std::move(events));

    // The radio's first settled state, within a limit: a radio service that
    // never answers must not hold the errand.
    std::optional<TaskRadio> first;
    try {
        QCoro::Task<TaskRadio> answering = awaitBox(scan->answer);
        first = co_await withDeadline(std::move(answering), kRadioLimit, clock, cancel);
    } catch (...) {
        stopScan(scan);
        throw;
    }
    // No value means the limit passed without a settled state; cancellation arrives as an
    // exception above.
    if (!first) {
        qCWarning(ErrandsLog::log()) << "the Bluetooth radio did not say what state it is in within"
                                     << kRadioLimit.count() << "seconds; the scan is refused";
        stopScan(scan);
        throw couldNotRead();
    }
    try {
        checkEnding(*first);
    } catch (...) {
        stopScan(scan);
        throw;
    }

    OnceBox<bool> ended;
    bool endedAlready = false;
    {
        // Publishing the box and looking for an ending under one lock leaves no gap. A radio that
        // went off before this point is seen here, and one that goes off later finds the box in
        // radioState.
        const std::lock_guard guard(scan->lock);
        scan->ended = ended;
        endedAlready = scan->ending.has_value();
    }
    // With an ending already recorded, listening is not started and the wait below is over at
    // once.
    if (endedAlready)
        ended.fulfil(false);
    else
        radio->startScan();

    try {
        QCoro::Task<bool> ending = awaitBox(ended);
        // The result is dropped on purpose: running out of time is the normal end, and the
        // recorded `ending` tells whether the radio ended it sooner. In a 5 second scan whose
        // radio goes off after 2, the wait stops at 2 and the refusal follows below.
        co_await withDeadline(std::move(ending), duration, clock, cancel);
    } catch (...) {
        stopScan(scan);
        throw;
    }

    QList<TaskBluetoothSighting> sightings;
    std::optional<TaskRadio> ending;
    {
        // The list and the ending are read under one lock, so they describe the same moment.
        const std::lock_guard guard(scan->lock);
        sightings = scan->heard.sightings();
        ending = scan->ending;
    }
    stopScan(scan);
    // A radio that went off or failed during the scan fails the whole call:
    // a partial list would read as "nothing else nearby".
    checkEnding(ending);
    co_return sightings;
}

std::shared_ptr<TaskBluetooth> TaskBluetooth::live(UserDefaults *defaults, TaskDeviceConsent::Ask ask)
{
    // `defaults` and `ask` matter only to the call that makes the source; later calls get that
    // source whatever they pass.
    return processWideSource([&] {
        return std::make_shared<TaskBluetooth>(
            std::make_shared<TaskDeviceConsent>(TaskBluetoothConsent::states(), defaults, std::move(ask)),
            &makeQtBluetoothRadio);
    });
}

int TaskBluetoothTools::readSeconds(const TaskArguments &arguments)
{
    const Json::Value *value = arguments.value(kSeconds);
    if (!value || value->is_null())
        return kDefaultSeconds;
    std::optional<int> seconds;
    if (value->is_number_integer()) {
        const auto number = value->get<long long>();
        // The range is checked on the wide type before narrowing, so a number too big for an int
        // is refused and cannot wrap into the range.
        if (number >= kFewestSeconds && number <= kMostSeconds)
            seconds = int(number);
    } else if (value->is_number_float()) {
        const double number = value->get<double>();
        // 5.0 is accepted and 5.5 is not, since its whole part differs from it. The range test
        // comes first, which keeps huge values and NaN away from the integer cast.
        if (number >= kFewestSeconds && number <= kMostSeconds && number == double(qint64(number)))
            seconds = int(number);
    } else if (value->is_string()) {
        seconds = wholeNumberText(QString::fromStdString(value->get<std::string>()));
    }
    // Texts get their range check here. Booleans, arrays and objects set no value above and end in
    // the same refusal.
    if (!seconds || *seconds < kFewestSeconds || *seconds > kMostSeconds)
        throw badSeconds();
    return *seconds;
}

QString TaskBluetoothTools::resultJSON(const QList<TaskBluetoothSighting> &sightings)
{
    return resultText(namedDevices(sightings));
}

QString TaskBluetoothTools::sentText(int named)
{
    // Only 1 takes the singular; 0 gives "Sent: 0 nearby device names".
    return QStringLiteral("Sent: %1 nearby device name%2").arg(named).arg(named == 1 ? QString() : QStringLiteral("s"));
}

TaskToolFamily makeBluetoothTools(const TaskBluetoothTools &tools)
{
    if (!tools.bluetooth)
        return {};
    const TaskDeviceDoor door{
        .name = kBluetoothTool, .source = tools.bluetooth, .denials = tools.denials, .writes = false};
    // The tool copies this pointer because `tools` is only a reference and may be gone when the
    // tool is called.
    std::shared_ptr<TaskBluetoothScanning> bluetooth = tools.bluetooth;
    return door.family(
        [bluetooth](TaskArguments arguments, TaskDeviceGrant grant) {
            return runScan(bluetooth, std::move(arguments), std::move(grant));
        },
        &validateSeconds);
}

TaskToolFamily bluetoothFamily(const TaskDeviceSources &sources)
{
    return makeBluetoothTools(TaskBluetoothTools{.bluetooth = sources.bluetooth, .denials = sources.denials});
}
