#include "oru/Screen/Read/ScreenRead.h"

#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/ScreenJSON.h"
#include "oru/Screen/ScreenQueries.h"
#include "oru/Screen/ScreenScalars.h"

ScreenReach ScreenItem::reach(qint32 own) const
{
    const ScreenReach processPart =
        process.pid == app.pid ? ScreenReach::ordinary : process.helperReach(own);
    const ScreenReach appPart = app.pid == own ? ScreenReach::protected_ : app.reach(own);
    return ScreenReaches::stricter(processPart, appPart);
}

QString ScreenRead::displayName(const ScreenApp &app)
{
    const QString name = !app.name.isEmpty() ? app.name : app.bundle.value_or(QString());
    return ScreenScalars::prefix(name, kNameScalars);
}

bool ScreenRead::isListable(const ScreenNode &node)
{
    return node.secure || node.shownText() || node.label() || node.hint() || !node.actionNames().isEmpty();
}

namespace {

using ScreenJSON::Value;

// "app" and "package" of an app, as the front object and every window give them.
std::vector<ScreenJSON::Pair> appPairs(const ScreenApp &app)
{
    return {{QStringLiteral("app"), Value(ScreenRead::displayName(app))},
            {QStringLiteral("package"), Value(app.bundle.value_or(QString()))}};
}

QString windowHeader(const ScreenApp &app, const ScreenWindow &window, bool first)
{
    std::vector<ScreenJSON::Pair> pairs = appPairs(app);
    if (window.title && !window.title->isEmpty())
        pairs.emplace_back(QStringLiteral("title"), Value(*window.title));
    QString header = first ? QString() : QStringLiteral(",");
    QString object = ScreenJSON::object(pairs);
    object.chop(1); // the closing brace comes after the nodes
    return header + object + QStringLiteral(",\"nodes\":[");
}

} // namespace

ScreenRead ScreenRead::make(const ScreenApp &app, const std::vector<ScreenWindow> &windows,
                                  ScreenProcesses *processes, int mostItems)
{
    std::vector<std::vector<const ScreenNode *>> listable(windows.size());
    qint64 total = 0;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        for (const ScreenNode &node : windows[w].nodes) {
            if (isListable(node)) {
                listable[w].push_back(&node);
                ++total;
            }
        }
    }

    const QString prefix =
        QStringLiteral("{\"front\":") + ScreenJSON::object(appPairs(app)) + QStringLiteral(",\"windows\":[");
    // Reserving the closing with the full count keeps the final, smaller
    // count from ever overrunning the limit.
    const QString reservedClosing = QStringLiteral("],\"more\":") + QString::number(total) + QStringLiteral("}");
    Budget budget;
    budget.used = prefix.size() + reservedClosing.size();
    budget.maxNodes = mostItems;
    budget.app = app;
    budget.processes = processes;

    QString windowsText;
    bool full = false;
    for (std::size_t w = 0; w < windows.size() && !full; ++w) {
        const QString header = windowHeader(app, windows[w], windowsText.isEmpty());
        QString nodesText;
        for (const ScreenNode *node : listable[w]) {
            const QString id = QStringLiteral("n") + QString::number(budget.items.size() + 1);
            QString piece = nodesText.isEmpty() ? QString() : QStringLiteral(",");
            node->appendJson(piece, id);
            qint64 cost = piece.size();
            if (nodesText.isEmpty())
                cost += header.size() + 2;
            if (int(budget.items.size()) >= budget.maxNodes || budget.used + cost > kMaxUnits) {
                full = true;
                break;
            }
            budget.used += cost;
            nodesText += piece;
            std::optional<ScreenApp> owner;
            if (budget.processes)
                owner = budget.processes->member(node->element ? node->element->pid() : node->pid);
            budget.items.push_back(ScreenItem{*node, windows[w].element, app, owner.value_or(app)});
        }
        if (!nodesText.isEmpty())
            windowsText += header + nodesText + QStringLiteral("]}");
    }

    const qint64 more = total - qint64(budget.items.size());
    QString json = prefix + windowsText + QStringLiteral("],\"more\":") + QString::number(more) + QStringLiteral("}");
    return ScreenRead(std::move(json), std::move(budget.items));
}

ScreenRead ScreenRead::readFront(const AccessibleElementRef &appElement, const ScreenApp &app,
                                       const ScreenSystem &system, ScreenQueries &queries,
                                       ScreenReach within)
{
    ScreenProcesses processes(app, system.own(), system, within);
    ScreenWalker walker(processes, queries, system.own(), true);
    const std::vector<ScreenWindow> windows = walker.windows(appElement);
    return make(app, windows, &processes, kMaxItems);
}

std::optional<ScreenItem> ScreenRead::item(const QString &id) const
{
    if (id.size() < 2 || !id.startsWith(QLatin1Char('n')))
        return std::nullopt;
    // A decimal integer with an optional sign and nothing else around it.
    QStringView digits = QStringView(id).mid(1);
    const bool negative = digits.startsWith(QLatin1Char('-'));
    if (negative || digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    qlonglong number = 0;
    for (const QChar digit : digits) {
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return std::nullopt;
        // Past every possible item count: no item, whatever follows.
        if (number < 1'000'000'000)
            number = number * 10 + (digit.unicode() - u'0');
    }
    const qlonglong k = (negative ? -number : number) - 1;
    if (k < 0 || k >= qlonglong(m_items.size()))
        return std::nullopt;
    return m_items[std::size_t(k)];
}
