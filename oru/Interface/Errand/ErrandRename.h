#pragma once
// The "Rename this errand" field and its "Not saved" follow-up.
//
// Opening it for an errand fills the field with the errand's title; the
// field keeps at most 80 characters. Save hands the text to the runner
// registry (which cleans it, and changes nothing for a blank one) and closes
// the field at once; a save that fails shows "Not saved" with the sentence
// the registry gives. What the person typed is not lost to that failure: the
// field opens again for the same errand with the text that could not be
// saved, rather than the old title.
//
// Interface thread only.
#include "oru/Client/OruTask.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

class TaskRunners;

class TaskRenameAlert : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the errand's actions")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool problemShown READ problemShown NOTIFY problemChanged)
    Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString problemHeading READ problemHeading CONSTANT)

public:
    explicit TaskRenameAlert(TaskRunners &runners, QObject *parent = nullptr);

    QString heading() const { return QStringLiteral("Rename this errand"); }
    QString placeholder() const { return QStringLiteral("Title"); }
    QString problemHeading() const { return QStringLiteral("Not saved"); }

    const std::optional<OruTask> &task() const { return m_task; }
    bool isOpen() const { return m_task.has_value(); }
    QString text() const { return m_text; }
    void setText(const QString &text);
    const std::optional<QString> &problem() const { return m_problem; }
    bool problemShown() const { return m_problem.has_value(); }
    QString problemText() const { return m_problem.value_or(QString()); }

    // Opens the field for `task` (none closes it).
    void setTask(std::optional<OruTask> task);
    // Shows (or, with none, takes away) the "Not saved" alert; the pin
    // command reports here too.
    void setProblem(std::optional<QString> problem);

    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel() { setTask(std::nullopt); }
    Q_INVOKABLE void dismissProblem() { setProblem(std::nullopt); }

signals:
    void openChanged();
    void textChanged();
    void problemChanged();

private:
    void failed(const QUuid &id, const QString &typed, const QString &problem);

    QPointer<TaskRunners> m_runners;
    std::optional<OruTask> m_task;
    QString m_text;
    std::optional<QString> m_problem;
    // The last text whose save failed, by errand: offered again on reopening.
    std::optional<std::pair<QUuid, QString>> m_unsaved;
};
