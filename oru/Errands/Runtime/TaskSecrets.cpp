/*
 * Collects the secret values of the skills an errand has read, hands the permitted ones to its
 * commands, and masks all of them in what it stores or shows. Slugs enter through recallReads or
 * noteSkillRead; values() and environment() then fetch each slug's values from the store and add
 * them to the held set. That set feeds scrubberFor, whose scrubber the TaskSecretScrub functions
 * apply field by field to copies of the records. A skill must be noted before its values can be
 * masked or passed on. The lock covers only the slug list and the held set, so store reads run
 * without it.
 */
#include "oru/Errands/Runtime/TaskSecrets.h"

#include "oru/Errands/Contract/MemoryBackground.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Json.h"
#include "oru/Skills/MemoryStoreSkills.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillSettings.h"

#include <algorithm>

// ---------------------------------------------------------------- needles

bool byteWiseLess(const QByteArray &a, const QByteArray &b)
{
    // Plain char may be signed, which would sort bytes from 0x80 up before ASCII; the cast puts
    // 0x7A before 0xC3 on every platform.
    const auto *x = reinterpret_cast<const unsigned char *>(a.constData());
    const auto *y = reinterpret_cast<const unsigned char *>(b.constData());
    return std::lexicographical_compare(x, x + a.size(), y, y + b.size());
}

bool secretValueLess(const QByteArray &a, const QByteArray &b)
{
    // Length decides first, so a 12-byte value comes before a 9-byte one whatever their bytes. Two
    // equal values compare false both ways, as std::sort requires.
    if (a.size() != b.size())
        return a.size() > b.size();
    return byteWiseLess(a, b);
}

QList<QByteArray> secretNeedles(const QList<QByteArray> &values)
{
    QList<QByteArray> kept;
    for (const QByteArray &value : values) {
        // The length is counted in code points, not bytes or UTF-16 units: seven emoji take 28
        // bytes but count as 7 and are dropped, while eight ASCII letters are kept.
        if (QString::fromUtf8(value).toUcs4().size() >= SecretScrubber::kMinimumScalars && !kept.contains(value))
            kept.append(value);
    }
    std::sort(kept.begin(), kept.end(), secretValueLess);
    return kept;
}

// ---------------------------------------------------------------- TaskSecrets

namespace {

const QString kSkillRead = QString::fromLatin1(TaskSecrets::kSkillReadTool);

// The slug a finished "skill_read" step read, if it is one.
std::optional<QString> recalledSlug(const TaskStep &step)
{
    // Only a finished read with recorded arguments counts. Arguments that don't parse, aren't an
    // object or lack a non-empty string "name" also give nothing, so a damaged record skips that
    // step instead of failing the recall.
    if (step.outcome != TaskStepOutcome::done || step.toolName != kSkillRead || !step.arguments)
        return std::nullopt;
    const std::optional<Json::Value> arguments = Json::tryParse(step.arguments->toUtf8());
    if (!arguments || !arguments->is_object())
        return std::nullopt;
    const auto name = arguments->find("name");
    if (name == arguments->end() || !name->is_string() || name->get_ref<const std::string &>().empty())
        return std::nullopt;
    return QString::fromStdString(name->get<std::string>()).trimmed();
}

// Memory on and the skill not turned off.
bool skillMayPass(UserDefaults &defaults, const QString &slug)
{
    // Both settings are looked up on every call, so calling this again after a wait sees a change
    // made meanwhile.
    return boolDefaultingTrue(QString::fromLatin1(MemorySettings::kMemoryOnKey), defaults)
        && SkillSettings(&defaults).isEnabled(slug);
}

} // namespace

TaskSecrets::TaskSecrets(std::optional<SkillSecrets> store, Eligible eligible)
    : m_store(std::move(store)), m_eligible(std::move(eligible))
{
}

// Removing before appending keeps each slug once and moves a repeated read to the end: a, b, then
// a again leaves b, a. environment() depends on this order when two skills share a name.
void TaskSecrets::noteRead(const QString &slug)
{
    m_read.removeAll(slug);
    m_read.append(slug);
}

