/*
 * Turns the outcome of a tool call into the text the model reads and the step the person sees, and
 * writes both into the errand record. recordToolResult masks secrets, lets cutResult shorten a
 * long text and keep the whole in a file, and adds the notes; recordToolStep then swaps in the
 * record that withStep builds and saves it. The free functions make file names, notes and the
 * repeat key, which joins a call's name and normalised arguments with the latest screen state. The
 * recorder keeps only a reference to its host, through which it reaches the record, the clock and
 * the save.
 */
#include "oru/Errands/Runtime/TaskResultRecording.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Async.h"
#include "oru/Errands/Runtime/TaskPaidCallJournal.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/TextSearch.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>

namespace TaskRecording {

namespace {

constexpr qsizetype kNamePartLimit = 40;
constexpr qsizetype kFingerprintDigits = 16;
constexpr const char *kTitleKey = "tool_title";
constexpr const char *kSkillReadTool = "skill_read";

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool keptInName(char32_t scalar)
{
    return (scalar >= U'A' && scalar <= U'Z') || (scalar >= U'a' && scalar <= U'z')
        || (scalar >= U'0' && scalar <= U'9') || scalar == U'-';
}

// Groups of three digits joined by commas, as in 5,000.
QString groupedNumber(qsizetype number)
{
    // The locale is fixed, so the note reads the same whatever language the system is set to.
    QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(static_cast<qlonglong>(number));
}

} // namespace

const QSet<QString> &baseScreenToolNames()
{
    static const QSet<QString> names{QStringLiteral("screen_read"), QStringLiteral("screen_tap"),
                                     QStringLiteral("screen_type"), QStringLiteral("screen_scroll"),
                                     QStringLiteral("screen_wait")};
    return names;
}

// Walks whole code points rather than UTF-16 units, so a character stored as a surrogate pair
// becomes one underscore, not two. The narrowing cast loses nothing because keptInName lets only
// ASCII through. "a/b.c" becomes "a_b_c".
QString offloadNamePart(const QString &text)
{
    QString part;
    part.reserve(text.size());
    for (const char32_t scalar : text.toUcs4())
        part += keptInName(scalar) ? QChar(static_cast<char16_t>(scalar)) : QChar(u'_');
    return part;
}

// Hashes the id as it came, before cleaning or cutting. The ids "a/b" and "a.b" both clean to
// "a_b", and long ids may share their first 40 characters; the hash keeps their files apart.
QString offloadHash(const QString &callId)
{
    return sha256Hex(callId).left(8);
}

// Each name is cleaned before it is cut, so it is plain ASCII by then and the cut cannot split a
// character. Tool "web.get" at model step 7 with call id "c/1" gives "offloads/web_get_7_c_1_",
// then the hash and ".txt".
QString offloadPath(const QString &toolName, const QString &callId, qint64 modelSteps)
{
    return QLatin1String(kOffloadFolder) + offloadNamePart(toolName).left(kNamePartLimit) + QLatin1Char('_')
        + QString::number(modelSteps) + QLatin1Char('_') + offloadNamePart(callId).left(kNamePartLimit)
        + QLatin1Char('_') + offloadHash(callId) + QStringLiteral(".txt");
}

QString offloadFailureNote(qsizetype cutUnits)
{
    return QStringLiteral("[The rest of this result could not be saved; ") + groupedNumber(cutUnits)
        + QStringLiteral(" characters were cut.]");
}

// Both numbers in this text are written out by hand and have to follow kResultLimit: with another
// limit the model would be told to read on from the wrong place.
QString offloadSavedNote(const QString &path)
{
    return QStringLiteral("[Cut at 20,000 characters. The whole result is saved in the workspace as {{path}}; "
                          "file_read it with offset 20000 for the rest.]")
        .replace(QStringLiteral("{{path}}"), path);
}

QString repeatNote(qint64 count)
{
    return QStringLiteral("You have called this tool with these arguments {{count}} times. Change approach or finish.")
        .replace(QStringLiteral("{{count}}"), QString::number(count));
}

// Writes the value out and parses it again into the sorting type, so the key order of the incoming
// value does not matter. Failures come back as none instead of an exception, and callers choose
// their own fallback.
std::optional<QString> sortedCompactJson(const Json::Value &value)
{
    try {
        // The plain nlohmann object keeps its keys in a std::map, whose order
        // is the byte order of the UTF-8 keys at every level.
        const nlohmann::json sorted = nlohmann::json::parse(value.dump());
        const std::string text = sorted.dump();
        const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // Decoding replaces bytes that are not valid UTF-8. Turning the result back into bytes and
        // comparing shows whether that happened, so a silently altered text is not returned.
        if (decoded.toUtf8() != QByteArray(text.data(), static_cast<qsizetype>(text.size())))
            return std::nullopt;
        return decoded;
    } catch (const std::exception &error) {
        qCWarning(ErrandsLog::log()) << "could not write a JSON value in its sorted form:" << error.what()
                                     << "- the caller uses the text as it came";
        return std::nullopt;
    }
}

// Makes calls that differ only in form compare equal: {"b":1, "a":2, "tool_title":"Look"} becomes
// {"a":2,"b":1}. The title is only a label for the step, so a new wording must not make a repeated
// call look new.
QString normalArguments(const QString &arguments)
{
    TaskArguments parsed;
    try {
        parsed = TaskArguments::parse(arguments);
    } catch (const TaskToolError &) {
        // Arguments that are no JSON object are compared as they were written.
        return arguments;
    }
    Json::Value values = parsed.values;
    values.erase(kTitleKey);
    return sortedCompactJson(values).value_or(parsed.raw);
}

std::optional<QString> screenStateText(const std::optional<QString> &content)
{
    if (!content)
        return std::nullopt;
    // Empty lines are skipped, so blank lines before the JSON do not hide it. Only the first
    // remaining line is parsed; whatever text follows it has no part in the state.
    const QStringList pieces = content->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    Json::Value object;
    try {
        object = Json::parse(pieces.first().toUtf8());
    } catch (const Json::ParseError &) {
        // A result that does not open with a JSON line carries no screen state.
        return std::nullopt;
    }
    if (!object.is_object())
        return std::nullopt;
    if (object.contains("front"))
        return sortedCompactJson(object);
    const auto screen = object.find("screen");
    if (screen == object.end() || !screen->is_object())
        return std::nullopt;
    return sortedCompactJson(*screen);
}

// Reads the transcript from start to end and lets each later screen state replace the one before.
// A screen result that carries no state, such as a plain error text, leaves the earlier
// fingerprint standing.
std::optional<QString> screenStateFingerprint(const QList<TaskMessage> &transcript)
{
    QHash<QString, QString> toolOfCall;
    std::optional<QString> fingerprint;
    for (const TaskMessage &message : transcript) {
        if (message.role == QLatin1String("assistant")) {
            // Call ids are matched only within the latest assistant message. Without the clear, an
            // id used again later could be paired with a tool named in an earlier message.
            toolOfCall.clear();
            for (const TaskToolCall &call : message.toolCalls.value_or(QList<TaskToolCall>{}))
                toolOfCall.insert(call.id, call.name);
            continue;
        }
        if (message.role != QLatin1String("tool") || !message.toolCallID)
            continue;
        const auto tool = toolOfCall.constFind(*message.toolCallID);
        if (tool == toolOfCall.cend() || !baseScreenToolNames().contains(*tool))
            continue;
        if (const std::optional<QString> state = screenStateText(message.content))
            fingerprint = sha256Hex(*state).left(kFingerprintDigits);
    }
    return fingerprint;
}

QString repeatKey(const QString &toolName, const QString &arguments, const QList<TaskMessage> &transcript)
{
    return repeatKey(toolName, arguments, transcript, {});
}

// With the screen state in the key, the same tap on a changed screen counts as a new call, while a
// tap that changes nothing keeps its key and its count can rise. For screen_tap with {"y":2,"x":1}
// the key is the name, a space, {"x":1,"y":2}, a space and the 16 digit fingerprint.
QString repeatKey(const QString &toolName, const QString &arguments, const QList<TaskMessage> &transcript,
                  const ScreenFingerprinter &fingerprint)
{
    QString key = toolName + QLatin1Char(' ') + normalArguments(arguments);
    if (baseScreenToolNames().contains(toolName)) {
        const std::optional<QString> found = fingerprint ? fingerprint(transcript) : screenStateFingerprint(transcript);
        if (found)
            key += QLatin1Char(' ') + *found;
    }
    return key;
}

// A plain cut could lose the name and path of a skill when other long arguments come before them,
// so these two are picked out first. Without a usable name, or when the short form cannot be
// written, control falls through to the plain cut at the end.
QString stepArgumentSummary(const QString &toolName, const QString &arguments, qsizetype limit)
{
    if (toolName == QLatin1String(kSkillReadTool) && Graphemes::count(arguments) > limit) {
        try {
            const TaskArguments parsed = TaskArguments::parse(arguments);
            if (const std::optional<QString> name = parsed.string(QStringLiteral("name"))) {
                Json::Value shown = Json::Value::object();
                shown["name"] = name->toStdString();
                if (const std::optional<QString> path = parsed.string(QStringLiteral("path")))
                    shown["path"] = path->toStdString();
                if (const std::optional<QString> text = sortedCompactJson(shown))
                    return Graphemes::prefix(*text, limit);
            }
        } catch (const TaskToolError &) {
            // Unreadable arguments are shown as they were written, cut below.
        }
    }
    return Graphemes::prefix(arguments, limit);
}

} // namespace TaskRecording

