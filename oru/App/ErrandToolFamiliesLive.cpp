/*
 * Fills a table of tool families with makers, functions that build one family's tools from an
 * errand's sources. install() only prepares the makers and the light objects they share; the
 * calendar store and the device sources wait until a maker runs. What the makers share is captured
 * by value or through shared pointers, while the settings and the sandbox stay bare pointers that
 * must outlive the table. Consent for calendar and device data goes through the app's own window
 * by way of the ask functions defined first.
 */
#include "oru/App/ErrandToolFamiliesLive.h"

#include "oru/App/ErrandConsentPrompt.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Errands/Tools/Calendar/TaskCalendar.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarEds.h"
#include "oru/Errands/Tools/Calendar/TaskCalendarTools.h"
#include "oru/Errands/Tools/Clipboard/TaskClipboardTools.h"
#include "oru/Errands/Tools/Alarm/TaskAlarmTools.h"
#include "oru/Errands/Tools/Bluetooth/TaskBluetooth.h"
#include "oru/Errands/Tools/Contacts/TaskContacts.h"
#include "oru/Errands/Tools/Contacts/TaskContactsEds.h"
#include "oru/Errands/Tools/Deliver/TaskDeliverTools.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Errands/Tools/Health/TaskHealthTools.h"
#include "oru/Errands/Tools/Home/TaskHomeTools.h"
#include "oru/Errands/Tools/Location/TaskLocation.h"
#include "oru/Errands/Tools/Maps/TaskMaps.h"
#include "oru/Errands/Tools/Photos/TaskPhotosTools.h"
#include "oru/Errands/Tools/Schedules/TaskScheduleTools.h"
#include "oru/Errands/Tools/Speech/TaskDeviceVoice.h"
#include "oru/Errands/Tools/Speech/TaskSpeak.h"
#include "oru/Errands/Tools/Status/TaskDeviceReader.h"
#include "oru/Errands/Tools/Status/TaskDeviceStatus.h"
#include "oru/Errands/Tools/Files/TaskFileTools.h"
#include "oru/Errands/Tools/Memory/TaskMemoryTools.h"
#include "oru/Errands/Tools/Skills/TaskSkillTools.h"
#include "oru/Errands/Tools/Web/TaskWebTools.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Shell/ShellSandbox.h"
#include "oru/Shell/Tools/TaskShellTools.h"

#include <mutex>