void TaskSecrets::recallReads(const QList<TaskStep> &steps)
{
    if (!m_store)
        return;
    for (const TaskStep &step : steps) {
        // The step's JSON is parsed before the lock is taken; the lock covers just the list change
        // that noteRead needs it for.
        if (const std::optional<QString> slug = recalledSlug(step)) {
            const std::lock_guard guard(m_lock);
            noteRead(*slug);
        }
    }
}

void TaskSecrets::noteSkillRead(const QString &slug)
{
    if (!m_store)
        return;
    const std::lock_guard guard(m_lock);
    noteRead(slug);
}

QStringList TaskSecrets::readSkills() const
{
    // Returns a copy, so callers can loop over it and wait on store reads while another thread
    // notes a further skill.
    const std::lock_guard guard(m_lock);
    return m_read;
}

// Callers must have checked m_store, since it is dereferenced here without a test; values() and
// environment() both return early without one.
QMap<QString, QString> TaskSecrets::storedSecrets(const QString &slug) const
{
    try {
        return m_store->environment(m_store->names(slug), slug);
    } catch (const std::exception &) {
        qCInfo(ErrandsLog::log()) << "the secrets of a skill the errand read could not be read:"
                                  << failureForLog(std::current_exception()) << "- treating it as having none";
        return {};
    }
}

// Nothing is ever taken out of m_held. A value later changed or deleted in the store stays masked,
// because earlier output may still contain it.
void TaskSecrets::hold(const QMap<QString, QString> &secrets)
{
    const std::lock_guard guard(m_lock);
    for (const QString &value : secrets)
        m_held.insert(value.toUtf8());
}

QList<QByteArray> TaskSecrets::heldNeedles() const
{
    QList<QByteArray> held;
    {
        // Only the copy is made under the lock; filtering and sorting run after it is released.
        // The sort also gives the unordered set a fixed order.
        const std::lock_guard guard(m_lock);
        held = QList<QByteArray>(m_held.cbegin(), m_held.cend());
    }
    return secretNeedles(held);
}

QList<QByteArray> TaskSecrets::values()
{
    if (!m_store)
        return {};
    const QStringList read = readSkills();
    if (read.isEmpty())
        return {};
    // Each call reads the store again, so new values join those already held. If a skill's read
    // fails it adds nothing, but its values from earlier reads are still returned.
    for (const QString &slug : read)
        hold(storedSecrets(slug));
    return heldNeedles();
}

QCoro::Task<QList<QByteArray>> TaskSecrets::valuesInBackground()
{
    // The lambda keeps a bare this, so the object must live until the awaited work has finished.
    auto collect = [this] { return values(); };
    co_return co_await onWorker(std::move(collect));
}

SecretScrubber TaskSecrets::scrubber()
{
    return TaskSecretScrub::scrubberFor(values());
}

QCoro::Task<SecretScrubber> TaskSecrets::scrubberInBackground()
{
    co_return TaskSecretScrub::scrubberFor(co_await valuesInBackground());
}

QCoro::Task<QMap<QString, QString>> TaskSecrets::environment()
{
    QMap<QString, QString> result;
    if (!m_store)
        co_return result;
    // The list is fixed here; a skill noted while the loop is waiting is not part of this result.
    const QStringList read = readSkills();
    for (const QString &slug : read) {
        auto readStored = [this, slug] { return storedSecrets(slug); };
        const QMap<QString, QString> stored = co_await onWorker(std::move(readStored));
        // Values are held before eligibility is asked, so those of a disabled skill, or under
        // undeclared names, are masked even though they are not passed on.
        hold(stored);
        // Not a conditional expression: GCC 12 destroys a co_await result
        // inside one twice.
        std::optional<QStringList> names;
        // With no eligibility function, names stays empty and the skill passes on nothing.
        if (m_eligible)
            names = co_await m_eligible(slug);
        if (!names)
            continue;
        // insert replaces an existing entry: if skills a and b, read in that order, both declare
        // TOKEN, the command gets b's value.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (names->contains(it.key()))
                result.insert(it.key(), it.value());
        }
    }
    co_return result;
}

