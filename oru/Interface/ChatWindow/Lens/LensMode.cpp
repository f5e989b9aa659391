/*
 * Holds the fixed wording of the lens modes in one table and answers every lookup from it, so a
 * mode's raw name and its prompt cannot drift apart between directions. Going from a mode to text
 * always gives a row, while going from text to a mode may give none. LensSession uses the reverse
 * prompt lookup to restore the mode of a stored conversation, which is why changing a prompt here
 * would leave conversations holding the old one unrecognised.
 */
#include "oru/Interface/ChatWindow/Lens/LensMode.h"

namespace {

struct ModeText
{
    LensMode mode;
    const char *raw;
    const char *prompt;
};

// One row per mode, in picker order; the prompts are stored with questions.
constexpr ModeText kModes[] = {
    {LensMode::identify, "identify", "What is this? Identify it and give the key useful facts."},
    {LensMode::translate, "translate", "Translate all text visible in this image, then briefly explain it."},
    {LensMode::nutrition, "nutrition",
     "What food or product is this? Give its nutritional profile and how healthy it is."},
    {LensMode::explain, "explain", "Explain what is shown here clearly."},
    {LensMode::solve, "solve", "Solve this problem step by step, showing the reasoning."},
};

const ModeText &row(LensMode mode)
{
    for (const ModeText &m : kModes)
        if (m.mode == mode)
            return m;
    // A value with no row of its own gets the first one, so callers need no null check.
    return kModes[0];
}

} // namespace

QList<LensMode> allLensModes()
{
    QList<LensMode> modes;
    for (const ModeText &m : kModes)
        modes.append(m.mode);
    return modes;
}

QString toRaw(LensMode mode)
{
    return QString::fromLatin1(row(mode).raw);
}

std::optional<LensMode> lensModeFromRaw(const QString &raw)
{
    for (const ModeText &m : kModes)
        if (raw == QLatin1String(m.raw))
            return m.mode;
    return std::nullopt;
}

QString lensPrompt(LensMode mode)
{
    return QString::fromLatin1(row(mode).prompt);
}

std::optional<LensMode> lensModeFromPrompt(const QString &text)
{
    // trimmed() removes the same white space and line breaks the person's
    // editor may leave around a question; nothing inside is normalised.
    const QString trimmed = text.trimmed();
    for (const ModeText &m : kModes)
        if (trimmed == QLatin1String(m.prompt))
            return m.mode;
    return std::nullopt;
}

QString lensModeTitle(LensMode mode)
{
    QString title = toRaw(mode);
    // For example "solve" becomes "Solve"; the check keeps title[0] from indexing an empty string.
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}
