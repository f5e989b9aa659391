#pragma once
// What the screen tools may remember of one errand, and only for as long as
// the errand lives: what the person allowed for the rest of it, which apps
// had their accessibility switched on for it, which parts of an app ask
// before every step, and the latest screen read with whether the model has
// seen it since.
//
// One object holds these facts for the whole process (shared()); one plain
// lock guards them. A screen call takes a token when it starts and may record
// only while that token is still current: forgetting an errand raises its
// generation and clearing everything raises the epoch, so a call that began
// before either can never write into the new state.
//
// Keys join their parts with U+001F and nothing else (no escaping). An
// errand's key is its upper-case hyphenated UUID text.
//
// isAllowed, keptRead, noteManual, noteEveryTime and noteSeen take the lock
// themselves. The other operations expect the caller to hold it, so a caller
// can take a token, or test and then write, without a gap: they take the
// Held that hold() returns as proof.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <any>
#include <functional>
#include <mutex>
#include <optional>

class TaskScreenErrands
{
public:
    // The separator of compound keys.
    static constexpr QChar kSeparator = QChar(0x1F);

    // The permission rows an allowance is kept for.
    static constexpr const char *kReadRow = "screen.read";
    static constexpr const char *kActRow = "screen.act";

    struct Token
    {
        quint64 epoch = 0;
        quint64 generation = 0;
        bool operator==(const Token &) const = default;
    };

    // Proof that the caller holds the lock. Move-only; the lock is released
    // when it goes.
    class Held
    {
    public:
        Held(Held &&) = default;
        Held &operator=(Held &&) = default;

    private:
        friend class TaskScreenErrands;
        explicit Held(std::mutex &mutex) : m_guard(mutex) {}
        std::unique_lock<std::mutex> m_guard;
    };

    TaskScreenErrands() = default;
    TaskScreenErrands(const TaskScreenErrands &) = delete;
    TaskScreenErrands &operator=(const TaskScreenErrands &) = delete;

    // The process's one instance, made empty on first use.
    static TaskScreenErrands &shared();

    // The errand's key ("1B4E28BA-2FA1-11D2-883F-0016D3CCA427") and the prefix
    // every compound key of that errand begins with (the key and U+001F).
    static QString errandKey(const QString &uuidText);
    static QString errandKey(const QUuid &id);
    static QString errandPrefix(const QString &errandKey);

    // ---- operations that take the lock themselves
    bool isAllowed(const QString &errandKey, const QString &rowId, const QString &target) const;
    // The errand's kept read, if any.
    std::optional<std::any> keptRead(const QString &errandKey) const;
    void noteManual(const Token &token, const QString &errandKey, const QString &app);
    // `appAndPart` is the app and the part joined with "/" by the caller.
    void noteEveryTime(const Token &token, const QString &errandKey, const QString &appAndPart);
    // Marks the errand's kept read seen when one of `sentTexts` (the tool
    // messages the model was just sent) holds its text. Those texts were
    // scrubbed of the errand's secrets with `needles`, so the kept text is
    // scrubbed with them too before it is looked for. The lock is released
    // while searching; a read kept meanwhile is not marked by this search.
    void noteSeen(const QString &errandKey, const QStringList &sentTexts, const QList<QByteArray> &needles);

    // ---- read-only views for the screen tools' own tests of state
    bool isManual(const QString &errandKey, const QString &app) const;
    bool isEveryTime(const QString &errandKey, const QString &appAndPart) const;

    // ---- operations for a caller that holds the lock
    Held hold() const { return Held(m_mutex); }
    Token token(const Held &, const QString &errandKey) const;
    // Keeps `read` (the screen tools' own object) and the text the model was
    // given of it, not yet seen, replacing an earlier one.
    void keepRead(const Held &, const Token &token, const QString &errandKey, std::any read, const QString &text);
    void allow(const Held &, const Token &token, const QString &errandKey, const QString &rowId,
               const QString &target);
    bool wasSeen(const Held &, const QString &errandKey) const;
    // Removes every key that begins with `prefix` (errandPrefix(errandKey))
    // and the errand's kept read, and raises the errand's generation.
    void forgetErrand(const Held &, const QString &prefix, const QString &errandKey);
    // Empties everything and raises the epoch; generations stay.
    void forgetAll(const Held &);

    // Convenience for callers that do not need to test and write together.
    void forgetErrand(const QString &errandKey);
    void forgetAll();

    // Runs between noteSeen's search and its final check, without the lock.
    void setSearchedHookForTests(std::function<void()> hook) { m_searched = std::move(hook); }

private:
    struct Kept
    {
        std::any read;
        QString text;
        bool seen = false;
    };

    bool isCurrent(const Token &token, const QString &errandKey) const; // lock held
    static QString joined(std::initializer_list<QString> parts);

    mutable std::mutex m_mutex;
    QSet<QString> m_allowed;
    QHash<QString, Kept> m_reads;
    QSet<QString> m_manual;
    QSet<QString> m_everyTime;
    QHash<QString, quint64> m_generations;
    quint64 m_epoch = 0;
    std::function<void()> m_searched;
};
