#pragma once
// The answer and transcript views are the QML module "Oru.Interface.Answer"
// (version 1.0), declared in the build: the QML files in qml/ (compiled ahead
// of time) and the C++ models listed in AnswerTypeRegistration.h. What a
// declaration cannot do is done here.
//
//   registerAnswerTypes()   once per process, before loading QML: the kit's
//                           registerKitTypes() and the module's generated
//                           type registration linked into the program.
//                           Engines still need registerKitEngine(engine).
//
// Models (C++): MarkdownAnswerModel, OruCodeBlockModel,
// StreamingAnswerTextModel, SelectableAnswerModel, ReportSheetModel,
// TranscriptFollower, TranscriptEdgesCollector, TranscriptEdgeWatch,
// EarlyExcerptCardModel, FirstTakeCardModel, FirstTakeSlotModel,
// TryOneListModel, AnswerTextSpacing;
// singletons ReportsInFlight (one per process) and TranscriptJumpLook.
// Components (QML): the module's QML files (answerComponentNames()).
#include <QStringList>
#include <QUrl>

void registerAnswerTypes();

// The QML file of a component, e.g. answerComponentUrl("MarkdownAnswer").
QUrl answerComponentUrl(const QString &name);
// The module's components, as its qmldir lists them.
QStringList answerComponentNames();
