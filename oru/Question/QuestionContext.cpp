/*
 * Builds the text that goes along with one question, from attachments and linked-folder excerpts.
 * prepare reads the store, awaits the file reading and the retrieval, and hands a Gathered value
 * to assemble. assemble sends folder text whole when it fits the budget, and otherwise has
 * everything but the whole files ranked against the question. Both ways end in finish, which masks
 * the names and text and writes the notice; with no documents and no retrieval, warningsOnly
 * carries just the warnings. Cancellation is checked after the waits and yields nothing.
 */
#include "oru/Question/QuestionContext.h"

#include "oru/Brain/BrainRetriever.h"
#include "oru/Brain/RagChunker.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Log.h"
#include "oru/Privacy/Redactor.h"

#include <QSet>

namespace QuestionContext {

namespace {

const QLoggingCategory &contextLog()
{
    return ORU_LOG_APP("question-context");
}

using Document = AttachedWorkspace::Document;

// Adds up source, text and overhead for each document. The overhead of 4 matches what piece adds:
// three characters before the label and one line break after it. A 10-character source with 100
// characters of text counts 114, the length of its finished piece. The blank lines between pieces
// are not counted.
qsizetype documentTotal(const QList<Document> &documents)
{
    qsizetype total = 0;
    for (const Document &document : documents)
        total += Graphemes::count(document.source) + Graphemes::count(document.text) + kDocumentOverhead;
    return total;
}

QString piece(const QString &label, const QString &text)
{
    return QStringLiteral("== ") + label + QLatin1Char('\n') + text;
}

QString joinedPieces(const QStringList &pieces)
{
    return pieces.join(QStringLiteral("\n\n"));
}

// The text and its counts; nothing of the person leaves unmasked.
struct Block
{
    QString text;
    QList<OruLocalSource> localSources;
    qint64 excerpts = 0;
};

// Used when the folder text fits the budget. The order is attached files, folder documents, then
// brain excerpts, and the block comes back empty when there are none of these.
Block budgetBlock(const Gathered &gathered)
{
    QStringList pieces;
    for (const Document &document : gathered.fileDocuments)
        pieces.append(piece(document.source, document.text));
    QStringList folderPieces;
    for (const Document &document : gathered.folderDocuments)
        folderPieces.append(piece(document.source, document.text));
    pieces.append(folderPieces);
    // Whole files are outside the budget; only the folder text counts.
    qsizetype used = Graphemes::count(joinedPieces(folderPieces));

    Block block;
    for (const RagChunk &excerpt : gathered.brainExcerpts) {
        const QString next = piece(excerpt.sourceLabel(), excerpt.text);
        const qsizetype length = Graphemes::count(next);
        // In retrieval order: a later, shorter excerpt does not jump the queue.
        if (used + length > kExcerptBudget)
            break;
        pieces.append(next);
        // The 2 is the blank line that joins pieces. With 23,000 characters of folder text, an
        // excerpt of 900 brings the total to 23,902, so a following one of 99 is refused (24,001)
        // while one of 98 still fits.
        used += length + 2;
        ++block.excerpts;
        if (excerpt.localSource)
            block.localSources.append(*excerpt.localSource);
    }
    if (pieces.isEmpty())
        return {};
    block.text = (block.excerpts > 0 ? QString::fromUtf16(kBrainHeader) : QString()) + joinedPieces(pieces);
    return block;
}

QString redactedOr(const QString &redacted, const QString &fallback)
{
    return redacted.isEmpty() ? fallback : redacted;
}

void addCounts(Redactor::Counts &into, const Redactor::Counts &more)
{
    for (const auto &[category, count] : more)
        into[category] += count;
}

// Names and text pass through one ledger, made anew for this context, and their counts are added
// by category. If a category counts 1 in the names and 2 in the text, the notice is built from 3.
OruRemoteContext finish(const Gathered &gathered, const Block &block)
{
    Redactor::Ledger ledger;
    const Redactor::Result name = Redactor::redact(gathered.names.join(QLatin1Char('\n')), ledger);
    const Redactor::Result text = Redactor::redact(block.text, ledger);
    Redactor::Counts counts = name.counts;
    addCounts(counts, text.counts);

    QStringList warnings = gathered.warnings;
    if (!block.text.isEmpty()) {
        const QString hidden = Redactor::describeCounts(counts);
        warnings.append(hidden.isEmpty() ? QString::fromUtf16(kUsedOnce)
                                         : QStringLiteral("O.ru hid ") + hidden
                                               + QStringLiteral(" before this one-question context left your computer."));
    }

    OruRemoteContext context;
    context.name = redactedOr(name.text, QString::fromUtf16(kPrivateSources));
    context.text = text.text;
    context.localSources = OruLocalSource::droppingDuplicates(block.localSources);
    if (!warnings.isEmpty())
        context.notice = warnings.join(QLatin1Char(' '));
    context.excerpts = block.excerpts;
    return context;
}

// For a question whose attachments gave no documents and whose search gave no result: the person
// still gets the warnings, while the text stays unset and the name is the fixed one.
std::optional<OruRemoteContext> warningsOnly(const Gathered &gathered)
{
    if (gathered.warnings.isEmpty())
        return std::nullopt;
    Redactor::Ledger ledger;
    OruRemoteContext context;
    context.name = redactedOr(Redactor::redact(QString::fromUtf16(kPrivateSources), ledger).text,
                              QString::fromUtf16(kPrivateSources));
    context.notice = gathered.warnings.join(QLatin1Char(' '));
    return context;
}

QList<RagChunk> rankHere(const QString &question, const QList<RagChunk> &chunks, qsizetype limit,
                         const std::function<bool()> &cancelled)
{
    return RagChunker::bestChunks(question, chunks, limit, sharedEmbeddingProvider(), cancelled);
}

// The retriever is a local of this coroutine, and awaiting here keeps it alive until the retrieval
// is done; returning its task directly would destroy it first.
QCoro::Task<std::optional<BrainRetrieval>> retrieveFromBrain(QString question, QList<BrainConnection> connections,
                                                             int limit)
{
    const BrainRetriever retriever(BrainRetriever::Environment{});
    co_return co_await retriever.retrieve(std::move(question), std::move(connections), limit);
}

// The linked folders a question searches: the general ones, then the
// conversation's own project, each folder once.
QList<BrainConnection> foldersToSearch(const std::optional<QUuid> &projectId, ModelContext &context)
{
    QList<std::shared_ptr<LinkedConnection>> folders = LinkedConnection::globalConnections(context);
    if (projectId) {
        for (const auto &project : LinkedConnection::projectConnections(context)) {
            if (project->uuid() == *projectId)
                folders.append(project);
        }
    }
    QSet<QUuid> seen;
    QList<BrainConnection> connections;
    for (const auto &folder : folders) {
        if (seen.contains(folder->uuid()))
            continue;
        seen.insert(folder->uuid());
        connections.append(folder->brainConnection());
    }
    return connections;
}

} // namespace

QString expiredText(const QString &name)
{
    return QStringLiteral("Permission to ") + name + QStringLiteral(" expired. Remove it and attach it again.");
}

QCoro::Task<std::optional<OruRemoteContext>> assemble(Gathered gathered, CancelToken cancel, Services services)
{
    const bool anyDocuments = !gathered.fileDocuments.isEmpty() || !gathered.folderDocuments.isEmpty();
    if (!anyDocuments && !gathered.retrieved)
        co_return warningsOnly(gathered);

    // Exactly 24,000 still fits. Because this total leaves out the blank lines between pieces, two
    // documents that total 24,000 join to 24,002 in budgetBlock, which leaves no room for brain
    // excerpts.
    if (documentTotal(gathered.folderDocuments) <= kExcerptBudget) {
        const Block block = budgetBlock(gathered);
        if (block.text.isEmpty())
            co_return std::nullopt;
        co_return finish(gathered, block);
    }

    // Too much folder text to send whole: everything is cut into excerpts and
    // only those that best match the question go.
    QList<RagChunk> candidates;
    for (const Document &document : gathered.folderDocuments)
        candidates.append(RagChunker::chunk(document.source, document.text));
    // Brain excerpts compete with the folder chunks here, so none of the 17 places is reserved for
    // them.
    candidates.append(gathered.brainExcerpts);
    const auto rank = services.rank ? services.rank : rankHere;
    const std::function<bool()> cancelled = [cancel] { return cancel.isCancelled(); };
    const QString question = gathered.question;
    // The ranking runs on a worker, so the closure owns copies of the question, the candidates and
    // the ranker rather than pointing into this coroutine.
    auto ranking = [rank, question, candidates, cancelled] {
        return rank(question, candidates, kRetrievalLimit, cancelled);
    };
    const QList<RagChunk> kept = co_await onWorker(std::move(ranking));
    if (cancel.isCancelled())
        co_return std::nullopt;

    QStringList pieces;
    for (const Document &document : gathered.fileDocuments)
        pieces.append(piece(document.source, document.text));
    Block block;
    for (const RagChunk &excerpt : kept) {
        pieces.append(piece(excerpt.sourceLabel(), excerpt.text));
        if (excerpt.localSource)
            block.localSources.append(*excerpt.localSource);
    }
    if (pieces.isEmpty())
        co_return std::nullopt;
    // Unlike in budgetBlock, this count takes in folder chunks as well as brain excerpts.
    block.excerpts = kept.size();
    block.text = QString::fromUtf16(gathered.fileDocuments.isEmpty() ? kFilesHeader : kAttachedThenFilesHeader)
        + joinedPieces(pieces);
    co_return finish(gathered, block);
}

// context is a reference and is touched only before the first co_await, so the store is not read
// after a suspension. The other arguments are taken by value and live in the coroutine's own
// frame.
QCoro::Task<std::optional<OruRemoteContext>> prepare(QString question, std::shared_ptr<Conversation> conversation,
                                                     ModelContext &context, CancelToken cancel, Services services)
{
    if (!conversation)
        co_return std::nullopt;

    // Everything the store holds is read now, before the first wait: the
    // store lives on this thread and may change while the files are read.
    QList<AttachedWorkspace::Attachment> readable;
    // Names, not items, decide whether an expiry warning is given, so this set must be complete
    // before the warning loop starts. If one "report.txt" no longer resolves but a later item of
    // that name does, no warning is added; two unresolvable items of one name give two.
    QSet<QString> readableNames;
    const auto items = WorkspaceItem::items(conversation->id(), context);
    for (const auto &item : items) {
        if (const auto url = item->resolvedURL()) {
            readable.append({item->name(), url->toLocalFile(), item->isFolder()});
            readableNames.insert(item->name());
        }
    }
    Gathered gathered;
    gathered.question = question;
    for (const auto &item : items) {
        // Attached again under the same name: the new item stands for it.
        if (!readableNames.contains(item->name()))
            gathered.warnings.append(expiredText(item->name()));
    }
    const QList<BrainConnection> connections = foldersToSearch(conversation->projectId(), context);

    auto reading = [readable, cancel] {
        return AttachedWorkspace::readAttachments(readable, [cancel] { return cancel.isCancelled(); });
    };
    const QList<AttachedWorkspace::ReadAttachment> read = co_await onWorker(std::move(reading));
    if (cancel.isCancelled())
        co_return std::nullopt;

    QList<Document> fileDocuments;
    for (const auto &attachment : read) {
        gathered.names.append(attachment.name);
        gathered.warnings.append(attachment.result.warnings);
        (attachment.isFolder ? gathered.folderDocuments : fileDocuments).append(attachment.result.documents);
    }
    // All files go whole or none do. Two files of 120,000 characters each are over 200,000
    // together, so both join the folder documents; that total is also over 24,000, so assemble
    // will rank excerpts of them.
    if (documentTotal(fileDocuments) <= kWholeFileLimit)
        gathered.fileDocuments = std::move(fileDocuments);
    else
        gathered.folderDocuments.append(fileDocuments);

    if (!connections.isEmpty()) {
        const auto retrieve = services.retrieve ? services.retrieve : retrieveFromBrain;
        const std::optional<BrainRetrieval> retrieval = co_await retrieve(question, connections, kRetrievalLimit);
        // Without a result, retrieved stays false, which lets assemble fall back to the warnings
        // alone when there are no documents either.
        if (retrieval) {
            gathered.retrieved = true;
            gathered.names.append(retrieval->connectionNames);
            gathered.brainExcerpts = retrieval->chunks;
        }
    }
    if (cancel.isCancelled())
        co_return std::nullopt;
    qCDebug(contextLog()) << "question context:" << gathered.fileDocuments.size() << "whole files,"
                          << gathered.folderDocuments.size() << "folder documents,"
                          << gathered.brainExcerpts.size() << "brain excerpts";
    co_return co_await assemble(std::move(gathered), cancel, std::move(services));
}

} // namespace QuestionContext
