/*
 * Cuts a command line into simple commands by walking it once, scalar by scalar. parse() calls
 * step() until the text ends; step() looks at the scalar under m_at and passes quotes, dollars,
 * parentheses and redirections to their own readers, which move m_at past what they consume.
 * Scalars gather in m_word, and the unquoted ones also in m_bare, until finishWord() files the
 * word under the role held in m_next and endSegment() closes the command. Here-documents wait in
 * m_hereDocs until the next newline, where their bodies start. Text that cannot be followed throws
 * Unreadable and leaves the state half read.
 */
#include "oru/Shell/Analysis/TaskShellWords.h"

#include <QRegularExpression>

#include <algorithm>

using TaskShellText::Scalars;

namespace {

bool isOperator(char32_t c)
{
    return c == U';' || c == U'&' || c == U'|' || c == U'(' || c == U')';
}

bool isGlob(char32_t c)
{
    return c == U'*' || c == U'?' || c == U'[';
}

// The shell splits words only at spaces and tabs (and ends commands at
// newlines); other white space, a no-break space or a carriage return, is part
// of the word. Counting those as blanks would let "hi\u00A0# ; rm -rf x" hide
// the rest of the line as a comment.
bool isBlank(char32_t c)
{
    return c == U' ' || c == U'\t';
}

bool isDescriptorDigit(char32_t c)
{
    // Digits beyond the Basic Multilingual Plane do not count, so a word made of them before ">"
    // stays an argument.
    if (c > 0xFFFF)
        return false;
    return QChar::category(char32_t(c)) == QChar::Number_DecimalDigit;
}

bool allDescriptorDigits(const Scalars &word)
{
    // The empty check is needed because all_of says yes to an empty word.
    return !word.empty() && std::all_of(word.begin(), word.end(), isDescriptorDigit);
}

// Finds a ";", a newline, or two word characters parted only by white space. "cd a" matches, while
// "1 + 2" does not, since the "+" stands between the digits. Null when the pattern is invalid,
// which substitution() takes as "not arithmetic".
const QRegularExpression *commandLikePattern()
{
    static const QRegularExpression pattern(QStringLiteral("[;\\n]|[A-Za-z0-9_][ \\t\\n\\x0B\\f\\r]+[A-Za-z0-9_]"));
    return pattern.isValid() ? &pattern : nullptr;
}

// Words after which a "(" still opens a subshell rather than a glob group.
bool isReservedWord(const QString &word)
{
    static const QStringList reserved = {QStringLiteral("!"),     QStringLiteral("{"),    QStringLiteral("}"),
                                         QStringLiteral("then"),  QStringLiteral("do"),   QStringLiteral("else"),
                                         QStringLiteral("elif"),  QStringLiteral("if"),   QStringLiteral("while"),
                                         QStringLiteral("until"), QStringLiteral("done"), QStringLiteral("fi"),
                                         QStringLiteral("esac")};
    return reserved.contains(word);
}

// Whether an inner text "( ... )" is one parenthesised group from its first
// scalar to its last, as an arithmetic expression is; "(a)&&(b)" is not.
bool isOneGroup(const Scalars &inner)
{
    if (inner.size() < 2 || inner.front() != U'(' || inner.back() != U')')
        return false;
    // In "(a)&&(b)" the depth is back at 0 at index 2 of 8 scalars, so the answer is false; in
    // "(1+2)" that happens at the last scalar.
    int depth = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == U'(')
            ++depth;
        else if (inner[i] == U')' && --depth == 0)
            return i + 1 == inner.size();
    }
    return false;
}

} // namespace

TaskShellWords::Unreadable::Unreadable()
    : std::runtime_error("the command line cannot be read without running it")
{
}

// m_current starts as an empty segment, so the readers can add to it without testing for null.
TaskShellWords::TaskShellWords(const QString &text)
    : m_text(TaskShellText::scalars(text))
    , m_current(std::make_shared<Pending>())
{
}

std::vector<TaskShellWords::Segment> TaskShellWords::parse()
{
    // Each step moves m_at forward or throws, which is what ends this loop.
    while (m_at < m_text.size())
        step();
    // The text may end without a separator, so the last command is closed here. This must come
    // before the next test, because it can still queue a here-document whose delimiter is the last
    // word.
    endSegment();
    // A here-document still queued has no newline after it, and so no body.
    if (!m_hereDocs.empty())
        throw Unreadable();
    // The segments are copied only now because a here-document body adds words to a command that
    // was already closed.
    std::vector<Segment> out;
    out.reserve(m_segments.size());
    for (const auto &pending : m_segments)
        out.push_back(Segment{pending->words, pending->writes, pending->nested});
    return out;
}

