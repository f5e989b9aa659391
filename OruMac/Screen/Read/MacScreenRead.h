#pragma once
// The read document the model receives, and the items its actions name.
//
// The document is one compact JSON object: "front" (the app's name and
// package), "windows" (each with the app, its title and its listed nodes,
// ids "n1", "n2", ...) and "more" (listable nodes left out). It stays within
// 16,000 UTF-16 units and the given number of items, counted as it is
// written, so nothing is cut afterwards.
#include "OruMac/Screen/Live/MacScreenApp.h"
#include "OruMac/Screen/MacScreenNode.h"
#include "OruMac/Screen/Read/MacScreenWalker.h"

#include <QString>

#include <optional>
#include <vector>

class MacScreenProcesses;
class MacScreenQueries;
class MacScreenSystem;

struct MacScreenItem
{
    MacScreenNode node;
    // The window the node was found in.
    MacAXElementRef window;
    // The app in front, and the process that owns the node (a helper
    // process, or the app itself).
    MacScreenApp app;
    MacScreenApp process;

    // How far acting on the item may go: the stricter of the app's reach and,
    // for a node in a helper process, that helper's.
    MacScreenReach reach(qint32 own) const;
};

class MacScreenRead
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
        MacScreenApp app;
        MacScreenProcesses *processes = nullptr;
        std::vector<MacScreenItem> items;
    };

    MacScreenRead() = default;
    MacScreenRead(QString json, std::vector<MacScreenItem> items)
        : m_json(std::move(json)), m_items(std::move(items))
    {
    }

    // Assembles the document; `processes` (may be null) tells each node's
    // process.
    static MacScreenRead make(const MacScreenApp &app, const std::vector<MacScreenWindow> &windows,
                              MacScreenProcesses *processes, int mostItems = kMaxItems);

    // Reads the app in front through its application element: the app's own
    // windows and those of its accepted helper processes within `within`.
    // Throws what the call's checks throw.
    static MacScreenRead readFront(const MacAXElementRef &appElement, const MacScreenApp &app,
                                   const MacScreenSystem &system, MacScreenQueries &queries,
                                   MacScreenReach within);

    // "n1" is the first item; anything else that names no item gives none.
    std::optional<MacScreenItem> item(const QString &id) const;

    const QString &json() const { return m_json; }
    const std::vector<MacScreenItem> &items() const { return m_items; }

    // The name shown for an app: its name, else its package, cut to 300.
    static QString displayName(const MacScreenApp &app);
    // Whether the document lists a node at all.
    static bool isListable(const MacScreenNode &node);

private:
    QString m_json;
    std::vector<MacScreenItem> m_items;
};
