#include "OruMac/Screen/Read/MacScreenRead.h"

#include "OruMac/Screen/Live/MacScreenProcesses.h"
#include "OruMac/Screen/MacScreenJSON.h"
#include "OruMac/Screen/MacScreenQueries.h"
#include "OruMac/Screen/MacScreenScalars.h"

MacScreenReach MacScreenItem::reach(qint32 own) const
{
    const MacScreenReach processPart =
        process.pid == app.pid ? MacScreenReach::ordinary : process.helperReach(own);
    const MacScreenReach appPart = app.pid == own ? MacScreenReach::protected_ : app.reach(own);
    return MacScreenReaches::stricter(processPart, appPart);
}

QString MacScreenRead::displayName(const MacScreenApp &app)
{
    const QString name = !app.name.isEmpty() ? app.name : app.bundle.value_or(QString());
    return MacScreenScalars::prefix(name, kNameScalars);
}

bool MacScreenRead::isListable(const MacScreenNode &node)
{
    return node.secure || node.shownText() || node.label() || node.hint() || !node.actionNames().isEmpty();
}

namespace {

using MacScreenJSON::Value;

// "app" and "package" of an app, as the front object and every window give them.
std::vector<MacScreenJSON::Pair> appPairs(const MacScreenApp &app)
{
    return {{QStringLiteral("app"), Value(MacScreenRead::displayName(app))},
            {QStringLiteral("package"), Value(app.bundle.value_or(QString()))}};
}

QString windowHeader(const MacScreenApp &app, const MacScreenWindow &window, bool first)
{
    std::vector<MacScreenJSON::Pair> pairs = appPairs(app);
    if (window.title && !window.title->isEmpty())
        pairs.emplace_back(QStringLiteral("title"), Value(*window.title));
    QString header = first ? QString() : QStringLiteral(",");
    QString object = MacScreenJSON::object(pairs);
    object.chop(1); // the closing brace comes after the nodes
    return header + object + QStringLiteral(",\"nodes\":[");
}

} // namespace

MacScreenRead MacScreenRead::make(const MacScreenApp &app, const std::vector<MacScreenWindow> &windows,
                                  MacScreenProcesses *processes, int mostItems)
{
    std::vector<std::vector<const MacScreenNode *>> listable(windows.size());
    qint64 total = 0;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        for (const MacScreenNode &node : windows[w].nodes) {
            if (isListable(node)) {
                listable[w].push_back(&node);
                ++total;
            }
        }
    }

    const QString prefix =
        QStringLiteral("{\"front\":") + MacScreenJSON::object(appPairs(app)) + QStringLiteral(",\"windows\":[");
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
        for (const MacScreenNode *node : listable[w]) {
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
            std::optional<MacScreenApp> owner;
            if (budget.processes)
                owner = budget.processes->member(node->element ? node->element->pid() : node->pid);
            budget.items.push_back(MacScreenItem{*node, windows[w].element, app, owner.value_or(app)});
        }
        if (!nodesText.isEmpty())
            windowsText += header + nodesText + QStringLiteral("]}");
    }

    const qint64 more = total - qint64(budget.items.size());
    QString json = prefix + windowsText + QStringLiteral("],\"more\":") + QString::number(more) + QStringLiteral("}");
    return MacScreenRead(std::move(json), std::move(budget.items));
}

MacScreenRead MacScreenRead::readFront(const MacAXElementRef &appElement, const MacScreenApp &app,
                                       const MacScreenSystem &system, MacScreenQueries &queries,
                                       MacScreenReach within)
{
    MacScreenProcesses processes(app, system.own(), system, within);
    MacScreenWalker walker(processes, queries, system.own(), true);
    const std::vector<MacScreenWindow> windows = walker.windows(appElement);
    return make(app, windows, &processes, kMaxItems);
}

std::optional<MacScreenItem> MacScreenRead::item(const QString &id) const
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
