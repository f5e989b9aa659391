/*
 * Decides from fixed English word tables whether a text asks for an edit. The text is cut into
 * clauses at sentence breaks, each clause becomes a list of lower-case words, and the words are
 * tried in order as edit verbs or as the verb of a phrasal edit. A hit counts only if no
 * cancelling word stands near it in the same clause, and the first hit that counts ends the search
 * with yes. Table entries are compared with the tokenizer's output as whole strings, so a new
 * entry has to be lower case and written with U+0027.
 */
#include "oru/Memory/Turns/MemoryEditIntent.h"

#include <QChar>

#include <algorithm>
#include <initializer_list>

namespace MemoryEditWords {

namespace {

QSet<QString> setOf(std::initializer_list<const char16_t *> words)
{
    QSet<QString> out;
    for (const char16_t *word : words)
        out.insert(QString::fromUtf16(word));
    return out;
}

bool isApostrophe(char32_t scalar)
{
    return scalar == U'\'' || scalar == U'\u2019';
}

bool isClauseBreak(char32_t scalar)
{
    switch (scalar) {
    case U'.':
    case U'!':
    case U'?':
    case U'\u2026':
    case U';':
    case U'\n':
    case U'\r':
        return true;
    default:
        return false;
    }
}

// The row of `phrasalEdits` whose verb the word is and one of whose particles
// follows within the window; the first such row decides.
bool isPhrasalEdit(const QStringList &clause, qsizetype at)
{
    const QString &word = clause.at(at);
    // The window stops at the end of the clause: in "take milk off" the verb is at 0 and last is
    // min(0 + 5, 2) = 2. A verb that ends its clause leaves the loop empty.
    const qsizetype last = std::min(at + kParticleWindow, clause.size() - 1);
    for (const PhrasalEdit &row : phrasalEdits()) {
        if (!row.verbs.contains(word))
            continue;
        for (qsizetype i = at + 1; i <= last; ++i) {
            if (row.particles.contains(clause.at(i)))
                return true;
        }
    }
    return false;
}

bool isEditWord(const QStringList &clause, qsizetype at)
{
    return editVerbs().contains(clause.at(at)) || isPhrasalEdit(clause, at);
}

bool negatedBefore(const QStringList &clause, qsizetype at)
{
    // For an edit word at 6 the window is 2 to 5; near the start of the clause it begins at 0
    // instead of a negative index.
    const qsizetype first = std::max<qsizetype>(at - kNegationWindow, 0);
    for (qsizetype i = first; i < at; ++i) {
        if (negations().contains(clause.at(i)))
            return true;
        // The pair's first word may stand just before the window.
        if (i == 0)
            continue;
        // Here i is the place of the pair's second word, so in "rather than delete it" the match
        // comes at i = 1 for the edit word at 2.
        for (const auto &[before, after] : kTwoWordNegations) {
            if (clause.at(i - 1) == QStringView(before) && clause.at(i) == QStringView(after))
                return true;
        }
    }
    return false;
}

bool negatedAfter(const QStringList &clause, qsizetype at)
{
    // In "delete nothing" the verb is at 0 and last is min(0 + 4, 1) = 1, so "nothing" is reached
    // and cancels the verb.
    const qsizetype last = std::min(at + kNoneWindow, clause.size() - 1);
    for (qsizetype i = at + 1; i <= last; ++i) {
        if (noneWords().contains(clause.at(i)))
            return true;
    }
    return false;
}

} // namespace

const QSet<QString> &editVerbs()
{
    // Some entries are not commands by themselves, such as "shorter" and "done", so that "make it
    // shorter" counts as an edit request.
    static const QSet<QString> verbs = setOf({
        u"remove",  u"removes",  u"removed",  u"removing",  u"removal",   u"delete",     u"deletes",   u"deleted",
        u"deleting", u"deletion", u"clear",   u"clears",    u"cleared",   u"clearing",   u"drop",      u"drops",
        u"dropped", u"dropping", u"done",     u"complete",  u"completes", u"completed",  u"completing", u"finish",
        u"finishes", u"finished", u"finishing", u"mark",    u"marks",     u"marked",     u"marking",   u"replace",
        u"replaces", u"replaced", u"replacing", u"replacement", u"change", u"changes",  u"changed",   u"changing",
        u"rename",  u"renames",  u"renamed",  u"renaming",  u"move",      u"moves",      u"moved",     u"moving",
        u"strike",  u"strikes",  u"struck",   u"forget",    u"forgets",   u"forgot",     u"forgotten", u"forgetting",
        u"shorten", u"shortens", u"shortened", u"shortening", u"shorter", u"trim",       u"trims",     u"trimmed",
        u"trimming", u"prune",   u"prunes",   u"pruned",    u"pruning",   u"condense",   u"condenses", u"condensed",
        u"condensing", u"tighten", u"tightens", u"tightened", u"tightening",
    });
    return verbs;
}

const QList<PhrasalEdit> &phrasalEdits()
{
    // The verb side may hold any leading word: "start a new list" matches through "new" followed
    // by "list", not through "start", whose only particle is "over". Words between verb and
    // particle are allowed as long as the particle stays within the window.
    static const QList<PhrasalEdit> rows = {
        {setOf({u"take", u"takes", u"took", u"taken", u"taking"}), setOf({u"off", u"out"})},
        {setOf({u"cross", u"crosses", u"crossed", u"crossing"}), setOf({u"off"})},
        {setOf({u"start", u"starts", u"started", u"starting"}), setOf({u"over"})},
        {setOf({u"new"}), setOf({u"list", u"lists"})},
        {setOf({u"cut", u"cuts", u"cutting"}), setOf({u"down"})},
        {setOf({u"pare", u"pares", u"pared", u"paring"}), setOf({u"down"})},
        {setOf({u"slim", u"slims", u"slimmed", u"slimming"}), setOf({u"down"})},
        {setOf({u"strip", u"strips", u"stripped", u"stripping"}), setOf({u"out"})},
        {setOf({u"leave", u"leaves", u"left", u"leaving"}), setOf({u"out"})},
        {setOf({u"get", u"gets", u"got", u"gotten", u"getting"}), setOf({u"rid"})},
    };
    return rows;
}

const QSet<QString> &negations()
{
    static const QSet<QString> words = setOf({
        u"don't", u"never", u"no", u"not", u"without", u"stop", u"can't", u"cannot", u"didn't", u"doesn't",
        u"won't", u"wouldn't", u"couldn't", u"shouldn't", u"isn't", u"aren't", u"wasn't",
    });
    return words;
}

const QSet<QString> &noneWords()
{
    static const QSet<QString> words = setOf({u"nothing", u"none", u"neither", u"no"});
    return words;
}

bool isWordCharacter(char32_t scalar)
{
    // Punctuation, symbols and marks fall to the default and so end a word: "to-do" is read as
    // "to" and "do".
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

QStringList words(QStringView text)
{
    // Lower-casing works on the whole string because full case mapping can change its length; only
    // then is it split into scalars, where a surrogate pair is one value.
    const QList<uint> scalars = text.toString().toLower().toUcs4();
    QStringList out;
    QString current;
    for (const uint value : scalars) {
        const char32_t scalar = value;
        if (isWordCharacter(scalar)) {
            current.append(QString::fromUcs4(&scalar, 1));
        } else if (isApostrophe(scalar)) {
            // The apostrophe joins the current word instead of ending it, which keeps "don't"
            // whole, as the negation table expects it.
            current.append(u'\'');
        } else if (!current.isEmpty()) {
            out.append(current);
            current.clear();
        }
    }
    // A word that runs to the end of the text has no separator after it to close it.
    if (!current.isEmpty())
        out.append(current);
    return out;
}

QList<QStringList> clauses(QStringView text)
{
    // Every break is a single UTF-16 unit outside the surrogate range, so
    // cutting at units never splits a scalar.
    QList<QStringList> out;
    qsizetype start = 0;
    // Takes the units from start up to but not including end. In "Really?!" the second break finds
    // end equal to start and adds no clause. The caller moves start only after the call, since the
    // lambda reads it by reference.
    const auto close = [&](qsizetype end) {
        if (end > start)
            out.append(words(text.mid(start, end - start)));
    };
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (isClauseBreak(text.at(at).unicode())) {
            close(at);
            start = at + 1;
        }
    }
    close(text.size());
    return out;
}

bool asksForEdit(QStringView text)
{
    for (const QStringList &clause : clauses(text)) {
        for (qsizetype at = 0; at < clause.size(); ++at) {
            if (!isEditWord(clause, at))
                continue;
            // A cancelled edit word only skips itself. In "Don't delete the milk but rename the
            // list", "delete" at 1 is cancelled by "don't" at 0, while "rename" at 5 looks back no
            // further than 1 and makes the answer true.
            if (negatedBefore(clause, at) || negatedAfter(clause, at))
                continue;
            return true;
        }
    }
    return false;
}

} // namespace MemoryEditWords
