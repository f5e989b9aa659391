#pragma once
// The full-text index the history search reads instead of every stored
// message. It lives in the chat store's own file, beside the models' tables:
//
//  - "_message_search": an FTS5 table (trigram tokens, no case folding of its
//    own, rowids only) of each message's text as the search compares it: as
//    the person reads it (an answer without its memory blocks), lower-cased
//    in the search's locale, with the message's conversation beside it;
//  - "_message_search_stale": the messages whose text the index does not
//    hold as it is now. Three triggers on the message table fill it, inside
//    the save that changed the message (a new message, a new role, text or
//    conversation, a message deleted, also by the cascade of a deleted
//    conversation), so every save of every connection is seen, and what one
//    costs is one small insert. The texts themselves are indexed here, on
//    the search's thread, never in a save: a streamed answer saved every few
//    words is indexed when it is searched, once;
//  - "_message_search_meta": the index's version and the rule its texts were
//    made by (the locale they were lower-cased in, and how the installed notes
//    store cut memory blocks out): texts of another rule are made again.
//
// A store without these (made by an older version, or whose index was lost)
// gets them on open, with every message marked stale, and the index fills
// by batches. Until a message is indexed it is searched the old way, from its
// stored text, so an answer is always exact.
//
// One object, one connection, one thread. Throws HistoryMessageIndex::Error
// (with the SQLite code) when the store cannot be read or written.
#include <QByteArray>
#include <QLocale>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;

class HistoryMessageIndex
{
public:
    class Error : public std::runtime_error
    {
    public:
        Error(int code, const QString &message);
        int code() const noexcept { return m_code; }

    private:
        int m_code;
    };

    static constexpr const char *kTable = "_message_search";
    static constexpr const char *kStaleTable = "_message_search_stale";
    static constexpr const char *kMetaTable = "_message_search_meta";
    // Changes whenever what the index holds for a message changes, so an
    // index of another version is made again.
    static constexpr const char *kVersion = "1";

    // Opens the store file at `storePath` over a connection of its own and
    // installs the index when it is missing or of another version. A store
    // that cannot be written but holds the index opens for searching only.
    static std::unique_ptr<HistoryMessageIndex> open(const QString &storePath, int busyTimeoutMs = 2000);
    ~HistoryMessageIndex();

    HistoryMessageIndex(const HistoryMessageIndex &) = delete;
    HistoryMessageIndex &operator=(const HistoryMessageIndex &) = delete;

    // Whether the index was installed by this open (it was missing, or of
    // another version): every message was then marked stale.
    bool installedNow() const { return m_installedNow; }

    // How many messages the index does not hold as they are now.
    qint64 staleCount();
    // Indexes stale messages, lower-cased in `locale`, in one short write
    // (at most `limit` messages, and it stops early after about `budgetMs`),
    // so a save waiting for the store's lock never waits long. An index of
    // another rule is first emptied and every message marked stale.
    // Returns how many stay stale.
    qint64 catchUp(const QLocale &locale, int limit = 400, int budgetMs = 8);

    // The stored conversations (by row id) with a message whose text, as the
    // person reads it, lower-cased in `locale`, holds `needle` (already
    // lower-cased). Indexed messages are looked up; stale ones are read and
    // compared. None when the index cannot answer this needle exactly (an
    // index of another rule, or a needle that is not whole text: a lone
    // half of a surrogate pair, a NUL), or when `cancelled` said so: the
    // caller then reads the messages itself.
    std::optional<QSet<qint64>> conversationsHolding(const QString &needle, const QLocale &locale,
                                                     const std::function<bool()> &cancelled = {});

    // What the index keeps for one message.
    static QString indexedText(const QString &role, const QString &content, const QLocale &locale);
    // What the texts of an index made now in `locale` depend on.
    static QString ruleOf(const QLocale &locale);
    // Text as bytes for the index: UTF-8, with a lone surrogate kept as its
    // own three bytes rather than replaced, so comparing the bytes agrees
    // with comparing the UTF-16 text.
    static QByteArray storedBytes(QStringView text);

private:
    HistoryMessageIndex(sqlite3 *db);

    void install();
    void resetForRule(const QString &rule);
    QString metaValue(const char *key);

    sqlite3 *m_db;
    bool m_installedNow = false;
    // The message table and its columns, quoted for SQL.
    QByteArray m_messages;
    QByteArray m_role;
    QByteArray m_content;
    QByteArray m_conversation;
};
