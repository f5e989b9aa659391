#pragma once
// A new errand as the registry starts one: the ask as its first message and
// title, running, the default ceiling, created and updated at `created`.
#include "oru/Client/OruTask.h"

#include <QDateTime>
#include <QUuid>

namespace ErrandRecordFixture {

inline OruTask fresh(const QString &ask, const QDateTime &created)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.ask = ask;
    task.title = OruTask::makeTitle(ask);
    task.status = TaskStatus::running;
    task.ceilingMicro = OruTask::kDefaultCeilingMicro;
    task.createdAt = created;
    task.updatedAt = created;
    task.transcript = {TaskMessage{QStringLiteral("user"), ask, std::nullopt, std::nullopt}};
    task.version = OruTask::kCurrentVersion;
    return task;
}

} // namespace ErrandRecordFixture
