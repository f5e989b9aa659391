#pragma once
// The one failure of the external brain. Every index, refresh and retrieval
// operation throws it; its description is the sentence the person sees in a
// folder's status.
#include <QString>

#include <exception>
#include <string>

class BrainError : public std::exception
{
public:
    enum class Kind {
        Sqlite,      // a database call failed; carries SQLite's message or one of ours
        Bookmark,    // the folder's permission could not be restored
        Interrupted, // a job stopped because its caller asked it to
        Watcher,     // live watching of the folder could not start
    };

    // The fixed database messages, for failures that have no SQLite message.
    static constexpr const char *kCouldNotOpen = "Could not open the brain index.";
    static constexpr const char *kClosed = "The brain index is closed.";
    static constexpr const char *kCouldNotWriteRow = "The brain index could not write a row.";
    static constexpr const char *kCouldNotReadStatus = "The brain index could not read its status.";
    static constexpr const char *kCouldNotBindText = "The brain index could not bind text.";
    static constexpr const char *kCouldNotBindVector = "The brain index could not bind a vector.";

    static BrainError sqlite(const QString &message) { return BrainError(Kind::Sqlite, message); }
    static BrainError bookmark() { return BrainError(Kind::Bookmark, QString()); }
    static BrainError interrupted() { return BrainError(Kind::Interrupted, QString()); }
    static BrainError watcher() { return BrainError(Kind::Watcher, QString()); }

    Kind kind() const { return m_kind; }
    // The text an sqlite failure carries; empty for the other kinds.
    const QString &message() const { return m_message; }
    // The sentence for the person: the carried text for an sqlite failure,
    // a fixed sentence for the others.
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    BrainError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    std::string m_what;
};
