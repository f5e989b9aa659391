#pragma once
// Makes the transcript views available to QML in the module "Oru.Answer"
// (version 1.0), beside the answer renderer's types.
//
//   registerTranscriptTypes()   once per process, before loading QML: the
//                               kit, the C++ models, the singleton
//                               TranscriptJumpLook and the components below.
//
// Types: TranscriptFollower, TranscriptEdgesCollector, EarlyExcerptCardModel,
// FirstTakeCardModel, FirstTakeSlotModel, TryOneListModel, AnswerTextSpacing.
// Components: TranscriptJumpButton, TranscriptEdgeReporter, EarlyExcerptCard,
// FirstTakeCard, FirstTakeSlot, TryOneList, TranscriptGallery (every view on
// one page, for the gallery renderer).
#include <QStringList>
#include <QUrl>

void registerTranscriptTypes();

// The QML file of a component, e.g. transcriptComponentUrl("TryOneList").
QUrl transcriptComponentUrl(const QString &name);
QStringList transcriptComponentNames();
