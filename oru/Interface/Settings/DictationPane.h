/*
 * Declares the model QML binds to for the dictation pane. Values that can change share the single
 * signal `changed`, so one emission makes QML read them all again, while the fixed texts and
 * pointers are CONSTANT and have no change signal. No property has a WRITE accessor: a control
 * calls an invokable method, and the pane shows the new value once `changed` has been emitted. The
 * collaborators arrive together in a Parts value when the model is built.
 */
#pragma once
// The dictation part of the Settings window's Voice pane: switching
// dictation into other programs on and off, what the desktop must allow,
// cloud or local transcription, the shortcut and how it works, the live
// status with Copy Last Dictation. Every control calls the dictation
// controller, which keeps the settings; this model keeps only what the pane
// itself is doing (recording a shortcut, showing the consent sheet).
// Interface thread.
#include "oru/Dictation/DictationController.h"
#include "oru/Interface/ChatWindow/CloudAIConsent.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

// Forward declarations are enough here because this header only holds pointers to these types. A
// member that called into one of them inline would need its full header.
class LocalWhisperModelRowModel;
class PrivacySettingsLink;
class UserDefaults;
// The code moc generates for the `modelRow` property needs the complete type, not just the forward
// declaration. This makes moc's own output include the header, without loading it into every file
// that includes this one.
Q_MOC_INCLUDE("oru/Interface/Settings/LocalWhisperModelRow.h")

class DictationPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    // Availability
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QString enableLabel READ enableLabel CONSTANT)
    Q_PROPERTY(bool showsAccessibilityWarning READ showsAccessibilityWarning NOTIFY changed)
    Q_PROPERTY(QString accessibilityWarning READ accessibilityWarning CONSTANT)
    Q_PROPERTY(QString accessibilityButton READ accessibilityButton CONSTANT)
    Q_PROPERTY(bool showsMicrophoneWarning READ showsMicrophoneWarning NOTIFY changed)
    Q_PROPERTY(QString microphoneWarning READ microphoneWarning CONSTANT)
    Q_PROPERTY(QString microphoneButton READ microphoneButton CONSTANT)
    // Processing
    Q_PROPERTY(QStringList routeOptions READ routeOptions CONSTANT)
    Q_PROPERTY(int routeIndex READ routeIndex NOTIFY changed)
    Q_PROPERTY(QString routeLabel READ routeLabel CONSTANT)
    Q_PROPERTY(bool isLocal READ isLocal NOTIFY changed)
    Q_PROPERTY(QString localModelLine READ localModelLine NOTIFY changed)
    // The local model's own row (download, progress, removal) on the local
    // route; null when none was given (the line above stands in for it).
    Q_PROPERTY(LocalWhisperModelRowModel *modelRow READ modelRow CONSTANT)
    Q_PROPERTY(QString cloudText READ cloudText CONSTANT)
    Q_PROPERTY(bool showsConsentWarning READ showsConsentWarning NOTIFY changed)
    Q_PROPERTY(QString consentWarning READ consentWarning CONSTANT)
    Q_PROPERTY(QString consentButton READ consentButton CONSTANT)
    Q_PROPERTY(QString processingFooter READ processingFooter NOTIFY changed)
    // Shortcut
    Q_PROPERTY(QString hotkeyText READ hotkeyText NOTIFY changed)
    Q_PROPERTY(QString hotkeyColor READ hotkeyColor NOTIFY changed)
    Q_PROPERTY(QString changeHotkeyLabel READ changeHotkeyLabel NOTIFY changed)
    Q_PROPERTY(QString captureMessage READ captureMessage NOTIFY changed)
    Q_PROPERTY(bool sticky READ sticky NOTIFY changed)
    Q_PROPERTY(QString stickyLabel READ stickyLabel CONSTANT)
    Q_PROPERTY(QString stickyHelp READ stickyHelp CONSTANT)
    Q_PROPERTY(QString hotkeyFooter READ hotkeyFooter CONSTANT)
    Q_PROPERTY(QString desktopShortcutNote READ desktopShortcutNote CONSTANT)
    // Status
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY changed)
    Q_PROPERTY(QString statusDetailColor READ statusDetailColor NOTIFY changed)
    Q_PROPERTY(bool canCopyLast READ canCopyLast NOTIFY changed)
    Q_PROPERTY(QString copyLastLabel READ copyLastLabel CONSTANT)
    Q_PROPERTY(QString statusFooter READ statusFooter NOTIFY changed)
    // The consent sheet
    Q_PROPERTY(bool showConsent READ showConsent NOTIFY changed)
    Q_PROPERTY(CloudAIConsent *consent READ consent CONSTANT)
    Q_PROPERTY(bool available READ available CONSTANT)

