#pragma once
// The private context one question carries from this computer: the text of
// the files and folders attached to its conversation and excerpts of the
// person's linked folders (the general ones and the conversation's project),
// each piece labelled "== " + where it comes from, held to fixed budgets,
// with personal values replaced by placeholders and one notice for the person
// about what was used, hidden or could not be read.
//
// Nothing is kept between questions: every question reads its attachments and
// searches the linked folders again, and the placeholder numbering starts
// afresh, so nothing personal is tied across questions.
//
// Runs on the interface thread, where the store lives; the store is read
// before the first wait. Reading, retrieval and ranking run elsewhere and are
// awaited. Never throws: a failure becomes a warning or a piece left out.
#include "oru/Brain/BrainRecords.h"
#include "oru/Brain/RagChunk.h"
#include "oru/Chat/AnswerSources.h"
#include "oru/Context/AttachedWorkspace.h"
#include "oru/Platform/Async.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Conversation;
class ModelContext;

namespace QuestionContext {

// Attached files go whole while they total at most this many characters.
inline constexpr qsizetype kWholeFileLimit = 200'000;
// Folder text sent whole and brain excerpts share this many characters.
inline constexpr qsizetype kExcerptBudget = 24'000;
// Counted per document on top of its source and text.
inline constexpr qsizetype kDocumentOverhead = 4;
// Excerpts asked of the brain, and excerpts kept after ranking.
inline constexpr int kRetrievalLimit = 17;

inline constexpr const char16_t *kPrivateSources = u"Private computer sources";
inline constexpr const char16_t *kBrainHeader = u"[Relevant excerpts from the user's external brain]\n";
inline constexpr const char16_t *kFilesHeader = u"[Relevant excerpts from the user's files]\n";
inline constexpr const char16_t *kAttachedThenFilesHeader =
    u"[Attached documents, then relevant excerpts from the user's other files]\n";
inline constexpr const char16_t *kUsedOnce = u"Private computer context was used for this question only.";

// "Permission to NAME expired. Remove it and attach it again."
QString expiredText(const QString &name);

// What the assembly is given once everything is gathered.
struct Gathered
{
    QString question;
    QStringList names;                              // attachment names, then the brain's folder names
    QStringList warnings;                           // expired permissions, then reading warnings
    QList<AttachedWorkspace::Document> fileDocuments;
    QList<AttachedWorkspace::Document> folderDocuments;
    bool retrieved = false;                         // the brain was asked and gave a result
    QList<RagChunk> brainExcerpts;
};

// What a question needs of the rest of the program; empty members take the
// process's own (the brain's retrieval, the shared ranking).
struct Services
{
    std::function<QCoro::Task<std::optional<BrainRetrieval>>(QString question, QList<BrainConnection> connections,
                                                             int limit)>
        retrieve;
    std::function<QList<RagChunk>(const QString &question, const QList<RagChunk> &chunks, qsizetype limit,
                                  const std::function<bool()> &cancelled)>
        rank;
};

// The question's context, or nothing when there is nothing to add (or the
// question was cancelled).
QCoro::Task<std::optional<OruRemoteContext>> prepare(QString question, std::shared_ptr<Conversation> conversation,
                                                     ModelContext &context, CancelToken cancel = {},
                                                     Services services = {});

// The assembly and finishing alone, for what was gathered; `rank` is given
// the excerpts when the folder text is over the budget and is awaited.
QCoro::Task<std::optional<OruRemoteContext>> assemble(Gathered gathered, CancelToken cancel = {},
                                                      Services services = {});

} // namespace QuestionContext
