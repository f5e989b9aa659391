#pragma once
// The parsed arguments of one tool call, with the typed readers tools use.
//
// `values` keeps JSON kinds apart: a JSON Boolean is never read as a number
// and a number never as a Boolean, which the Boolean reader depends on.
#include "oru/Client/TaskToolAdmission.h" // TaskToolError
#include "oru/Platform/Json.h"

#include <QString>

#include <optional>

struct TaskArguments
{
    QString raw;       // the arguments text exactly as the model sent it
    Json::Value values = Json::Value::object(); // always an object
    // Names this call within its errand turn and stays the same when the call
    // is made again after a restart, so a tool can make its effect happen once.
    // Empty after parse; set by the tool table.
    QString callKey;

    // Blank text (white space and line breaks only) gives no values. Otherwise
    // the trimmed text must be one JSON object; `raw` keeps the text untrimmed.
    // Throws TaskToolError "The arguments were not a JSON object. Send them
    // again as one." for anything else.
    static TaskArguments parse(const QString &text);

    // Text that is not blank, as sent (untrimmed); none when absent, null,
    // not text, or blank.
    std::optional<QString> string(const QString &key) const;
    // None when absent or not text; the empty text when blank (the caller's
    // sign to clear a field); else the text as sent.
    std::optional<QString> clearableString(const QString &key) const;
    // The text as sent, blank or not; the empty text when absent, null or not text.
    QString text(const QString &key) const;
    // None when absent or null; a JSON Boolean, or the texts "true"/"false" in
    // any letter case, give the flag. Anything else throws TaskToolError
    // "<key> must be true or false.".
    std::optional<bool> boolean(const QString &key) const;

    // The value under `key`, or null when absent.
    const Json::Value *value(const QString &key) const;

    bool operator==(const TaskArguments &) const = default;
};
