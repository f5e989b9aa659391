#pragma once
// An errand's steps as a column of capsules, one pill per recorded step, and
// the capsule of the tool call running now. A step capsule tells its outcome
// by colour, shows its duration and cost, and under the pill the step's
// one-line result and, after an undo, the undo note; clicking it opens the
// step detail sheet at that step, its menu copies the details and, for a
// memory write, offers undo.
//
// Interface thread only. The motion of the running capsule (bouncing dots,
// shimmer) is plain arithmetic of the frame time, so a frame costs no more
// than a few multiplications per capsule.
#include "oru/Client/OruTask.h"
#include "oru/Interface/Errand/OruWorkPresentation.h"
#include "oru/Interface/Errand/StepDetailSheet.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace StepCapsuleLook {

// "Step" when the step has neither title nor tool name.
QString title(const TaskStep &step);
// Done green, failed red, skipped yellow; running takes the tool's kind.
QString tintName(const TaskStep &step);
// The duration and the cost, each only when there is one.
QStringList figures(const TaskStep &step);
// The capsule's cost: none for nothing, "< $0.01" below a cent, else "$%.2f".
std::optional<QString> costFigure(qint64 costMicro);
// Title, ", " and the outcome word.
QString accessibilityLabel(const TaskStep &step);
// The running capsule's elapsed time from `started` to `now`, never below 0.
QString elapsedText(const QDateTime &started, const QDateTime &now);

// How far dot `i` (0, 1, 2) is lifted at `seconds`: 2 × max(sin(6t − 0.8i), 0).
double dotLift(int i, double seconds);
// Where the shimmer band lies at `seconds` over a capsule of `width` ×
// `height`: its offset from the capsule's top-leading corner, and its width.
struct ShimmerBand
{
    QPointF offset;
    double width = 0;
};
ShimmerBand shimmer(double width, double height, double seconds);

} // namespace StepCapsuleLook

// The memory-write undo the capsule menu offers. Empty members: no Undo item.
struct StepCapsuleUndo
{
    std::function<bool(const QUuid &stepId)> hasRecord;
    // True when the note was put back as it was before the write. The notes
    // folder is touched off the interface thread, so the answer comes later.
    std::function<QCoro::Task<bool>(TaskStep step)> undo;
};

// The column of step capsules of one errand.
class TaskStepCapsules : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The errand's steps disclosure makes its capsules")
    Q_PROPERTY(TaskStepDetailSheet *sheet READ sheet NOTIFY sheetChanged)
    // How the sheet opens: over the window, or through a host installed above.
    Q_PROPERTY(OruWorkPresentation *work READ work CONSTANT)

public:
    enum Role {
        SymbolRole = Qt::UserRole + 1,
        TintRole,
        TitleRole,
        FiguresRole,
        FiguresTextRole,
        ResultLineRole,
        UndoNoteRole,
        AccessibilityLabelRole,
        HasUndoRole,
    };

    static constexpr const char *kUndoDone = "Oru undid the write.";
    static constexpr const char *kUndoRefused = "The note changed after the write. Oru left it as it is.";

    TaskStepCapsules(StepCapsuleUndo undo, TaskStepDetailSheet::Services sheetServices, QObject *parent = nullptr);

    // Fresh values: the errand and the steps shown. Undo notes stay with their steps.
    void update(OruTask task, QList<TaskStep> steps);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    TaskStepDetailSheet *sheet() const { return qobject_cast<TaskStepDetailSheet *>(m_work->work()); }
    OruWorkPresentation *work() const { return m_work; }

    Q_INVOKABLE void openDetails(int row);
    Q_INVOKABLE void closeDetails();
    Q_INVOKABLE void copyDetails(int row);
    Q_INVOKABLE void undo(int row);

signals:
    void sheetChanged();

private:
    OruTask m_task;
    QList<TaskStep> m_steps;
    StepCapsuleUndo m_undo;
    TaskStepDetailSheet::Services m_sheetServices;
    QHash<QUuid, QString> m_undoNotes;
    // Steps whose undo is under way: no second Undo meanwhile.
    QSet<QUuid> m_undoing;
    // The capsule whose details show (or were asked for).
    std::optional<int> m_detailsRow;
    OruWorkPresentation *m_work = nullptr;
};

// The capsule of the call running now.
class TaskRunningCapsule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The errand's steps disclosure makes the running capsule")
    Q_PROPERTY(QString title READ title NOTIFY callChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY callChanged)
    Q_PROPERTY(QString tint READ tint NOTIFY callChanged)
    Q_PROPERTY(bool showsElapsed READ showsElapsed NOTIFY callChanged)

public:
    TaskRunningCapsule(QString fallbackTitle, std::function<void()> stop, std::function<QDateTime()> now = {},
                       QObject *parent = nullptr);

    void setCall(std::optional<TaskRunningCall> call);

    QString title() const;
    QString symbol() const;
    QString tint() const;
    bool showsElapsed() const { return m_call.has_value(); }
    // Read on the view's tenth-of-a-second timeline.
    Q_INVOKABLE QString elapsed() const;
    Q_INVOKABLE double dotLift(int i, double seconds) const { return StepCapsuleLook::dotLift(i, seconds); }
    Q_INVOKABLE QPointF shimmerOffset(double width, double height, double seconds) const
    {
        return StepCapsuleLook::shimmer(width, height, seconds).offset;
    }
    Q_INVOKABLE double shimmerWidth(double width) const { return StepCapsuleLook::shimmer(width, 0, 0).width; }
    Q_INVOKABLE void stop();

signals:
    void callChanged();

private:
    QString m_fallbackTitle;
    std::function<void()> m_stop;
    std::function<QDateTime()> m_now;
    std::optional<TaskRunningCall> m_call;
};
