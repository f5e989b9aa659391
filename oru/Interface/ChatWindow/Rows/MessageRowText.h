#pragma once
// The texts and tests a message row decides from its message alone: the
// status as the row reads it, the display text of an answer (memory marker
// blocks hidden), whether an answer's text can be selected, the cost line and
// the question's small notes. Pure functions; no state.
#include "oru/Chat/MessageStatus.h"

#include <QString>

#include <optional>

class Message;
class QFont;

namespace MessageRowText {

// The row's reading of a stored status: an unknown text counts as done, so a
// message written by a newer version still draws as a finished answer.
MessageStatus status(const QString &statusRaw);
// The same for a row's message; no message reads as done.
MessageStatus statusOf(const Message *message);

// What the row shows, copies and selects of an answer: when the text may
// hold a memory marker (it contains "<<<O"), the prose the memory parser
// leaves (blocks removed, a trailing partial marker held back); otherwise the
// text unchanged. Quick for the common case: no parse without the marker.
QString displayText(const QString &text);
// Whether the memory parser finds at least one block (complete or not).
bool holdsMemoryBlocks(const QString &text);

// An answer (role other than "user") that is finished and whose display
// text is not blank.
bool isSelectableAnswer(const Message &message);

// "< $0.01" under half a cent, "$1.23" from there; none for 0 or less.
std::optional<QString> costText(qint64 costMicro);

// The width `text` takes unwrapped in `font` as a wrapping plain-text item
// lays it out (no margin, design metrics: the item draws its own glyphs):
// the widest of its lines.
double plainTextWidth(const QString &text, const QFont &font);

// The attached documents' names on one line, joined with " · ".
QString documentNamesLine(const QString &docName);

// The note under a question that waits for the network; none once it is sent.
std::optional<QString> queuedNote(MessageStatus status, bool wasSpoken);

// The row's fixed sentences.
inline constexpr const char *kLostPicture = "That picture is no longer held \u2014 click to ask again with a new one.";
inline constexpr const char *kFeedbackSaving = "Saving feedback\u2026";
inline constexpr const char *kFeedbackSaved = "Feedback saved.";
inline constexpr const char *kFeedbackFailed = "Feedback could not be saved. Try again.";
inline constexpr const char *kReportAcknowledged = "Reported. We review every report.";
inline constexpr const char *kSourceUnavailable = "That source is unavailable. Reattach its folder to open it.";
inline constexpr const char *kSourcesChecked = "sources checked";
inline constexpr const char *kSavingToMemory = "Saving to Memory\u2026";
inline constexpr const char *kKeepGoingQuestion = "Continue exactly where you left off, without repeating anything.";

} // namespace MessageRowText