QCoro::Task<std::optional<QStringList>> TaskSecrets::skillSecretNames(MemoryStore &store, UserDefaults &defaults,
                                                                      QString slug)
{
    // Checked first so that a skill that is turned off costs no file read.
    if (!skillMayPass(defaults, slug))
        co_return std::nullopt;
    QString text;
    try {
        auto readSkill = [slug](MemoryStore &target) { return MemoryStoreSkills::readSkillFile(target, slug); };
        text = co_await TaskContract::runInBackground(store, std::move(readSkill));
    } catch (...) {
        // Any failure ends in nullopt, so one unreadable skill withholds its own names and
        // environment() goes on to the next.
        qCInfo(ErrandsLog::log()) << "a read skill's SKILL.md could not be read:"
                                  << failureForLog(std::current_exception()) << "- its secrets stay out of commands";
        co_return std::nullopt;
    }
    const std::optional<Skill> skill = Skill::parse(slug, text, QDateTime::currentDateTimeUtc());
    if (!skill)
        co_return std::nullopt;
    // The read may have taken a while: Memory or the skill may be off now.
    if (!skillMayPass(defaults, slug))
        co_return std::nullopt;
    co_return skill->secrets;
}

TaskSecrets::Eligible TaskSecrets::eligibleFrom(MemoryStore &store, UserDefaults &defaults)
{
    // The lambda is no coroutine itself: it passes the references and the slug on to
    // skillSecretNames, so store and defaults must outlive both the returned function and its
    // running tasks.
    return [&store, &defaults](QString slug) { return skillSecretNames(store, defaults, std::move(slug)); };
}

// ---------------------------------------------------------------- scrubbing

