/*
 * Remembers, per errand, which screen targets are allowed, which apps are manual or ask every
 * time, and the last screen read with whether it was sent on. Entries are strings that begin with
 * the errand's key, so one errand's can be dropped by prefix. A writer first takes a token and
 * hands it back with each note; if the errand or everything was forgotten in between, the note is
 * dropped. Overloads that take a Held do no locking themselves and rely on the caller's hold(),
 * while the others lock the mutex.
 */
#include "oru/Errands/Runtime/TaskScreenErrands.h"

#include "oru/Errands/Runtime/TaskSecrets.h"


#include <algorithm>

TaskScreenErrands &TaskScreenErrands::shared()
{
    static TaskScreenErrands instance;
    return instance;
}

QString TaskScreenErrands::errandKey(const QString &uuidText)
{
    // Upper and lower case, with or without braces, lead to the same key. Text that is no UUID is
    // still usable, just upper-cased.
    const QUuid id(uuidText);
    if (id.isNull())
        return uuidText.toUpper();
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString TaskScreenErrands::errandKey(const QUuid &id)
{
    return taskIdText(id);
}

QString TaskScreenErrands::errandPrefix(const QString &errandKey)
{
    // The closing separator keeps a key from matching a longer one that merely starts with the
    // same text.
    return errandKey + kSeparator;
}

QString TaskScreenErrands::joined(std::initializer_list<QString> parts)
{
    QString key;
    bool first = true;
    for (const QString &part : parts) {
        if (!first)
            key += kSeparator;
        key += part;
        first = false;
    }
    return key;
}

bool TaskScreenErrands::isCurrent(const Token &token, const QString &errandKey) const
{
    // Example: a token taken at generation 0 is stale once forgetErrand() raises that errand to 1,
    // while other errands' tokens stay good. forgetAll() raises the epoch and so ends all of them.
    return token.epoch == m_epoch && token.generation == m_generations.value(errandKey, 0);
}

bool TaskScreenErrands::isAllowed(const QString &errandKey, const QString &rowId, const QString &target) const
{
    const std::lock_guard guard(m_mutex);
    return m_allowed.contains(joined({errandKey, rowId, target}));
}

std::optional<std::any> TaskScreenErrands::keptRead(const QString &errandKey) const
{
    const std::lock_guard guard(m_mutex);
    const auto found = m_reads.constFind(errandKey);
    if (found == m_reads.constEnd())
        return std::nullopt;
    return found->read;
}

void TaskScreenErrands::noteManual(const Token &token, const QString &errandKey, const QString &app)
{
    const std::lock_guard guard(m_mutex);
    if (isCurrent(token, errandKey))
        m_manual.insert(joined({errandKey, app}));
}

void TaskScreenErrands::noteEveryTime(const Token &token, const QString &errandKey, const QString &appAndPart)
{
    const std::lock_guard guard(m_mutex);
    if (isCurrent(token, errandKey))
        m_everyTime.insert(joined({errandKey, appAndPart}));
}

bool TaskScreenErrands::isManual(const QString &errandKey, const QString &app) const
{
    const std::lock_guard guard(m_mutex);
    return m_manual.contains(joined({errandKey, app}));
}

bool TaskScreenErrands::isEveryTime(const QString &errandKey, const QString &appAndPart) const
{
    const std::lock_guard guard(m_mutex);
    return m_everyTime.contains(joined({errandKey, appAndPart}));
}

void TaskScreenErrands::noteSeen(const QString &errandKey, const QStringList &sentTexts,
                                 const QList<QByteArray> &needles)
{
    QString keptText;
    {
        const std::lock_guard guard(m_mutex);
        const auto found = m_reads.constFind(errandKey);
        if (found == m_reads.constEnd())
            return;
        keptText = found->text;
    }

    // Scrubbing and searching may take a while: not under the lock.
    // The same scrub the recorded tool results had.
    const QString wanted =
        needles.isEmpty() ? keptText : TaskSecretScrub::scrubberFor(needles).scrubText(keptText);
    const bool sent = std::any_of(sentTexts.cbegin(), sentTexts.cend(),
                                  [&wanted](const QString &text) { return text.contains(wanted); });
    if (!sent)
        return;
    if (m_searched)
        m_searched();

    const std::lock_guard guard(m_mutex);
    // Only the read that was searched for; one kept meanwhile stays unseen.
    auto found = m_reads.find(errandKey);
    // The lock was released during the search, so the read may have been forgotten or replaced.
    // Comparing the text keeps a newer, different read from being marked by this search.
    if (found != m_reads.end() && found->text == keptText)
        found->seen = true;
}

TaskScreenErrands::Token TaskScreenErrands::token(const Held &, const QString &errandKey) const
{
    return Token{m_epoch, m_generations.value(errandKey, 0)};
}

void TaskScreenErrands::keepRead(const Held &, const Token &token, const QString &errandKey, std::any read,
                                 const QString &text)
{
    if (!isCurrent(token, errandKey))
        return;
    // Replaces the errand's earlier read and starts as unseen, so having seen the old screen does
    // not count for the new one.
    m_reads.insert(errandKey, Kept{std::move(read), text, false});
}

void TaskScreenErrands::allow(const Held &, const Token &token, const QString &errandKey, const QString &rowId,
                              const QString &target)
{
    if (isCurrent(token, errandKey))
        m_allowed.insert(joined({errandKey, rowId, target}));
}

bool TaskScreenErrands::wasSeen(const Held &, const QString &errandKey) const
{
    const auto found = m_reads.constFind(errandKey);
    // False as well when no read is kept.
    return found != m_reads.constEnd() && found->seen;
}

void TaskScreenErrands::forgetErrand(const Held &, const QString &prefix, const QString &errandKey)
{
    const auto dropPrefixed = [&prefix](QSet<QString> &keys) {
        // erase() returns the next valid position, so the iterator moves on only when nothing was
        // removed.
        for (auto it = keys.begin(); it != keys.end();) {
            if (it->startsWith(prefix))
                it = keys.erase(it);
            else
                ++it;
        }
    };
    dropPrefixed(m_allowed);
    dropPrefixed(m_manual);
    dropPrefixed(m_everyTime);
    m_reads.remove(errandKey);
    // The generation outlives the entries it guards: removing it too would bring it back to 0 and
    // make old tokens current again.
    m_generations[errandKey] = m_generations.value(errandKey, 0) + 1;
}

void TaskScreenErrands::forgetAll(const Held &)
{
    m_allowed.clear();
    m_manual.clear();
    m_everyTime.clear();
    m_reads.clear();
    // Covers errands with no generation entry as well, so the generations need not be touched.
    ++m_epoch;
}

void TaskScreenErrands::forgetErrand(const QString &errandKey)
{
    const Held held = hold();
    forgetErrand(held, errandPrefix(errandKey), errandKey);
}

void TaskScreenErrands::forgetAll()
{
    const Held held = hold();
    forgetAll(held);
}
