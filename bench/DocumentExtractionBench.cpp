// Text extraction from attached documents of a realistic size, as the
// question context and the brain's index read them (DocumentText::parse on
// bytes already in memory, so the disk is not what is measured).
//
// - Pdf: a 40-page report written by an office suite (the committed fixture
//   bench-pages.pdf, about 95 KB), every page's text and the information.
// - Docx: about 1 MB of text in paragraphs of several formatted runs, with a
//   table every fiftieth paragraph, put into the committed letter.docx in
//   place of its main part. The package is written with stored members (our
//   zip writer does not compress), so inflating is not part of the figure:
//   DocxInflate gives that part alone, raw DEFLATE of the same main part
//   inflated as the zip reader does it; a deflated DOCX costs about the sum.
// - Xlsx: the committed budget.xlsx with its first sheet replaced by 2,000
//   rows of 10 cells (20,000 cells: shared strings and numbers alternating)
//   and a shared-string table of 1,000 strings; again with 8,000 rows.
//
// Reported: bytes/s of the file and chars_per_s of the extracted text
// (user-perceived characters). Build in Release; a debug or sanitizer build
// says nothing about speed.
#include "oru/Context/DocumentReader.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/ZipArchive.h"
#include "oru/Platform/ZipReader.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QDir(QStringLiteral(ORU_DOCUMENT_FIXTURES)).filePath(QString::fromUtf8(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "cannot read the fixture %s\n", name);
        std::abort();
    }
    return file.readAll();
}

const QStringList &vocabulary()
{
    static const QStringList words = [] {
        QStringList list{QStringLiteral("harbour"), QStringLiteral("survey"),  QStringLiteral("budget"),
                         QStringLiteral("meeting"), QStringLiteral("the"),     QStringLiteral("and"),
                         QStringLiteral("with"),    QStringLiteral("caf\u00E9"), QStringLiteral("Z\u00FCrich"),
                         QStringLiteral("na\u00EFve"), QStringLiteral("deadline"), QStringLiteral("invoice")};
        for (int n = 0; n < 500; ++n)
            list.append(QStringLiteral("term%1").arg(n));
        return list;
    }();
    return words;
}

QString words(std::mt19937 &rng, int count)
{
    std::geometric_distribution<int> pick(0.05);
    QStringList out;
    for (int w = 0; w < count; ++w)
        out.append(vocabulary().at(std::min<int>(pick(rng), int(vocabulary().size()) - 1)));
    return out.join(u' ');
}

// The package `template` with the members of `replaced` in place of its own.
QByteArray repackaged(const QByteArray &templateBytes, const QHash<QString, QByteArray> &replaced)
{
    const std::optional<MiniZip> zip = MiniZip::open(templateBytes);
    if (!zip)
        std::abort();
    QList<ZipArchive::Entry> entries;
    for (const MiniZip::Entry &entry : zip->entries()) {
        const std::optional<QByteArray> data = zip->data(entry);
        entries.append({entry.name, replaced.value(entry.name, data.value_or(QByteArray()))});
    }
    return ZipArchive::make(entries, ZipArchive::Contents{QStringLiteral("parts"), std::nullopt});
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QByteArray largeDocumentPart()
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> runs(1, 4);
    std::uniform_int_distribution<int> runWords(4, 18);
    const QString run = QStringLiteral("<w:r><w:rPr>%1</w:rPr><w:t xml:space=\"preserve\">%2 </w:t></w:r>");
    QString body;
    qsizetype textChars = 0;
    for (int paragraph = 0; textChars < 1'000'000; ++paragraph) {
        if (paragraph % 50 == 49) {
            body += QStringLiteral("<w:tbl>");
            for (int row = 0; row < 4; ++row) {
                body += QStringLiteral("<w:tr>");
                for (int cell = 0; cell < 3; ++cell) {
                    const QString text = words(rng, 3);
                    textChars += text.size();
                    body += QStringLiteral("<w:tc><w:p>") + run.arg(QString(), escaped(text)) + QStringLiteral("</w:p></w:tc>");
                }
                body += QStringLiteral("</w:tr>");
            }
            body += QStringLiteral("</w:tbl>");
            continue;
        }
        body += QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr>");
        for (int r = runs(rng); r > 0; --r) {
            const QString text = words(rng, runWords(rng));
            textChars += text.size() + 1;
            body += run.arg(r % 2 ? QStringLiteral("<w:b/>") : QString(), escaped(text));
        }
        body += QStringLiteral("</w:p>");
    }
    const QString document =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:body>%1<w:sectPr/></w:body></w:document>")
            .arg(body);
    return document.toUtf8();
}

