#include "oru/Screen/Live/ScreenReach.h"

namespace ScreenReaches {

int strictness(ScreenReach reach)
{
    switch (reach) {
    case ScreenReach::ordinary:
        return 0;
    case ScreenReach::askEveryTime:
        return 1;
    case ScreenReach::protected_:
        return 2;
    }
    return 2; // an impossible value is treated as the strictest
}

ScreenReach stricter(ScreenReach a, ScreenReach b)
{
    return strictness(b) > strictness(a) ? b : a;
}

QString toRaw(ScreenReach reach)
{
    switch (reach) {
    case ScreenReach::ordinary:
        return QStringLiteral("ordinary");
    case ScreenReach::askEveryTime:
        return QStringLiteral("askEveryTime");
    case ScreenReach::protected_:
        break;
    }
    return QStringLiteral("protected");
}

std::optional<ScreenReach> fromRaw(const QString &raw)
{
    for (auto reach : {ScreenReach::ordinary, ScreenReach::protected_, ScreenReach::askEveryTime})
        if (toRaw(reach) == raw)
            return reach;
    return std::nullopt;
}

} // namespace ScreenReaches
