// PDF and RTF documents: their text, pages, information lines and the limits.
#include "oru/Context/DocumentReader.h"
#include "tests/Context/DocumentTestFolder.h"
#include "oru/Context/RtfReader.h"
#include "oru/Platform/Graphemes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace DocumentFormatsTests {

namespace {

// The committed fixtures (the PDFs are remade by make_pdfs.py).
QString fixture(const char *name)
{
    return documentFixture(QString::fromUtf8(name));
}

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. A fixture that fails to open is recorded as a failure and the caller goes on with empty
// bytes.
QByteArray fixtureBytes(const char *name)
{
    QFile file(fixture(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The reference points into the result passed in, or to one shared empty document when the read
// failed, so a test goes on to fail its own checks instead of dereferencing null. Given a
// temporary result, the reference is valid only until the end of that full expression, which is
// why the tests below copy it into a Doc by value.
const DocumentText::Doc &docOf(const DocumentText::ReadResult &result)
{
    static const DocumentText::Doc none;
    EXPECT_TRUE(std::holds_alternative<DocumentText::Doc>(result));
    const auto *doc = std::get_if<DocumentText::Doc>(&result);
    return doc ? *doc : none;
}

// Supplies write(), which puts bytes in the test's folder under a chosen name and gives back the
// path to read. The same content can so be read under different names.
class DocumentFormatsTest : public DocumentTestFolder
{
};

} // namespace

TEST_F(DocumentFormatsTest, PdfPagesWithTextKeepTheirNumbers)
{
    const DocumentText::Doc doc = docOf(DocumentText::read(fixture("report.pdf")));
    ASSERT_EQ(doc.pages.size(), 2);
    EXPECT_EQ(doc.pages.at(0).number, 1);
    // The second entry is page 3, not 2: a page without text gets no entry, and the pages after it
    // are not renumbered.
    EXPECT_EQ(doc.pages.at(1).number, 3);
    EXPECT_TRUE(doc.pages.at(0).text.contains(QStringLiteral("Quarterly figures for the north region.")));
    EXPECT_TRUE(doc.pages.at(1).text.contains(QStringLiteral("Caf\u00E9 prices stay flat.")));
    // The blank line between pages belongs to the body but to neither page's text. The cutting
    // test below depends on this difference.
    EXPECT_EQ(doc.body, doc.pages.at(0).text + QStringLiteral("\n\n") + doc.pages.at(1).text);
    EXPECT_EQ(doc.originalChars, Graphemes::count(doc.body));
    EXPECT_EQ(doc.byteSize, QFileInfo(fixture("report.pdf")).size());
    EXPECT_EQ(doc.name, QStringLiteral("report.pdf"));
    EXPECT_EQ(doc.title, QStringLiteral("Quarterly report"));
    // Builds "k1, k2, ... k20", so the check fails if the keyword list is shortened or reordered.
    QStringList keywords;
    for (int n = 1; n <= 20; ++n)
        keywords.append(QStringLiteral("k%1").arg(n));
    EXPECT_EQ(doc.metadata, QStringLiteral("Author: Ann Example\nSubject: Regional sales\nKeywords: ")
                                + keywords.join(QStringLiteral(", ")));
    EXPECT_FALSE(doc.transcriptionKey.has_value());
    EXPECT_FALSE(doc.qualifier.has_value());
}

TEST_F(DocumentFormatsTest, PdfIsKnownByItsBytesAndByItsExtensionInCapitals)
{
    const QByteArray bytes = fixtureBytes("report.pdf");
    const DocumentText::Doc byExtension = docOf(DocumentText::read(write(QStringLiteral("REPORT.PDF"), bytes)));
    const DocumentText::Doc byBytes = docOf(DocumentText::read(write(QStringLiteral("report"), bytes)));
    EXPECT_EQ(byExtension.pages.size(), 2);
    EXPECT_EQ(byBytes.body, byExtension.body);
    EXPECT_NE(byBytes.id, byExtension.id); // every read is a new document
}

TEST_F(DocumentFormatsTest, PdfPagesAreCutWithinTheCharacterBudget)
{
    const DocumentText::Doc whole = docOf(DocumentText::read(fixture("report.pdf")));
    ASSERT_EQ(whole.pages.size(), 2);
    const qint64 first = Graphemes::count(whole.pages.at(0).text);
    // The separator counts against the body but not against the pages. With 10 characters beyond
    // the first page, the body gets the two line breaks and 8 characters of page 3, while that
    // page's own entry gets all 10, less any space at its ends.
    const qint64 limit = first + 10;
    const DocumentText::Doc cut = docOf(DocumentText::read(fixture("report.pdf"), limit));
    EXPECT_EQ(cut.body, Graphemes::prefix(whole.body, limit));
    // The count describes the document before the cut, so it must not shrink with the limit.
    EXPECT_EQ(cut.originalChars, whole.originalChars);
    ASSERT_EQ(cut.pages.size(), 2);
    EXPECT_EQ(cut.pages.at(0), whole.pages.at(0));
    EXPECT_EQ(cut.pages.at(1).number, 3);
    EXPECT_EQ(cut.pages.at(1).text, Graphemes::prefix(whole.pages.at(1).text, 10).trimmed());

    const DocumentText::Doc firstOnly = docOf(DocumentText::read(fixture("report.pdf"), first));
    ASSERT_EQ(firstOnly.pages.size(), 1); // no budget is left for the third page
    // A limit of zero is still a successful read: an empty body and no pages, but the full count,
    // and not a Failure.
    const DocumentText::Doc none = docOf(DocumentText::read(fixture("report.pdf"), 0));
    EXPECT_TRUE(none.body.isEmpty());
    EXPECT_TRUE(none.pages.isEmpty());
    EXPECT_EQ(none.originalChars, whole.originalChars);
}

TEST_F(DocumentFormatsTest, PdfInformationValuesAreTrimmedAndCut)
{
    const DocumentText::Doc doc = docOf(DocumentText::read(fixture("plain-info.pdf")));
    EXPECT_EQ(doc.title, QString(500, QLatin1Char('x')));
    EXPECT_TRUE(doc.metadata.isEmpty()); // an author of spaces is none
    EXPECT_EQ(doc.body, QStringLiteral("Only text here."));
}

TEST_F(DocumentFormatsTest, ScannedDamagedAndLockedPdfsGiveTheScanHint)
{
    const QByteArray report = fixtureBytes("report.pdf");
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // Three ways to hold no readable text: a fixture of scanned pages, a valid header followed by
    // 300 junk bytes, and a header with nothing but the end mark. All must end in the same hint,
    // under the name the file was saved as.
    const Case cases[] = {
        {"scan.pdf", fixtureBytes("scan.pdf")},
        {"garbage.pdf", QByteArray("%PDF-1.7\n") + QByteArray(300, '\x07')},
        {"header-only.pdf", QByteArray("%PDF-1.4\n%%EOF\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = DocumentText::read(write(QString::fromUtf8(c.name), c.bytes));
        ASSERT_TRUE(std::holds_alternative<DocumentText::Failure>(result));
        EXPECT_EQ(std::get<DocumentText::Failure>(result).hint, QString::fromUtf8(DocumentText::kScannedPdf));
        EXPECT_EQ(std::get<DocumentText::Failure>(result).name, QString::fromUtf8(c.name));
    }
    // A file cut short (a download that broke off) may still give what it
    // holds, but never crashes and never reports text that is not there.
    for (const qsizetype size : {report.size() / 2, report.size() - 40, qsizetype(20)}) {
        // Half the file, all but its last 40 bytes, and 20 bytes. A PDF keeps the pointer to its
        // cross-reference table at the very end, so even the smallest cut takes away what a reader
        // looks for first. Either outcome is accepted, but a document must hold the real text and
        // a failure must carry the scan hint.
        const auto result = DocumentText::read(write(QStringLiteral("cut.pdf"), report.left(size)));
        if (const auto *doc = std::get_if<DocumentText::Doc>(&result))
            EXPECT_TRUE(doc->body.contains(QStringLiteral("Quarterly figures")));
        else
            EXPECT_EQ(std::get<DocumentText::Failure>(result).hint, QString::fromUtf8(DocumentText::kScannedPdf));
    }
}

TEST_F(DocumentFormatsTest, PdfsReadOnSeveralThreadsAtOnceAgree)
{
    // The brain's queue and the attachment reader may read at the same time.
    const DocumentText::Doc expected = docOf(DocumentText::read(fixture("report.pdf")));
    // Sized before the threads start, so each thread writes to its own element without a lock. The
    // vector must not grow while they run, as that would move the elements.
    std::vector<DocumentText::ReadResult> results(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. Odd slots
    // read the report and even ones the scan, so successful and failing reads overlap.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = DocumentText::read(fixture(i % 2 ? "report.pdf" : "scan.pdf")); });
    // All threads are joined before the first ASSERT below. Returning early with a joinable
    // std::thread would end the process, and the results may only be read once the writes are
    // done.
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i % 2) {
            EXPECT_EQ(docOf(results[i]).pages, expected.pages);
        } else {
            ASSERT_TRUE(std::holds_alternative<DocumentText::Failure>(results[i]));
        }
    }
}

TEST(RtfReader, ReadsTheDocumentText)
{
    struct Case
    {
        const char *name;
        QByteArray rtf;
        QString text;
    };
    const Case cases[] = {
        {"paragraphs", R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times;}}{\colortbl;\red0\green0\blue0;}\f0 Hello \b world\b0.\par Second line\line third})",
         QStringLiteral("Hello world.\nSecond line\nthird")},
        {"escapes", R"({\rtf1 a\{b\}c\\d\tab e\~f})", QStringLiteral("a{b}c\\d\te\u00A0f")},
        {"code page", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'93quoted\'94})", QStringLiteral("caf\u00E9 \u201Cquoted\u201D")},
        {"cyrillic code page", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442")},
        {"unicode with fallback", R"({\rtf1\uc1 \u8364? and \u-10179?\u-8704? end})", QStringLiteral("\u20AC and \U0001F600 end")},
        {"longer fallback", R"({\rtf1{\uc2 \u233\'65\'65x}y})", QStringLiteral("\u00E9xy")},
        {"ignorable destinations", R"({\rtf1{\*\generator Writer;}{\info{\title T}{\author A}}Body{\*\unknown hidden}{\pict 0102}.})",
         QStringLiteral("Body.")},
        {"fields show their result", R"({\rtf1 See {\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt the site}}.})",
         QStringLiteral("See the site.")},
        {"binary data is skipped", "{\\rtf1 a{\\bin3 \x01}\x02}b}", QStringLiteral("ab")},
        {"unbalanced end", R"({\rtf1 text {\b bold)", QStringLiteral("text bold")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> text = DocumentText::readRtf(c.rtf);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }
    // No value, rather than an empty string, both for input without the RTF opening and for RTF
    // whose only words are in its font table.
    EXPECT_FALSE(DocumentText::readRtf("plain text").has_value());
    EXPECT_FALSE(DocumentText::readRtf(R"({\rtf1{\fonttbl{\f0 Arial;}}})").has_value());
}

TEST_F(DocumentFormatsTest, RtfFilesReadAsDocuments)
{
    const QByteArray rtf = R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 Minutes of the meeting.\par Decisions follow.})";
    // Seven characters is exactly the first word, while the count below still covers both
    // paragraphs: 23 characters, a line break and 17 more make 41.
    const DocumentText::Doc doc = docOf(DocumentText::read(write(QStringLiteral("minutes.RTF"), rtf), 7));
    EXPECT_EQ(doc.body, QStringLiteral("Minutes"));
    EXPECT_EQ(doc.originalChars, Graphemes::count(QStringLiteral("Minutes of the meeting.\nDecisions follow.")));
    EXPECT_FALSE(doc.title.has_value());
    EXPECT_TRUE(doc.metadata.isEmpty());
    EXPECT_TRUE(doc.pages.isEmpty());
    // Without the extension the bytes choose the RTF reader.
    EXPECT_EQ(docOf(DocumentText::read(write(QStringLiteral("minutes"), rtf))).body,
              QStringLiteral("Minutes of the meeting.\nDecisions follow."));
}

}  // namespace DocumentFormatsTests
