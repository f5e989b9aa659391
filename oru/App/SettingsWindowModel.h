#pragma once
// The content of the Settings window. What this build can set from it is the
// appearance wave ("oru-wave"): five waves in a fixed order, the stored one
// marked; choosing one stores it, and every window takes its colours at once
// (the wave scheme follows the setting). The window says plainly that the
// other settings are not there yet. Interface thread.
#include <QObject>

#include <functional>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class UserDefaults;

class SettingsWindowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's scene")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString appearanceTitle READ appearanceTitle CONSTANT)
    // Each wave: {value, label, accessibleName}, in the fixed order; the one
    // whose value is `wave` is the chosen one.
    Q_PROPERTY(QVariantList waves READ waves CONSTANT)
    // The stored wave ("system" when none is stored).
    Q_PROPERTY(QString wave READ wave NOTIFY waveChanged)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    Q_PROPERTY(QString notYet READ notYet CONSTANT)
    Q_PROPERTY(QString schedulesTitle READ schedulesTitle CONSTANT)
    Q_PROPERTY(QString schedulesCaption READ schedulesCaption CONSTANT)

public:
    // Null: the standard settings.
    explicit SettingsWindowModel(UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    static QString windowTitle() { return QStringLiteral("Settings"); }
    QString title() const { return windowTitle(); }
    QString appearanceTitle() const { return QStringLiteral("Appearance"); }
    QVariantList waves() const;
    QString wave() const;
    QString caption() const;
    QString notYet() const;
    QString schedulesTitle() const { return QStringLiteral("Schedules"); }
    QString schedulesCaption() const
    {
        return QStringLiteral("Asks that Oru runs for you at a time you choose.");
    }
    // Opens the schedules window (nothing when no opener is set).
    Q_INVOKABLE void openSchedules()
    {
        if (m_openSchedules)
            m_openSchedules();
    }
    void setScheduleOpener(std::function<void()> open) { m_openSchedules = std::move(open); }

    // Stores `value` as the wave; a value that is none of the waves is refused
    // (logged, nothing stored).
    Q_INVOKABLE bool choose(const QString &value);

signals:
    void waveChanged();

private:
    UserDefaults &m_defaults;
    std::function<void()> m_openSchedules;
};
