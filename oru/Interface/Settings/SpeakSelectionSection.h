#pragma once
// The Speak Selection section of the Voice pane: the switch, the voice and
// speed choices, the shortcut and its recording, the consent reminder for
// the service's voice, and the controller's one line of feedback. It keeps
// no settings of its own: every control goes to the controller, which stores
// them and watches for the new shortcut. Interface thread.
#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Speech/Selection/SpeakController.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>


class UserDefaults;

class SpeakSelectionSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(QString toggleLabel READ toggleLabel CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QString routeLabel READ routeLabel CONSTANT)
    Q_PROPERTY(QStringList routeLabels READ routeLabels CONSTANT)
    Q_PROPERTY(int routeIndex READ routeIndex NOTIFY changed)
    Q_PROPERTY(bool showsConsentWarning READ showsConsentWarning NOTIFY changed)
    Q_PROPERTY(QString consentWarning READ consentWarning CONSTANT)
    Q_PROPERTY(QString consentButton READ consentButton CONSTANT)
    Q_PROPERTY(QString speedLabel READ speedLabel CONSTANT)
    Q_PROPERTY(QStringList speedLabels READ speedLabels CONSTANT)
    Q_PROPERTY(int speedIndex READ speedIndex NOTIFY changed)
    Q_PROPERTY(QString hotkeyLabel READ hotkeyLabel CONSTANT)
    Q_PROPERTY(QString hotkeyText READ hotkeyText NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(QString recordButton READ recordButton NOTIFY changed)
    Q_PROPERTY(QString feedback READ feedback NOTIFY changed)
    Q_PROPERTY(CloudAIConsent *consent READ consent CONSTANT)
    Q_PROPERTY(bool showsConsent READ showsConsent NOTIFY changed)
    Q_PROPERTY(bool feedbackIsAlert READ feedbackIsAlert NOTIFY changed)

public:
    // Null `defaults`: the standard settings, where the consent is kept too.
    SpeakSelectionSectionModel(SpeakController *speak, UserDefaults *defaults, QObject *parent = nullptr);

    bool available() const { return m_speak != nullptr; }
    QString header() const { return QStringLiteral("Speak selection"); }
    QString footer() const;
    QString toggleLabel() const { return QStringLiteral("Speak selected text with a hotkey"); }
    bool enabled() const;
    QString routeLabel() const { return QStringLiteral("Voice"); }
    QStringList routeLabels() const;
    int routeIndex() const;
    bool showsConsentWarning() const;
    QString consentWarning() const { return QStringLiteral("Review where text goes when the Oru voice speaks it."); }
    QString consentButton() const { return QStringLiteral("Review AI Processing"); }
    QString speedLabel() const { return QStringLiteral("Speed"); }
    // "1×", "1.25×", "1.5×", "2×".
    QStringList speedLabels() const;
    int speedIndex() const;
    QString hotkeyLabel() const { return QStringLiteral("Hotkey"); }
    QString hotkeyText() const;
    bool recording() const { return m_recording; }
    QString recordButton() const;
    QString feedback() const;
    bool feedbackIsAlert() const;
    CloudAIConsent *consent() const { return m_consent; }
    // The consent sheet is up, until the person decides.
    bool showsConsent() const { return m_showsConsent; }

    Q_INVOKABLE void setEnabled(bool on);
    Q_INVOKABLE void chooseRoute(int index);
    Q_INVOKABLE void chooseSpeed(int index);
    // Starts recording a shortcut, or cancels the recording running.
    Q_INVOKABLE void toggleRecording();
    // The pane was shown: both reads of the controller done at launch, again.
    Q_INVOKABLE void appeared();
    // The pane went away: a recording running is cancelled.
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void reviewConsent();

signals:
    void changed();

private:
    void cancelRecording();

    QPointer<SpeakController> m_speak;
    CloudAIConsent *m_consent;
    bool m_showsConsent = false;
    bool m_recording = false;
};