TaskResultRecording::TaskResultRecording(const TaskDispatchHost &host) : m_host(host)
{
}

QDateTime TaskResultRecording::now() const
{
    return m_host.now ? m_host.now() : QDateTime::currentDateTimeUtc();
}

QCoro::Task<bool> TaskResultRecording::recordToolResult(TaskToolCall call, TaskToolOutcome outcome, qint64 count,
                                                        QDateTime startedAt, std::optional<TaskArguments> arguments,
                                                        SecretScrubber scrubber)
{
    const bool discarded = m_host.discarded && m_host.discarded();
    const bool unsaved = m_host.unsaved && m_host.unsaved();
    // Leaves before anything is written: the call stays open in the transcript and its journal
    // entry stays in place, so a later run can still close it with the right note.
    if (outcome.interrupted || discarded || unsaved)
        co_return false;

    // Secrets go before anything is measured, cut or written to a file.
    if (!scrubber.isEmpty())
        outcome = TaskSecretScrub::outcome(scrubber, std::move(outcome));
    const QString content = outcome.content;

    // The note on a saved file tells the model to use this tool for the rest. Cutting this tool's
    // own results too would answer a read with another file to read.
    const bool wholeTool = call.name == QLatin1String(TaskRecording::kFileReadTool);
    QString text = content;
    std::optional<QString> path;
    if (!wholeTool)
        std::tie(text, path) = co_await cutResult(content, call);
    // The suffix and the repeat note are added after the cut, so they survive it, and the final
    // text may be somewhat longer than the limit.
    if (outcome.suffix)
        text += QStringLiteral("\n\n") + *outcome.suffix;
    // The first note comes with the third equal call; counts 1 and 2 add nothing.
    if (count >= TaskRecording::kRepeatNoteFrom)
        text += QStringLiteral("\n\n") + TaskRecording::repeatNote(count);

    Step step;
    step.text = text;
    step.count = count;
    step.startedAt = startedAt;
    step.offloadPath = path;
    // Measured on the masked content, not on `text`, which by now may hold the cut head and the
    // added notes.
    step.truncated = !wholeTool && content.size() > TaskRecording::kResultLimit;
    // Read here because the outcome is moved away in the call below. The token and the finish
    // function are copied before the wait for the same later use.
    const bool creditsOut = outcome.creditsOut;
    const CancelToken cancel = m_host.cancel;
    const auto finish = m_host.finish;
    co_await recordToolStep(call, arguments, std::move(outcome), step, scrubber);

    if (creditsOut) {
        // The failed call's step stays the last one before the note.
        const QString note = QString::fromLatin1(TaskRecording::kCreditsOutNote);
        co_await finish(TaskStatus::stopped, note);
        co_return false;
    }
    // The result is already recorded at this point, even after a cancel; false only tells the
    // caller not to go on to further work.
    co_return !cancel.isCancelled();
}

