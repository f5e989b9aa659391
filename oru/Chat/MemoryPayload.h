#pragma once
// The memory object that rides with one chat request as the value of
// "memory". The chat request only carries it; the memory turns build it
// (through ChatMemoryTurns.h), so it lives with the chat request. It is only
// ever encoded: nothing reads it back.
//
// JSON: keys in this order, each written only when set except "writable"
// (always written): "notes" (list of {"title", "text", "modified"}, the
// modification date only when set), "titles", "writable", "today", "count",
// "stored", "folderName", "viewing", "recall" (list of {"title", "date",
// "excerpt"}), "suggest", "recurring", "keeps". The planner only ever sets the
// three offers to true: an absent offer is a refused one, and a false one is
// left out the same way, so the service never sees a false there.
#include "oru/Platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a request tells the model of one earlier conversation.
struct RecallItem
{
    QString title;   // "Untitled" goes out for an empty title
    QString date;    // "YYYY-MM-DD"
    QString excerpt;

    bool operator==(const RecallItem &) const = default;
    Json::Value toJson() const
    {
        Json::Value obj = Json::Value::object();
        obj["title"] = Json::fromQString(title.isEmpty() ? QStringLiteral("Untitled") : title);
        obj["date"] = Json::fromQString(date);
        obj["excerpt"] = Json::fromQString(excerpt);
        return obj;
    }
};

struct MemoryPayload
{
    struct Note
    {
        QString title;
        QString text;
        std::optional<QString> modified = std::nullopt; // "YYYY-MM-DD"

        bool operator==(const Note &) const = default;
        Json::Value toJson() const
        {
            Json::Value obj = Json::Value::object();
            obj["title"] = Json::fromQString(title);
            obj["text"] = Json::fromQString(text);
            if (modified)
                obj["modified"] = Json::fromQString(*modified);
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
    std::optional<QList<RecallItem>> recall;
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
            for (const RecallItem &item : *recall)
                list.push_back(item.toJson());
            obj["recall"] = std::move(list);
        }
        if (suggest.value_or(false))
            obj["suggest"] = true;
        if (recurring.value_or(false))
            obj["recurring"] = true;
        if (keeps.value_or(false))
            obj["keeps"] = true;
        return obj;
    }
};
