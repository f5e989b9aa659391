// The checks every screen step makes on the queue before it trusts anything
// it saw earlier: the app in front, the item named, and whether the screen
// changed under it.
#include "OruMac/Screen/Tools/MacScreenAccess.h"

#include "OruMac/Screen/Read/MacScreenBrowserWindow.h"
#include "OruMac/Screen/Read/MacScreenWalker.h"

namespace {

bool notStricter(MacScreenReach reach, MacScreenReach limit)
{
    return limit == MacScreenReach::protected_ ||
           MacScreenReaches::strictness(reach) <= MacScreenReaches::strictness(limit);
}

bool ownsPrefix(const std::optional<QString> &bundle)
{
    return bundle && bundle->startsWith(QLatin1String(MacScreenAppLists::kOwnPrefix));
}

} // namespace

void MacScreenAccess::checkUnlocked() const
{
    if (system->locked())
        throw refusal(lockedText());
}

MacScreenApp MacScreenAccess::frontApp() const
{
    checkUnlocked();
    const MacScreenWindowList list = system->windows();
    const qint32 own = system->own();
    std::optional<qint32> front;
    for (const MacScreenWindowEntry &window : list.windows) {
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
    MacScreenApp app = system->app(*front);
    if (app.reach(own) == MacScreenReach::protected_)
        throw refusal(MacScreenApproval::protectedText());
    return app;
}

QCoro::Task<MacScreenApp> MacScreenAccess::frontAppOnQueue()
{
    std::shared_ptr<const MacScreenAccess> self = shared_from_this();
    std::function<MacScreenApp()> work = [self] { return self->frontApp(); };
    QCoro::Task<MacScreenApp> queued = onQueue<MacScreenApp>(std::move(work));
    co_return co_await std::move(queued);
}

bool MacScreenAccess::appStillValid(const MacScreenApp &app) const
{
    const MacScreenApp now = system->app(app.pid);
    return now.sameProcess(app) && now.reach(system->own()) != MacScreenReach::protected_;
}

void MacScreenAccess::checkOnScreen(const MacScreenApp &app, bool onScreen) const
{
    if (!appStillValid(app))
        throw refusal(notOnScreenText());
    if (!onScreen)
        return;
    const MacScreenWindowList list = system->windows();
    for (const MacScreenWindowEntry &window : list.windows) {
        if (window.pid == app.pid && window.onScreen && window.layer == 0)
            return;
    }
    throw refusal(notOnScreenText());
}

MacAXElementRef MacScreenAccess::appElement(const MacScreenApp &app, bool onScreen) const
{
    MacAXElementRef element = appElementOf ? appElementOf(app.pid) : nullptr;
    if (!element)
        throw refusal(MacScreenQueries::cannotSeeReason());
    checkOnScreen(app, onScreen);
    return element;
}

bool MacScreenAccess::enableManualAccessibility(const MacAXElementRef &element, const MacScreenApp &app,
                                                const MacScreenCall &call) const
{
    if (!call.token || !element)
        return false;
    const QString key = MacScreenApproval::manualKey(app);
    if (errands.isManual(call.errand, key))
        return false;
    if (!element->bounded() || !element->manualAccessibility())
        return false;
    errands.noteManual(*call.token, call.errand, key);
    return true;
}

MacScreenReach MacScreenAccess::reach(const MacScreenCall &call, const MacScreenApp &app) const
{
    const MacScreenReach own = app.reach(system->own());
    if (own == MacScreenReach::protected_)
        return own;
    const auto key = MacScreenApproval::appKey(app);
    if (key && errands.isEveryTime(call.errand, *key))
        return MacScreenReach::askEveryTime;
    return own;
}

MacScreenWalk MacScreenAccess::walk(const MacScreenApp &app, MacScreenQueries &queries, MacScreenReach within) const
{
    MacScreenWalk walked;
    walked.processes = std::make_shared<MacScreenProcesses>(app, system->own(), *system, within);
    MacScreenWalker walker(*walked.processes, queries, system->own(), true, kWalkBudget);
    const MacAXElementRef element = appElementOf ? appElementOf(app.pid) : nullptr;
    if (element)
        walked.windows = walker.windows(element);
    walked.read = MacScreenRead::make(app, walked.windows, walked.processes.get(), MacScreenRead::kMaxItems);
    return walked;
}

MacScreenRead MacScreenAccess::readFront(const MacScreenCall &call, const MacScreenApp &app, bool onScreen,
                                         MacScreenReach within) const
{
    checkOnScreen(app, onScreen);
    MacScreenQueries queries =
        MacScreenQueries::make(MacScreenQueries::cannotSeeReason(), call.stop, serviceMs, clock);
    MacScreenWalk walked = walk(app, queries, within);
    checkAfterRead(*walked.processes, call, onScreen, within);
    return std::move(walked.read);
}

void MacScreenAccess::checkAfterRead(const MacScreenProcesses &processes, const MacScreenCall &call, bool onScreen,
                                     MacScreenReach within) const
{
    checkOnScreen(processes.app(), onScreen);
    if (!processes.unchanged())
        throw refusal(notOnScreenText());
    if (notStricter(processes.reach(), within))
        return;
    // A stricter part of the app was met: from now on this errand asks the
    // person before each step in the app.
    const auto key = MacScreenApproval::appKey(processes.app());
    if (call.token && key)
        errands.noteEveryTime(*call.token, call.errand, *key);
    throw refusal(partAsksText());
}

MacScreenRead MacScreenAccess::keep(MacScreenRead read, const MacScreenCall &call) const
{
    if (call.token) {
        const auto held = errands.hold();
        errands.keepRead(held, *call.token, call.errand, std::any(read), read.json());
    }
    return read;
}

MacScreenItem MacScreenAccess::item(const MacScreenCall &call, const QString &id) const
{
    checkUnlocked();
    const std::optional<std::any> kept = errands.keptRead(call.errand);
    const MacScreenRead *read = kept ? std::any_cast<MacScreenRead>(&*kept) : nullptr;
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
        throw refusal(MacScreenQueries::screenChangedReason());
    const std::optional<MacScreenItem> found = read->item(id);
    if (!found)
        throw refusal(noItemText());
    if (found->reach(system->own()) == MacScreenReach::protected_)
        throw refusal(MacScreenApproval::protectedText());
    if (!itemStillValid(*found))
        throw refusal(MacScreenQueries::screenChangedReason());
    return *found;
}

bool MacScreenAccess::itemStillValid(const MacScreenItem &item) const
{
    if (!appStillValid(item.app))
        return false;
    if (item.process.pid == item.app.pid)
        return true;
    const MacScreenApp now = system->app(item.process.pid);
    if (!now.sameProcess(item.process))
        return false;
    const std::optional<qint32> responsible = system->responsible(item.process.pid);
    return responsible && *responsible > 0 && *responsible == item.app.pid;
}

void MacScreenAccess::checkUnchanged(const MacScreenItem &item, const MacScreenProcesses &processes,
                                     MacScreenReach planned) const
{
    if (itemStillValid(item) && processes.unchanged() && notStricter(processes.reach(), planned))
        return;
    throw refusal(MacScreenQueries::screenChangedReason());
}

std::optional<MacScreenNode> MacScreenAccess::liveNode(const MacScreenItem &item, MacScreenQueries &queries,
                                                       MacScreenProcesses &processes) const
{
    if (!itemStillValid(item) || !item.node.element)
        return std::nullopt;
    if (!processes.member(item.node.element->pid()))
        return std::nullopt;
    checkSafariPasswords(item, processes, queries);
    std::optional<MacAXPoint> origin;
    if (item.window) {
        queries.check();
        const MacAXValues values = item.window->values({QStringLiteral("AXPosition"), QStringLiteral("AXSize")});
        queries.check();
        if (const MacAXValue *position = values.value(QStringLiteral("AXPosition")))
            origin = position->point();
    }
    MacScreenNode fresh =
        MacScreenNode::read(item.node.element, item.node.depth, origin, queries, processes, item.node.withText);
    if (!MacScreenNode::isSame(fresh, item.node))
        return std::nullopt;
    return fresh;
}

MacScreenReach MacScreenAccess::elementReach(const MacAXElementRef &element, const MacScreenItem &item,
                                             MacScreenProcesses &processes) const
{
    if (!element)
        return MacScreenReach::protected_;
    const std::optional<MacScreenApp> owner = processes.member(element->pid());
    if (!owner)
        return MacScreenReach::protected_;
    MacScreenItem moved = item;
    moved.process = *owner;
    return moved.reach(system->own());
}

void MacScreenAccess::checkSafariPasswords(const MacScreenItem &item, MacScreenProcesses &processes,
                                           MacScreenQueries &queries) const
{
    if (!processes.app().isSafari())
        return;
    // A browser window that cannot be told apart from its password page is
    // treated as that page.
    if (!item.window || MacScreenBrowserWindow::reach(processes, *item.window, queries) != MacScreenReach::ordinary)
        throw refusal(MacScreenApproval::protectedText());
}

std::optional<MacAXElementList> MacScreenAccess::ancestors(const MacAXElementRef &element,
                                                           const MacAXElementRef &window, MacScreenQueries &queries,
                                                           MacScreenProcesses &processes) const
{
    if (!element)
        return std::nullopt;
    const QString parentName = QStringLiteral("AXParent");
    const QString roleName = QStringLiteral("AXRole");
    queries.check();
    MacAXElementRef current = element->element(parentName);
    queries.check();
    MacAXElementList list;
    while (current) {
        if (int(list.size()) >= kAncestorLimit)
            return std::nullopt;
        if (!processes.member(current->pid()))
            return std::nullopt;
        queries.check();
        const MacAXValues values = current->values({roleName});
        queries.check();
        const QString *role = values.string(roleName);
        if (!role)
            return std::nullopt;
        if (*role == QLatin1String("AXWindow")) {
            if (window && current->isSameElement(*window))
                return list;
            return std::nullopt;
        }
        if (*role == QLatin1String("AXApplication"))
            return std::nullopt;
        list.push_back(current);
        queries.check();
        current = current->element(parentName);
    }
    return std::nullopt;
}
