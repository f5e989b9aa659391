/*
 * Writes an errand's full record as JSON and reads it back, and derives its titles and open
 * question. Small readers and writers at the top handle statuses, lists and maps; the
 * TaskRecordJson functions handle ids and whole numbers, and the nested records and OruTask are
 * built from both. Reading is strict: a missing required member or a value of the wrong kind
 * throws out of fromJson(), so no half-filled task is returned. Absent optional members stay
 * unset, which keeps "not recorded" distinct from zero, false or an empty list.
 */
#include "oru/Client/OruTask.h"

#include "oru/Client/TaskRecordJson.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/LineSplitting.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

using namespace TaskRecordJson;

namespace {

// Used in both directions, by toRaw() and taskStatusFromRaw(), so the names written and read
// agree. They are part of the stored record: after renaming one, records that hold the old name
// fail to load.
constexpr std::array kStatuses = {
    std::pair{TaskStatus::running, "running"}, std::pair{TaskStatus::waiting, "waiting"},
    std::pair{TaskStatus::approving, "approving"}, std::pair{TaskStatus::done, "done"},
    std::pair{TaskStatus::stopped, "stopped"}, std::pair{TaskStatus::failed, "failed"},
    std::pair{TaskStatus::paused, "paused"},
};

// An unknown status name fails the record instead of being replaced by a default.
TaskStatus reqStatus(const Json::Value &object, std::string_view key)
{
    const auto status = taskStatusFromRaw(Json::reqString(object, key));
    if (!status)
        throw Json::TypeError(std::string(key), "not an errand status");
    return *status;
}

// optString() serves just as the test for presence; reqStatus() then reads the value again. An
// absent status therefore gives nullopt, while an unknown name still throws.
std::optional<TaskStatus> optStatus(const Json::Value &object, std::string_view key)
{
    if (!Json::optString(object, key))
        return std::nullopt;
    return reqStatus(object, key);
}

// Instances such as listJson<TaskDelivery> are also handed to putOptional() as the encoder for
// optional lists.
template<typename Record>
Json::Value listJson(const QList<Record> &records)
{
    Json::Value array = Json::Value::array();
    for (const Record &record : records)
        array.push_back(record.toJson());
    return array;
}

// Reads the elements in order and gives up on the first that fails, so a list is never returned
// short. The two nested() calls pass on the key and then the index, for example "steps" and 2 for
// the third step.
template<typename Record>
QList<Record> listFromJson(const Json::Value &array, std::string_view key)
{
    return Json::nested(key, [&] {
        QList<Record> records;
        records.reserve(qsizetype(array.size()));
        for (std::size_t i = 0; i < array.size(); ++i)
            records.append(Json::nested(i, [&] { return Record::fromJson(array[i]); }));
        return records;
    });
}

// Keeps absent and empty apart: no member gives nullopt, while [] gives a list with no elements.
template<typename Record>
std::optional<QList<Record>> optList(const Json::Value &object, std::string_view key)
{
    const auto array = Json::optArray(object, key);
    if (!array)
        return std::nullopt;
    return listFromJson<Record>(*array, key);
}

// QMap iterates in key order, so the members are added sorted by name, whatever order they were
// counted in.
Json::Value countsJson(const QMap<QString, qint64> &counts)
{
    Json::Value object = Json::Value::object();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        object[it.key().toStdString()] = it.value();
    return object;
}

Json::Value textsJson(const QMap<QString, QString> &texts)
{
    Json::Value object = Json::Value::object();
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        object[it.key().toStdString()] = Json::fromQString(it.value());
    return object;
}

// Values follow wholeNumber(): 2 and 2.0 both read as 2, while 2.5, "2" and null throw with the
// name of the member at fault.
QMap<QString, qint64> countsFromJson(const Json::Value &object, std::string_view key)
{
    return Json::nested(key, [&] {
        QMap<QString, qint64> counts;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto count = wholeNumber(it.value());
            if (!count)
                throw Json::TypeError(it.key(), "expected a whole number");
            counts.insert(QString::fromStdString(it.key()), *count);
        }
        return counts;
    });
}

// A null value is not skipped as an absent one would be; like any other non-string it throws.
QMap<QString, QString> textsFromJson(const Json::Value &object, std::string_view key)
{
    return Json::nested(key, [&] {
        QMap<QString, QString> texts;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().is_string())
                throw Json::TypeError(it.key(), "expected a string");
            texts.insert(QString::fromStdString(it.key()), Json::toQString(it.value()));
        }
        return texts;
    });
}

QStringList nonEmptyLines(const QString &text)
{
    return splitOnNewlines(text, LineSplitting::kNoLimit, /*omitEmpty=*/true);
}

} // namespace

