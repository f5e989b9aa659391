#pragma once
// The memory record of one answer, kept JSON-coded in Message::memoryTurnData.
//
// What the chat reads and writes of it: `rode` (key "rode", required, the
// record's first field), the titles of the notes that rode with the answer's
// request; `writes` (optional: absent means the answer's memory work has not
// been recorded yet); `recalled` (optional: the earlier conversations sent
// with the request); `recurring` (optional Boolean). The optional fields are
// written only when present. A write outcome and a recalled conversation are
// carried as the JSON objects the memory turns and the chat index write: the
// chat stores the record with its answers, so the record is the chat's own
// data, and the memory turns fill it through ChatMemoryTurns.h.
#include "OruMac/Chat/Message.h"
#include "OruMac/Platform/Json.h"

#include <QList>
#include <QStringList>

#include <optional>

// One outcome of an answer's memory work (a JSON object of the memory turns).
using MemoryWrite = Json::Value;
// One recalled earlier conversation ({"conversation", "title", "date"}).
using RecalledConversation = Json::Value;

struct MemoryTurnRecord
{
    QStringList rode; // titles of the notes that rode with the request
    std::optional<QList<MemoryWrite>> writes = std::nullopt;
    std::optional<QList<RecalledConversation>> recalled = std::nullopt;
    std::optional<bool> recurring = std::nullopt;

    // Field-by-field equality (MemoryTurnRecord.isEqual).
    bool operator==(const MemoryTurnRecord &) const = default;

    // The record's writes; none stored yet gives the empty list.
    QList<MemoryWrite> currentWrites() const { return writes.value_or(QList<MemoryWrite>()); }

    Json::Value toJson() const
    {
        Json::Value obj = Json::Value::object();
        obj["rode"] = Json::fromStringList(rode);
        if (writes)
            obj["writes"] = listToJson(*writes);
        if (recalled)
            obj["recalled"] = listToJson(*recalled);
        if (recurring)
            obj["recurring"] = *recurring;
        return obj;
    }
    // Throws Json::TypeError when "rode" is missing or not a list of strings,
    // or when a present "writes"/"recalled" is not a list or "recurring" not a Boolean.
    static MemoryTurnRecord fromJson(const Json::Value &value)
    {
        if (!value.is_object())
            throw Json::TypeError("rode", "the record is not an object");
        MemoryTurnRecord record;
        const auto rode = Json::optStringList(value, "rode");
        if (!rode)
            throw Json::TypeError("rode", "required list of strings is missing");
        record.rode = *rode;
        record.writes = optList(value, "writes");
        record.recalled = optList(value, "recalled");
        if (const auto it = value.find("recurring"); it != value.end() && !it->is_null()) {
            if (!it->is_boolean())
                throw Json::TypeError("recurring", "not a Boolean");
            record.recurring = it->get<bool>();
        }
        return record;
    }

private:
    static Json::Value listToJson(const QList<Json::Value> &items)
    {
        Json::Value list = Json::Value::array();
        for (const Json::Value &item : items)
            list.push_back(item);
        return list;
    }
    static std::optional<QList<Json::Value>> optList(const Json::Value &value, const char *key)
    {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null())
            return std::nullopt;
        if (!it->is_array())
            throw Json::TypeError(key, "not a list");
        QList<Json::Value> out;
        for (const Json::Value &item : *it)
            out.append(item);
        return out;
    }
};

// The record decoded from the message's memoryTurnData; nothing when absent or
// undecodable.
inline std::optional<MemoryTurnRecord> memoryTurnRecord(const Message &message)
{
    return Message::decodeJsonValue<MemoryTurnRecord>(message.memoryTurnData());
}
