#pragma once
// The read document the model receives, and the items its actions name.
//
// The document is one compact JSON object: "front" (the app's name and
// package), "windows" (each with the app, its title and its listed nodes,
// ids "n1", "n2", ...) and "more" (listable nodes left out). It stays within
// 16,000 UTF-16 units and the given number of items, counted as it is
// written, so nothing is cut afterwards.
#include "oru/Screen/Live/ScreenApp.h"
#include "oru/Screen/ScreenNode.h"
#include "oru/Screen/Read/ScreenWalker.h"

#include <QString>

#include <optional>
#include <vector>

class ScreenProcesses;
class ScreenQueries;
class ScreenSystem;

struct ScreenItem
{
    ScreenNode node;
    // The window the node was found in.
    AccessibleElementRef window;
    // The app in front, and the process that owns the node (a helper
    // process, or the app itself).
    ScreenApp app;
    ScreenApp process;

    // How far acting on the item may go: the stricter of the app's reach and,
    // for a node in a helper process, that helper's.
    ScreenReach reach(qint32 own) const;
};

class ScreenRead
{
public:
    static constexpr qint64 kMaxUnits = 16000;
    static constexpr int kMaxItems = 400;
    static constexpr int kNameScalars = 300;

    // The running record of one assembly.
    struct Budget
    {
        qint64 used = 0;
        int maxNodes = kMaxItems;
        ScreenApp app;
        ScreenProcesses *processes = nullptr;
        std::vector<ScreenItem> items;
    };

    ScreenRead() = default;
    ScreenRead(QString json, std::vector<ScreenItem> items)
        : m_json(std::move(json)), m_items(std::move(items))
    {
    }

    // Assembles the document; `processes` (may be null) tells each node's
    // process.
    static ScreenRead make(const ScreenApp &app, const std::vector<ScreenWindow> &windows,
                              ScreenProcesses *processes, int mostItems = kMaxItems);

    // Reads the app in front through its application element: the app's own
    // windows and those of its accepted helper processes within `within`.
    // Throws what the call's checks throw.
    static ScreenRead readFront(const AccessibleElementRef &appElement, const ScreenApp &app,
                                   const ScreenSystem &system, ScreenQueries &queries,
                                   ScreenReach within);

    // "n1" is the first item; anything else that names no item gives none.
    std::optional<ScreenItem> item(const QString &id) const;

    const QString &json() const { return m_json; }
    const std::vector<ScreenItem> &items() const { return m_items; }

    // The name shown for an app: its name, else its package, cut to 300.
    static QString displayName(const ScreenApp &app);
    // Whether the document lists a node at all.
    static bool isListable(const ScreenNode &node);

private:
    QString m_json;
    std::vector<ScreenItem> m_items;
};
