/*
 * Turns a model's request to speak into cleaned text for the voice and a small JSON answer.
 * validate measures the raw text and throws when it is too long; runSpeak does not measure it
 * again, so the check has to come first. runSpeak then cleans the text, picks a language tag and
 * awaits the voice, and resultJSON words the outcome. A muted or busy voice is an ordinary result,
 * not an error.
 */
#include "oru/Errands/Tools/Speech/TaskSpeak.h"

#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/Runtime/TaskTool.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Speech/Voice/StreamedSpeechText.h"

namespace {

const QString kSpeakTool = QStringLiteral("speak");
const QString kText = QStringLiteral("text");

QCoro::Task<TaskToolOutcome> runSpeak(std::shared_ptr<TaskSpeaking> speaker, std::function<QString()> language,
                                      TaskArguments arguments)
{
    const Json::Value *given = arguments.value(kText);
    // A missing or non-string "text" becomes an empty string, so it ends as nothingToSpeak without
    // reaching the voice.
    const QString text = given && given->is_string() ? QString::fromStdString(given->get<std::string>()) : QString();
    const QString spoken = plainSpeakableText(text);
    TaskSpeakResult result = TaskSpeakResult::nothingToSpeak;
    if (!spoken.isEmpty()) {
        // Asked for on each call, so a change of language takes effect with the next request.
        const QString tag = language ? language() : defaultSpeakLanguage();
        QCoro::Task<TaskSpeakResult> speaking = speaker->speak(spoken, tag);
        result = co_await std::move(speaking);
    }
    TaskToolOutcome outcome;
    outcome.content = TaskSpeakTools::resultJSON(result);
    co_return outcome;
}

QString notSpoken(const QString &reason)
{
    return QStringLiteral("{\"spoken\": false, \"reason\": ") + TaskJSON::quote(reason) + u'}';
}

} // namespace

QString plainSpeakableText(const QString &text)
{
    return Voice::StreamedSpeechText::plainLines(text);
}

void TaskSpeakTools::validate(const TaskArguments &arguments)
{
    const Json::Value *given = arguments.value(kText);
    if (!given || !given->is_string())
        return;
    // size() counts UTF-16 units, so an emoji outside the basic plane counts twice: 1,001 of them
    // make 2,002 and are refused.
    if (QString::fromStdString(given->get<std::string>()).size() > kMaxLength)
        throw TaskDeviceRefusal::make(QStringLiteral("text is longer than 2,000 characters"));
}

QString TaskSpeakTools::resultJSON(TaskSpeakResult result)
{
    switch (result) {
    case TaskSpeakResult::muted:
        return notSpoken(QStringLiteral("the device is muted"));
    case TaskSpeakResult::voiceOff:
        return notSpoken(QStringLiteral("Oru's voice is off"));
    case TaskSpeakResult::busy:
        return notSpoken(QStringLiteral("Oru is already speaking"));
    case TaskSpeakResult::nothingToSpeak:
        return notSpoken(QStringLiteral("nothing to speak once links and citations are removed"));
    case TaskSpeakResult::spoken:
        // There is no default case, so a compiler can warn when a new outcome is added; unhandled,
        // it would be reported as spoken.
        break;
    }
    return QStringLiteral("{\"spoken\": true}");
}

QString defaultSpeakLanguage(const QStringList &preferred, const QLocale &current)
{
    for (const QString &language : preferred) {
        // Blank entries are skipped rather than handed on as an empty tag.
        if (!language.trimmed().isEmpty())
            return language.trimmed();
    }
    // QLocale writes de_DE where a language tag needs de-DE.
    return current.name().replace(u'_', u'-');
}

QString defaultSpeakLanguage()
{
    return defaultSpeakLanguage(QLocale::system().uiLanguages(), QLocale());
}

TaskToolFamily makeSpeakTools(const TaskSpeakTools &tools)
{
    if (!tools.speaker)
        return {};
    std::shared_ptr<TaskSpeaking> speaker = tools.speaker;
    std::function<QString()> language = tools.language;
    // A plain run and the length check: no card, no live hooks.
    TaskTool tool;
    // The lambda holds its own reference to the voice, which keeps it alive as long as the tool.
    tool.run = [speaker, language](TaskArguments arguments) {
        return runSpeak(speaker, language, std::move(arguments));
    };
    tool.validate = &TaskSpeakTools::validate;
    TaskToolFamily family;
    family.insert(kSpeakTool, tool);
    return family;
}

TaskToolFamily speakFamily(const TaskDeviceSources &sources)
{
    return makeSpeakTools(TaskSpeakTools{.speaker = sources.speaker, .language = {}});
}
