#pragma once
// The example errands of the application's catalogue, as far as the try-one
// list needs them: the asks of the featured examples.
//
// The catalogue is the application resource "task-examples.json"
// (":/Oru/Resources/task-examples.json"), a JSON array of examples
// {"ask": text, "featured": bool, "platforms"?: [text]}. It is read once per
// process; a missing, unreadable or undecodable catalogue is empty.
#include "OruMac/Platform/Json.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

namespace TaskExampleCatalog {

inline constexpr const char *kResourcePath = ":/Oru/Resources/task-examples.json";

// The featured asks of a catalogue's bytes, in catalogue order: examples that
// are featured and whose "platforms" is absent or contains "iphone". Empty
// when the bytes do not decode as a catalogue.
inline QStringList featuredAsksFrom(const QByteArray &catalogue)
{
    const std::optional<Json::Value> value = Json::tryParse(catalogue);
    if (!value || !value->is_array())
        return {};
    QStringList asks;
    try {
        for (const Json::Value &example : *value) {
            const QString ask = Json::reqString(example, "ask");
            const bool featured = Json::optBool(example, "featured").value_or(false);
            const std::optional<QStringList> platforms = Json::optStringList(example, "platforms");
            if (featured && (!platforms || platforms->contains(QStringLiteral("iphone"))))
                asks.append(ask);
        }
    } catch (const std::exception &) {
        return {};
    }
    return asks;
}

// Tests: replaces the catalogue's featured asks (an empty function restores it).
inline std::function<QStringList()> &featuredAsksOverride()
{
    static std::function<QStringList()> override;
    return override;
}

// The featured asks of the application's catalogue (read once per process).
inline QStringList featuredAsks()
{
    if (const auto &override = featuredAsksOverride())
        return override();
    static const QStringList asks = [] {
        QFile file(QString::fromLatin1(kResourcePath));
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return featuredAsksFrom(file.readAll());
    }();
    return asks;
}

} // namespace TaskExampleCatalog
