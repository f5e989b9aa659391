#pragma once
// The line inside an errand's transcript that folds its tool calls away: it
// counts them (and the call running now) and, opened, lists one capsule per
// tool step and the capsule of the running call.
//
// Which disclosures are open is remembered across launches in the user
// defaults, as a list of fold keys ordered from least to most recently
// opened, each at most once, never more than 200. A disclosure reads the list
// when it comes on screen and writes it only when the person presses its
// header.
//
// It follows its runner live: the count and the capsules change as tool
// steps are recorded and calls start and end. Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Interface/Errand/StepCapsule.h"
#include "oru/Interface/Errand/StepDetailSheet.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class UserDefaults;

// What a steps disclosure is made with beyond its runner.
struct ErrandStepsDisclosureServices
{
    // Where the open list is kept; null: UserDefaults::standard().
    UserDefaults *defaults = nullptr;
    // The capsules' memory-write undo; empty: no Undo item.
    StepCapsuleUndo undo;
    // What a capsule's detail sheet reads kept results and copies with.
    TaskStepDetailSheet::Services sheet;
    // The running capsule's clock; empty: the wall clock.
    std::function<QDateTime()> now;
};

class ErrandStepsDisclosure : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(ErrandStepsDisclosureModel)
    QML_UNCREATABLE("The errand transcript makes its steps disclosure")
    Q_PROPERTY(bool shown READ shown NOTIFY stepsChanged)
    Q_PROPERTY(int count READ count NOTIFY stepsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY stepsChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString chevron READ chevron NOTIFY openChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY labelChanged)
    Q_PROPERTY(TaskStepCapsules *capsules READ capsules CONSTANT)
    Q_PROPERTY(TaskRunningCapsule *running READ running CONSTANT)
    Q_PROPERTY(bool showsRunning READ showsRunning NOTIFY stepsChanged)

public:
    // The stored list of open disclosures and its length limit.
    static constexpr const char *kOpenKey = "oru-errand-steps-open";
    static constexpr int kOpenLimit = 200;
    static constexpr const char *kRunningTitle = "Working…";

    using Services = ErrandStepsDisclosureServices;

    // `runner` is not owned; once it is gone the disclosure shows nothing.
    ErrandStepsDisclosure(TaskRunner *runner, QString foldKey, Services services = {}, QObject *parent = nullptr);

    // ---- the rules, on their own
    // The record's steps of kind tool, in their recorded order.
    static QList<TaskStep> toolSteps(const OruTask &task);
    // The tool steps, one more while a call runs.
    static int stepCount(const OruTask &task, bool callRunning);
    // "1 step", else "N steps".
    static QString countText(int count);
    // "Hide steps" while open; "Show 1 step" / "Show N steps" while folded.
    static QString accessibilityLabel(int count, bool open);
    // Whether the stored open list holds `foldKey` (an unreadable value holds nothing).
    static bool isOpen(const QString &foldKey, const UserDefaults &defaults);
    // Takes `foldKey` out of the stored list and, when `open`, puts it at the
    // end; keeps the newest 200.
    static void setOpen(const QString &foldKey, bool open, UserDefaults &defaults);

    // ---- what the view shows
    const QString &foldKey() const { return m_foldKey; }
    bool shown() const { return count() > 0; }
    int count() const;
    QString countText() const { return countText(count()); }
    bool isOpen() const { return m_open; }
    QString chevron() const;
    QString accessibilityLabel() const { return accessibilityLabel(count(), m_open); }
    TaskStepCapsules *capsules() const { return m_capsules; }
    TaskRunningCapsule *running() const { return m_running; }
    bool showsRunning() const;

    // The view came on screen: it takes its stored open state.
    Q_INVOKABLE void appeared();
    // The header was pressed: the list opens or folds, and the stored list follows.
    Q_INVOKABLE void toggle();

signals:
    void stepsChanged();
    void openChanged();
    void labelChanged();

private:
    UserDefaults &defaults() const;
    void follow();
    void setOpenState(bool open);

    QPointer<TaskRunner> m_runner;
    QString m_foldKey;
    Services m_services;
    TaskStepCapsules *m_capsules = nullptr;
    TaskRunningCapsule *m_running = nullptr;
    bool m_open = false;
    int m_seenCount = 0;
    bool m_seenRunning = false;
    // The tool steps handed to the capsules last, so an unchanged list is not handed again.
    QList<TaskStep> m_seenSteps;
};
