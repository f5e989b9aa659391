#pragma once
// The speak tool: an errand's model says a short text aloud in the system's
// speech voice. It has no permission row and no card: it cleans the text
// (links, citations, code and Markdown marks go), refuses to talk over
// other speech, stays silent when the output is muted, starts the speech
// and returns at once without waiting for it to end.
//
// The voice is reached through TaskSpeaking; the live one is the app's one
// shared TaskDeviceVoice (TaskDeviceVoice.h), tests hand in their own.
#include "oru/Errands/Runtime/TaskToolSeams.h"

#include <QCoroTask>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct TaskDeviceSources;

// What a speak request came to.
enum class TaskSpeakResult { muted, voiceOff, busy, nothingToSpeak, spoken };

// The voice. speak is called on the interface thread; it must not block it
// (a reading of the output's mute takes place elsewhere, within a limit).
class TaskSpeaking
{
public:
    virtual ~TaskSpeaking() = default;
    // Starts saying `text` in `language` (a BCP-47 tag) and returns at once:
    // spoken, or busy / muted without saying anything.
    virtual QCoro::Task<TaskSpeakResult> speak(QString text, QString language) = 0;
};

// The text a model may be asked to speak, made plain for the ear by the
// voice's own line-keeping speech text (StreamedSpeechText::plainLines):
// memory and suggestion blocks go, the text is made speakable (a link keeps
// its words and loses its target; citations, bare web addresses and a
// trailing sources section go), lines inside fenced code blocks and table
// rows (lines starting with "|") are dropped, the marks # > * _ ` ~ are
// removed, white space around line breaks becomes one line break, other runs
// of white space one space, and the whole is trimmed. May be empty.
QString plainSpeakableText(const QString &text);

struct TaskSpeakTools
{
    std::shared_ptr<TaskSpeaking> speaker;
    // The language to speak in; empty: defaultSpeakLanguage.
    std::function<QString()> language;

    // The longest text accepted, in UTF-16 code units, measured before
    // cleaning.
    static constexpr qsizetype kMaxLength = 2000;
    // Fails with the refusal "text is longer than 2,000 characters" when
    // "text" is a JSON string longer than kMaxLength; anything else passes.
    static void validate(const TaskArguments &arguments);
    // The result the model gets for each outcome, e.g. {"spoken": true} or
    // {"spoken": false, "reason": "the device is muted"}.
    static QString resultJSON(TaskSpeakResult result);
};

// The first of the person's preferred languages; without any, the current
// locale's name as a BCP-47 tag.
QString defaultSpeakLanguage();
// The same rule over given lists (for tests).
QString defaultSpeakLanguage(const QStringList &preferred, const QLocale &current);

// "speak"; no tools without a voice.
TaskToolFamily makeSpeakTools(const TaskSpeakTools &tools);

// The device table's speech maker (TaskDeviceFamilies::speech): the family of
// the bundle's `speaker`, speaking in defaultSpeakLanguage.
TaskToolFamily speakFamily(const TaskDeviceSources &sources);
