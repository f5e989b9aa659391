// The checks every screen step makes on the queue before it trusts anything
// it saw earlier: the app in front, the item named, and whether the screen
// changed under it.
#include "oru/Screen/Tools/ScreenAccess.h"

#include "oru/Screen/Read/ScreenBrowserWindow.h"
#include "oru/Screen/Read/ScreenWalker.h"
#include "oru/Screen/ScreenRoles.h"

namespace {

bool notStricter(ScreenReach reach, ScreenReach limit)
{
    return limit == ScreenReach::protected_ ||
           ScreenReaches::strictness(reach) <= ScreenReaches::strictness(limit);
}

bool ownsPrefix(const std::optional<QString> &bundle)
{
    return bundle && bundle->startsWith(QLatin1String(ScreenAppLists::kOwnPrefix));
}

} // namespace

void ScreenAccess::checkUnlocked() const
{
    if (system->locked())
        throw refusal(lockedText());
}

ScreenApp ScreenAccess::frontApp() const
{
    checkUnlocked();
    const ScreenWindowList list = system->windows();
    const qint32 own = system->own();
    std::optional<qint32> front;
    for (const ScreenWindowEntry &window : list.windows) {
        if (!window.onScreen || window.layer != 0 || window.pid == own)
            continue;
        const auto app = list.apps.constFind(window.pid);
        if (app == list.apps.constEnd() || !app->regular || ownsPrefix(app->bundle))
            continue;
        front = window.pid;
        break;
    }
    if (!front)
        throw refusal(noAppText());
    ScreenApp app = system->app(*front);
    if (app.reach(own) == ScreenReach::protected_)
        throw refusal(ScreenApproval::protectedText());
    return app;
}

QCoro::Task<ScreenApp> ScreenAccess::frontAppOnQueue()
{
    std::shared_ptr<const ScreenAccess> self = shared_from_this();
    std::function<ScreenApp()> work = [self] { return self->frontApp(); };
    QCoro::Task<ScreenApp> queued = onQueue<ScreenApp>(std::move(work));
    co_return co_await std::move(queued);
}

bool ScreenAccess::appStillValid(const ScreenApp &app) const
{
    const ScreenApp now = system->app(app.pid);
    return now.sameProcess(app) && now.reach(system->own()) != ScreenReach::protected_;
}

void ScreenAccess::checkOnScreen(const ScreenApp &app, bool onScreen) const
{
    if (!appStillValid(app))
        throw refusal(notOnScreenText());
    if (!onScreen)
        return;
    const ScreenWindowList list = system->windows();
    for (const ScreenWindowEntry &window : list.windows) {
        if (window.pid == app.pid && window.onScreen && window.layer == 0)
            return;
    }
    throw refusal(notOnScreenText());
}

AccessibleElementRef ScreenAccess::appElement(const ScreenApp &app, bool onScreen) const
{
    AccessibleElementRef element = appElementOf ? appElementOf(app.pid) : nullptr;
    if (!element)
        throw refusal(ScreenQueries::cannotSeeReason());
    checkOnScreen(app, onScreen);
    return element;
}

bool ScreenAccess::enableManualAccessibility(const AccessibleElementRef &element, const ScreenApp &app,
                                                const ScreenCall &call) const
{
    if (!call.token || !element)
        return false;
    const QString key = ScreenApproval::manualKey(app);
    if (errands.isManual(call.errand, key))
        return false;
    if (!element->bounded() || !element->manualAccessibility())
        return false;
    errands.noteManual(*call.token, call.errand, key);
    return true;
}

ScreenReach ScreenAccess::reach(const ScreenCall &call, const ScreenApp &app) const
{
    const ScreenReach own = app.reach(system->own());
    if (own == ScreenReach::protected_)
        return own;
    const auto key = ScreenApproval::appKey(app);
    if (key && errands.isEveryTime(call.errand, *key))
        return ScreenReach::askEveryTime;
    return own;
}

ScreenWalk ScreenAccess::walk(const ScreenApp &app, ScreenQueries &queries, ScreenReach within) const
{
    ScreenWalk walked;
    walked.processes = std::make_shared<ScreenProcesses>(app, system->own(), *system, within);
    ScreenWalker walker(*walked.processes, queries, system->own(), true, kWalkBudget);
    const AccessibleElementRef element = appElementOf ? appElementOf(app.pid) : nullptr;
    if (element)
        walked.windows = walker.windows(element);
    walked.read = ScreenRead::make(app, walked.windows, walked.processes.get(), ScreenRead::kMaxItems);
    return walked;
}

ScreenRead ScreenAccess::readFront(const ScreenCall &call, const ScreenApp &app, bool onScreen,
                                         ScreenReach within) const
{
    checkOnScreen(app, onScreen);
    ScreenQueries queries =
        ScreenQueries::make(ScreenQueries::cannotSeeReason(), call.stop, serviceMs, clock);
    ScreenWalk walked = walk(app, queries, within);
    checkAfterRead(*walked.processes, call, onScreen, within);
    return std::move(walked.read);
}

