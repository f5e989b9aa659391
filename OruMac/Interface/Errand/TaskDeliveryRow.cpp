#include "OruMac/Interface/Errand/TaskDeliveryRow.h"

#include <QLocale>

TaskDeliveryRow::TaskDeliveryRow(const QUuid &taskId, TaskDelivery delivery, QObject *parent)
    : QObject(parent), m_taskId(taskId), m_delivery(std::move(delivery))
{
}

QString TaskDeliveryRow::sizeText() const
{
    return QLocale::c().formattedDataSize(std::max<qint64>(0, m_delivery.bytes), 1, QLocale::DataSizeSIFormat);
}
