#pragma once
// Fetching a catalogue model into its folder: streamed to "<file>.part"
// (0600, in the program's own data folder) with progress, its size and
// SHA-256 checked against the catalogue, and only then renamed into place.
// A file that fails a check is deleted and never takes the model's name.
// Interface thread (the network reads arrive there in small pieces).
#include "oru/Platform/Async.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace ModelDownload {

// Throws LocalDictationError incompleteDownload (size or checksum wrong),
// LocalModelOffline (no connection), Cancelled, or std::runtime_error for
// any other failure (HTTP status, file system).
QCoro::Task<void> fetch(LocalModelEntry entry, QString folder, std::function<void(double)> progress,
                        CancelToken token);

// The model file in `folder` starts like a model and holds its vocabulary.
bool hasVocabulary(const QString &folder);

} // namespace ModelDownload
