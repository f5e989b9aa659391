#pragma once
// The settings row of the local speech model: its status line and the one
// action that fits its state (download, cancel, remove), with a confirmation
// before removal. Everything it shows follows the model, so a download keeps
// running, and keeps being shown, when the window closes and opens again.
// The row keeps nothing but whether the confirmation shows. Interface thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class LocalDictationModel;

class LocalWhisperModelRowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString action READ actionName NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool destructive READ destructive NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool showsSpinner READ showsSpinner NOTIFY changed)
    Q_PROPERTY(bool confirmRemoval READ confirmRemoval NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle CONSTANT)
    Q_PROPERTY(QString confirmMessage READ confirmMessage CONSTANT)
    Q_PROPERTY(QString confirmButton READ confirmButton CONSTANT)

public:
    enum class Action { none, download, cancelDownload, cancelSetup, remove };

    explicit LocalWhisperModelRowModel(LocalDictationModel &model, QObject *parent = nullptr);

    QString label() const;
    QString statusText() const;
    Action action() const;
    QString actionName() const;
    QString actionLabel() const;
    bool destructive() const { return action() == Action::remove; }
    bool showsProgress() const;
    double progress() const;
    bool showsSpinner() const;
    bool confirmRemoval() const { return m_confirmRemoval; }
    QString confirmTitle() const { return QStringLiteral("Remove the local model?"); }
    QString confirmMessage() const;
    QString confirmButton() const { return QStringLiteral("Remove Model"); }

    // The action button.
    Q_INVOKABLE void act();
    // The confirmation's answers (dismissing it counts as cancel).
    Q_INVOKABLE void confirmRemove();
    Q_INVOKABLE void cancelRemoval();

signals:
    void changed();

private:
    void setConfirmRemoval(bool shown);

    QPointer<LocalDictationModel> m_model;
    bool m_confirmRemoval = false;
};
