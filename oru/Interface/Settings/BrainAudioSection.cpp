/*
 * Runs the recordings switch of the brain pane and chooses the texts that go with it. The switch
 * lives in the user defaults, while the readiness of the speech model comes from a callback; both
 * are read on demand and nothing is cached. Changes of the stored setting and of the model's row
 * all end in the one changed signal, upon which QML reads the properties again.
 */
#include "oru/Interface/Settings/BrainAudioSection.h"

#include "oru/Brain/BrainAudioSupport.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Interface/Settings/LocalWhisperModelRow.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"

BrainAudioSectionModel::BrainAudioSectionModel(std::shared_ptr<ModelContainer> container, Services services,
                                               UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_services(std::move(services))
    , m_defaults(defaults ? *defaults : UserDefaults::standard())
{
    // The defaults and the model row are held by reference and pointer and are not owned, so both
    // must outlive this section.
    m_defaults.observe(QString::fromLatin1(BrainAudioSupport::kSettingKey), this, [this] { emit changed(); });
    if (m_services.modelRow)
        connect(m_services.modelRow, &LocalWhisperModelRowModel::changed, this, &BrainAudioSectionModel::changed);
}

bool BrainAudioSectionModel::transcribe() const
{
    return m_defaults.boolOr(QString::fromLatin1(BrainAudioSupport::kSettingKey), false);
}

QString BrainAudioSectionModel::modelRowText() const
{
    return QStringLiteral("The local speech model is not installed yet. Recordings are listed and wait until it is.");
}

QString BrainAudioSectionModel::footer() const
{
    // The short text needs the switch on and the model not ready. With the switch off the long
    // text shows, whether or not the model is installed.
    if (showsModelRow())
        return QStringLiteral("O.ru transcribes recordings with the same local model On this Computer dictation "
                              "uses. Download it once and both have it; nothing is sent anywhere.");
    return QStringLiteral(
        "Recordings in your linked folders become searchable transcripts with times, so an answer can point at the "
        "minute it came from. The listening happens here: your recordings are never uploaded, and transcribing "
        "costs no credits and uses no provider. A transcript then joins your brain like any other document, so "
        "when it answers a question the few relevant lines ride along with it, hidden of personal details first, "
        "exactly as an excerpt from a note does. Transcription runs after your notes and books are indexed, one "
        "file at a time, and pauses while this computer is hot or low on battery. Recordings longer than four hours "
        "are left out. Turning this off takes recordings back out of the brain on the next refresh, and keeps their "
        "transcripts so turning it on again costs no listening.");
}

void BrainAudioSectionModel::setTranscribe(bool on)
{
    // The setting is stored before the brain is called, so a refresh that reads it finds the new
    // value.
    m_defaults.set(QString::fromLatin1(BrainAudioSupport::kSettingKey), DefaultsValue(on));
    QList<BrainConnection> connections;
    if (m_container) {
        for (const auto &record : LinkedConnection::enabledConnections(m_container->mainContext()))
            connections << record->brainConnection();
    }
    // Called for switching off as well as on, and with an empty list when there is no container or
    // no enabled folder.
    if (m_services.activateForLink)
        m_services.activateForLink(connections);
    // Emitted even if the stored value did not change. One click may therefore signal more than
    // once, which only makes QML read again.
    emit changed();
}
