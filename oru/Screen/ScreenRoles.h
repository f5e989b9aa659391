#pragma once
// The fixed role sets and action names the screen tools decide by, in
// AT-SPI's words: role names as atspi_role_get_name spells them ("push
// button", "password text", ...) and the action names apps list ("click",
// "press", ...). Built once on first use (thread-safe) and never changed;
// role membership is exact and case-sensitive.
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ScreenRoles {

// Whether a person types into an element of this role: texts, entries,
// password texts and spin buttons, and a combo box only while it is
// editable (a fixed one is a drop-down button).
bool isTextEntry(const QString &role, bool editable);
// Elements with a checked state: check boxes, toggle buttons, radio buttons,
// page tabs and switches.
const QSet<QString> &toggle();
// Elements whose showing rows are walked rather than all children:
// "table", "tree", "tree table".
const QSet<QString> &rowContainers();
// The roles of a window: "frame", "window", "dialog", "alert".
bool isWindow(const QString &role);
// A role the tools give no meaning of their own: panels, sections, fillers,
// groupings, list items and every other role outside the sets above and
// the kinds a node shows. Not an empty role, "invalid" or "unknown".
bool isPlain(const QString &role);

// How well an action stands for a press ("press", "click", "activate",
// "toggle", "jump", "open", in any case): lower is better; none when it
// does not press at all.
std::optional<int> pressRank(const QString &action);
// Whether any of the actions presses.
bool presses(const QStringList &actions);

} // namespace ScreenRoles
