#pragma once
// The sheet that shows one step of an errand in full: what was called, what
// came back, its outcome, tool, duration, cost and start time. The person
// pages through every step (and a last "live" page for the call running now),
// copies a step's details and closes the sheet. It changes nothing in the
// errand.
//
// The openers hand it fresh errand values whenever the errand changes
// (update); the page, the tab and the copied mark stay meanwhile. A step's
// whole result may sit in a file among the errand's kept results: that file
// is read once per step, off the interface thread, and kept for the sheet's
// life, so redraws and the strip's tick never touch the disk. Until the read
// ends the page shows the transcript's text or the preview.
//
// Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Interface/Errand/ErrandStepTexts.h"
#include "oru/Interface/Errand/TaskDeliveryDesktop.h"
#include "oru/Interface/Errand/TaskDeliveryRow.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class TaskStepDetailSheet : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The step strip or a step capsule opens the sheet")

    Q_PROPERTY(int index READ index NOTIFY pageChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY pageChanged)
    Q_PROPERTY(bool live READ isLive NOTIFY pageChanged)
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY pageChanged)
    Q_PROPERTY(bool previousEnabled READ previousEnabled NOTIFY pageChanged)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY pageChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY pageChanged)
    Q_PROPERTY(QString counterAccessibility READ counterAccessibility NOTIFY pageChanged)
    Q_PROPERTY(bool showsLiveBadge READ showsLiveBadge NOTIFY pageChanged)
    // Footer.
    Q_PROPERTY(QString outcomeMark READ outcomeMark NOTIFY pageChanged)
    Q_PROPERTY(QString outcomeAccessibility READ outcomeAccessibility NOTIFY pageChanged)
    Q_PROPERTY(QString toolPhrase READ toolPhrase NOTIFY pageChanged)
    Q_PROPERTY(QString toolTitle READ toolTitle NOTIFY pageChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY pageChanged)
    Q_PROPERTY(QString startTimeText READ startTimeText NOTIFY pageChanged)
    // Live page.
    Q_PROPERTY(QString liveOutput READ liveOutput NOTIFY pageChanged)
    // Call tab: rows of {label, value}; the sent summary; the arguments.
    Q_PROPERTY(QVariantList facts READ facts NOTIFY pageChanged)
    Q_PROPERTY(QString sentSummary READ sentSummary NOTIFY pageChanged)
    Q_PROPERTY(QString arguments READ arguments NOTIFY pageChanged)
    // Result tab.
    Q_PROPERTY(QString deliveryName READ deliveryName NOTIFY pageChanged)
    // The delivered file of this step as a full row; null when it delivered none.
    Q_PROPERTY(TaskDeliveryRow *deliveryRow READ deliveryRow NOTIFY pageChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY resultChanged)
    Q_PROPERTY(bool resultCut READ resultCut NOTIFY resultChanged)
    Q_PROPERTY(bool resultMonospaced READ resultMonospaced NOTIFY resultChanged)

public:
    enum class Tab { call, result };
    static QString toRaw(Tab tab);

    // Reads a kept result by its recorded path and calls `done` on the
    // interface thread with its text (none when it cannot be read).
    using OffloadReader = std::function<void(const QString &path, std::function<void(std::optional<QString>)> done)>;
    // Puts a text on the clipboard.
    using Copier = std::function<void(const QString &text)>;
    // Calls `done` two seconds later on a monotonic clock (or when cancelled).
    using Later = std::function<void(std::function<void()> done)>;

    struct Services
    {
        OffloadReader readOffloaded; // empty: no kept result is ever read
        Copier copy;                 // empty: the system clipboard
        Later afterCopiedMark;       // empty: a two-second single-shot timer
        TaskDeliveryServices deliveries; // where a delivered file is found, and the desktop it goes to
    };

    TaskStepDetailSheet(OruTask task, QList<TaskStep> steps, std::optional<TaskRunningCall> runningCall, int index,
                        Services services, QObject *parent = nullptr);

    // The live reader of kept results: `storeRoot` is the errand store's
    // folder; the file is read on a worker thread.
    static OffloadReader diskReader(const QString &storeRoot, const QUuid &errandId);

    // Puts `text` through `copy`, or on the system clipboard when it is empty.
    static void copyText(const Copier &copy, const QString &text);

    // Fresh values of the errand; the page, tab and copied mark stay.
    void update(OruTask task, QList<TaskStep> steps, std::optional<TaskRunningCall> runningCall);

    int index() const { return m_index; }
    int pageCount() const;
    bool isLive() const { return !currentStep(); }
    const TaskStep *currentStep() const;
    Tab tabValue() const { return m_tab; }
    QString tab() const { return toRaw(m_tab); }
    void setTab(const QString &raw);
    bool copied() const { return m_copied; }
    bool copyEnabled() const { return currentStep() != nullptr; }
    bool previousEnabled() const { return m_index >= 1; }
    bool nextEnabled() const { return m_index < pageCount() - 1; }
    QString counterText() const;
    QString counterAccessibility() const;
    bool showsLiveBadge() const;

    QString outcomeMark() const;
    QString outcomeAccessibility() const;
    QString toolPhrase() const;
    QString toolTitle() const;
    QString durationText() const;
    QString startTimeText() const;
    QString liveOutput() const;
    QVariantList facts() const;
    QString sentSummary() const;
    QString arguments() const;
    QString deliveryName() const;
    TaskDeliveryRow *deliveryRow() const { return m_deliveryRow; }
    QString resultText() const { return m_result.text; }
    bool resultCut() const { return m_result.partial; }
    bool resultMonospaced() const { return ErrandStepTexts::looksLikeJSON(m_result.text); }

    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void copyDetails();
    Q_INVOKABLE void copyResult();
    Q_INVOKABLE void dismiss();

    // How many kept results were asked of the disk (for tests).
    int offloadReads() const { return m_offloadReads; }

signals:
    void pageChanged();
    void tabChanged();
    void copiedChanged();
    void resultChanged();
    void dismissed();

private:
    struct Result
    {
        QString text;
        bool partial = false;
    };
    void setIndex(int index);
    void refreshResult();
    void refreshDeliveryRow();
    std::optional<QString> cachedOffload(const TaskStep &step);

    OruTask m_task;
    QList<TaskStep> m_steps;
    std::optional<TaskRunningCall> m_runningCall;
    int m_index = 0;
    Tab m_tab = Tab::call;
    bool m_copied = false;
    Services m_services;
    Result m_result;
    // Kept results by step id: a value once read (none when unreadable).
    QHash<QUuid, std::optional<QString>> m_offloads;
    QSet<QUuid> m_reading;
    int m_offloadReads = 0;
    TaskDeliveryRow *m_deliveryRow = nullptr;
};
