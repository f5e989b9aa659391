#include "oru/Screen/ScreenRoles.h"

namespace ScreenRoles {

const QSet<QString> &textEntry()
{
    static const QSet<QString> roles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                     QStringLiteral("AXComboBox")};
    return roles;
}

const QSet<QString> &toggle()
{
    static const QSet<QString> roles{QStringLiteral("AXCheckBox"), QStringLiteral("AXRadioButton")};
    return roles;
}

const QSet<QString> &rowContainers()
{
    static const QSet<QString> roles{QStringLiteral("AXTable"), QStringLiteral("AXOutline")};
    return roles;
}

} // namespace ScreenRoles