// ---------------------------------------------------------------- shared coding pieces

namespace TaskRecordJson {

Json::Value uuid(const QUuid &value)
{
    return Json::fromQString(taskIdText(value));
}

// Two different failures are possible: reqString() rejects a missing member or a non-string, and
// the check below rejects a string that is not in the form taskIdFromText() accepts.
QUuid reqUuid(const Json::Value &object, std::string_view key)
{
    const auto id = taskIdFromText(Json::reqString(object, key));
    if (!id)
        throw Json::TypeError(std::string(key), "expected a UUID");
    return *id;
}

// As in optStatus(), absence gives nullopt but a malformed id throws, so a damaged link to a
// conversation or turn is not mistaken for none.
std::optional<QUuid> optUuid(const Json::Value &object, std::string_view key)
{
    if (!Json::optString(object, key))
        return std::nullopt;
    return reqUuid(object, key);
}

// Returns nullopt instead of throwing, so that callers can name the member in their error.
// Unsigned numbers need their own branch because nlohmann also reports them as integers, and
// reading 18446744073709551615 as qint64 would give -1. A float counts when it has no fraction:
// 7.0 gives 7, 7.5 gives nullopt.
std::optional<qint64> wholeNumber(const Json::Value &value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        if (u <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(u);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return qint64(d);
    }
    return std::nullopt;
}

// A missing member is nullopt, but one that is present and not a whole number throws, so a bad
// amount cannot pass for an unset one.
std::optional<qint64> optWhole(const Json::Value &object, std::string_view key)
{
    requireObject(object);
    const Json::Value *member = Json::member(object, key);
    if (!member)
        return std::nullopt;
    const auto number = wholeNumber(*member);
    if (!number)
        throw Json::TypeError(std::string(key), "expected a whole number");
    return number;
}

// Values of the wrong kind have already thrown inside optWhole(), so the error raised here is
// about absence.
qint64 reqWhole(const Json::Value &object, std::string_view key)
{
    const auto number = optWhole(object, key);
    if (!number)
        throw Json::TypeError(std::string(key), "required");
    return *number;
}

void requireObject(const Json::Value &value)
{
    if (!value.is_object())
        throw Json::TypeError({}, "expected an object");
}

} // namespace TaskRecordJson

// ---------------------------------------------------------------- ids and statuses