// Adds one scalar to the open word, or starts one. finalWord() reads globs and braces from m_bare,
// so a quoted or escaped scalar must come with isBare false or it would count as a pattern.
void TaskShellWords::append(char32_t scalar, bool isBare)
{
    if (!m_word)
        m_word.emplace();
    m_word->push_back(scalar);
    if (isBare)
        m_bare.push_back(scalar);
}

void TaskShellWords::appendMark()
{
    append(TaskShellText::opaqueMarkScalar, false);
}

void TaskShellWords::step()
{
    const char32_t c = m_text[m_at];
    switch (c) {
    // The order matters: closing the segment files a pending delimiter word into m_hereDocs, and
    // the bodies begin only after the newline.
    case U'\n':
        endSegment();
        ++m_at;
        readHereDocBodies();
        return;
    case U'"':
        doubleQuoted();
        return;
    case U'#':
        // A "#" is a comment only where no word is open; in "a#b" it is an ordinary scalar. The
        // newline after the comment is left for the next step, which ends the command there.
        if (!m_word) {
            while (m_at < m_text.size() && m_text[m_at] != U'\n')
                ++m_at;
        } else {
            append(c, true);
            ++m_at;
        }
        return;
    case U'$':
        dollar();
        return;
    case U'&':
        // "&>" sends both output streams to a file. With the "&" skipped, redirection() sees a
        // plain ">" and records a write.
        if (at(m_at + 1) == U'>') {
            ++m_at;
            redirection();
            return;
        }
        endSegment();
        // "&!" and "&|" background and disown: the "!" or "|" belongs to the
        // operator, never to the next command's word.
        m_at += (at(m_at + 1) == U'!' || at(m_at + 1) == U'|') ? 2 : 1;
        return;
    case U'\'': {
        std::size_t i = m_at + 1;
        while (i < m_text.size() && m_text[i] != U'\'')
            ++i;
        if (i >= m_text.size())
            throw Unreadable();
        // The word is opened even when the quotes are empty, so '' still counts as an argument.
        // The quoted text stays out of m_bare.
        if (!m_word)
            m_word.emplace();
        m_word->append(m_text, m_at + 1, i - m_at - 1);
        m_quotedWord = true;
        m_at = i + 1;
        return;
    }
    case U'\\':
        // A line continuation vanishes: it neither ends the open word nor starts a new one.
        if (at(m_at + 1) == U'\n' && has(m_at + 1)) {
            m_at += 2;
            return;
        }
        if (has(m_at + 1)) {
            append(m_text[m_at + 1], false);
            m_quotedWord = true;
            m_at += 2;
        } else {
            append(c, false);
            m_quotedWord = true;
            ++m_at;
        }
        return;
    case U'`':
        substitution(m_at + 1, closingBackquote(m_at + 1));
        return;
    case U'<':
    case U'>':
        redirection();
        return;
    case U'(':
        openParenthesis();
        return;
    default:
        break;
    }
    // "&" and "(" were handled above, so ";", "|" and ")" arrive here. "||" takes two steps, and
    // the second closes an empty segment, which endSegment() drops.
    if (isOperator(c)) {
        endSegment();
        ++m_at;
        return;
    }
    if (isBlank(c)) {
        finishWord();
        ++m_at;
        return;
    }
    append(c, true);
    ++m_at;
}

void TaskShellWords::openParenthesis()
{
    // A "(" opens a subshell only where a command may start (or right after a
    // redirection, as a process substitution). Glued to a word or a ")", or
    // among a command's arguments, the shell reads it as a glob group whose
    // qualifiers can run code ("*(e:...:)", "*(+func)"): such a line is not
    // followed here.
    const bool afterRedirection = m_next != Next::word && !m_word;
    // Reserved words do not start a command: in "if (true)" the words so far are just "if", so the
    // "(" opens a subshell, while in "echo (a)" it throws.
    const bool commandStarted =
        std::any_of(m_current->words.begin(), m_current->words.end(),
                    [](const QString &word) { return !isReservedWord(word); });
    if (m_word || (commandStarted && !afterRedirection))
        throw Unreadable();
    if (m_at > 0 && m_text[m_at - 1] == U')')
        throw Unreadable();
    // The text inside the parentheses becomes a command of its own: "diff <(ls)" gives the
    // segments "diff" and "ls". After ">" the role is still write, so endSegment() records an
    // unknown target for ">(cmd)".
    endSegment();
    ++m_at;
}

