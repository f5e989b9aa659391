#pragma once
// The chat window's drafts, kept per conversation in the user defaults
// ("oru.composerDrafts", see oru/Chat/ComposerDrafts.h for the stored form
// and its rules).
//
// The window hands over the draft on every keystroke; writing the whole
// dictionary each time would rewrite the settings file as fast as the person
// types. So writes are held back: the first change starts a 500 ms wait on
// the continuous clock, later changes only replace the held text, and when
// the wait ends every held draft is written at once. Typing therefore writes
// the defaults at most once per 500 ms, and at most 500 ms of typing is at
// risk in a crash. Reads are immediate and see held drafts.
//
// flush() writes what is held now (the window calls it when it closes; the
// tidying of deleted conversations calls it before it runs; the application's
// shut-down and the store's destruction do too). Main thread.
#include "oru/Platform/Async.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <optional>

class ContinuousClock;
class UserDefaults;

class ComposerDraftStore : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWriteInterval{500};

    // `defaults` and `clock` null: the standard instances at the time of use.
    explicit ComposerDraftStore(UserDefaults *defaults = nullptr, ContinuousClock *clock = nullptr,
                                QObject *parent = nullptr);
    // Writes what is still held.
    ~ComposerDraftStore() override;

    // The one store of the application's chat windows.
    static ComposerDraftStore &shared();

    // The conversation's draft changed to `text`; a blank text removes it.
    void store(const QUuid &conversationId, const QString &text);
    // The conversation's draft: a held one, else the stored one, else "".
    QString draft(const QUuid &conversationId) const;
    // Writes every held draft now.
    void flush();
    // Removes the drafts of these conversations (held ones included).
    void forget(const QSet<QUuid> &conversationIds);
    // Removes every draft whose conversation is not in the set.
    void pruneToConversations(const QSet<QUuid> &existingIds);

    bool hasHeldWrites() const { return !m_held.isEmpty(); }

private:
    UserDefaults &defaults() const;
    ContinuousClock &clock() const;
    QCoro::Task<void> writeAfterInterval(CancelToken token);
    void cancelWait();

    UserDefaults *m_defaults = nullptr;
    ContinuousClock *m_clock = nullptr;
    QHash<QUuid, QString> m_held;
    std::optional<CancelSource> m_wait;
};
