#pragma once
// How far the screen tools may go in an app: read and act freely, ask the
// person on every call, or never enter at all. Reaches only ever combine by
// taking the stricter one, so a single strict part makes the whole strict.
#include <QString>

#include <optional>

// Declared in this order; strictness is a different order (see stricter).
// `protected_` carries a trailing underscore because the plain word is taken
// by the language; its text form is "protected".
enum class ScreenReach { ordinary, protected_, askEveryTime };

namespace ScreenReaches {
// ordinary (0) < askEveryTime (1) < protected (2).
int strictness(ScreenReach reach);
// The stricter of the two; either when they are equal.
ScreenReach stricter(ScreenReach a, ScreenReach b);
// "ordinary", "protected", "askEveryTime".
QString toRaw(ScreenReach reach);
// nullopt for any other text.
std::optional<ScreenReach> fromRaw(const QString &raw);
} // namespace ScreenReaches