void TaskShellWords::doubleQuoted()
{
    m_quotedWord = true;
    if (!m_word)
        m_word.emplace();
    ++m_at;
    while (true) {
        if (m_at >= m_text.size())
            throw Unreadable();
        const char32_t c = m_text[m_at];
        if (c == U'"') {
            ++m_at;
            return;
        }
        if (c == U'$' && at(m_at + 1) == U'(' && has(m_at + 1)) {
            substitution(m_at + 2, closingParenthesis(m_at + 2));
            continue;
        }
        // Only the "$" is consumed. The mark stands for the value and the name follows as plain
        // text, so "$HOME/x" becomes the mark and then "HOME/x".
        if (c == U'$' && has(m_at + 1) && TaskShellText::startsExpansion(m_text[m_at + 1])) {
            refuseEvaluatingBraces(m_at);
            appendMark();
            ++m_at;
            continue;
        }
        if (c == U'\\' && has(m_at + 1)) {
            const char32_t next = m_text[m_at + 1];
            if (next == U'\n') {
                m_at += 2;
                continue;
            }
            // Inside double quotes a backslash is dropped only before these four scalars; before
            // others, as in "\d", it stays in the word.
            if (next == U'$' || next == U'`' || next == U'"' || next == U'\\') {
                append(next, false);
                m_at += 2;
                continue;
            }
        }
        if (c == U'`') {
            substitution(m_at + 1, closingBackquote(m_at + 1));
            continue;
        }
        append(c, false);
        ++m_at;
    }
}

void TaskShellWords::refuseEvaluatingBraces(std::size_t dollarIndex) const
{
    // "${(e)x}" and other parameter flags in parentheses can evaluate text
    // held in a variable; nothing inside such braces can be judged.
    if (at(dollarIndex + 1) != U'{' || !has(dollarIndex + 1))
        return;
    // The count starts at the opening brace and follows nested ones. "${x:-$(ls)}" passes because
    // its "(" comes right after a "$"; "${(e)x}" throws, and so does a brace that is never closed.
    int depth = 0;
    for (std::size_t i = dollarIndex + 1; i < m_text.size(); ++i) {
        const char32_t c = m_text[i];
        if (c == U'{') {
            ++depth;
        } else if (c == U'}') {
            if (--depth == 0)
                return;
        } else if (c == U'(' && m_text[i - 1] != U'$') {
            throw Unreadable();
        }
    }
    throw Unreadable();
}

void TaskShellWords::dollar()
{
    if (!has(m_at + 1)) {
        append(U'$', true);
        ++m_at;
        return;
    }
    const char32_t next = m_text[m_at + 1];
    // The escapes of $'...' are not decoded; the whole string becomes one mark.
    if (next == U'\'') {
        std::size_t i = m_at + 2;
        // A backslash takes the next scalar with it, so \' does not end the string. This can carry
        // i one past the end, which is why the test below uses >=.
        while (i < m_text.size() && m_text[i] != U'\'')
            i += m_text[i] == U'\\' ? 2 : 1;
        if (i >= m_text.size())
            throw Unreadable();
        appendMark();
        m_quotedWord = true;
        m_at = i + 1;
        return;
    }
    if (next == U'(') {
        substitution(m_at + 2, closingParenthesis(m_at + 2));
        return;
    }
    if (TaskShellText::startsExpansion(next)) {
        // Only the "$" is skipped, so step() goes on to read what is inside the braces: the
        // "$(ls)" in "${x:-$(ls)}" still reaches substitution(). The mark also opens the word
        // first, which keeps the "#" of "$#" from starting a comment.
        refuseEvaluatingBraces(m_at);
        appendMark();
        ++m_at;
        return;
    }
    append(U'$', true);
    ++m_at;
}

// Records the text between innerStart and closing in the command being read, unless it is
// arithmetic, and puts a mark where its output would go. No closing position means the end was not
// found or could not be followed, and the line is refused.
void TaskShellWords::substitution(std::size_t innerStart, std::optional<std::size_t> closing)
{
    if (!closing)
        throw Unreadable();
    const Scalars inner = m_text.substr(innerStart, *closing - innerStart);
    bool arithmetic = false;
    // "$((1+2))" is arithmetic; "$((cd a; ls))" and "$((touch x)&&(true))"
    // run commands, so only one parenthesised group without anything that
    // looks like a command counts.
    if (isOneGroup(inner)) {
        const QRegularExpression *pattern = commandLikePattern();
        arithmetic = pattern && !pattern->match(TaskShellText::string(inner)).hasMatch();
    }
    if (!arithmetic)
        m_current->nested.append(TaskShellText::string(inner));
    appendMark();
    m_at = *closing + 1;
}

