/*
 * Orders the reaches by strictness, combines two of them and turns them into text and back.
 */
#include "OruMac/Screen/Live/MacScreenReach.h"

namespace MacScreenReaches {

int strictness(MacScreenReach reach)
{
    // The enum's own values cannot be compared instead: protected_ is 1 there and askEveryTime 2,
    // which would rank asking above never entering.
    switch (reach) {
    case MacScreenReach::ordinary:
        return 0;
    case MacScreenReach::askEveryTime:
        return 1;
    case MacScreenReach::protected_:
        return 2;
    }
    return 2; // an impossible value is treated as the strictest
}

MacScreenReach stricter(MacScreenReach a, MacScreenReach b)
{
    return strictness(b) > strictness(a) ? b : a;
}

QString toRaw(MacScreenReach reach)
{
    switch (reach) {
    case MacScreenReach::ordinary:
        return QStringLiteral("ordinary");
    case MacScreenReach::askEveryTime:
        return QStringLiteral("askEveryTime");
    case MacScreenReach::protected_:
        break;
    }
    return QStringLiteral("protected");
}

std::optional<MacScreenReach> fromRaw(const QString &raw)
{
    // Compares with toRaw's texts, so a new reach has to be added to this list to be read back.
    for (auto reach : {MacScreenReach::ordinary, MacScreenReach::protected_, MacScreenReach::askEveryTime})
        if (toRaw(reach) == raw)
            return reach;
    return std::nullopt;
}

} // namespace MacScreenReaches
