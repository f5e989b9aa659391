#pragma once
// The bar at the foot of an errand that shows one tool step at a time: a
// miniature card of the step, its mark and title, a pager through the steps
// and, while the errand is live, a stop control. It follows the errand (the
// newest step, then the call running now) unless the person has just paged.
//
// The embedding screen hands it the errand's values whenever they change
// (update); the view's one-second timeline calls tick. A tick only
// re-evaluates the focus, in constant time, and tells the view only when
// something shown changed: it never rebuilds the open detail sheet nor reads
// a file. The sheet is handed fresh values by update alone.
//
// Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskToolBarFocus.h"
#include "oru/Interface/Errand/OruWorkPresentation.h"
#include "oru/Interface/Errand/StepDetailSheet.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// What one thumbnail shows: made from the step at the focus or the running call.
struct TaskStepThumbnail
{
    QString symbol;
    QString tintName;
    QString title;
    QString preview;

    static TaskStepThumbnail of(const TaskStep *step, const std::optional<TaskRunningCall> &call);
    // The last nine non-empty lines of the preview, the arguments or the live
    // output, joined by line feeds; "…" when there is none of them.
    static QString previewText(const TaskStep *step, const std::optional<TaskRunningCall> &call);
    bool operator==(const TaskStepThumbnail &) const = default;
};

class TaskStepStrip : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The errand screen makes its strip")

    Q_PROPERTY(bool hasFocus READ hasFocus NOTIFY shownChanged)
    Q_PROPERTY(int slotCount READ slotCount NOTIFY shownChanged)
    Q_PROPERTY(QString title READ title NOTIFY shownChanged)
    Q_PROPERTY(QString mark READ mark NOTIFY shownChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY shownChanged)
    Q_PROPERTY(bool showsPager READ showsPager NOTIFY shownChanged)
    Q_PROPERTY(bool showsStop READ showsStop NOTIFY shownChanged)
    Q_PROPERTY(bool showsThumbnail READ showsThumbnail NOTIFY shownChanged)
    Q_PROPERTY(int leadingPadding READ leadingPadding NOTIFY shownChanged)
    Q_PROPERTY(int topPadding READ topPadding NOTIFY shownChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY shownChanged)
    Q_PROPERTY(QString counterAccessibility READ counterAccessibility NOTIFY shownChanged)
    Q_PROPERTY(QString pagerValue READ pagerValue NOTIFY shownChanged)
    Q_PROPERTY(bool previousEnabled READ previousEnabled NOTIFY shownChanged)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY shownChanged)
    Q_PROPERTY(QString thumbnailSymbol READ thumbnailSymbol NOTIFY shownChanged)
    Q_PROPERTY(QString thumbnailTint READ thumbnailTint NOTIFY shownChanged)
    Q_PROPERTY(QString thumbnailTitle READ thumbnailTitle NOTIFY shownChanged)
    Q_PROPERTY(QString thumbnailPreview READ thumbnailPreview NOTIFY shownChanged)
    Q_PROPERTY(TaskStepDetailSheet *sheet READ sheet NOTIFY sheetChanged)
    // How the sheet opens: over the window, or through a host installed above.
    Q_PROPERTY(OruWorkPresentation *work READ work CONSTANT)

public:
    // A finished step stays in view this long before the strip moves on.
    static constexpr qint64 kStepHoldMs = 5000;
    // A pick in the pager holds this long.
    static constexpr qint64 kPickHoldMs = 60000;

    struct Values
    {
        OruTask task;
        QList<TaskStep> steps; // the errand's tool steps
        bool running = false;
        std::optional<TaskRunningCall> runningCall;
        std::optional<QString> activity;
        bool operator==(const Values &) const = default;
    };

    // `now` is the timeline's clock (the wall clock when empty).
    TaskStepStrip(std::function<void()> stop, TaskStepDetailSheet::Services sheetServices,
                  std::function<QDateTime()> now = {}, QObject *parent = nullptr);

    // The focus rule: none when there is no slot; a pick younger than a
    // minute, clamped; the last step for five seconds after it ended while
    // the errand runs; else the last slot.
    static std::optional<int> focusAt(const Values &values, const std::optional<TaskToolBarFocus::Pick> &manual,
                                      const QDateTime &now);

    void update(Values values);
    // The one-second timeline.
    Q_INVOKABLE void tick();

    std::optional<int> focus() const { return m_focus; }
    bool hasFocus() const { return m_focus.has_value(); }
    int slotCount() const;
    QString title() const;
    QString mark() const;
    QString accessibilityLabel() const;
    bool showsPager() const { return slotCount() >= 2 && hasFocus(); }
    bool showsStop() const { return m_values.running; }
    bool showsThumbnail() const;
    int leadingPadding() const { return showsThumbnail() ? 118 : 10; }
    int topPadding() const { return showsThumbnail() ? 27 : 0; }
    QString counterText() const;
    QString counterAccessibility() const;
    QString pagerValue() const { return QStringLiteral("Showing ") + title(); }
    bool previousEnabled() const { return m_focus && *m_focus > 0; }
    bool nextEnabled() const { return m_focus && *m_focus < slotCount() - 1; }
    QString thumbnailSymbol() const { return m_thumbnail.symbol; }
    QString thumbnailTint() const { return m_thumbnail.tintName; }
    QString thumbnailTitle() const { return m_thumbnail.title; }
    QString thumbnailPreview() const { return m_thumbnail.preview; }
    TaskStepDetailSheet *sheet() const { return qobject_cast<TaskStepDetailSheet *>(m_work->work()); }
    std::optional<int> sheetIndex() const { return m_sheetIndex; }
    OruWorkPresentation *work() const { return m_work; }
    const std::optional<TaskToolBarFocus::Pick> &manual() const { return m_manual; }

    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    // A press held 0.4 seconds: the first or the last slot.
    Q_INVOKABLE void previousHeld();
    Q_INVOKABLE void nextHeld();
    Q_INVOKABLE void stop();
    // The step button and the thumbnail.
    Q_INVOKABLE void openSheet();
    Q_INVOKABLE void closeSheet();

signals:
    void shownChanged();
    void sheetChanged();

private:
    void pick(int target, bool enabled);
    // Re-evaluates the focus; tells the view when it moved or `changed`.
    void refocus(bool changed);
    const TaskStep *focusedStep() const;
    bool focusIsRunningSlot() const;
    QDateTime now() const;

    std::function<void()> m_stop;
    TaskStepDetailSheet::Services m_sheetServices;
    std::function<QDateTime()> m_now;
    Values m_values;
    std::optional<TaskToolBarFocus::Pick> m_manual;
    std::optional<int> m_focus;
    TaskStepThumbnail m_thumbnail;
    std::optional<int> m_sheetIndex;
    OruWorkPresentation *m_work = nullptr;
};
