/*
 * Turns the text a model sends with a tool call into a JSON object and reads single keys from it
 * by kind. The text readers treat a value of another kind as missing, while the flag reader throws
 * for it. They share one lookup, which copies nothing.
 */
#include "oru/Errands/Runtime/TaskArguments.h"

namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

} // namespace

TaskArguments TaskArguments::parse(const QString &text)
{
    TaskArguments arguments;
    arguments.raw = text;
    const QString trimmed = text.trimmed();
    // `values` keeps its starting empty object, so a call sent without arguments is accepted and
    // the readers find no keys.
    if (trimmed.isEmpty())
        return arguments;
    const std::optional<Json::Value> parsed = Json::tryParse(trimmed.toUtf8());
    if (!parsed || !parsed->is_object())
        throw TaskToolError(QStringLiteral("The arguments were not a JSON object. Send them again as one."));
    arguments.values = *parsed;
    return arguments;
}

const Json::Value *TaskArguments::value(const QString &key) const
{
    if (!values.is_object())
        return nullptr;
    const auto found = values.find(key.toStdString());
    // Points into `values`, so it holds only while these arguments live and are not changed.
    return found == values.end() ? nullptr : &*found;
}

std::optional<QString> TaskArguments::string(const QString &key) const
{
    const Json::Value *found = value(key);
    if (!found || !found->is_string())
        return std::nullopt;
    QString text = Json::toQString(*found);
    if (isBlank(text))
        return std::nullopt;
    return text;
}

QString TaskArguments::text(const QString &key) const
{
    const Json::Value *found = value(key);
    return found && found->is_string() ? Json::toQString(*found) : QString();
}

std::optional<QString> TaskArguments::clearableString(const QString &key) const
{
    const Json::Value *found = value(key);
    if (!found || !found->is_string())
        return std::nullopt;
    QString text = Json::toQString(*found);
    // Blank is an answer here, unlike in string(): "  " gives the empty text, a missing key gives
    // none.
    if (isBlank(text))
        return QString();
    return text;
}

std::optional<bool> TaskArguments::boolean(const QString &key) const
{
    const Json::Value *found = value(key);
    if (!found || found->is_null())
        return std::nullopt;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_string()) {
        // Only letter case is forgiven: "TRUE" is true, but " true", "yes" and the number 1 reach
        // the throw.
        const QString lowered = Json::toQString(*found).toLower();
        if (lowered == QLatin1String("true"))
            return true;
        if (lowered == QLatin1String("false"))
            return false;
    }
    throw TaskToolError(key + QStringLiteral(" must be true or false."));
}