QString taskIdText(const QUuid &id)
{
    // QUuid writes lower-case hex digits; stored ids are upper case, so compare them as text only
    // after the same conversion.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Accepts exactly the 36-character form, 8-4-4-4-12 digits with hyphens at positions 8, 13, 18 and
// 23 counted from zero. The check comes before QUuid::fromString() because that also takes the
// form in braces. Upper and lower case both pass. An all-zero id passes as well and gives a null
// QUuid inside a set optional.
std::optional<QUuid> taskIdFromText(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? c != u'-' : !isxdigit(c.toLatin1()) || c.unicode() > 0x7f)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QString toRaw(TaskStatus status)
{
    for (const auto &[value, raw] : kStatuses)
        if (value == status)
            return QString::fromLatin1(raw);
    // Reached by a value that kStatuses does not list. A status added to the enum alone would be
    // stored as "running" and come back as that, so extend the table with it.
    return QStringLiteral("running");
}

std::optional<TaskStatus> taskStatusFromRaw(const QString &raw)
{
    for (const auto &[value, name] : kStatuses)
        if (raw == QLatin1String(name))
            return value;
    return std::nullopt;
}

bool isFinished(TaskStatus status)
{
    // Paused counts as unfinished, along with running, waiting and approving. A new status is
    // unfinished until it is added here.
    return status == TaskStatus::done || status == TaskStatus::stopped || status == TaskStatus::failed;
}

// ---------------------------------------------------------------- nested records

Json::Value TaskDelivery::toJson() const
{
    Json::Value object = Json::Value::object();
    object["name"] = text(name);
    object["bytes"] = bytes;
    object["type"] = text(type);
    // Here text is the TaskRecordJson function, passed as the encoder for the value inside the
    // optional.
    putOptional(object, "caption", caption, text);
    object["path"] = text(path);
    object["deliveredAt"] = date(deliveredAt);
    return object;
}

TaskDelivery TaskDelivery::fromJson(const Json::Value &value)
{
    requireObject(value);
    TaskDelivery delivery;
    delivery.name = Json::reqString(value, "name");
    delivery.bytes = reqWhole(value, "bytes");
    delivery.type = Json::reqString(value, "type");
    delivery.caption = Json::optString(value, "caption");
    delivery.path = Json::reqString(value, "path");
    delivery.deliveredAt = reqDate(value, "deliveredAt");
    return delivery;
}

Json::Value TaskPaidCall::toJson() const
{
    Json::Value object = Json::Value::object();
    object["callId"] = text(callId);
    object["micro"] = micro;
    return object;
}

TaskPaidCall TaskPaidCall::fromJson(const Json::Value &value)
{
    requireObject(value);
    // The fields are filled by position, so this order has to follow the struct. Braces also fix
    // the order of evaluation: callId is read, and can throw, before micro.
    return {Json::reqString(value, "callId"), reqWhole(value, "micro")};
}

Json::Value TaskUnsettledStep::toJson() const
{
    Json::Value object = Json::Value::object();
    object["key"] = text(key);
    object["sentAt"] = date(sentAt);
    return object;
}

TaskUnsettledStep TaskUnsettledStep::fromJson(const Json::Value &value)
{
    requireObject(value);
    return {Json::reqString(value, "key"), reqDate(value, "sentAt")};
}

// ---------------------------------------------------------------- the record

Json::Value OruTask::toJson() const
{
    // Each key written here is read under the same name in fromJson(); change the two together.
    // Members written through putOptional() are the ones fromJson() accepts as absent.
    Json::Value object = Json::Value::object();
    object["id"] = uuid(id);
    object["ask"] = text(ask);
    object["title"] = text(title);
    object["status"] = text(toRaw(status));
    putOptional(object, "ceilingMicro", ceilingMicro, integer);
    object["spentMicro"] = spentMicro;
    object["createdAt"] = date(createdAt);
    object["updatedAt"] = date(updatedAt);
    object["steps"] = listJson(steps);
    putOptional(object, "result", result, text);
    // The record file never keeps a system message, whoever put one in.
    object["transcript"] = taskMessagesJson(withoutSystemMessages(transcript));
    object["modelSteps"] = modelSteps;
    putOptional(object, "askStartStep", askStartStep, integer);
    putOptional(object, "pinned", pinned, boolean);
    putOptional(object, "renamed", renamed, boolean);
    // The status needs two steps, its raw name and then JSON text, so a lambda joins them;
    // optStatus() reverses this on reading.
    putOptional(object, "followUpFrom", followUpFrom, [](TaskStatus s) { return text(toRaw(s)); });
    putOptional(object, "conversationId", conversationId, uuid);
    putOptional(object, "turnId", turnId, uuid);
    putOptional(object, "unsentFollowUp", unsentFollowUp, text);
    putOptional(object, "deliveries", deliveries, listJson<TaskDelivery>);
    putOptional(object, "scheduledRun", scheduledRun, boolean);
    object["callCounts"] = countsJson(callCounts);
    putOptional(object, "pendingKey", pendingKey, text);
    putOptional(object, "pendingPrompt", pendingPrompt, text);
    putOptional(object, "pendingStreams", pendingStreams, boolean);
    // The tools are raw bytes, which a JSON string cannot hold directly, so they are stored as
    // base64 text.
    putOptional(object, "pendingTools", pendingTools, Json::fromBase64);
    putOptional(object, "pendingSentAt", pendingSentAt, date);
    putOptional(object, "lastStepKey", lastStepKey, text);
    putOptional(object, "startedCall", startedCall, text);
    putOptional(object, "inFlight", inFlight, [](const TaskPaidCall &call) { return call.toJson(); });
    putOptional(object, "unsettledSteps", unsettledSteps, listJson<TaskUnsettledStep>);
    putOptional(object, "unconfirmedMicro", unconfirmedMicro, integer);
    putOptional(object, "refusedCalls", refusedCalls, textsJson);
    putOptional(object, "version", version, integer);
    return object;
}

OruTask OruTask::fromJson(const Json::Value &value)
{
    requireObject(value);
    // The members read with the req functions must be present, or the whole record fails. A field
    // added later should be read as optional, because records written before it lack the key and
    // would no longer load.
    OruTask task;
    task.id = reqUuid(value, "id");
    task.ask = Json::reqString(value, "ask");
    task.title = Json::reqString(value, "title");
    task.status = reqStatus(value, "status");
    task.ceilingMicro = optWhole(value, "ceilingMicro");
    task.spentMicro = reqWhole(value, "spentMicro");
    task.createdAt = reqDate(value, "createdAt");
    task.updatedAt = reqDate(value, "updatedAt");
    task.steps = listFromJson<TaskStep>(Json::reqArray(value, "steps"), "steps");
    task.result = Json::optString(value, "result");
    // Read as stored. System messages are filtered in toJson(), so one found in a file stays in
    // the loaded task and disappears at the next write.
    task.transcript = listFromJson<TaskMessage>(Json::reqArray(value, "transcript"), "transcript");
    task.modelSteps = reqWhole(value, "modelSteps");
    task.askStartStep = optWhole(value, "askStartStep");
    task.pinned = Json::optBool(value, "pinned");
    task.renamed = Json::optBool(value, "renamed");
    task.followUpFrom = optStatus(value, "followUpFrom");
    task.conversationId = optUuid(value, "conversationId");
    task.turnId = optUuid(value, "turnId");
    task.unsentFollowUp = Json::optString(value, "unsentFollowUp");
    task.deliveries = optList<TaskDelivery>(value, "deliveries");
    task.scheduledRun = Json::optBool(value, "scheduledRun");
    task.callCounts = countsFromJson(Json::reqObject(value, "callCounts"), "callCounts");
    task.pendingKey = Json::optString(value, "pendingKey");
    task.pendingPrompt = Json::optString(value, "pendingPrompt");
    task.pendingStreams = Json::optBool(value, "pendingStreams");
    // Goes through member() because base64Bytes() takes the value itself, not an object and a key.
    // Without the member pendingTools stays unset.
    if (const Json::Value *tools = Json::member(value, "pendingTools"))
        task.pendingTools = Json::nested("pendingTools", [&] { return Json::base64Bytes(*tools); });
    task.pendingSentAt = optDate(value, "pendingSentAt");
    task.lastStepKey = Json::optString(value, "lastStepKey");
    task.startedCall = Json::optString(value, "startedCall");
    if (const auto inFlight = Json::optObject(value, "inFlight"))
        task.inFlight = Json::nested("inFlight", [&] { return TaskPaidCall::fromJson(*inFlight); });
    task.unsettledSteps = optList<TaskUnsettledStep>(value, "unsettledSteps");
    task.unconfirmedMicro = optWhole(value, "unconfirmedMicro");
    if (const auto refused = Json::optObject(value, "refusedCalls"))
        task.refusedCalls = textsFromJson(*refused, "refusedCalls");
    // The version is carried along and does not choose how the other members are read.
    task.version = optWhole(value, "version");
    return task;
}

// ---------------------------------------------------------------- titles and questions

QString OruTask::makeTitle(const QString &ask)
{
    // Takes the first line that still has text after trimming, so a first line of spaces is passed
    // over: "  \n Book a table \nfor two" gives "Book a table".
    for (const QString &line : nonEmptyLines(ask)) {
        const QString trimmed = LineSplitting::trimHorizontalSpace(line);
        if (!trimmed.isEmpty())
            return Graphemes::prefix(trimmed, kTitleLimit);
    }
    // Reached when no line has text left. The ask is then cut untrimmed, so an ask of three spaces
    // gives those spaces as its title.
    return Graphemes::prefix(ask, kTitleLimit);
}

std::optional<QString> OruTask::cleanTitle(const QString &text)
{
    // Unlike makeTitle(), this keeps all the lines and joins them with a space: "Trip\n\nto Rome"
    // becomes "Trip to Rome". Trimming happens after joining, so spaces at the inner line ends
    // remain. Text with nothing left gives nullopt, leaving the choice of another title to the
    // caller.
    const QString joined = LineSplitting::trimHorizontalSpace(nonEmptyLines(text).join(u' '));
    if (joined.isEmpty())
        return std::nullopt;
    return Graphemes::prefix(joined, kTitleLimit);
}

std::optional<QString> OruTask::headingTitle(const QString &text)
{
    const QStringList lines = nonEmptyLines(text);
    // The first non-empty line alone decides, and it is not trimmed first, so a heading further
    // down or one with a space before its # does not count.
    if (lines.isEmpty() || !lines.first().startsWith(u'#'))
        return std::nullopt;
    QString heading = lines.first();
    qsizetype marks = 0;
    // Counts the leading marks so that any heading level works: "## Plan" has two, and mid(2)
    // leaves " Plan", trimmed to "Plan". No space is required after them, so "#Plan" gives the
    // same, while "###" leaves nothing and returns nullopt.
    while (marks < heading.size() && heading.at(marks) == u'#')
        ++marks;
    heading = LineSplitting::trimHorizontalSpace(heading.mid(marks));
    if (heading.isEmpty())
        return std::nullopt;
    return Graphemes::prefix(heading, kTitleLimit);
}

std::optional<QString> OruTask::openQuestion() const
{
    // Old questions stay among the steps, so the status decides whether one is still open.
    if (status != TaskStatus::waiting)
        return std::nullopt;
    // Searches from the end, so with several questions the last one in the list is returned, even
    // when steps of other kinds follow it. A waiting task without a question step gives nullopt.
    for (auto it = steps.crbegin(); it != steps.crend(); ++it)
        if (it->kind == TaskStep::Kind::question)
            return it->text;
    return std::nullopt;
}
