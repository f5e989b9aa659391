#pragma once
// The "Pin"/"Unpin" command of one errand, for the errand's actions menu and
// the history list's row menu. It changes the errand only through the runner
// registry, which saves the record; a save that fails comes back as a
// sentence handed to `report`.
//
// Interface thread only.
#include "oru/Client/OruTask.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class TaskRunners;

class TaskPinButton : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the menu that offers it")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)

public:
    // The errand as it is now (read on every use).
    using TaskSource = std::function<OruTask()>;
    using Report = std::function<void(const QString &problem)>;

    TaskPinButton(TaskRunners &runners, TaskSource task, Report report, QObject *parent = nullptr);

    // Only a pinned flag that is true counts as pinned.
    static bool isPinned(const OruTask &task) { return task.pinned.value_or(false); }
    // A record of a later format is never rewritten, so it cannot be pinned.
    static bool canChange(const OruTask &task) { return task.version.value_or(1) <= OruTask::kCurrentVersion; }
    static QString title(const OruTask &task);
    static QString symbol(const OruTask &task);

    QString title() const { return title(m_task()); }
    QString symbol() const { return symbol(m_task()); }
    bool enabled() const { return canChange(m_task()); }

    // Pins an unpinned errand and unpins a pinned one.
    Q_INVOKABLE void toggle();
    // The owner calls this when the errand changed.
    void refresh() { emit changed(); }

signals:
    void changed();

private:
    QPointer<TaskRunners> m_runners;
    TaskSource m_task;
    Report m_report;
};
