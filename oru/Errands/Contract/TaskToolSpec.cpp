/*
 * Builds the description of a tool that the model is given and turns it into the JSON tool object.
 * make fills a spec and puts the title parameter in front; schema reads a finished spec and
 * changes nothing in it. The type, enum and array tables are tied to a parameter only by its key,
 * so an entry whose key matches no parameter has no effect on the JSON.
 */
#include "oru/Errands/Contract/TaskToolSpec.h"

TaskToolSpec TaskToolSpec::make(QString name, QString description, QList<Parameter> parameters,
                                QStringList required, QSet<QString> integers, QSet<QString> booleans,
                                QMap<QString, QStringList> enums, QMap<QString, QStringList> arrays)
{
    TaskToolSpec spec;
    spec.name = std::move(name);
    spec.description = std::move(description);
    // The title is added here, so callers leave it out of both lists; passing it as well would
    // list it twice.
    spec.parameters = {Parameter{QString::fromLatin1(kTitleKey), QString::fromLatin1(kTitleDescription)}};
    spec.parameters += parameters;
    spec.required = QStringList{QString::fromLatin1(kTitleKey)} + required;
    spec.integers = std::move(integers);
    spec.booleans = std::move(booleans);
    spec.enums = std::move(enums);
    spec.arrays = std::move(arrays);
    return spec;
}

Json::Value TaskToolSpec::schema() const
{
    Json::Value properties = Json::Value::object();
    for (const Parameter &parameter : parameters) {
        Json::Value property = Json::Value::object();
        // Integers are tested first, so a key in both sets is an integer.
        if (integers.contains(parameter.key))
            property["type"] = "integer";
        else if (booleans.contains(parameter.key))
            property["type"] = "boolean";
        else
            property["type"] = "string";
        // A description that is present but empty is still written; only an absent one is left
        // out.
        if (parameter.description)
            property["description"] = Json::fromQString(*parameter.description);
        if (const auto allowed = enums.constFind(parameter.key); allowed != enums.cend())
            property["enum"] = Json::fromStringList(*allowed);
        // Comes after the type was chosen above and overwrites it, so a key in both integers and
        // arrays ends as an array.
        if (const auto items = arrays.constFind(parameter.key); items != arrays.cend()) {
            property["type"] = "array";
            property["items"] = Json::Value{{"type", "string"}, {"enum", Json::fromStringList(*items)}};
        }
        properties[parameter.key.toStdString()] = std::move(property);
    }

    Json::Value function = Json::Value::object();
    function["name"] = Json::fromQString(name);
    function["description"] = Json::fromQString(description);
    function["parameters"] = Json::Value{
        {"type", "object"}, {"properties", std::move(properties)}, {"required", Json::fromStringList(required)}};
    return Json::Value{{"type", "function"}, {"function", std::move(function)}};
}