namespace ErrandToolFamiliesLive {
namespace {

QCoro::Task<bool> askForCalendar(TaskCalendarEntity entity)
{
    // This one test picks both title and text, so any entity other than events is asked about as
    // reminders.
    const bool events = entity == TaskCalendarEntity::events;
    const QString title = events ? QStringLiteral("Allow errands to use your calendars?")
                                 : QStringLiteral("Allow errands to use your reminders?");
    const QString text = events
        ? QStringLiteral("An errand asks to read the events in the calendars of this computer and to add or change "
                         "them when you approve a card.")
        : QStringLiteral("An errand asks to read the open tasks in the task lists of this computer and to add "
                         "reminders when you approve a card.");
    co_return co_await ErrandConsentPrompt::ask(title, text);
}

// The person's answer to one kind of device data, asked in the app's own
// window (there is no system prompt for these here).
TaskDeviceConsent::Ask asking(QString title, QString text)
{
    // This lambda is itself a coroutine, so `title` and `text` live in the closure, not in the
    // coroutine's frame. They are copied into ask() before the first wait; using them after the
    // co_await would need the closure to be still alive.
    return [title, text]() -> QCoro::Task<std::optional<bool>> {
        const bool allowed = co_await ErrandConsentPrompt::ask(title, text);
        // The optional is always filled: a refusal and a window closed without a choice both come
        // back as false, not as an empty value.
        co_return std::optional<bool>(allowed);
    };
}

// The device table of this desktop: its sources and the maker of every
// family, in the table's order. The location, address book, photo and
// Bluetooth sources are made once per process, when the first errand builds
// its tools; every errand gets a fresh refusal record.
TaskToolFamilies::Maker deviceFamilies(UserDefaults *settings)
{
    const TaskDeviceConsent::Ask askLocation =
        asking(QStringLiteral("Allow errands to use your position?"),
               QStringLiteral("An errand asks where this computer is, as the desktop's location "
                              "service reports it."));
    const TaskDeviceConsent::Ask askContacts =
        asking(QStringLiteral("Allow errands to look up your contacts?"),
               QStringLiteral("An errand asks to search the address books of this computer."));
    const TaskDeviceConsent::Ask askPhotos =
        asking(QStringLiteral("Allow errands to search your photos?"),
               QStringLiteral("An errand asks to find pictures in your Pictures folder by the date and place "
                              "they were taken."));
    const TaskDeviceConsent::Ask askBluetooth =
        asking(QStringLiteral("Allow errands to scan for Bluetooth devices?"),
               QStringLiteral("An errand asks to list the Bluetooth devices near this computer."));
    // Made here, outside the bundle, so every bundle built from this maker shares the one reader.
    auto reader = std::make_shared<TaskDeviceReader>();
    // Only a recipe at this point. It captures everything by value because it runs after this
    // function has returned, and calling shared() or live() out here instead would create those
    // sources at start-up.
    auto bundle = [settings, askLocation, askContacts, askPhotos, askBluetooth, reader] {
        TaskDeviceSources sources;
        sources.location = TaskLocation::shared(settings, askLocation);
        sources.contacts = TaskContactsEds::shared(settings, askContacts);
        // This desktop has no geocoding service and no map service.
        sources.geocoder = std::make_shared<TaskNoGeocoding>();
        sources.photos = TaskPhotos::shared(settings, askPhotos);
        sources.bluetooth = TaskBluetooth::live(settings, askBluetooth);
        sources.speaker = sharedTaskDeviceVoice();
        sources.device = reader;
        return sources;
    };
    TaskDeviceFamilies families;
    families.location = &makeLocationFamily;
    families.contacts = &makeContactsFamily;
    families.photos = &makePhotosFamily;
    families.speech = &speakFamily;
    families.status = &deviceStatusFamily;
    families.maps = &makeMapsFamily;
    families.bluetooth = &bluetoothFamily;
    // A phone's sources; this desktop has none, so these add no tools.
    families.health = &makeHealthFamily;
    families.home = &makeHomeFamily;
    families.alarm = &makeAlarmFamily;
    return makeDeviceFamily(std::move(bundle), families);
}

} // namespace

void install(TaskToolFamilies &families, const Sources &sources)
{
    // One backend serves the web tools of every errand, since each call of the maker hands on the
    // same pointer.
    auto backend = std::make_shared<TaskAPIBackend>();
    families.web = [backend](const TaskErrandToolSources &s) { return makeWebFamily(s, backend); };

    // Both makers dereference both pointers, so they are set only when both exist. Otherwise the
    // two entries keep whatever the caller had put there.
    if (sources.memory && sources.settings) {
        const std::shared_ptr<MemoryStore> memory = sources.memory;
        UserDefaults *settings = sources.settings;
        // The family takes the store by reference; the captured shared pointer keeps it alive for
        // as long as this maker exists.
        families.memory = [memory, settings](const TaskErrandToolSources &s) {
            return makeMemoryFamily(s, *memory, *settings);
        };
        families.skills = [memory, settings](const TaskErrandToolSources &s) {
            return makeSkillFamily(s, *memory, *settings);
        };
    }

    auto clipboard = std::make_shared<SystemClipboard>();
    families.clipboard = [clipboard](const TaskErrandToolSources &s) { return makeClipboardFamily(s, clipboard); };

    TaskCalendarConsent consent;
    // The consent is copied into the calendar maker below, so its fields must be set before that
    // capture.
    consent.defaults = sources.settings;
    consent.ask = &askForCalendar;
    // The calendar store keeps a thread for the desktop's calendar service;
    // it is made when the first errand builds its tools, not at start.
    struct LazyCalendar
    {
        // A once_flag can be neither copied nor moved, yet a std::function needs a copyable
        // closure. Keeping flag and store behind one shared pointer solves that, and copies of the
        // maker still share a single calendar.
        std::once_flag made;
        std::shared_ptr<TaskCalendar> store;
    };
    auto calendar = std::make_shared<LazyCalendar>();
    families.calendar = [calendar, consent](const TaskErrandToolSources &s) {
        // When two errands build their tools at the same moment on different threads, one makes
        // the store and the other waits for it. If making it throws, the flag stays unset and the
        // next call tries again. Capturing by reference is fine here, because the inner lambda
        // runs before call_once returns.
        std::call_once(calendar->made, [&calendar, &consent] {
            calendar->store = std::make_shared<TaskCalendar>(std::make_shared<TaskCalendarEds>(), consent);
        });
        // The store is not written again after call_once, so it can be read here without a lock.
        return TaskCalendarTools::family(s, calendar->store);
    };

    families.device = deviceFamilies(sources.settings);
    families.schedules = makeScheduleFamily();

    families.files = &makeFileFamily;
    families.deliver = &makeDeliverFamily;

    // Without a sandbox the shell entry is left as it was.
    if (ShellSandbox *sandbox = sources.shell) {
        // The level is settled at install time: one already set in `families` wins, then the level
        // stored in the given settings, then the standard settings. Setting families.level after
        // install() does not change the shell maker, which holds its own copy.
        auto level = families.level ? families.level
                                    : TaskTools::storedLevel(sources.settings ? sources.settings
                                                                              : &UserDefaults::standard());
        families.shell = [sandbox, level](const TaskErrandToolSources &s) {
            // The shell and its state are passed as addresses inside the sandbox, which this maker
            // does not own, so the sandbox must outlive the maker and the tools that use those
            // addresses.
            return makeShellFamily(s, &sandbox->shell(), &sandbox->state(), level);
        };
    }
}

} // namespace ErrandToolFamiliesLive