void TaskShellWords::redirection()
{
    // In "2>log" the "2" names a descriptor and is not an argument, so it is dropped. A quoted "2"
    // before ">" stays a word.
    if (m_word && !m_quotedWord && allDescriptorDigits(*m_word)) {
        m_word.reset();
        m_bare.clear();
        m_quotedWord = false;
    }
    // The word before the operator must be filed under its old role before m_next changes below.
    finishWord();
    const auto starts = [this](const char32_t *op) {
        for (std::size_t i = 0; op[i]; ++i) {
            if (!has(m_at + i) || m_text[m_at + i] != op[i])
                return false;
        }
        return true;
    };
    // Longer operators are tried first, since "<" also starts "<<", and "<<" also starts "<<<".
    if (starts(U"<<<")) {
        m_next = Next::skip;
        m_at += 3;
    } else if (starts(U"<<-")) {
        m_next = Next::hereDocTabs;
        m_at += 3;
    } else if (starts(U"<<")) {
        m_next = Next::hereDoc;
        m_at += 2;
    } else if (starts(U"<>")) {
        // "<>" opens for reading and writing and can create the file, so its target counts as a
        // write.
        m_next = Next::write;
        m_at += 2;
    } else if (starts(U"<&")) {
        m_next = Next::skip;
        m_at += 2;
    } else if (starts(U"<")) {
        m_next = Next::skip;
        m_at += 1;
    } else {
        // ">" then an optional ">" (append), "&" (both streams) and "|" or "!"
        // (clobber). Only a plain ">&" can copy a descriptor: ">>& 1",
        // ">&! 1" and ">&| 1" write a file named "1".
        std::size_t i = m_at + 1;
        const bool appends = at(i) == U'>' && has(i);
        i += appends ? 1 : 0;
        const bool both = at(i) == U'&' && has(i);
        i += both ? 1 : 0;
        const bool clobbers = has(i) && (at(i) == U'|' || at(i) == U'!');
        i += clobbers ? 1 : 0;
        // A duplicate is settled by finishWord() once the target is known: ">&1" and ">&-" record
        // nothing, ">&log" records "log".
        m_next = (both && !appends && !clobbers) ? Next::duplicate : Next::write;
        m_at = i;
    }
}

void TaskShellWords::endSegment()
{
    finishWord();
    // A "<<" without a delimiter word leaves no way to tell where its body ends.
    if (m_next == Next::hereDoc || m_next == Next::hereDocTabs)
        throw Unreadable();
    // The operator got no word of its own, so the target is recorded as unknown instead of being
    // lost.
    if (m_next == Next::write || m_next == Next::duplicate)
        m_current->writes.append(TaskShellText::opaqueMark());
    m_next = Next::word;
    if (!m_current->isEmpty())
        m_segments.push_back(m_current);
    // A new object is needed, not a cleared one: m_segments and queued here-documents may share
    // the old one.
    m_current = std::make_shared<Pending>();
}

QString TaskShellWords::finalWord() const
{
    Scalars word = *m_word;
    const bool hasGlob = std::any_of(m_bare.begin(), m_bare.end(), isGlob);
    const bool leaves = word.find(U'/') != Scalars::npos || (!word.empty() && word.front() == U'.');
    if (TaskShellText::hasBraceExpansion(m_bare) || (hasGlob && leaves))
        word.push_back(TaskShellText::opaqueMarkScalar);
    return TaskShellText::string(word);
}

void TaskShellWords::finishWord()
{
    // Returning before m_next is reset lets the blank in "> out" pass without using up the role
    // meant for "out".
    if (!m_word)
        return;
    const QString word = finalWord();
    const bool wasQuoted = m_quotedWord;
    m_word.reset();
    m_bare.clear();
    m_quotedWord = false;
    switch (m_next) {
    case Next::word:
        m_current->words.append(word);
        break;
    case Next::write:
        m_current->writes.append(word);
        break;
    case Next::duplicate:
        if (word == QLatin1String("-") || word.isEmpty() || allDescriptorDigits(TaskShellText::scalars(word)))
            break;
        m_current->writes.append(word);
        break;
    case Next::skip:
        break;
    case Next::hereDoc:
    case Next::hereDocTabs:
        // With an unknown value in the delimiter, the line that ends the body cannot be
        // recognised.
        if (TaskShellText::holdsOpaqueMark(word))
            throw Unreadable();
        // A quoted delimiter makes the body literal. The shared m_current lets the body reach its
        // command after the segment has closed.
        m_hereDocs.push_back(HereDoc{TaskShellText::scalars(word), m_next == Next::hereDocTabs, wasQuoted, m_current});
        break;
    }
    m_next = Next::word;
}

