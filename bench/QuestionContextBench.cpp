// How long a question waits for its private context: three attachments (a
// Word letter, a three-page PDF and a folder of notes) read from disk, the
// brain's seventeen excerpts (handed over at once, so the index is not what is
// measured here), then assembly and redaction.
//
// - Budget: the folder holds 8 short notes, so its text goes whole and the
//   brain excerpts fill the rest of the budget.
// - Ranking: the folder holds 60 notes of about 2,000 characters, so every
//   excerpt is cut and ranked against the question with the shared embedder.
//
// Build in Release; a debug or sanitizer build says nothing about speed.
#include "oru/Chat/Conversation.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Question/QuestionContext.h"
#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>
#include <benchmark/benchmark.h>

#include <random>

namespace {

const QStringList kWords = {QStringLiteral("tent"),    QStringLiteral("river"),  QStringLiteral("budget"),
                            QStringLiteral("train"),   QStringLiteral("ticket"), QStringLiteral("dinner"),
                            QStringLiteral("morning"), QStringLiteral("museum"), QStringLiteral("camera"),
                            QStringLiteral("weather"), QStringLiteral("hotel"),  QStringLiteral("passport")};

QString prose(std::mt19937 &random, int characters)
{
    QString text;
    std::uniform_int_distribution<qsizetype> pick(0, kWords.size() - 1);
    while (text.size() < characters) {
        text += kWords[pick(random)] + QLatin1Char(' ');
        if (text.size() % 300 < 8)
            text += QStringLiteral(".\n\n");
    }
    return text;
}

void copyFixture(const char *name, const QString &to)
{
    QFile::copy(QDir(QStringLiteral(ORU_DOCUMENT_FIXTURES)).filePath(QString::fromUtf8(name)), to);
}

void prepareQuestion(benchmark::State &state, int notes, int noteCharacters)
{
    QTemporaryDir temp;
    std::mt19937 random(7);
    copyFixture("letter.docx", temp.filePath(QStringLiteral("letter.docx")));
    copyFixture("pages.pdf", temp.filePath(QStringLiteral("pages.pdf")));
    QDir().mkpath(temp.filePath(QStringLiteral("Trip")));
    for (int i = 0; i < notes; ++i) {
        QFile file(temp.filePath(QStringLiteral("Trip/note-%1.md").arg(i)));
        file.open(QIODevice::WriteOnly);
        file.write(prose(random, noteCharacters).toUtf8());
    }

    auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    ModelContext &context = container->mainContext();
    auto conversation = Conversation::create(QStringLiteral("Trip"), QUuid::createUuid());
    context.insert(conversation);
    context.save();
    for (const char *name : {"letter.docx", "pages.pdf", "Trip"})
        WorkspaceItem::attach(QUrl::fromLocalFile(temp.filePath(QString::fromUtf8(name))), conversation->id(), context);

    BrainRetrieval retrieval;
    retrieval.connectionNames = {QStringLiteral("Notes")};
    for (int i = 0; i < QuestionContext::kRetrievalLimit; ++i) {
        RagChunk chunk;
        chunk.source = QStringLiteral("journal/%1.md").arg(i);
        chunk.text = prose(random, 1'200);
        OruLocalSource local;
        local.connectionKey = QStringLiteral("key");
        local.connectionName = QStringLiteral("Notes");
        local.relativePath = chunk.source;
        chunk.localSource = local;
        retrieval.chunks.append(chunk);
    }
    QuestionContext::Services services;
    services.retrieve = [retrieval](QString, QList<BrainConnection>, int) -> QCoro::Task<std::optional<BrainRetrieval>> {
        co_return retrieval;
    };
    // The brain is asked only when a linked folder exists; one is linked so
    // the excerpts take part.
    QDir().mkpath(temp.filePath(QStringLiteral("Notes")));
    LinkedConnection::link(QUrl::fromLocalFile(temp.filePath(QStringLiteral("Notes"))), ConnectionKind::folder,
                           context, false);

    qint64 characters = 0;
    for (auto _ : state) {
        const auto prepared = QCoro::waitFor(QuestionContext::prepare(
            QStringLiteral("which train do we take to the museum?"), conversation, context, {}, services));
        if (!prepared)
            state.SkipWithError("no context");
        else
            characters = prepared->text.size();
        benchmark::DoNotOptimize(prepared);
    }
    state.counters["context_chars"] = double(characters);
}

void BM_QuestionContextBudget(benchmark::State &state)
{
    prepareQuestion(state, 8, 250);
}
BENCHMARK(BM_QuestionContextBudget)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuestionContextRanking(benchmark::State &state)
{
    prepareQuestion(state, 60, 2'000);
}
BENCHMARK(BM_QuestionContextRanking)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

ORU_QT_BENCHMARK_MAIN();
