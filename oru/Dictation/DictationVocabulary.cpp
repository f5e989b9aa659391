/*
 * Translates the dictation enums to and from text: routes to their stored form and their visible
 * name, and insertion outcomes to the line the person reads. The stored words are a format shared
 * with saved settings, so changing them makes old values read differently, while titles can change
 * freely.
 */
#include "oru/Dictation/DictationVocabulary.h"

namespace DictationRoutes {

QString raw(DictationRoute route)
{
    return route == DictationRoute::local ? QStringLiteral("local") : QStringLiteral("cloud");
}

std::optional<DictationRoute> fromRaw(const QString &text)
{
    if (text == QLatin1String("cloud"))
        return DictationRoute::cloud;
    if (text == QLatin1String("local"))
        return DictationRoute::local;
    return std::nullopt;
}

// Unlike fromRaw, this has an answer for every input: "Local" gives none there but cloud here.
DictationRoute fromStored(const std::optional<QString> &stored)
{
    return stored && *stored == QLatin1String("local") ? DictationRoute::local : DictationRoute::cloud;
}

QString title(DictationRoute route)
{
    return route == DictationRoute::local ? QStringLiteral("On this Computer") : QStringLiteral("Cloud");
}

} // namespace DictationRoutes

namespace DictationTexts {

std::optional<DictationFeedback> forOutcome(DictationInsertOutcome outcome)
{
    switch (outcome) {
    case DictationInsertOutcome::insertedByAccessibility:
    case DictationInsertOutcome::pasted:
        return std::nullopt;
    case DictationInsertOutcome::focusMoved:
        return DictationFeedback::warning(
            QStringLiteral("Dictation finished, but focus moved. Use Copy Last Dictation from the O.ru menu."));
    case DictationInsertOutcome::secureField:
        return DictationFeedback::warning(QStringLiteral(
            "O.ru does not insert dictation into secure text fields. Use Copy Last Dictation if appropriate."));
    // Leaves the switch for the error below, which therefore also answers for a value no case
    // names.
    case DictationInsertOutcome::failed:
        break;
    }
    return DictationFeedback::error(
        QStringLiteral("O.ru could not insert the text. Use Copy Last Dictation from the O.ru menu."));
}

} // namespace DictationTexts
