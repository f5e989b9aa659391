#pragma once
// The memory record of one answer, kept JSON-coded in Message::memoryTurnData.
//
// Only what the chat reads of it so far: `rode`, the titles of the notes that
// rode with the answer's request (the record's first field, key "rode",
// required). The memory turns replace this with the full record (writes,
// recalled conversations, the recurring flag) behind the same names.
#include "OruMac/Chat/Message.h"
#include "OruMac/Platform/Json.h"

#include <QStringList>

#include <optional>

struct MemoryTurnRecord
{
    QStringList rode; // titles of the notes that rode with the request

    bool operator==(const MemoryTurnRecord &) const = default;

    Json::Value toJson() const
    {
        Json::Value obj = Json::Value::object();
        obj["rode"] = Json::fromStringList(rode);
        return obj;
    }
    // Throws Json::TypeError when "rode" is missing or not a list of strings.
    static MemoryTurnRecord fromJson(const Json::Value &value)
    {
        MemoryTurnRecord record;
        const auto rode = Json::optStringList(value, "rode");
        if (!rode)
            throw Json::TypeError("rode", "required list of strings is missing");
        record.rode = *rode;
        return record;
    }
};

// The record decoded from the message's memoryTurnData; nothing when absent or
// undecodable.
inline std::optional<MemoryTurnRecord> memoryTurnRecord(const Message &message)
{
    return Message::decodeJsonValue<MemoryTurnRecord>(message.memoryTurnData());
}
