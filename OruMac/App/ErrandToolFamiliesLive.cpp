/*
 * Fills the slots of a tool family table with makers bound to this program's real services.
 * `install()` creates the web backend, clipboard and calendar once and captures them in the
 * makers, so the families made later share them. Slots whose service is missing are left as the
 * caller set them: memory and skills need both the memory store and the settings, the shell needs
 * its sandbox. Calendar access is asked through a consent prompt worded for events or reminders.
 */
#include "OruMac/App/ErrandToolFamiliesLive.h"

#include "OruMac/App/ErrandConsentPrompt.h"
#include "OruMac/Errands/Runtime/TaskTools.h"
#include "OruMac/Errands/Tools/Calendar/TaskCalendar.h"
#include "OruMac/Errands/Tools/Calendar/TaskCalendarEds.h"
#include "OruMac/Errands/Tools/Calendar/TaskCalendarTools.h"
#include "OruMac/Errands/Tools/Clipboard/TaskClipboardTools.h"
#include "OruMac/Errands/Tools/Deliver/TaskDeliverTools.h"
#include "OruMac/Errands/Tools/Files/TaskFileTools.h"
#include "OruMac/Errands/Tools/Memory/TaskMemoryTools.h"
#include "OruMac/Errands/Tools/Skills/TaskSkillTools.h"
#include "OruMac/Errands/Tools/Web/TaskWebTools.h"
#include "OruMac/Memory/Store/MemoryStore.h"
#include "OruMac/Platform/UserDefaults.h"
#include "OruMac/Shell/ShellSandbox.h"
#include "OruMac/Shell/Tools/TaskShellTools.h"

namespace ErrandToolFamiliesLive {
namespace {

// Asks separately for each kind of data, since the two grants differ: events may be added or
// changed, reminders only added. Any entity other than events gets the reminders wording. The
// strings live in the coroutine's frame, so they last until the prompt is answered.
QCoro::Task<bool> askForCalendar(TaskCalendarEntity entity)
{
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

} // namespace

void install(TaskToolFamilies &families, const Sources &sources)
{
    auto backend = std::make_shared<TaskAPIBackend>();
    families.web = [backend](const TaskErrandToolSources &s) { return makeWebFamily(s, backend); };

    if (sources.memory && sources.settings) {
        // The makers share ownership of the memory store, but hold the settings as a plain
        // pointer, so the settings must outlive the table.
        const std::shared_ptr<MemoryStore> memory = sources.memory;
        UserDefaults *settings = sources.settings;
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
    consent.defaults = sources.settings;
    consent.ask = &askForCalendar;
    auto calendar = std::make_shared<TaskCalendar>(std::make_shared<TaskCalendarEds>(), consent);
    families.calendar = [calendar](const TaskErrandToolSources &s) { return TaskCalendarTools::family(s, calendar); };

    families.files = &makeFileFamily;
    families.deliver = &makeDeliverFamily;

    if (ShellSandbox *sandbox = sources.shell) {
        // A level already set in the table wins; otherwise the stored one is used, from the given
        // settings or, without them, the standard ones.
        auto level = families.level ? families.level
                                    : TaskTools::storedLevel(sources.settings ? sources.settings
                                                                              : &UserDefaults::standard());
        // The sandbox is held by plain pointer and asked for its shell and state each time a
        // family is made, so it must outlive this maker.
        families.shell = [sandbox, level](const TaskErrandToolSources &s) {
            return makeShellFamily(s, &sandbox->shell(), &sandbox->state(), level);
        };
    }
}

} // namespace ErrandToolFamiliesLive
