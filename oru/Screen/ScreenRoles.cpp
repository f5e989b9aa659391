/*
 * Decides what a role or action name means by looking it up in constant sets, each built through
 * roleSet on first use. Nodes rely on it for typing, checked state and taps. Most questions are
 * answered by membership, but isPlain is answered by absence.
 */
#include "oru/Screen/ScreenRoles.h"

#include <iterator>

namespace ScreenRoles {

namespace {

QSet<QString> roleSet(std::initializer_list<const char *> names)
{
    QSet<QString> set;
    for (const char *name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

// Every role something in the screen tools looks at, and the two that say
// the role cannot be told.
const QSet<QString> &meaningfulRoles()
{
    // isPlain treats whatever is missing here as meaningless, so a role given a meaning in another
    // set or in a node's kinds has to be added here too.
    static const QSet<QString> roles = roleSet({
        "push button", "push button menu", "toggle button", "check box", "radio button", "page tab",
        "check menu item", "radio menu item", "menu item", "menu", "popup menu", "menu bar", "text", "entry",
        "password text", "spin button", "combo box", "label", "static", "paragraph", "heading", "link", "image",
        "icon", "list", "list box", "table", "tree", "tree table", "table row", "tree item", "table cell",
        "scroll pane", "scroll bar", "slider", "progress bar", "frame", "window", "dialog", "alert", "application",
        "document web", "document frame", "page tab list", "tool bar", "switch", "invalid", "unknown",
    });
    return roles;
}

} // namespace

bool isTextEntry(const QString &role, bool editable)
{
    // The combo box stays out of the set because its answer depends on `editable`, not on the role
    // alone.
    static const QSet<QString> roles = roleSet({"text", "entry", "password text", "spin button"});
    return roles.contains(role) || (editable && role == QLatin1String("combo box"));
}

const QSet<QString> &toggle()
{
    // "switch" is the role newer AT-SPI releases give a switch.
    static const QSet<QString> roles =
        roleSet({"check box", "toggle button", "radio button", "page tab", "switch"});
    return roles;
}

const QSet<QString> &rowContainers()
{
    static const QSet<QString> roles = roleSet({"table", "tree", "tree table"});
    return roles;
}

bool isWindow(const QString &role)
{
    static const QSet<QString> roles = roleSet({"frame", "window", "dialog", "alert"});
    return roles.contains(role);
}

bool isPlain(const QString &role)
{
    // "panel" is plain because it is not listed, while "table row" is not plain. The empty role
    // needs its own test, since it is not in the set either.
    return !role.isEmpty() && !meaningfulRoles().contains(role);
}

std::optional<int> pressRank(const QString &action)
{
    // The position in this array is the rank, so reordering it changes which action is preferred:
    // "Click" gives 1 and "open" gives 5. Whole names are compared, so "double click" gives none.
    static const char *const kPresses[] = {"press", "click", "activate", "toggle", "jump", "open"};
    const QString lower = action.toLower();
    for (int rank = 0; rank < int(std::size(kPresses)); ++rank)
        if (lower == QLatin1String(kPresses[rank]))
            return rank;
    return std::nullopt;
}

bool presses(const QStringList &actions)
{
    // Tests whether a rank is present, not its number, so "press" with rank 0 counts.
    for (const QString &action : actions)
        if (pressRank(action))
            return true;
    return false;
}

} // namespace ScreenRoles
