/*
 * Backs the Voice and Memory panes of Settings. The Voice model hands out fixed words and the
 * links and section models it was given. The Memory model keeps no switch state of its own: each
 * getter reads the settings store, each setter writes there or through a callback, and `changed`
 * tells the views to read again. Turning the lock off is the one write that waits, in a coroutine,
 * for the owner check.
 */
#include "oru/Interface/Settings/VoiceMemoryPanes.h"

#include "oru/Memory/MemorySwitch.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/PrivacySettingsLink.h"

#include <QPointer>

VoicePaneModel::VoicePaneModel(PrivacySettingsLink *microphone, PrivacySettingsLink *accessibility, QObject *parent)
    : QObject(parent)
    , m_microphone(microphone ? microphone : new PrivacySettingsLink(PrivacyPane::microphone))
    , m_accessibility(accessibility ? accessibility : new PrivacySettingsLink(PrivacyPane::accessibility))
{
    // The pane takes over links passed in by the caller as well as those it made, so both are
    // deleted with it.
    m_microphone->setParent(this);
    m_accessibility->setParent(this);
}

VoicePaneModel::VoicePaneModel(DictationPaneModel *dictation, QObject *parent)
    : VoicePaneModel(nullptr, nullptr, parent)
{
    // A delegating constructor cannot also initialize members, so the dictation part is set here
    // in the body.
    m_dictation = dictation;
    if (m_dictation)
        m_dictation->setParent(this);
}

QString VoicePaneModel::dictationText() const
{
    return QStringLiteral("Dictate into the ask field with the microphone button, or from the O.ru menu. O.ru needs "
                          "the microphone for it.");
}

QString VoicePaneModel::speakText() const
{
    return QStringLiteral("O.ru reads the text you select in other programs aloud. It needs accessibility access to "
                          "read the selection.");
}

MemoryPaneModel::MemoryPaneModel(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{
    // One signal covers all three keys. setKeeps relies on this, as it emits nothing itself.
    for (const char *key : {MemorySettings::kMemoryOnKey, MemorySettings::kMemoryKeepsKey,
                            MemorySettings::kMemoryLockKey})
        defaults().observe(QString::fromLatin1(key), this, [this] { emit changed(); });
}

UserDefaults &MemoryPaneModel::defaults() const
{
    return m_parts.defaults ? *m_parts.defaults : UserDefaults::standard();
}

QString MemoryPaneModel::memoryText() const
{
    return QStringLiteral("Oru writes down what it learns about you as you chat. ") + QStringLiteral("Delete a note from its menu.")
        + QStringLiteral(" Off: Oru asks before it keeps a note.");
}

QString MemoryPaneModel::lockText() const
{
    return QStringLiteral("Notes stay on this device, in plain Markdown files you can read with any app. Your notes "
                          "ride with each question so Oru can use them, and O.ru never stores them.");
}

void MemoryPaneModel::openMemory()
{
    if (m_parts.openMemory)
        m_parts.openMemory();
}

bool MemoryPaneModel::memoryOn() const { return MemorySettings{&defaults()}.memoryOn(); }
bool MemoryPaneModel::keeps() const { return MemorySettings{&defaults()}.keeps(); }
bool MemoryPaneModel::lock() const { return MemorySettings{&defaults()}.lock(); }

void MemoryPaneModel::setMemoryOn(bool on)
{
    // Without the callback only the stored value changes. The signal below goes out either way, so
    // the switch rereads memoryOn.
    if (m_parts.setMemoryOn)
        m_parts.setMemoryOn(on);
    else
        defaults().set(QString::fromLatin1(MemorySettings::kMemoryOnKey), DefaultsValue(on));
    emit changed();
}

void MemoryPaneModel::setKeeps(bool on)
{
    defaults().set(QString::fromLatin1(MemorySettings::kMemoryKeepsKey), DefaultsValue(on));
}

void MemoryPaneModel::setLock(bool on)
{
    // Returns while the owner check may still be waiting; the views learn the outcome from
    // `changed`.
    QCoro::connect(changeLock(on), this, [] {});
}

QCoro::Task<void> MemoryPaneModel::changeLock(bool on)
{
    QPointer<MemoryPaneModel> self(this);
    // Only going from locked to unlocked asks. Locking, or unlocking what is already unlocked,
    // goes straight to the write.
    if (!on && lock()) {
        // Starts as refused, so without a confirmOwner part the lock cannot be turned off here.
        bool passed = false;
        if (m_parts.confirmOwner)
            passed = co_await m_parts.confirmOwner(QStringLiteral("unlock your Memory"));
        // The pane may be deleted while the check waits; no member may be touched before this
        // test.
        if (!self)
            co_return;
        if (!passed) {
            // The switch shows the lock as it still is.
            emit changed();
            co_return;
        }
    }
    defaults().set(QString::fromLatin1(MemorySettings::kMemoryLockKey), DefaultsValue(on));
    emit changed();
}
