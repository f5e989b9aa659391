#pragma once
// Small pieces of SQL text the retrieval reads share. Only placeholders and
// fixed clauses are ever joined into a statement; every value is bound.
#include "oru/Brain/BrainDatabase.h"

#include <QByteArray>
#include <QList>

#include <sqlite3.h>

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

// A read transaction of its own, unless the handle is inside one already
// (then reads go on in that one's snapshot). Ended, without a word, when it
// goes: a read leaves nothing to undo.
class ReadTransaction
{
public:
    explicit ReadTransaction(BrainDatabase &db) : m_db(db), m_own(db.database() && sqlite3_get_autocommit(db.database()))
    {
        if (m_own)
            m_db.execute("BEGIN");
    }
    ~ReadTransaction()
    {
        if (!m_own)
            return;
        try {
            m_db.execute("COMMIT");
        } catch (const std::exception &) {
            // Nothing was written; a handle left inside a transaction is not kept.
        }
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

    // Reads a row, so the snapshot is the state of this moment rather than
    // of the first read to come.
    void fixSnapshot() { m_db.prepare("SELECT 1 FROM sqlite_master LIMIT 1").step(); }

private:
    BrainDatabase &m_db;
    const bool m_own;
};

} // namespace BrainRetrievalSql
