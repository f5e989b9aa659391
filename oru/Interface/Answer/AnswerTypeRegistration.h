#pragma once
// The C++ types the QML module "Oru.Interface.Answer" exposes, declared in one
// place so the models themselves stay plain C++ classes: each entry below
// names a model (QML_FOREIGN) and how QML sees it. The build's type
// registration reads these declarations; nothing here runs by hand.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/CountedRows.h"
#include "oru/Interface/Answer/EarlyExcerptCards.h"
#include "oru/Interface/Answer/GrowingRichText.h"
#include "oru/Interface/Answer/SelectableAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Answer/MarkdownTableLines.h"
#include "oru/Interface/Answer/OruCodeBlock.h"
#include "oru/Interface/Answer/RepaintWhole.h"
#include "oru/Interface/Answer/TextViewport.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Answer/StreamingAnswerText.h"
#include "oru/Interface/Answer/TranscriptEdgeWatch.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/Answer/TranscriptJumpButton.h"
#include "oru/Interface/Answer/TryOneList.h"

#include <QQmlEngine>

// The answer renderer.
struct MarkdownAnswerModelQml
{
    Q_GADGET
    QML_FOREIGN(MarkdownAnswerModel)
    QML_NAMED_ELEMENT(MarkdownAnswerModel)
};

struct MarkdownRowHeightQml
{
    Q_GADGET
    QML_FOREIGN(MarkdownRowHeight)
    QML_NAMED_ELEMENT(MarkdownRowHeight)
};

struct CountedRowsQml
{
    Q_GADGET
    QML_FOREIGN(CountedRows)
    QML_NAMED_ELEMENT(CountedRows)
};

// A table's cells, handed to a table by its answer.
struct MarkdownTableCellsQml
{
    Q_GADGET
    QML_FOREIGN(MarkdownTableCells)
    QML_NAMED_ELEMENT(MarkdownTableCells)
    QML_UNCREATABLE("made by the answer's model")
};

struct MarkdownTableCellPlacesQml
{
    Q_GADGET
    QML_FOREIGN(MarkdownTableCellPlaces)
    QML_NAMED_ELEMENT(MarkdownTableCellPlaces)
};

struct MarkdownTableLinesQml
{
    Q_GADGET
    QML_FOREIGN(MarkdownTableLines)
    QML_NAMED_ELEMENT(MarkdownTableLines)
};

struct RepaintWholeQml
{
    Q_GADGET
    QML_FOREIGN(RepaintWhole)
    QML_NAMED_ELEMENT(RepaintWhole)
};

// Plain texts that stop watching the view (see TextViewport).
struct TextViewportQml
{
    Q_GADGET
    QML_FOREIGN(TextViewport)
    QML_NAMED_ELEMENT(TextViewport)
    QML_SINGLETON
};

struct GrowingRichTextQml
{
    Q_GADGET
    QML_FOREIGN(GrowingRichText)
    QML_NAMED_ELEMENT(GrowingRichText)
};

struct OruCodeBlockModelQml
{
    Q_GADGET
    QML_FOREIGN(OruCodeBlockModel)
    QML_NAMED_ELEMENT(OruCodeBlockModel)
};

struct StreamingAnswerTextQml
{
    Q_GADGET
    QML_FOREIGN(StreamingAnswerText)
    QML_NAMED_ELEMENT(StreamingAnswerTextModel)
};

struct SelectableAnswerModelQml
{
    Q_GADGET
    QML_FOREIGN(SelectableAnswerModel)
    QML_NAMED_ELEMENT(SelectableAnswerModel)
};

struct ReportSheetModelQml
{
    Q_GADGET
    QML_FOREIGN(ReportSheetModel)
    QML_NAMED_ELEMENT(ReportSheetModel)
};

// One set for the whole process, shared by every engine (which must not
// delete it).
struct ReportsInFlightQml
{
    Q_GADGET
    QML_FOREIGN(ReportsInFlight)
    QML_NAMED_ELEMENT(ReportsInFlight)
    QML_SINGLETON
public:
    static ReportsInFlight *create(QQmlEngine *, QJSEngine *)
    {
        ReportsInFlight *shared = &ReportsInFlight::shared();
        QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
        return shared;
    }
};

// A chat message, as the transcript views' models take it; QML only passes
// it on (messages come from the chat store).
struct MessageQml
{
    Q_GADGET
    QML_FOREIGN(Message)
    QML_NAMED_ELEMENT(Message)
    QML_UNCREATABLE("Messages come from the chat store")
};

// The transcript views.
struct TranscriptFollowerQml
{
    Q_GADGET
    QML_FOREIGN(TranscriptFollower)
    QML_NAMED_ELEMENT(TranscriptFollower)
};

struct TranscriptEdgesCollectorQml
{
    Q_GADGET
    QML_FOREIGN(TranscriptEdgesCollector)
    QML_NAMED_ELEMENT(TranscriptEdgesCollector)
};

struct TranscriptEdgeWatchQml
{
    Q_GADGET
    QML_FOREIGN(TranscriptEdgeWatch)
    QML_NAMED_ELEMENT(TranscriptEdgeWatch)
};

struct EarlyExcerptCardModelQml
{
    Q_GADGET
    QML_FOREIGN(EarlyExcerptCardModel)
    QML_NAMED_ELEMENT(EarlyExcerptCardModel)
};

struct FirstTakeCardModelQml
{
    Q_GADGET
    QML_FOREIGN(FirstTakeCardModel)
    QML_NAMED_ELEMENT(FirstTakeCardModel)
};

struct FirstTakeSlotModelQml
{
    Q_GADGET
    QML_FOREIGN(FirstTakeSlotModel)
    QML_NAMED_ELEMENT(FirstTakeSlotModel)
};

struct TryOneListModelQml
{
    Q_GADGET
    QML_FOREIGN(TryOneListModel)
    QML_NAMED_ELEMENT(TryOneListModel)
};

struct AnswerTextSpacingQml
{
    Q_GADGET
    QML_FOREIGN(AnswerTextSpacing)
    QML_NAMED_ELEMENT(AnswerTextSpacing)
};

// Each engine makes its own.
struct TranscriptJumpButtonLookQml
{
    Q_GADGET
    QML_FOREIGN(TranscriptJumpButtonLook)
    QML_NAMED_ELEMENT(TranscriptJumpLook)
    QML_SINGLETON
};
