#pragma once
// One delivered file of an errand: its type symbol, its name (cut in the
// middle when long), its size and caption, a preview on click, the actions
// menu, and the note under the row that tells how the last action went.
//
// The preview is shown inside O.ru for pictures and text, from a fresh
// private copy of the file; any other type opens with the desktop's default
// program (from such a copy too). The copy and the read happen off the
// interface thread.
//
// Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Interface/Errand/TaskDeliveryActions.h"
#include "oru/Interface/Errand/TaskDeliveryDesktop.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

class TaskDeliveryRow : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(TaskDeliveryRowModel)
    QML_UNCREATABLE("The delivered-files list or the step detail sheet makes the row")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString detailText READ detailText CONSTANT)
    Q_PROPERTY(QString symbolName READ symbolName CONSTANT)
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)
    Q_PROPERTY(QString accessibleHint READ accessibleHint CONSTANT)
    Q_PROPERTY(TaskDeliveryActionsMenu *actions READ actions CONSTANT)
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
    Q_PROPERTY(bool hasNote READ hasNote NOTIFY noteChanged)
    // The preview: "" (none), "picture" or "text".
    Q_PROPERTY(QString previewKind READ previewKind NOTIFY previewChanged)
    Q_PROPERTY(QUrl previewSource READ previewSource NOTIFY previewChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY previewChanged)
    Q_PROPERTY(bool previewCut READ previewCut NOTIFY previewChanged)
    Q_PROPERTY(QString previewCutText READ previewCutText CONSTANT)
    // The preview shows a private copy that the desktop's program may open.
    Q_PROPERTY(bool canOpenElsewhere READ canOpenElsewhere NOTIFY previewChanged)

public:
    // The most of a text file the preview reads: enough to read, little
    // enough that laying it out never stalls the window.
    static constexpr qint64 kPreviewTextBytes = 200 * 1024;

    TaskDeliveryRow(const QUuid &taskId, TaskDelivery delivery, TaskDeliveryServices services = {},
                    QObject *parent = nullptr);

    // The type symbol for a MIME type: exact (case-sensitive) types first,
    // then families by prefix, then a plain document.
    static QString symbolName(const QString &mimeType);
    // A byte count the way file managers write it, in decimal units:
    // "532 bytes", "48 KB", "1.2 MB", "3.45 GB".
    static QString sizeText(qint64 bytes);
    // The size, then " · " and the caption when there is one.
    static QString detailText(const TaskDelivery &delivery);
    // How the preview shows a MIME type: "picture", "text" or "" (the
    // desktop's default program).
    static QString previewKindFor(const QString &mimeType);
    // Whether the desktop might run the file rather than show it (programs,
    // launchers, scripts), judged by the recorded type and by the file's own
    // bytes and name. Such a file is only ever shown in the file manager.
    static bool mightRun(const QString &file, const QString &recordedType);

    const QUuid &taskId() const { return m_taskId; }
    const TaskDelivery &delivery() const { return m_delivery; }
    QString name() const { return m_delivery.name; }
    QString detailText() const { return detailText(m_delivery); }
    QString symbolName() const { return symbolName(m_delivery.type); }
    QString accessibleName() const { return m_delivery.name + QStringLiteral(", ") + detailText(); }
    QString accessibleHint() const { return QStringLiteral("Opens a preview"); }
    TaskDeliveryActionsMenu *actions() const { return m_actions; }
    QString note() const { return m_note; }
    bool hasNote() const { return !m_note.isEmpty(); }
    void setNote(const QString &note);

    QString previewKind() const { return m_previewKind; }
    QUrl previewSource() const { return m_previewSource; }
    QString previewText() const { return m_previewText; }
    bool previewCut() const { return m_previewCut; }
    QString previewCutText() const { return QStringLiteral("O.ru shows only the first part of this file."); }
    bool canOpenElsewhere() const { return !m_previewFile.isEmpty(); }
    // When no private copy could be made for another program to open.
    static QString openFailedNote() { return QStringLiteral("O.ru could not open the file. Try again."); }

    // The click on the row.
    Q_INVOKABLE void openPreview();
    // The preview was closed.
    Q_INVOKABLE void closePreview();
    // Opens the previewed file with the desktop's default program.
    Q_INVOKABLE void openPreviewElsewhere();

    // The click's work, for callers that wait for it.
    QCoro::Task<void> preview();

signals:
    void noteChanged();
    void previewChanged();
    // The click's work has ended (shown, opened elsewhere, or noted gone).
    void previewSettled();

private:
    void showPreview(const QString &kind, const QString &file, const QString &text, bool cut);
    // Hands a private copy to the desktop: opened by its program, or shown
    // in the file manager when opening it might run it.
    void openElsewhere(const QString &copy);

    QUuid m_taskId;
    TaskDelivery m_delivery;
    TaskDeliveryServices m_services;
    TaskDeliveryActionsMenu *m_actions = nullptr;
    QString m_note;
    QString m_previewKind;
    QString m_previewFile;
    QUrl m_previewSource;
    QString m_previewText;
    bool m_previewCut = false;
    bool m_previewing = false;
};
