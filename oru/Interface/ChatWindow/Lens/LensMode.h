#pragma once
// The kinds of question the picture lens asks about its shot. Each kind has
// one fixed prompt; the lens reads the kind of a stored conversation back
// from the text of its first question, so the prompts are part of what is
// stored and must never change.
#include <QList>
#include <QString>

#include <optional>

enum class LensMode {
    identify,
    translate,
    nutrition,
    explain,
    solve,
};

// Every mode, in the order the picker lists them.
QList<LensMode> allLensModes();

// The raw value is the mode's own name ("identify", ...).
QString toRaw(LensMode mode);
// Exact, case-sensitive match of a raw value; any other text gives no mode.
std::optional<LensMode> lensModeFromRaw(const QString &raw);

// The question sent for a mode.
QString lensPrompt(LensMode mode);
// The mode whose prompt equals the text once white space and line breaks are
// trimmed from both ends; inner text is compared exactly (case, spacing).
std::optional<LensMode> lensModeFromPrompt(const QString &text);

// The name the picker shows: the raw value with its first letter in capitals.
QString lensModeTitle(LensMode mode);

// The mode a lens starts in, and the one it falls back to when the stored
// conversation holds no recognisable question.
inline constexpr LensMode kDefaultLensMode = LensMode::identify;
