#pragma once
// One delivered file of an errand with its actions, as the step detail sheet
// embeds it. The full row (preview, open, reveal, save, share) is built with
// the errand feed; until then it shows the file's name, its caption and its
// size, and offers no action. Interface thread only.
#include "OruMac/Client/OruTask.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

class TaskDeliveryRow : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(TaskDeliveryRowModel)
    QML_UNCREATABLE("The step detail sheet makes the row for a step's delivery")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    Q_PROPERTY(bool hasCaption READ hasCaption CONSTANT)
    Q_PROPERTY(QString sizeText READ sizeText CONSTANT)
    Q_PROPERTY(QString preview READ preview NOTIFY previewChanged)
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)

public:
    TaskDeliveryRow(const QUuid &taskId, TaskDelivery delivery, QObject *parent = nullptr);

    const QUuid &taskId() const { return m_taskId; }
    const TaskDelivery &delivery() const { return m_delivery; }
    QString name() const { return m_delivery.name; }
    QString caption() const { return m_delivery.caption.value_or(QString()); }
    bool hasCaption() const { return !caption().trimmed().isEmpty(); }
    // The size in the desktop's usual units ("12.3 KB").
    QString sizeText() const;
    // Both start empty; the full row fills them.
    QString preview() const { return m_preview; }
    QString note() const { return m_note; }

signals:
    void previewChanged();
    void noteChanged();

private:
    QUuid m_taskId;
    TaskDelivery m_delivery;
    QString m_preview;
    QString m_note;
};
