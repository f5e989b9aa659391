/*
 * Turns each kind of brain failure into the sentence a person reads, and keeps a byte copy of it
 * for what().
 */
#include "oru/Brain/BrainError.h"

#include <utility>

// m_what is built by description(), which reads m_kind and m_message, so both must be initialised
// before it.
BrainError::BrainError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_what(description().toStdString())
{
}

QString BrainError::description() const
{
    switch (m_kind) {
    case Kind::Sqlite:
        return m_message;
    case Kind::Bookmark:
        return QStringLiteral("The folder permission could not be restored. Relink the folder.");
    case Kind::Interrupted:
        return QStringLiteral("Indexing paused and will resume when O.ru opens again.");
    case Kind::Watcher:
        return QStringLiteral("Live file watching could not start. Refresh or relink the folder.");
    }
    return m_message;
}
