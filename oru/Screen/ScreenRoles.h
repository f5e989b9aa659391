#pragma once
// The fixed role sets the screen tools decide by. Built once on first use
// (thread-safe) and never changed; membership is exact and case-sensitive.
#include <QSet>
#include <QString>

namespace ScreenRoles {

// Elements a person types into: "AXTextField", "AXTextArea", "AXComboBox".
const QSet<QString> &textEntry();
// Elements with a checked state: "AXCheckBox", "AXRadioButton".
const QSet<QString> &toggle();
// Elements whose visible rows are walked rather than all children:
// "AXTable", "AXOutline".
const QSet<QString> &rowContainers();

} // namespace ScreenRoles
