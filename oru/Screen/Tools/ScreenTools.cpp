#include "oru/Screen/Tools/ScreenTools.h"

#include "oru/Screen/Live/ScreenLiveSystem.h"

namespace {

QCoro::Task<TaskApproval> bareCard(QString toolName)
{
    TaskApproval bare;
    bare.toolName = std::move(toolName);
    co_return bare;
}

} // namespace

TaskToolFamily makeScreenTools(std::shared_ptr<ScreenAccess> access, const QList<ScreenToolRef> &tools,
                               ScreenNoticeOperation notice)
{
    TaskToolFamily family;
    for (const ScreenToolRef &tool : tools) {
        const QString name = tool->name();
        TaskTool::Stream stream = [access, tool, notice](TaskArguments arguments, TaskToolLive live) {
            return access->runCall(tool, std::move(arguments), std::move(live), notice);
        };
        TaskTool entry = TaskTool::make(std::move(stream));
        // The run asks the person itself, in the middle of the call, so the
        // table never shows a card of its own.
        entry.preview = [name](TaskArguments) { return bareCard(name); };
        entry.asks = [](const TaskArguments &) { return false; };
        family.insert(name, std::move(entry));
    }
    return family;
}

std::shared_ptr<ScreenAccess> makeLiveScreenAccess(std::shared_ptr<const ScreenLiveSystem> system)
{
    if (!system)
        return nullptr;
    ScreenAccess::Parts parts;
    parts.appElement = [system](qint32 pid) { return system->applicationElement(pid); };
    parts.system = std::move(system);
    return std::make_shared<ScreenAccess>(std::move(parts));
}

TaskToolFamilies::Maker screenFamilyMaker(std::function<std::shared_ptr<ScreenAccess>()> makeAccess,
                                          ScreenNoticeOperation notice, ScreenTypeTool::Keyboard keyboard)
{
    const QList<ScreenToolRef> tools = screenToolSet(std::move(keyboard));
    return [makeAccess = std::move(makeAccess), notice = std::move(notice), tools](const TaskErrandToolSources &) {
        std::shared_ptr<ScreenAccess> access = makeAccess ? makeAccess() : nullptr;
        if (!access)
            return TaskToolFamily();
        return makeScreenTools(std::move(access), tools, notice);
    };
}