void ScreenAccess::checkAfterRead(const ScreenProcesses &processes, const ScreenCall &call, bool onScreen,
                                     ScreenReach within) const
{
    checkOnScreen(processes.app(), onScreen);
    if (!processes.unchanged())
        throw refusal(notOnScreenText());
    if (notStricter(processes.reach(), within))
        return;
    // A stricter part of the app was met: from now on this errand asks the
    // person before each step in the app.
    const auto key = ScreenApproval::appKey(processes.app());
    if (call.token && key)
        errands.noteEveryTime(*call.token, call.errand, *key);
    throw refusal(partAsksText());
}

ScreenRead ScreenAccess::keep(ScreenRead read, const ScreenCall &call) const
{
    if (call.token) {
        const auto held = errands.hold();
        errands.keepRead(held, *call.token, call.errand, std::any(read), read.json());
    }
    return read;
}

ScreenItem ScreenAccess::item(const ScreenCall &call, const QString &id) const
{
    checkUnlocked();
    const std::optional<std::any> kept = errands.keptRead(call.errand);
    const ScreenRead *read = kept ? std::any_cast<ScreenRead>(&*kept) : nullptr;
    if (!read)
        throw refusal(noItemText());
    // Asked after the read was fetched: a read kept meanwhile is not yet
    // seen, so a newer screen never lends its "seen" to an older one.
    bool seen = false;
    {
        const auto held = errands.hold();
        seen = errands.wasSeen(held, call.errand);
    }
    if (!seen)
        throw refusal(ScreenQueries::screenChangedReason());
    const std::optional<ScreenItem> found = read->item(id);
    if (!found)
        throw refusal(noItemText());
    if (found->reach(system->own()) == ScreenReach::protected_)
        throw refusal(ScreenApproval::protectedText());
    if (!itemStillValid(*found))
        throw refusal(ScreenQueries::screenChangedReason());
    return *found;
}

bool ScreenAccess::itemStillValid(const ScreenItem &item) const
{
    if (!appStillValid(item.app))
        return false;
    if (item.process.pid == item.app.pid)
        return true;
    const ScreenApp now = system->app(item.process.pid);
    if (!now.sameProcess(item.process))
        return false;
    const std::optional<qint32> responsible = system->responsible(item.process.pid);
    return responsible && *responsible > 0 && *responsible == item.app.pid;
}

void ScreenAccess::checkUnchanged(const ScreenItem &item, const ScreenProcesses &processes,
                                     ScreenReach planned) const
{
    if (itemStillValid(item) && processes.unchanged() && notStricter(processes.reach(), planned))
        return;
    throw refusal(ScreenQueries::screenChangedReason());
}

std::optional<ScreenNode> ScreenAccess::liveNode(const ScreenItem &item, ScreenQueries &queries,
                                                       ScreenProcesses &processes) const
{
    if (!itemStillValid(item) || !item.node.element)
        return std::nullopt;
    if (!processes.member(item.node.element->pid()))
        return std::nullopt;
    checkBrowserPasswords(item, processes, queries);
    std::optional<AccessiblePoint> origin;
    if (item.window) {
        queries.check();
        const AccessibleValues values = item.window->values({QStringLiteral("position"), QStringLiteral("size")});
        queries.check();
        if (const AccessibleValue *position = values.value(QStringLiteral("position")))
            origin = position->point();
    }
    ScreenNode fresh =
        ScreenNode::read(item.node.element, item.node.depth, origin, queries, processes, item.node.withText);
    if (!ScreenNode::isSame(fresh, item.node))
        return std::nullopt;
    return fresh;
}

ScreenReach ScreenAccess::elementReach(const AccessibleElementRef &element, const ScreenItem &item,
                                             ScreenProcesses &processes) const
{
    if (!element)
        return ScreenReach::protected_;
    const std::optional<ScreenApp> owner = processes.member(element->pid());
    if (!owner)
        return ScreenReach::protected_;
    ScreenItem moved = item;
    moved.process = *owner;
    return moved.reach(system->own());
}

void ScreenAccess::checkBrowserPasswords(const ScreenItem &item, ScreenProcesses &processes,
                                           ScreenQueries &queries) const
{
    if (!processes.app().isBrowser())
        return;
    // A browser window that cannot be told apart from its password page is
    // treated as that page.
    if (!item.window || ScreenBrowserWindow::reach(processes, *item.window, queries) != ScreenReach::ordinary)
        throw refusal(ScreenApproval::protectedText());
}

std::optional<AccessibleElementList> ScreenAccess::ancestors(const AccessibleElementRef &element,
                                                           const AccessibleElementRef &window, ScreenQueries &queries,
                                                           ScreenProcesses &processes) const
{
    if (!element)
        return std::nullopt;
    const QString parentName = QStringLiteral("parent");
    const QString roleName = QStringLiteral("role");
    queries.check();
    AccessibleElementRef current = element->element(parentName);
    queries.check();
    AccessibleElementList list;
    while (current) {
        if (int(list.size()) >= kAncestorLimit)
            return std::nullopt;
        if (!processes.member(current->pid()))
            return std::nullopt;
        queries.check();
        const AccessibleValues values = current->values({roleName});
        queries.check();
        const QString *role = values.string(roleName);
        if (!role)
            return std::nullopt;
        if (ScreenRoles::isWindow(*role)) {
            if (window && current->isSameElement(*window))
                return list;
            return std::nullopt;
        }
        if (*role == QLatin1String("application"))
            return std::nullopt;
        list.push_back(current);
        queries.check();
        current = current->element(parentName);
    }
    return std::nullopt;
}
