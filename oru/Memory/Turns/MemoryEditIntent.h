#pragma once
// Whether a person's own words ask to change what Memory holds: a fixed
// English vocabulary of edit words, negations and "none" words, the word
// tokenizer and clause splitter it reads a text with, and the rule that
// combines them into one yes-or-no answer.
//
// The planner stores the negation of the answer as the record's
// `asksBeforeDropping`: a question that does not itself ask to change or
// remove notes makes a shrinking replace wait for the person. The voice
// reader of spoken confirmations uses the tokenizer alone.
//
// Pure functions over tables built once on first use; any thread. Words are
// lower case and every apostrophe in them is U+0027. Words match exactly (no
// stemming beyond the listed forms); a question in another language never
// holds an edit request.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <utility>

namespace MemoryEditWords {

// Single words that ask for an edit on their own (77).
const QSet<QString> &editVerbs();
// Verb forms that ask for an edit only with one of their particles closely
// after them, in the order they are tried (10 rows).
struct PhrasalEdit
{
    QSet<QString> verbs;
    QSet<QString> particles;
};
const QList<PhrasalEdit> &phrasalEdits();
// Words that cancel an edit word shortly before it (17).
const QSet<QString> &negations();
// Two-word negations standing shortly before an edit word.
inline const std::pair<const char16_t *, const char16_t *> kTwoWordNegations[] = {{u"rather", u"than"},
                                                                                  {u"instead", u"of"}};
// Words that cancel an edit word shortly after it (4).
const QSet<QString> &noneWords();

// How far the rule looks around an edit word, in words.
inline constexpr qsizetype kParticleWindow = 5;
inline constexpr qsizetype kNegationWindow = 4;
inline constexpr qsizetype kNoneWindow = 4;

// A letter (Lu Ll Lt Lm Lo) or number (Nd Nl No): a character of a word.
bool isWordCharacter(char32_t scalar);

// The word tokens of a text in order: lower-cased (full case mapping), made of
// letters (Lu Ll Lt Lm Lo), numbers (Nd Nl No) and apostrophes (U+0027 and
// U+2019, both written U+0027); any other character ends a word and is dropped.
QStringList words(QStringView text);

// The text cut at ". ! ? … ; LF CR" (commas and colons do not cut), empty
// pieces dropped, each remaining piece tokenized. A piece without any word
// character still gives a clause, with no words.
QList<QStringList> clauses(QStringView text);

// True when the text holds an edit word that no negation shortly before it
// and no none word shortly after it cancels; the windows stay inside the
// edit word's clause and are measured from the verb of a phrasal edit.
bool asksForEdit(QStringView text);

} // namespace MemoryEditWords
