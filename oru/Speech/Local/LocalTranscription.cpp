/*
 * Runs one dictation from the interface thread as a coroutine, with the blocking runtime calls
 * moved to a worker. The lease is taken before the transcription and given back after it, whether
 * it succeeded or threw.
 */
#include "oru/Speech/Local/LocalTranscription.h"

#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalDictationModel.h"
#include "oru/Speech/Local/LocalDictationRuntime.h"

#include <stop_token>

namespace LocalTranscription {

bool ready()
{
    return LocalDictationModel::shared().isReady();
}

QCoro::Task<QString> transcribeFile(QString path, CancelToken token)
{
    const LocalDictationModel &model = LocalDictationModel::shared();
    if (!model.isReady())
        throw LocalDictationError(LocalDictationError::Kind::modelNotInstalled);
    const QString folder = *model.modelFolder();
    LocalDictationRuntime &runtime = LocalDictationRuntime::shared();
    auto stop = std::make_shared<std::stop_source>();
    // Turns the caller's cancel into a std::stop_token, the form the runtime understands.
    const CancelRegistration forward = token.onCancelAnyThread([stop] { stop->request_stop(); });
    auto begin = [&runtime] { runtime.beginDictationLease(); };
    co_await onWorker(begin);
    QString text;
    // C++ allows no co_await inside a catch block, so the exception is kept here and thrown again
    // once the lease has ended.
    std::exception_ptr failure;
    try {
        auto work = [&runtime, path, folder, stop] {
            return runtime.transcribeDictation(path, folder, stop->get_token());
        };
        text = co_await onWorker(work);
    } catch (...) {
        failure = std::current_exception();
    }
    auto end = [&runtime] { runtime.endDictationLease(); };
    co_await onWorker(end);
    if (failure)
        std::rethrow_exception(failure);
    co_return text.trimmed();
}

} // namespace LocalTranscription
