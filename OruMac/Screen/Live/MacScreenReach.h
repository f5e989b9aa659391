#pragma once
// How far the screen tools may go in an app: read and act freely, ask the
// person on every call, or never enter at all. Reaches only ever combine by
// taking the stricter one, so a single strict part makes the whole strict.
#include <QString>

#include <optional>

// Declared in this order; strictness is a different order (see stricter).
// `protected_` carries a trailing underscore because the plain word is taken
// by the language; its text form is "protected".
enum class MacScreenReach { ordinary, protected_, askEveryTime };

namespace MacScreenReaches {
// ordinary (0) < askEveryTime (1) < protected (2).
int strictness(MacScreenReach reach);
// The stricter of the two; either when they are equal.
MacScreenReach stricter(MacScreenReach a, MacScreenReach b);
// "ordinary", "protected", "askEveryTime".
QString toRaw(MacScreenReach reach);
// nullopt for any other text.
std::optional<MacScreenReach> fromRaw(const QString &raw);
} // namespace MacScreenReaches
