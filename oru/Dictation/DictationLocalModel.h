#pragma once
// The local speech model as dictation uses it: whether it can transcribe
// now, transcribing one recording, and the lease that tells the model a
// dictation will need it (so the linked folders' audio gives way).
//
// Replaceable: the local model installs itself behind this interface
// (DictationLocalModel::install). With nothing installed there is no local
// model: it is never ready, and a transcription fails with modelNotInstalled.
#include "oru/Platform/Async.h"
#include "oru/Platform/ServiceSlot.h"
#include "oru/Speech/Local/LocalDictationError.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <utility>

class DictationLocalModel
{
public:
    virtual ~DictationLocalModel() = default;

    // Installed, prepared and able to transcribe now.
    virtual bool ready() const { return false; }
    // The text of the recording at `path` (AAC in an .m4a file, 16 kHz mono).
    // Throws LocalDictationError, or Cancelled once `token` is cancelled.
    virtual QCoro::Task<QString> transcribe(QString path, CancelToken token)
    {
        Q_UNUSED(path);
        Q_UNUSED(token);
        throw LocalDictationError(LocalDictationError::Kind::modelNotInstalled);
        co_return QString();
    }
    // A dictation on the local route begins and ends; each end follows its own begin.
    virtual QCoro::Task<void> beginDictationLease() { co_return; }
    virtual QCoro::Task<void> endDictationLease() { co_return; }

    static std::shared_ptr<DictationLocalModel> shared() { return InterfaceSlot<DictationLocalModel>::get(); }
    static void install(std::shared_ptr<DictationLocalModel> model)
    {
        InterfaceSlot<DictationLocalModel>::install(std::move(model));
    }
};
