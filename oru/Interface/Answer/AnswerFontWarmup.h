#pragma once
// Makes, ahead of an answer, the font engines its text is drawn with.
//
// A text style's first use on a thread (the body, strong, emphasis, inline
// code, a code block's monospace, each heading's size, a table's header)
// makes its font engine there: a font match and the reading of the face's
// tables, a few milliseconds each. Made inside a refresh of a streaming
// answer, that refresh (and the frame after it) is a slow one; the first
// answer of a launch would pay it once per style, as each style first
// arrives. Warmed while the question waits for its answer, the refreshes
// find every engine ready.
//
// warmFor(model) starts when a streaming answer's view is made with nothing
// shown yet (a question just sent): it lays out, on the interface thread
// (each thread keeps its own engines), a short answer that holds every kind
// of text an answer draws, through a model of the same look (face, body
// size, text scale), with the fonts and rich text that model hands its
// views. One text per turn of the event loop, a few milliseconds apart, so
// no single turn holds the interface for long; nothing is drawn and nothing
// is kept but the engines (the thread's font cache keeps them). A look warmed
// once (or being warmed) is not warmed again. The warm-up ends early once
// the text of the answer it was started for begins to come, before the
// answer's first refresh shows it: its turns would then come between the
// arriving parts and the answer's own refreshes (the look is warmed again
// for the next answer that waits).
#include <QFont>
#include <QList>
#include <QString>

class MarkdownAnswerModel;

namespace AnswerFontWarmup {

// One text of the sample as the answer's views draw it: in `font`, as rich
// text (HTML as the model writes it) or plain (a list marker, a label).
struct Text
{
    QFont font;
    QString text;
    bool rich = false;
};

// How long after the view is made the first text is laid out, and between
// one text and the next (milliseconds): past the frame that shows the
// question, and never two in one turn.
inline constexpr int kStepDelayMs = 2;

// A short answer holding every kind of text an answer draws (headings of
// each level, strong, emphasis, both, inline code, struck text, links,
// lists, tasks, a quote, highlighted code, a plain table and a styled one),
// one new style per
// paragraph, so that each step makes about one engine.
QString sample();

// The texts a model holding `sample()` hands its views, in the order they
// are laid out: each row's text in its font, its list marker, a code
// block's code and header, each table cell.
QList<Text> textsOf(const MarkdownAnswerModel &model);

// Lays out `text` as the answer's text items do (a document with `font` as
// its default font, wrapped), which shapes it in every font it names.
void layOut(const Text &text);

// Starts warming the look of `model` (see above); nothing when that look is
// warmed already or being warmed.
void warmFor(const MarkdownAnswerModel &model);

// Whether the look of `model` was warmed or is being warmed.
bool warmedFor(const MarkdownAnswerModel &model);

} // namespace AnswerFontWarmup
