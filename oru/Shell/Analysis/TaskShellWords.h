#pragma once
// Splits one command line into simple commands the way the sandbox's shell
// (zsh -f -c) reads it, far enough for the approval rule to see every command
// word, every file a redirection may write and every command text hidden in a
// substitution. It runs and expands nothing: where a value cannot be known
// without running the shell it puts the opaque mark into the word, and text
// it cannot follow makes the whole line Unreadable (which earns a card).
//
// One value per text, used once on the caller's thread; positions count
// Unicode scalars.
#include "oru/Shell/Analysis/TaskShellText.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class TaskShellWords
{
public:
    class Unreadable : public std::runtime_error
    {
    public:
        Unreadable();
    };

    // One simple command.
    struct Segment
    {
        // Its words after quote removal, leading assignments included, then
        // the words of any here-document bodies attached to it.
        QStringList words;
        // Targets of redirections that write or may write a file.
        QStringList writes;
        // Inner texts of its command substitutions, not yet analysed.
        QStringList nested;
        bool operator==(const Segment &) const = default;
    };

    enum class Next { word, write, duplicate, skip, hereDoc, hereDocTabs };

    explicit TaskShellWords(const QString &text);

    // Reads the whole text; segments with no word, write or nested text are
    // left out. Throws Unreadable.
    std::vector<Segment> parse();

private:
    struct Pending
    {
        QStringList words;
        QStringList writes;
        QStringList nested;
        bool isEmpty() const { return words.isEmpty() && writes.isEmpty() && nested.isEmpty(); }
    };
    struct HereDoc
    {
        TaskShellText::Scalars delimiter;
        bool tabs = false;
        bool literal = false;
        std::shared_ptr<Pending> target;
    };

    char32_t at(std::size_t index) const { return index < m_text.size() ? m_text[index] : U'\0'; }
    bool has(std::size_t index) const { return index < m_text.size(); }

    void step();
    void doubleQuoted();
    void dollar();
    void refuseEvaluatingBraces(std::size_t dollarIndex) const;
    void substitution(std::size_t innerStart, std::optional<std::size_t> closing);
    void redirection();
    void openParenthesis();
    void endSegment();
    void finishWord();
    QString finalWord() const;
    void readHereDocBodies();

    void append(char32_t scalar, bool isBare);
    void appendMark();

    std::optional<std::size_t> closingBackquote(std::size_t from) const;
    std::optional<std::size_t> closingParenthesis(std::size_t from) const;

    TaskShellText::Scalars m_text;
    std::size_t m_at = 0;
    std::vector<std::shared_ptr<Pending>> m_segments;
    std::shared_ptr<Pending> m_current;
    std::vector<HereDoc> m_hereDocs;
    std::optional<TaskShellText::Scalars> m_word;
    TaskShellText::Scalars m_bare;
    bool m_quotedWord = false;
    Next m_next = Next::word;
};
