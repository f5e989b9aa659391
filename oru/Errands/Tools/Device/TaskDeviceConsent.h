#pragma once
// The app's own consent for one kind of device data, kept in the settings
// store. This desktop has no system-wide privacy prompt for location or
// contacts, so O.ru asks the person itself and remembers the answer under
// one key ("oru-location-access", "oru-contacts-access", ...).
//
// The stored text is one of the source's known states. A state this build
// does not know (written by a newer build, or edited by hand) counts as
// denied: an unreadable answer never opens the data.
//
// Callers that ask while a question is already open join it and are all
// answered by the one reply; a caller whose token is cancelled leaves alone
// and the others keep waiting. Any thread; waiters resume on their own
// thread, which must run an event loop.
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class UserDefaults;

class TaskDeviceConsent
{
public:
    // Asks the person; true allows, false refuses, nothing means no answer
    // (the question was dismissed or nobody was there). May throw: counted
    // as no answer.
    using Ask = std::function<QCoro::Task<std::optional<bool>>()>;

    struct States
    {
        QString key;            // the settings key
        QStringList undetermined; // states that mean "not asked yet"
        QStringList granted;      // states that let the data be read
        QStringList denied;       // known refusals; anything else unknown is denied too
        QString grantedAnswer;    // stored when the person allows
        QString deniedAnswer;     // stored when the person refuses
    };

    // `defaults` null: the standard settings store. `ask` empty: nobody can
    // be asked, so an undetermined state stays undetermined.
    TaskDeviceConsent(States states, UserDefaults *defaults = nullptr, Ask ask = {});

    const States &states() const { return m_states; }
    // The access the stored state gives now: absent or an undetermined state
    // gives undetermined, a granted state granted, anything else denied.
    TaskDeviceAccess access() const;
    // Asks when undetermined (joining an open question), stores the answer
    // and returns the access it gives. Throws Cancelled when `cancel` is.
    QCoro::Task<TaskDeviceAccess> request(CancelToken cancel);
    // Stores a state (Settings' writer).
    void store(const QString &state) const;

private:
    struct Shared;
    static QCoro::Task<void> askAndAnswer(TaskDeviceConsent self);

    States m_states;
    UserDefaults *m_defaults;
    Ask m_ask;
    std::shared_ptr<Shared> m_shared;
};

// A device source that every errand of the process shares, made on first use
// (one consent, one worker, one index). Each call site's `make` is a type of
// its own, so each kind of source keeps its own slot; later calls get the
// first one made.
template <typename Make>
auto processWideSource(Make make) -> decltype(make())
{
    static std::mutex lock;
    static decltype(make()) source;
    const std::lock_guard guard(lock);
    if (!source)
        source = make();
    return source;
}