void TaskShellWords::readHereDocBodies()
{
    // Bodies follow one another in the order of their operators, so the queue is read front to
    // back.
    for (const HereDoc &doc : m_hereDocs) {
        std::vector<Scalars> lines;
        while (true) {
            if (m_at >= m_text.size())
                throw Unreadable();
            std::size_t end = m_at;
            while (end < m_text.size() && m_text[end] != U'\n')
                ++end;
            Scalars line = m_text.substr(m_at, end - m_at);
            // The last line may lack a newline; m_at then stops at the end of the text, and a
            // delimiter on that line still matches.
            m_at = end < m_text.size() ? end + 1 : end;
            // For "<<-" the leading tabs go before the comparison, so an indented delimiter ends
            // the body. A line of tabs alone becomes empty.
            if (doc.tabs) {
                const std::size_t first = line.find_first_not_of(U'\t');
                line = first == Scalars::npos ? Scalars() : line.substr(first);
            }
            if (line == doc.delimiter)
                break;
            lines.push_back(std::move(line));
        }
        Scalars body;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                body.push_back(U'\n');
            body += lines[i];
        }
        if (!doc.literal) {
            auto marked = TaskShellText::hereDocText(body);
            if (!marked)
                throw Unreadable();
            body = std::move(*marked);
        }
        // In "cat <<E; ls" the body words go to "cat", although "ls" was read before the body.
        doc.target->words.append(TaskShellText::splitOnAsciiBlanks(body));
    }
    m_hereDocs.clear();
}

// Finds the backquote that ends a substitution. A backslash, a "#" or a nested "$(" could change
// where it ends, so these give no answer and substitution() throws.
std::optional<std::size_t> TaskShellWords::closingBackquote(std::size_t from) const
{
    for (std::size_t i = from; i < m_text.size(); ++i) {
        const char32_t c = m_text[i];
        if (c == U'`')
            return i;
        if (c == U'#' || c == U'\\')
            return std::nullopt;
        if (c == U'$' && at(i + 1) == U'(' && has(i + 1))
            return std::nullopt;
    }
    return std::nullopt;
}

// Finds the ")" that closes a "(" standing just before from. In "$((1+2))" the inner pair takes
// the depth to 1 and back to 0, and the ")" after it is returned.
std::optional<std::size_t> TaskShellWords::closingParenthesis(std::size_t from) const
{
    int depth = 0;
    std::size_t i = from;
    while (i < m_text.size()) {
        const char32_t c = m_text[i];
        const bool hasNext = has(i + 1);
        const char32_t next = at(i + 1);
        switch (c) {
        case U'(':
            ++depth;
            ++i;
            break;
        case U')':
            if (depth == 0)
                return i;
            --depth;
            ++i;
            break;
        case U'\'': {
            std::size_t j = i + 1;
            while (j < m_text.size() && m_text[j] != U'\'')
                ++j;
            if (j >= m_text.size())
                return std::nullopt;
            i = j + 1;
            break;
        }
        case U'"': {
            std::size_t j = i + 1;
            while (true) {
                if (j >= m_text.size())
                    return std::nullopt;
                const char32_t d = m_text[j];
                // An escaped scalar is passed over, so \" does not close the string.
                if (d == U'\\') {
                    j += 2;
                    continue;
                }
                if (d == U'"')
                    break;
                if ((d == U'$' && at(j + 1) == U'(' && has(j + 1)) || d == U'`')
                    return std::nullopt;
                ++j;
            }
            i = j + 1;
            break;
        }
        // A comment could hide a ")", so a "#" ends the search even in the middle of a word.
        case U'#':
        case U'`':
            return std::nullopt;
        case U'$':
            if (hasNext && (next == U'\'' || next == U'('))
                return std::nullopt;
            ++i;
            break;
        // A here-document body may hold an unmatched ")", so "<<" gives no answer.
        case U'<':
            if (hasNext && next == U'<')
                return std::nullopt;
            ++i;
            break;
        case U'\\':
            i += 2;
            break;
        default:
            ++i;
            break;
        }
    }
    return std::nullopt;
}
