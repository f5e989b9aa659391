#pragma once
// Small pieces of SQL text the retrieval reads share. Only placeholders and
// fixed clauses are ever joined into a statement; every value is bound.
#include "oru/Brain/BrainDatabase.h"

#include <QByteArray>
#include <QList>

namespace BrainRetrievalSql {

// "?,?,?" for count values.
inline QByteArray placeholders(qsizetype count)
{
    QByteArray text;
    text.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i)
        text += i == 0 ? "?" : ",?";
    return text;
}

// Binds the ids in order from parameter first; returns the next parameter.
inline int bindIDs(BrainDatabase::Statement &statement, int first, const QList<qint64> &ids)
{
    for (const qint64 id : ids)
        statement.bindInteger(first++, id);
    return first;
}

// Recordings carry a start time; without the person's consent to transcribe
// they stay out of every answer.
inline const char *audioClause(bool includeAudio)
{
    return includeAudio ? "" : " AND c.time_start IS NULL";
}

} // namespace BrainRetrievalSql
