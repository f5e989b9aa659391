#pragma once
// The dictation and voice conversation buttons of the composer.
//
// Dictation records speech into the ask field (press to start, press again to
// stop; the words are added to the draft). The voice button starts or ends a
// hands-free spoken conversation in this chat. The two exclude each other:
// dictation is off while a conversation runs, and starting a conversation
// cancels any dictation, in the ask field or system-wide.
//
// Every face of the two buttons (glyph, tint, texts, enabling) is decided
// here; the QML buttons only draw it. Interface thread only.
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Platform/ProcessActivity.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ChatViewModel;

// How one of the two round buttons looks and behaves now.
struct VoiceControlFace
{
    bool showsProgress = false; // a small spinner stands in for the button
    bool enabled = true;
    QString glyph;              // symbol name
    QString tint;               // palette role name
    QString help;               // tooltip
    QString accessibilityLabel;
    bool operator==(const VoiceControlFace &) const = default;
};

// The dictation button for the engine's state, off while a voice conversation runs.
VoiceControlFace dictationButtonFace(KitDictationEngine::State state, bool voiceRunning);
// The voice conversation button; it is never disabled.
VoiceControlFace voiceButtonFace(bool voiceRunning);
// The draft after dictation handed over `text`: the text alone into an empty
// draft, else the draft, exactly one space, and the text.
QString draftWithDictation(const QString &draft, const QString &text);

class ChatVoiceControls : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")

    Q_PROPERTY(bool dictationShowsProgress READ dictationShowsProgress NOTIFY facesChanged)
    Q_PROPERTY(bool dictationEnabled READ dictationEnabled NOTIFY facesChanged)
    Q_PROPERTY(QString dictationGlyph READ dictationGlyph NOTIFY facesChanged)
    Q_PROPERTY(QString dictationTint READ dictationTint NOTIFY facesChanged)
    Q_PROPERTY(QString dictationHelp READ dictationHelp NOTIFY facesChanged)
    Q_PROPERTY(QString dictationLabel READ dictationLabel NOTIFY facesChanged)
    Q_PROPERTY(QString voiceGlyph READ voiceGlyph NOTIFY facesChanged)
    Q_PROPERTY(QString voiceTint READ voiceTint NOTIFY facesChanged)
    Q_PROPERTY(QString voiceHelp READ voiceHelp NOTIFY facesChanged)
    Q_PROPERTY(QString voiceLabel READ voiceLabel NOTIFY facesChanged)
    Q_PROPERTY(QString stripTitle READ stripTitle CONSTANT)
    Q_PROPERTY(QString stripStopLabel READ stripStopLabel CONSTANT)

public:
    // The reason of the process activity held while a conversation runs.
    static constexpr const char *kActivityReason = "O.ru voice conversation";

    explicit ChatVoiceControls(ChatViewModel &view, QObject *parent = nullptr);
    ~ChatVoiceControls() override;

    VoiceControlFace dictationFace() const;
    VoiceControlFace voiceFace() const;

    bool dictationShowsProgress() const { return dictationFace().showsProgress; }
    bool dictationEnabled() const { return dictationFace().enabled; }
    QString dictationGlyph() const { return dictationFace().glyph; }
    QString dictationTint() const { return dictationFace().tint; }
    QString dictationHelp() const { return dictationFace().help; }
    QString dictationLabel() const { return dictationFace().accessibilityLabel; }
    QString voiceGlyph() const { return voiceFace().glyph; }
    QString voiceTint() const { return voiceFace().tint; }
    QString voiceHelp() const { return voiceFace().help; }
    QString voiceLabel() const { return voiceFace().accessibilityLabel; }
    QString stripTitle() const;
    QString stripStopLabel() const;

    // The dictation button: start when idle, stop (and transcribe) when
    // recording; nothing while transcribing or while a conversation runs.
    Q_INVOKABLE void toggleDictation();
    // The final text of a dictation, added to the draft; nothing is sent.
    void appendDictation(const QString &text);
    // The voice button: ends a running conversation, else starts one.
    Q_INVOKABLE void toggleVoice();
    // Starts a conversation once the cloud-AI consent is given and the
    // session exists (the consent sheet opens instead when it is not given).
    Q_INVOKABLE void startVoice();
    // Ends the conversation: stops and forgets the engine and lets go of the
    // process activity. Safe to call when none runs.
    Q_INVOKABLE void stopVoice();

    bool holdsActivity() const { return m_voiceActivity.isActive(); }

signals:
    void facesChanged();

private:
    ChatViewModel &m_view;
    ProcessActivity::Token m_voiceActivity;
    bool m_stopping = false;
};
