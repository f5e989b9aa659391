#include "OruMac/Screen/Tools/MacScreenScrollTool.h"

#include "OruMac/Screen/Live/MacScreenProcesses.h"
#include "OruMac/Screen/MacScreenQueries.h"
#include "OruMac/Screen/Tools/MacScreenArguments.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

#include <algorithm>

namespace {

const QString kScrollArea = QStringLiteral("AXScrollArea");

// Reads position and size of an element in one request.
std::optional<MacScreenRect> frameOf(const MacAXElement &element, MacScreenQueries &queries)
{
    queries.check();
    const MacAXValues read = element.values({QStringLiteral("AXPosition"), QStringLiteral("AXSize")});
    queries.check();
    return MacScreenNode::frameOf(read);
}

} // namespace

namespace MacScreenScrollFind {

bool vertical(const QString &direction)
{
    return direction == QLatin1String("up") || direction == QLatin1String("down");
}

bool forward(const QString &direction)
{
    return direction == QLatin1String("down") || direction == QLatin1String("right");
}

double step(const std::optional<MacScreenRect> &area, const std::optional<MacScreenRect> &content, bool isVertical)
{
    if (!area || !content)
        return kDefaultStep;
    const double visible = isVertical ? area->height : area->width;
    const double whole = isVertical ? content->height : content->width;
    if (visible > 0 && visible < whole)
        return std::min(visible / (whole - visible), 1.0);
    return kDefaultStep;
}

std::optional<double> barPosition(const MacAXValue *value)
{
    if (!value)
        return std::nullopt;
    if (const auto number = value->number())
        return *number;
    if (const auto flag = value->boolean())
        return *flag ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<double> next(double position, double stepSize, bool towardsEnd)
{
    if (towardsEnd) {
        if (position >= 1)
            return std::nullopt;
        return std::min(position + stepSize, 1.0);
    }
    if (position <= 0)
        return std::nullopt;
    return std::max(position - stepSize, 0.0);
}

std::optional<MacScreenScrollArea> scrollArea(const MacScreenNode &node, const MacAXElementList &ancestors,
                                              MacScreenQueries &queries)
{
    if (node.role == kScrollArea)
        return MacScreenScrollArea{node.element, node.frame};
    for (const MacAXElementRef &ancestor : ancestors) {
        queries.check();
        const MacAXValues read =
            ancestor->values({QStringLiteral("AXRole"), QStringLiteral("AXPosition"), QStringLiteral("AXSize")});
        queries.check();
        const QString *role = read.string(QStringLiteral("AXRole"));
        if (role && *role == kScrollArea)
            return MacScreenScrollArea{ancestor, MacScreenNode::frameOf(read)};
    }
    return std::nullopt;
}

std::optional<MacScreenScrollTarget> target(const MacScreenScrollArea &area, const QString &direction,
                                            MacScreenQueries &queries, MacScreenProcesses &processes)
{
    const bool isVertical = vertical(direction);
    queries.check();
    const MacAXElementRef bar =
        area.element->element(isVertical ? QStringLiteral("AXVerticalScrollBar") : QStringLiteral("AXHorizontalScrollBar"));
    queries.check();
    if (!bar || !processes.member(bar->pid()))
        return std::nullopt;

    queries.check();
    const MacAXValues barRead = bar->values({QStringLiteral("AXValue")});
    queries.check();
    const std::optional<double> position = barPosition(barRead.value(QStringLiteral("AXValue")));
    if (!position)
        return std::nullopt;

    std::optional<MacScreenRect> content;
    queries.check();
    const std::optional<MacAXElementList> contents = area.element->elements(QStringLiteral("AXContents"), 1);
    queries.check();
    if (contents && !contents->empty() && processes.member(contents->front()->pid()))
        content = frameOf(*contents->front(), queries);

    const std::optional<double> value = next(*position, step(area.frame, content, isVertical), forward(direction));
    if (!value)
        return std::nullopt;
    return MacScreenScrollTarget{bar, *value};
}

} // namespace MacScreenScrollFind

std::optional<QString> MacScreenScrollTool::checkArguments(const TaskArguments &arguments)
{
    if (!MacScreenArguments::direction(arguments))
        return QStringLiteral("direction must be up, down, left or right");
    const Json::Value *node = arguments.value(QStringLiteral("node"));
    if (node && !node->is_null() && !MacScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    return std::nullopt;
}

QString MacScreenScrollTool::detail(const MacScreenApp &app, const QString &direction)
{
    const QString name = !app.name.isEmpty() ? app.name : app.bundle.value_or(QString());
    return MacScreenText::scrollDetail(name, direction);
}

QString MacScreenScrollTool::nothingScrollsReason()
{
    return QStringLiteral("nothing here scrolls that way");
}

QString MacScreenScrollTool::safariReason()
{
    return QStringLiteral("In a web browser, name the list to scroll by its id from screen_read.");
}
