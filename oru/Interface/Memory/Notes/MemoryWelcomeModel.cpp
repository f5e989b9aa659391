/*
 * Decides when the one-time Memory sheet opens and drives the switch on it. Two events can make
 * the sheet due, in either order: appear() and a change of the stored consent. Both end in
 * dueCheck(), and dismiss() stores kSeenKey so that later checks fail. The switch and the consent
 * live in UserDefaults, which the model observes, so a flip made elsewhere reaches m_choice and
 * the view too.
 */
#include "oru/Interface/Memory/Notes/MemoryWelcomeModel.h"

#include "oru/Client/AIDataConsent.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Platform/UserDefaults.h"

MemoryWelcomeModel::MemoryWelcomeModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                                       MemoryFolderMoves &moves, std::function<void(bool)> setMemoryOn,
                                       QObject *parent)
    : QObject(parent), m_defaults(defaults), m_setMemoryOn(std::move(setMemoryOn)), m_choice(store, lock, defaults, moves)
{
    if (!m_setMemoryOn)
        m_setMemoryOn = [](bool on) { MemorySwitch::set(on, MemorySwitch::Effects::standard()); };
    // Taken before the observer below compares against it: going from unanswered to answered calls
    // dueCheck(), while changing one answer for another leaves ready() true and does nothing.
    m_lastReady = ready();
    m_choice.setMemoryOn(enabled());
    m_defaults.observe(QString::fromLatin1(AIDataConsentStore::kDefaultsKey), this, [this] {
        // Only a change of the answer counts, not its first value.
        const bool now = ready();
        if (now == m_lastReady)
            return;
        m_lastReady = now;
        dueCheck();
    });
    m_defaults.observe(QString::fromLatin1(MemorySettings::kMemoryOnKey), this, [this] {
        m_choice.setMemoryOn(enabled());
        emit enabledChanged();
    });
}

bool MemoryWelcomeModel::ready() const
{
    // A missing value and one that fromRaw() cannot read both count as unknown, and so as not
    // ready.
    const std::optional<QString> stored = m_defaults.stringValue(QString::fromLatin1(AIDataConsentStore::kDefaultsKey));
    const std::optional<AIDataConsent> consent = stored ? AIDataConsentStore::fromRaw(*stored) : std::nullopt;
    return consent.value_or(AIDataConsent::unknown) != AIDataConsent::unknown;
}

bool MemoryWelcomeModel::seen() const
{
    return m_defaults.boolOr(QString::fromLatin1(kSeenKey), false);
}

bool MemoryWelcomeModel::enabled() const
{
    return MemorySettings{&m_defaults}.memoryOn();
}

void MemoryWelcomeModel::setEnabled(bool on)
{
    if (on == enabled())
        return;
    // Turning Memory off retires the suggestions already offered; on just
    // stores the switch.
    m_setMemoryOn(on);
    // Read back instead of passing `on`, so the choice follows what was really stored.
    m_choice.setMemoryOn(enabled());
    emit enabledChanged();
}

QStringList MemoryWelcomeModel::sentences() const
{
    return {QStringLiteral("Ask Oru to keep a list, a date, or a fact, and ask about it later."),
            QStringLiteral("Notes stay on this device, or in a folder you choose. Oru reads them to answer you and "
                           "never stores them."),
            QStringLiteral("You can read, edit, share, and export every note.")};
}

void MemoryWelcomeModel::appear()
{
    m_appeared = true;
    dueCheck();
}

void MemoryWelcomeModel::dueCheck()
{
    if (m_appeared && ready() && !seen())
        setShowing(true);
}

void MemoryWelcomeModel::dismiss()
{
    // Stored before the sheet hides, so a dueCheck() set off by showingChanged() finds seen() true
    // and does not reopen it.
    m_defaults.set(QString::fromLatin1(kSeenKey), DefaultsValue(true));
    setShowing(false);
}

void MemoryWelcomeModel::setShowing(bool showing)
{
    if (showing == m_showing)
        return;
    m_showing = showing;
    emit showingChanged();
}
