#pragma once
// One tool as the model is told of it: its name, the description the model
// reads, and its parameters with their JSON types, descriptions, allowed
// values and which of them the model must send.
//
// Every spec made with TaskToolSpec::make has "tool_title" as its first
// parameter and its first required key: the runtime shows that title on the
// step and leaves it out of approval details.
#include "oru/Platform/Json.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct TaskToolSpec
{
    struct Parameter
    {
        QString key;
        std::optional<QString> description; // none: the schema has no "description" for it

        bool operator==(const Parameter &) const = default;
    };

    QString name;               // snake_case, unique in the catalogue
    QString description;        // what the model is told the tool does
    QList<Parameter> parameters; // in schema order, "tool_title" first
    QStringList required;       // in parameter order, "tool_title" first
    QSet<QString> integers;     // keys of JSON type integer
    QSet<QString> booleans;     // keys of JSON type boolean
    QMap<QString, QStringList> enums;  // key -> the texts its value must be one of, in order
    QMap<QString, QStringList> arrays; // key -> array of strings, each one of these texts, in order

    // The key every tool has first, and its description.
    static constexpr const char *kTitleKey = "tool_title";
    static constexpr const char *kTitleDescription = "5-10 words the person sees for this step, in their language.";

    // A spec with "tool_title" put in front of `parameters` and `required`.
    static TaskToolSpec make(QString name, QString description, QList<Parameter> parameters,
                             QStringList required = {}, QSet<QString> integers = {}, QSet<QString> booleans = {},
                             QMap<QString, QStringList> enums = {}, QMap<QString, QStringList> arrays = {});

    // The JSON tool object: {"type":"function","function":{"name", "description",
    // "parameters":{"type":"object","properties":{...},"required":[...]}}}.
    // A property's type is "integer" when its key is in `integers`, else
    // "boolean" when in `booleans`, else "string"; an `enums` key adds "enum";
    // an `arrays` key makes it "array" with "items" {"type":"string","enum":[...]}.
    Json::Value schema() const;

    bool operator==(const TaskToolSpec &) const = default;
};