// A text of exactly 20,000 units passes whole and 20,001 is cut. A failed write does not fail the
// call: the model still gets the head, with a note that says how much is gone.
QCoro::Task<std::pair<QString, std::optional<QString>>> TaskResultRecording::cutResult(QString content,
                                                                                       TaskToolCall call)
{
    if (content.size() <= TaskRecording::kResultLimit)
        co_return std::pair<QString, std::optional<QString>>{content, std::nullopt};
    const QString path = TaskRecording::offloadPath(call.name, call.id, m_host.task().modelSteps);
    const QString head = TextSearch::prefixUTF16Units(content, TaskRecording::kResultLimit);
    std::optional<QString> failure;
    if (!m_host.writeWorkspace) {
        failure = QStringLiteral("this errand has no workspace");
    } else {
        const auto write = m_host.writeWorkspace;
        // Runs off the interface thread, so it owns copies of the function, the path and the text
        // and does not touch the host. Failures are returned as text, which lets the code after
        // the wait treat them like a missing workspace.
        auto writing = [write, path, content]() -> std::optional<QString> {
            try {
                write(path, content);
                return std::nullopt;
            } catch (const std::exception &error) {
                return QString::fromUtf8(error.what());
            } catch (...) {
                return QStringLiteral("unknown failure");
            }
        };
        failure = co_await onWorker(std::move(writing));
    }
    if (!failure)
        co_return std::pair<QString, std::optional<QString>>{
            head + QStringLiteral("\n\n") + TaskRecording::offloadSavedNote(path), path};
    qCWarning(ErrandsLog::log()) << "could not keep a long tool result in the workspace:" << *failure
                                 << "- the model gets the cut head and a note of what was cut";
    // For 25,000 units with a head of 20,000 the note says 5,000 characters were cut. No path is
    // returned, so the step does not point to a file that was not written.
    co_return std::pair<QString, std::optional<QString>>{
        head + QStringLiteral("\n\n") + TaskRecording::offloadFailureNote(content.size() - head.size()),
        std::nullopt};
}

