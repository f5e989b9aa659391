#pragma once
// The skill secrets one errand may use, and the values it must never show.
//
// A skill may keep secret values (access keys and the like). An errand hands
// them to its shell commands as environment variables, but only for skills
// it has read during its run and only under the names the skill declares,
// and only while Memory is on and the skill is enabled. Every value of every
// skill the errand has read is held from then on, and everything the errand
// stores or shows is scrubbed of those values: tool results, shell output,
// step arguments, what a call sent, the assistant's tool calls, live output
// and approval cards (see TaskSecretScrub below).
//
// One object per errand runner, shared by the runner and its tools from the
// interface thread and from background tasks: an internal plain lock guards
// the read skills and the held values and is never held across a store read
// or a wait. Values live in memory only and are never logged.
//
// The object must outlive every call made on it (the errand's tool table
// owns it). Without a store (no skill secret store in this process) it is
// inert: nothing is recorded, no values, an empty environment.
#include "oru/Client/OruTask.h"
#include "oru/Platform/Async.h"
#include "oru/Privacy/SecretScrubber.h"
#include "oru/Skills/SkillSecrets.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

class MemoryStore;
class UserDefaults;
struct TaskApproval;
struct TaskToolOutcome;

// True when `a` comes before `b` in unsigned byte order (a proper prefix
// comes first; equal strings are not ordered).
bool byteWiseLess(const QByteArray &a, const QByteArray &b);
// The order of secret values: more bytes first, equal lengths byte-wise.
bool secretValueLess(const QByteArray &a, const QByteArray &b);
// The values worth scrubbing: those of at least 8 Unicode scalars (invalid
// UTF-8 counted as repaired), each once, in the secret value order.
QList<QByteArray> secretNeedles(const QList<QByteArray> &values);

class TaskSecrets
{
public:
    // Which of a skill's secrets this errand may pass on; nothing means none.
    using Eligible = std::function<QCoro::Task<std::optional<QStringList>>(QString slug)>;

    // The tool that reads a skill.
    static constexpr const char *kSkillReadTool = "skill_read";

    TaskSecrets(std::optional<SkillSecrets> store, Eligible eligible);
    TaskSecrets(const TaskSecrets &) = delete;
    TaskSecrets &operator=(const TaskSecrets &) = delete;

    // Recalls the skills an earlier run read, from the record's finished
    // "skill_read" steps, in order.
    void recallReads(const QList<TaskStep> &steps);
    // The skill-reading tool read `slug` (Memory on, skill enabled).
    void noteSkillRead(const QString &slug);
    // The skills read, each once, the most recently read last.
    QStringList readSkills() const;
    // The skill-secret store this errand uses; none when secrets are not
    // available to it.
    const std::optional<SkillSecrets> &store() const { return m_store; }

    // The needles to scrub with: every value of every skill read so far (and
    // every value held before). Reads the store, which blocks on the
    // keyring: prefer valuesInBackground() on the interface thread.
    QList<QByteArray> values();
    QCoro::Task<QList<QByteArray>> valuesInBackground();
    // A scrubber over values() (see TaskSecretScrub::scrubberFor).
    SecretScrubber scrubber();
    QCoro::Task<SecretScrubber> scrubberInBackground();

    // Name to value for a shell command: for each skill read, in order, the
    // stored values whose names `eligible` allows; a later read skill wins a
    // name both declare. Store reads run off the calling thread.
    QCoro::Task<QMap<QString, QString>> environment();

    // The eligibility the registry installs: nothing while Memory is off
    // ("oru-memory-on") or the skill is disabled ("oru-skills-disabled"),
    // both checked before and after the skill's SKILL.md is read (through
    // the notes store, after its launch recovery); nothing when that read
    // fails or the text is no skill; else the names it declares. `store`
    // and `defaults` must outlive the call.
    static QCoro::Task<std::optional<QStringList>> skillSecretNames(MemoryStore &store, UserDefaults &defaults,
                                                                    QString slug);
    static Eligible eligibleFrom(MemoryStore &store, UserDefaults &defaults);

private:
    // name -> value of a skill; a failed read counts as none.
    QMap<QString, QString> storedSecrets(const QString &slug) const;
    void hold(const QMap<QString, QString> &secrets);
    void noteRead(const QString &slug); // lock held
    QList<QByteArray> heldNeedles() const;

    std::optional<SkillSecrets> m_store;
    Eligible m_eligible;
    mutable std::mutex m_lock;
    QStringList m_read;      // guarded by m_lock
    QSet<QByteArray> m_held; // guarded by m_lock
};

// Scrubbing of everything an errand stores or shows. Each function returns a
// copy with every secret value masked in its texts. Values also appear
// inside JSON texts (tool-call arguments) with quotes, backslashes, control
// characters or "/" escaped, so the scrubber looks for those spellings too.
namespace TaskSecretScrub {

// A scrubber for the needles and their JSON-escaped spellings.
SecretScrubber scrubberFor(const QList<QByteArray> &needles);

QString text(const SecretScrubber &scrubber, const QString &value);
std::optional<QString> text(const SecretScrubber &scrubber, const std::optional<QString> &value);
// The call's arguments.
TaskToolCall toolCall(const SecretScrubber &scrubber, TaskToolCall call);
// The content and every tool call's arguments.
TaskMessage message(const SecretScrubber &scrubber, TaskMessage message);
// Title, arguments, result preview, what the call sent, text and result line.
TaskStep step(const SecretScrubber &scrubber, TaskStep step);
// Output that is still growing, for showing it live: secrets masked, and a
// tail that the next bytes could complete into a secret held back. Record
// the finished output with text(), which holds nothing back.
QString liveOutput(const SecretScrubber &scrubber, const QString &output);
// The title and the live output of the running call.
TaskRunningCall runningCall(const SecretScrubber &scrubber, TaskRunningCall call);
// What a tool run gave: its content, what it sent, its suffix, row title,
// result line and the caption of a delivered file.
TaskToolOutcome outcome(const SecretScrubber &scrubber, TaskToolOutcome outcome);
// Heading, detail, warning and snapshot, for showing the card. The tool's
// allowed run still compares against the snapshot it made itself.
TaskApproval approval(const SecretScrubber &scrubber, TaskApproval approval);
// Call counts by signature with their keys scrubbed; counts whose keys
// become one are added up. The repeat guard looks up a signature scrubbed
// with the same scrubber.
QMap<QString, qint64> callCounts(const SecretScrubber &scrubber, const QMap<QString, qint64> &counts);
// The whole record: ask, title, result, steps, transcript, the pending
// prompt, the unsent follow-up, delivery captions, stored refusals and the
// call counts' signatures.
OruTask task(const SecretScrubber &scrubber, OruTask task);

} // namespace TaskSecretScrub