QByteArray largeDocx()
{
    return repackaged(fixture("letter.docx"), {{QStringLiteral("word/document.xml"), largeDocumentPart()}});
}

// Raw DEFLATE (no zlib header), as zip members hold it.
QByteArray rawDeflated(const QByteArray &bytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray largeXlsx(int rowCount)
{
    std::mt19937 rng(13);
    constexpr int kStrings = 1000;
    QString shared = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                    "count=\"%1\" uniqueCount=\"%1\">")
                         .arg(kStrings);
    for (int s = 0; s < kStrings; ++s)
        shared += QStringLiteral("<si><t xml:space=\"preserve\">%1</t></si>").arg(escaped(words(rng, 3)));
    shared += QStringLiteral("</sst>");

    std::uniform_int_distribution<int> index(0, kStrings - 1);
    std::uniform_real_distribution<double> amount(0, 10'000);
    QString rows;
    for (int row = 1; row <= rowCount; ++row) {
        rows += QStringLiteral("<row r=\"%1\">").arg(row);
        for (int column = 0; column < 10; ++column) {
            const QString ref = QChar(u'A' + column) + QString::number(row);
            if (column % 2 == 0)
                rows += QStringLiteral("<c r=\"%1\" s=\"0\" t=\"s\"><v>%2</v></c>").arg(ref).arg(index(rng));
            else
                rows += QStringLiteral("<c r=\"%1\" s=\"0\" t=\"n\"><v>%2</v></c>").arg(ref).arg(amount(rng), 0, 'f', 2);
        }
        rows += QStringLiteral("</row>");
    }
    const QString sheet = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                         "<sheetData>%1</sheetData></worksheet>")
                              .arg(rows);
    return repackaged(fixture("budget.xlsx"), {{QStringLiteral("xl/worksheets/sheet1.xml"), sheet.toUtf8()},
                                                {QStringLiteral("xl/sharedStrings.xml"), shared.toUtf8()}});
}

void extract(benchmark::State &state, const QByteArray &bytes, const QString &extension)
{
    const DocumentText::Parse first = DocumentText::parse(bytes, extension);
    if (!first.parsed) {
        state.SkipWithError("the document gave no text");
        return;
    }
    const qint64 chars = Graphemes::count(first.parsed->text);
    for (auto _ : state) {
        DocumentText::Parse parse = DocumentText::parse(bytes, extension);
        benchmark::DoNotOptimize(parse);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["file_bytes"] = double(bytes.size());
    state.counters["text_chars"] = double(chars);
    state.counters["pages"] = double(first.parsed->pages.size());
    state.counters["chars_per_s"] =
        benchmark::Counter(double(chars) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Pdf(benchmark::State &state)
{
    static const QByteArray bytes = fixture("bench-pages.pdf");
    extract(state, bytes, QStringLiteral("pdf"));
}

void BM_Docx(benchmark::State &state)
{
    static const QByteArray bytes = largeDocx();
    extract(state, bytes, QStringLiteral("docx"));
}

void BM_DocxInflate(benchmark::State &state)
{
    static const QByteArray part = largeDocumentPart();
    static const QByteArray deflated = rawDeflated(part);
    QByteArray out(part.size(), Qt::Uninitialized);
    for (auto _ : state) {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.constData()));
        stream.avail_in = uInt(deflated.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END || qsizetype(stream.total_out) != part.size())
            state.SkipWithError("the part did not inflate whole");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * part.size());
    state.counters["deflated_bytes"] = double(deflated.size());
    state.counters["part_bytes"] = double(part.size());
}

void BM_Xlsx(benchmark::State &state)
{
    const QByteArray bytes = largeXlsx(int(state.range(0)));
    extract(state, bytes, QStringLiteral("xlsx"));
}

} // namespace

BENCHMARK(BM_Pdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Docx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxInflate)->Unit(benchmark::kMillisecond);
// 20,000 cells, and four times as many to show the work grows linearly.
BENCHMARK(BM_Xlsx)->Unit(benchmark::kMillisecond)->Arg(2000)->Arg(8000);

BENCHMARK_MAIN();