public:
    // What the model works with, passed by value to the constructor. The pointers are plain or
    // guarded references with no ownership expressed in their types, so whoever fills this in must
    // keep the objects alive as long as the model uses them.
    struct Parts
    {
        QPointer<DictationController> controller; // none: the pane says dictation is unavailable
        UserDefaults *defaults = nullptr;         // the consent's; null: standard
        PrivacySettingsLink *microphone = nullptr; // null: the live link
        std::function<bool()> localModelReady;     // null: the installed local model
        LocalWhisperModelRowModel *modelRow = nullptr; // not owned; the shared model's row
    };

    explicit DictationPaneModel(Parts parts, QObject *parent = nullptr);
    ~DictationPaneModel() override;

    // Reads the guarded pointer, so it is false both when no controller was given and after the
    // controller has been destroyed.
    bool available() const { return m_controller != nullptr; }
    bool enabled() const;
    QString enableLabel() const { return QStringLiteral("Enable O.ru Dictation"); }
    bool showsAccessibilityWarning() const;
    QString accessibilityWarning() const;
    QString accessibilityButton() const { return QStringLiteral("Open Accessibility Settings"); }
    bool showsMicrophoneWarning() const;
    QString microphoneWarning() const { return QStringLiteral("Microphone access is off, so O.ru cannot record dictation."); }
    QString microphoneButton() const { return QStringLiteral("Open Microphone Settings"); }

    QStringList routeOptions() const;
    int routeIndex() const;
    QString routeLabel() const { return QStringLiteral("Transcription"); }
    // Ties the meaning of the route numbers to this line: index 1 is the local route and any other
    // index is not. The entries of `routeOptions` and the index handled by `chooseRoute` must keep
    // local transcription second, for example 0 gives false and 1 gives true.
    bool isLocal() const { return routeIndex() == 1; }
    QString localModelLine() const;
    // May be null, so QML has to test it before reading anything from the row. The property is
    // CONSTANT, so the pointer must not be replaced after construction.
    LocalWhisperModelRowModel *modelRow() const { return m_modelRow; }
    QString cloudText() const;
    bool showsConsentWarning() const;
    QString consentWarning() const;
    QString consentButton() const { return QStringLiteral("Review AI Processing"); }
    QString processingFooter() const;

    QString hotkeyText() const;
    QString hotkeyColor() const;
    QString changeHotkeyLabel() const;
    QString captureMessage() const { return m_captureMessage; }
    // Not a Q_PROPERTY, so it is there for C++ callers. QML learns about a recording through the
    // properties that notify with `changed`.
    bool recordingShortcut() const { return m_recordingShortcut; }
    bool sticky() const;
    QString stickyLabel() const { return QStringLiteral("Sticky shortcut"); }
    QString stickyHelp() const;
    QString hotkeyFooter() const;
    QString desktopShortcutNote() const;

    QString statusSymbol() const;
    QString statusColor() const;
    QString statusLine() const;
    QString statusDetail() const;
    QString statusDetailColor() const;
    bool canCopyLast() const;
    QString copyLastLabel() const { return QStringLiteral("Copy Last Dictation"); }
    QString statusFooter() const;

    bool showConsent() const { return m_showConsent; }
    // Handed to QML as a CONSTANT property, so the same object has to serve for the model's whole
    // life; only `showConsent` tells whether its sheet is up.
    CloudAIConsent *consent() const { return m_consent; }

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void becameActive();
    Q_INVOKABLE void setEnabled(bool on);
    Q_INVOKABLE void openAccessibility();
    Q_INVOKABLE void openMicrophone();
    Q_INVOKABLE void chooseRoute(int index);
    Q_INVOKABLE void toggleShortcutCapture();
    Q_INVOKABLE void setSticky(bool on);
    Q_INVOKABLE void copyLast();
    Q_INVOKABLE void reviewConsent();

signals:
    // Carries no hint of what changed. Code that alters a member behind a notifying property must
    // emit it afterwards, or the pane keeps showing the old value.
    void changed();

private:
    void cancelCapture();
    // An empty optional means there is no feedback to give, so callers must test it before reading
    // the value.
    std::optional<DictationFeedback> detailFeedback() const;

    // Becomes null by itself when the controller is destroyed. Each use has to check it first, as
    // `available` does.
    QPointer<DictationController> m_controller;
    // A plain pointer, unlike the controller's: it is not cleared when its object goes away.
    PrivacySettingsLink *m_microphone = nullptr;
    CloudAIConsent *m_consent = nullptr;
    std::function<bool()> m_localModelReady;
    LocalWhisperModelRowModel *m_modelRow = nullptr;
    // Interface state of this pane, kept apart from the controller's settings and starting false,
    // so a new model is not recording.
    bool m_recordingShortcut = false;
    QString m_captureMessage;
    bool m_showConsent = false;
};
