#pragma once
// Process activities: while long work runs (an answer streaming, an errand
// step in flight) the application holds an activity with a reason, so the
// computer does not idle to sleep under it.
//
//   ProcessActivity::Token hold = ProcessActivity::standard().begin("O.ru answer in flight");
//   ...                                  // ends when `hold` is destroyed or hold.end()
//
// begin() and Token::end() never fail and never block; both may be called on
// any thread.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ProcessActivity
{
public:
    // A held activity. Move-only; ends on destruction or end() (idempotent).
    // Assigning a token to another ends the one it held. A token may outlive
    // the ProcessActivity that made it (ending it then does nothing).
    class Token
    {
    public:
        Token() = default;
        Token(Token &&other) noexcept;
        Token &operator=(Token &&other) noexcept;
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;
        ~Token();

        void end();
        bool isActive() const { return static_cast<bool>(m_end); }

    private:
        friend class ProcessActivity;
        explicit Token(std::function<void()> end) : m_end(std::move(end)) {}
        std::function<void()> m_end;
    };

    virtual ~ProcessActivity();

    [[nodiscard]] Token begin(const QString &reason);

    // The installed activity holder; without one a SystemProcessActivity.
    // Thread-safe.
    static ProcessActivity &standard();
    // Installs the instance standard() returns from now on (the composition
    // root's, or a test's double); nullptr goes back to the fallback. Not
    // owned: the owner uninstalls it (its destructor does) before freeing it.
    static void install(ProcessActivity *activity);

protected:
    // Starts holding an activity; returns the function that ends it. The
    // returned function is called at most once, possibly on another thread
    // and possibly after this object is gone (capture weak state only).
    virtual std::function<void()> start(const QString &reason) = 0;
};

// Records activities in memory; for tests. Thread-safe.
class RecordingProcessActivity final : public ProcessActivity
{
public:
    RecordingProcessActivity();
    ~RecordingProcessActivity() override;

    // Reasons of the activities held now, in the order they began.
    QStringList activeReasons() const;
    int activeCount() const;
    // Activities begun since construction.
    int beganCount() const;

protected:
    std::function<void()> start(const QString &reason) override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The live holder: one logind inhibitor per activity (Inhibit with what
// "sleep:idle", who "O.ru", why the reason, mode "block"), released by closing
// its file descriptor when the token ends. The D-Bus call is asynchronous; a
// token that ends before the reply arrives closes the descriptor as soon as it
// arrives. Without a system bus or logind it only records. The inhibitor
// requests and their replies go through the main thread's event loop (the
// creating thread's when there is no application object).
class SystemProcessActivity final : public ProcessActivity
{
public:
    explicit SystemProcessActivity(const QDBusConnection &bus = QDBusConnection::systemBus());
    ~SystemProcessActivity() override;

    QStringList activeReasons() const;
    // Inhibitor descriptors held now (for diagnostics and tests).
    int heldInhibitors() const;
    // Inhibit requests sent and not yet answered.
    int pendingRequests() const;
    // False once the bus or logind proved unavailable; then only records.
    bool inhibitorAvailable() const;

    struct State; // implementation detail

protected:
    std::function<void()> start(const QString &reason) override;

private:
    std::shared_ptr<State> m_state;
};
