#pragma once
// Makes the answer views available to QML as the module "Oru.Answer" (1.0).
//
//   registerAnswerTypes()   once per process, before loading QML (also
//                           registers the kit). Engines still need
//                           registerKitEngine(engine) for the kit's icons.
//
// Models (C++): MarkdownAnswerModel, OruCodeBlockModel,
// StreamingAnswerTextModel, MacSelectableAnswerModel, ReportSheetModel;
// singleton ReportsInFlight.
// Components (QML): MarkdownAnswer, MarkdownBlock, MarkdownTable, MarkdownText,
// MarkdownRule, MarkdownImage, MarkdownMarker,
// OruCodeBlock, OruCodeBlockHeader, StreamingAnswerText, MacSelectableAnswer,
// MacSelectableTextView, ReportSheet.
#include <QStringList>
#include <QUrl>

void registerAnswerTypes();

// The QML file of a component, e.g. answerComponentUrl("MarkdownAnswer").
QUrl answerComponentUrl(const QString &name);
QStringList answerComponentNames();
