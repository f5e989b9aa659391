/*
 * Finds the fullest text still available for a step's result, going from the kept file to the
 * transcript message to the preview. stepResultFullText uses the recorded transcript index and
 * hands steps without one to stepResultByPreview, which searches by prefix. readOffloadedResult
 * does the disk read and turns failures into nullopt, which lets that fallback continue.
 */
#include "oru/Errands/Runtime/TaskStepFullText.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Log.h"

namespace {

// The preview a step keeps, in user-perceived characters.
constexpr qsizetype kPreviewLimit = 2000;

QString previewOf(const TaskStep &step)
{
    return step.resultPreview.value_or(QString());
}

} // namespace

TaskStepFullText stepResultByPreview(const TaskStep &step, const OruTask *errand)
{
    const QString preview = previewOf(step);
    // Every text starts with an empty string, so an empty preview would match any tool message.
    if (preview.isEmpty())
        return {};
    std::optional<QString> only;
    int found = 0;
    if (errand) {
        for (const TaskMessage &message : errand->transcript) {
            if (message.role != QLatin1String("tool") || !message.content || !message.content->startsWith(preview))
                continue;
            if (++found == 1)
                only = *message.content;
        }
    }
    if (found == 1)
        return {*only, false};
    if (found > 1)
        return {preview, true};
    // A preview of exactly 2000 characters may have been cut, so it counts as partial; 1999 does
    // not.
    return {preview, Graphemes::count(preview) >= kPreviewLimit};
}

TaskStepFullText stepResultFullText(const TaskStep &step, const OruTask *errand, const TaskOffloadedReader &read)
{
    if (!step.resultIndex)
        return stepResultByPreview(step, errand);
    if (step.offloadPath && read) {
        if (std::optional<QString> kept = read(*step.offloadPath))
            return {*kept, false};
    }
    const qint64 index = *step.resultIndex;
    if (errand && index >= 0 && index < errand->transcript.size()) {
        const TaskMessage &message = errand->transcript.at(index);
        // Without a recorded truncation flag, the presence of an offload path marks the transcript
        // copy as cut.
        if (message.role == QLatin1String("tool") && message.content)
            return {*message.content, step.resultTruncated.value_or(step.offloadPath.has_value())};
    }
    return {previewOf(step), step.resultCut.value_or(false)};
}

std::optional<QString> readOffloadedResult(const QString &path, const QString &storeRoot, const QUuid &errandId)
{
    try {
        return TaskWorkspace::forErrand(storeRoot, errandId).read(path);
    } catch (const std::exception &error) {
        qCInfo(ErrandsLog::log()) << "could not read a kept step result:"
                                  << Log::masked(QString::fromUtf8(error.what()))
                                  << "- the step shows its transcript copy or preview";
        return std::nullopt;
    }
}