OruTask TaskResultRecording::withStep(const TaskToolCall &call, const std::optional<TaskArguments> &arguments,
                                      const TaskToolOutcome &outcome, const Step &recorded,
                                      const SecretScrubber &scrubber, QUuid &stepId) const
{
    // Works on a copy, which the caller puts in place in one go, so nobody sees a record with the
    // money counted but the step missing.
    OruTask task = m_host.task();
    // The key is built before the result joins the transcript, so a screen call is filed under the
    // state it acted on, not the state it led to. It is masked because it holds the arguments and
    // is saved with the record.
    const QString key =
        TaskSecretScrub::text(scrubber, TaskRecording::repeatKey(call.name, call.arguments, task.transcript));
    task.callCounts.insert(key, recorded.count);
    task.startedCall.reset();

    // The paid call is recorded now: its price is no longer unconfirmed.
    TaskPaidCallJournal::settleChargedCall(task, call.id);
    // Settling takes the reserved price off and this adds the real cost. With 3,000 in flight and
    // nothing else open, a cost of 2,500 leaves no unconfirmed amount and raises the spent amount
    // by 2,500.
    task.spentMicro = TaskPaidCallJournal::addMicro(task.spentMicro, outcome.costMicro);
    if (outcome.unconfirmedMicro > 0)
        task.unconfirmedMicro = TaskPaidCallJournal::addMicro(task.unconfirmedMicro.value_or(0), outcome.unconfirmedMicro);

    TaskMessage message;
    message.role = QStringLiteral("tool");
    message.content = recorded.text;
    message.toolCallID = call.id;
    task.transcript.append(TaskSecretScrub::message(scrubber, std::move(message)));

    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::tool;
    step.toolName = call.name;
    // The title is the tool's own row title if it gave one, then the title the model sent with the
    // arguments, then the bare tool name.
    if (outcome.rowTitle)
        step.toolTitle = outcome.rowTitle;
    else if (arguments)
        step.toolTitle = arguments->string(QStringLiteral("tool_title"));
    if (!step.toolTitle)
        step.toolTitle = call.name;
    step.arguments =
        TaskRecording::stepArgumentSummary(call.name, call.arguments, TaskRecording::kArgumentSummaryLimit);
    step.resultPreview = Graphemes::prefix(recorded.text, TaskRecording::kPreviewLimit);
    step.costMicro = outcome.costMicro;
    step.sentSummary = outcome.sent;
    step.startedAt = recorded.startedAt;
    // A skipped call did not run and gets no duration. The floor of 0 covers a clock that was set
    // back in the meantime.
    if (outcome.status != TaskStepOutcome::skipped)
        step.durationMs = std::max<qint64>(0, recorded.startedAt.msecsTo(now()));
    step.outcome = outcome.status;
    // Points at the tool message appended above, so the append has to come before this line.
    step.resultIndex = task.transcript.size() - 1;
    step.offloadPath = recorded.offloadPath;
    // Two different cuts: this one says the preview is shorter than what the model got, the next
    // that the model got less than the tool gave. A result of 5,000 characters sets only the
    // first, one of 25,000 sets both.
    step.resultCut = Graphemes::count(recorded.text) > TaskRecording::kPreviewLimit;
    step.resultTruncated = recorded.truncated;
    if (outcome.status == TaskStepOutcome::done)
        step.resultLine = outcome.resultLine;
    step = TaskSecretScrub::step(scrubber, std::move(step));
    stepId = step.id;
    task.steps.append(step);

    if (outcome.delivery) {
        if (!task.deliveries)
            task.deliveries = QList<TaskDelivery>{};
        task.deliveries->append(*outcome.delivery);
    }
    return task;
}

QCoro::Task<void> TaskResultRecording::recordToolStep(TaskToolCall call, std::optional<TaskArguments> arguments,
                                                      TaskToolOutcome outcome, Step step, SecretScrubber scrubber)
{
    QUuid stepId;
    m_host.setTask(withStep(call, arguments, outcome, step, scrubber, stepId));
    // The undo is filed under the step's id, which exists only once withStep has made the step.
    if (outcome.undo && m_host.keepUndo)
        m_host.keepUndo(stepId, *outcome.undo);
    // A failed save marks the errand failed inside the runner; nothing to add here.
    const std::function<void()> noRevert;
    co_await m_host.save(noRevert);
}
