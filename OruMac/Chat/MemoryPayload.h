#pragma once
// The memory object that rides with one chat request as the value of
// "memory". The chat request only carries it; the memory turns build it
// (through ChatMemoryTurns.h), so it lives with the chat request.
//
// JSON: keys in this order, each written only when set except "writable"
// (always written): "notes" (list of {"title", "text", "modified"}),
// "titles", "writable", "today", "count", "stored", "folderName", "viewing",
// "recall" (list of recalled-conversation items, carried as given),
// "suggest", "recurring", "keeps".
#include "OruMac/Platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct MemoryPayload
{
    struct Note
    {
        QString title;
        QString text;
        QString modified;

        bool operator==(const Note &) const = default;
        Json::Value toJson() const
        {
            Json::Value obj = Json::Value::object();
            obj["title"] = Json::fromQString(title);
            obj["text"] = Json::fromQString(text);
            obj["modified"] = Json::fromQString(modified);
            return obj;
        }
    };

    std::optional<QList<Note>> notes;
    std::optional<QStringList> titles;
    bool writable = false;
    std::optional<QString> today;
    std::optional<qint64> count;
    std::optional<QString> stored;
    std::optional<QString> folderName;
    std::optional<QString> viewing;
    std::optional<QList<Json::Value>> recall;
    std::optional<bool> suggest;
    std::optional<bool> recurring;
    std::optional<bool> keeps;

    bool operator==(const MemoryPayload &) const = default;

    Json::Value toJson() const
    {
        Json::Value obj = Json::Value::object();
        if (notes) {
            Json::Value list = Json::Value::array();
            for (const Note &note : *notes)
                list.push_back(note.toJson());
            obj["notes"] = std::move(list);
        }
        if (titles)
            obj["titles"] = Json::fromStringList(*titles);
        obj["writable"] = writable;
        if (today)
            obj["today"] = Json::fromQString(*today);
        if (count)
            obj["count"] = *count;
        if (stored)
            obj["stored"] = Json::fromQString(*stored);
        if (folderName)
            obj["folderName"] = Json::fromQString(*folderName);
        if (viewing)
            obj["viewing"] = Json::fromQString(*viewing);
        if (recall) {
            Json::Value list = Json::Value::array();
            for (const Json::Value &item : *recall)
                list.push_back(item);
            obj["recall"] = std::move(list);
        }
        if (suggest)
            obj["suggest"] = *suggest;
        if (recurring)
            obj["recurring"] = *recurring;
        if (keeps)
            obj["keeps"] = *keeps;
        return obj;
    }
};