namespace TaskSecretScrub {

namespace {

// The value as it appears between the quotes of a JSON string, plain and
// with "/" escaped.
QList<QByteArray> jsonSpellings(const QByteArray &needle)
{
    QList<QByteArray> spellings;
    QByteArray quoted;
    try {
        quoted = Json::write(Json::Value(needle.toStdString()));
    } catch (const std::exception &) {
        // Not UTF-8: it cannot be inside a JSON text in any other spelling.
        return spellings;
    }
    // Drops the surrounding quotes. The value ab"cd/efgh gives ab\"cd/efgh here and ab\"cd\/efgh
    // below; path/key1 needs no quoting, so it adds only path\/key1; abcdefgh adds nothing.
    const QByteArray inner = quoted.mid(1, quoted.size() - 2);
    if (inner != needle)
        spellings.append(inner);
    if (inner.contains('/')) {
        QByteArray slashes = inner;
        slashes.replace("/", "\\/");
        spellings.append(slashes);
    }
    return spellings;
}

} // namespace

SecretScrubber scrubberFor(const QList<QByteArray> &needles)
{
    if (needles.isEmpty())
        return SecretScrubber::empty();
    QStringList values;
    for (const QByteArray &needle : needles) {
        values << QString::fromUtf8(needle);
        for (const QByteArray &spelling : jsonSpellings(needle))
            values << QString::fromUtf8(spelling);
    }
    return SecretScrubber(values);
}

QString text(const SecretScrubber &scrubber, const QString &value)
{
    return scrubber.scrubText(value);
}

std::optional<QString> text(const SecretScrubber &scrubber, const std::optional<QString> &value)
{
    // An absent text stays absent rather than becoming an empty one.
    if (!value)
        return std::nullopt;
    return scrubber.scrubText(*value);
}

TaskToolCall toolCall(const SecretScrubber &scrubber, TaskToolCall call)
{
    call.arguments = scrubber.scrubText(call.arguments);
    return call;
}

TaskMessage message(const SecretScrubber &scrubber, TaskMessage message)
{
    message.content = text(scrubber, message.content);
    if (message.toolCalls) {
        for (TaskToolCall &call : *message.toolCalls)
            call = toolCall(scrubber, std::move(call));
    }
    return message;
}

// toolName and outcome are left as they are; recallReads matches on both.
TaskStep step(const SecretScrubber &scrubber, TaskStep step)
{
    step.toolTitle = text(scrubber, step.toolTitle);
    step.arguments = text(scrubber, step.arguments);
    step.resultPreview = text(scrubber, step.resultPreview);
    step.sentSummary = text(scrubber, step.sentSummary);
    step.text = text(scrubber, step.text);
    step.resultLine = text(scrubber, step.resultLine);
    return step;
}

QString liveOutput(const SecretScrubber &scrubber, const QString &output)
{
    if (scrubber.isEmpty())
        return output;
    const QByteArray bytes = output.toUtf8();
    // The longest tail that the next bytes could still turn into a secret.
    qsizetype hold = 0;
    for (const QByteArray &needle : scrubber.needles()) {
        // Looks for the longest proper prefix of a needle that ends the output, trying only
        // lengths that beat the current hold. With needle abcdefgh and output key=abcd, lengths 7
        // to 5 fail and 4 matches, so only key= is shown.
        for (qsizetype length = std::min(needle.size() - 1, bytes.size()); length > hold; --length) {
            if (bytes.endsWith(QByteArrayView(needle).first(length))) {
                hold = length;
                break;
            }
        }
    }
    // Never show half a character.
    while (hold > 0 && hold < bytes.size() && (static_cast<unsigned char>(bytes[bytes.size() - hold]) & 0xC0) == 0x80)
        ++hold;
    return QString::fromUtf8(scrubber.scrub(bytes, 0, bytes.size() - hold));
}

TaskRunningCall runningCall(const SecretScrubber &scrubber, TaskRunningCall call)
{
    call.title = scrubber.scrubText(call.title);
    call.output = liveOutput(scrubber, call.output);
    return call;
}

TaskToolOutcome outcome(const SecretScrubber &scrubber, TaskToolOutcome outcome)
{
    outcome.content = scrubber.scrubText(outcome.content);
    outcome.sent = text(scrubber, outcome.sent);
    outcome.suffix = text(scrubber, outcome.suffix);
    outcome.rowTitle = text(scrubber, outcome.rowTitle);
    outcome.resultLine = text(scrubber, outcome.resultLine);
    if (outcome.delivery)
        outcome.delivery->caption = text(scrubber, outcome.delivery->caption);
    return outcome;
}

// Works on its own copy, so the caller's unscrubbed snapshot is unchanged.
TaskApproval approval(const SecretScrubber &scrubber, TaskApproval approval)
{
    approval.heading = scrubber.scrubText(approval.heading);
    approval.detail = scrubber.scrubText(approval.detail);
    approval.snapshot = text(scrubber, approval.snapshot);
    approval.warning = text(scrubber, approval.warning);
    return approval;
}

QMap<QString, qint64> callCounts(const SecretScrubber &scrubber, const QMap<QString, qint64> &counts)
{
    QMap<QString, qint64> scrubbed;
    // Adding rather than assigning matters when keys merge: two signatures that differ only in a
    // secret, counted 2 and 1, become one with 3.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        scrubbed[scrubber.scrubText(it.key())] += it.value();
    return scrubbed;
}

OruTask task(const SecretScrubber &scrubber, OruTask task)
{
    // With nothing to mask, the record is returned untouched and the walk over steps and
    // transcript is skipped.
    if (scrubber.isEmpty())
        return task;
    task.ask = scrubber.scrubText(task.ask);
    task.title = scrubber.scrubText(task.title);
    task.result = text(scrubber, task.result);
    task.unsentFollowUp = text(scrubber, task.unsentFollowUp);
    task.pendingPrompt = text(scrubber, task.pendingPrompt);
    for (TaskStep &each : task.steps)
        each = step(scrubber, std::move(each));
    for (TaskMessage &each : task.transcript)
        each = message(scrubber, std::move(each));
    if (task.deliveries) {
        for (TaskDelivery &delivery : *task.deliveries)
            delivery.caption = text(scrubber, delivery.caption);
    }
    if (task.refusedCalls) {
        for (QString &refusal : *task.refusedCalls)
            refusal = scrubber.scrubText(refusal);
    }
    task.callCounts = callCounts(scrubber, task.callCounts);
    return task;
}

} // namespace TaskSecretScrub
