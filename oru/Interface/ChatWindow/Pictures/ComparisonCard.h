#pragma once
// An answer whose pictures are the panels of one comparison: two or more
// pictures, and an answer text that begins with one numbered caption line per
// picture ("1. Apple", "2. Pear", ...). The strip under the answer and the
// picture viewer then label every panel, and the viewer can save all panels
// as one composed picture.
//
// Rows are rebuilt often, so every decision is kept in a process-wide memo
// keyed by what it was made from; the memo may be asked from any thread.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <mutex>
#include <optional>

class Message;

struct ComparisonCard
{
    // One plain-text caption per picture, never empty.
    QStringList captions;

    bool operator==(const ComparisonCard &) const = default;

    // The card read from an answer text with `pictureCount` pictures, or none.
    static std::optional<ComparisonCard> parse(const QString &text, int pictureCount);

    // "Comparison of <n> pictures" (the plural also for two).
    QString summary() const;
    // "<index + 1>  <caption>" (two spaces), or none outside the captions.
    std::optional<QString> bandText(int index) const;
    // "Panel <index + 1> of <n>: <caption>", or none outside the captions.
    std::optional<QString> panelLabel(int index) const;
};

// A caption line turned into plain text: memory and other marker blocks,
// Markdown link targets, web addresses, emphasis and code marks removed, white
// space folded to single spaces.
QString plainTextForComparison(const QString &text);

class ComparisonCardMemo
{
public:
    // What a decision is made from; a decision stays valid while all five match.
    struct Key
    {
        QUuid id;
        QString role;
        bool finished = false;
        int pictureCount = 0;
        QString content;
        bool operator==(const Key &) const = default;
    };

    // The memo is emptied before a new decision is stored once it holds this many.
    static constexpr int kCapacity = 256;

    // The card for `key` (or none), computed once per distinct key.
    std::optional<ComparisonCard> card(const Key &key);

    // How many decisions were computed rather than looked up (diagnostics).
    int parses() const;
    int entryCount() const;

    // The one memo of the process, made on first use.
    static ComparisonCardMemo &shared();

private:
    struct Entry
    {
        Key key;
        std::optional<ComparisonCard> card;
    };
    static std::optional<ComparisonCard> decide(const Key &key);

    mutable std::mutex m_lock;
    QHash<QUuid, Entry> m_entries; // guarded by m_lock
    int m_parses = 0;              // guarded by m_lock
};

// The card a message row shows: asked of the shared memo only for a finished
// message (an unknown status counts as finished); none for a message that is
// streaming, failed or queued.
std::optional<ComparisonCard> comparisonCardFor(const Message &message);
