// Documents written by a real office suite (remade by fixtures/make-fixtures.sh
// from the flat sources in fixtures/source/), read the way an attachment is.
#include "oru/Context/DocumentReader.h"
#include "oru/Context/OfficeText.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/ZipArchive.h"
#include "oru/Platform/ZipReader.h"
#include "tests/Context/DocumentTestFolder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

namespace DocumentFixtureTests {

namespace {

using DocumentText::Page;

struct FixtureCase
{
    const char *label;      // the test's name
    const char *fixture;    // the committed file
    const char *savedAs;    // the name it is read under; the fixture's own when empty
    // Pieces of the body, each expected after the end of the one before.
    QStringList pieces;
    // Pieces the body must not hold at all.
    QStringList absent;
    std::optional<QString> title;
    QString metadata;
    QList<Page> pages;
    // Whether the reader counts the whole text rather than estimating it.
    bool countsWholeText = true;
};

void PrintTo(const FixtureCase &c, std::ostream *out)
{
    *out << c.label;
}

const QString kGuests = QStringLiteral(
    "Guests: Zo\u00EB from the caf\u00E9, J\u00FCrgen M\u00FCller and \u674E\u660E (\u4E2D\u6587 notes) arrived "
    "together \U0001F642.");

// The word-processing letter as both of its formats give it: headings and
// paragraphs on their own lines, typed tabs kept, tab stops of the paragraph
// style not turned into tabs, runs of spaces, line breaks and non-breaking
// hyphens kept, and the text of a text box given once (Word files hold it
// twice: for new readers and again as a fallback for old ones).
QStringList letterPieces(const QString &tableRows)
{
    return {QStringLiteral("Field notes\nThe survey began in the valley at dawn.\nVisitors\n"),
            kGuests + QLatin1Char('\n'),
            QStringLiteral("Columns:\tleft\tright\nSet with tab stops, no tab typed.\n"),
            QStringLiteral("Two  spaces, then   four.\nAfter a line break.\n"),
            tableRows,
            QStringLiteral("Boxed: Inside the box.\n\nA non\u2011breaking hyphen.\nClosing line & signature.")};
}

// The PDF's information: a title in UTF-16 and keywords kept as one string.
const QString kPagesTitle = QStringLiteral("Harbour survey: Zo\u00EB\u2019s \u4E2D\u6587 notes");
const QString kPagesInfo = QStringLiteral("Author: Ann Example\nSubject: Tides and boats\nKeywords: tides, boats");

const QStringList kNoMarkup = {QStringLiteral("<"), QStringLiteral("&amp;"), QStringLiteral("\t\t")};

std::vector<FixtureCase> fixtureCases()
{
    // Word tables give one line per cell; OpenDocument ends each row with a
    // further line break.
    const QStringList docxLetter = letterPieces(QStringLiteral("Species\nCount\nHeron\n7\n"));
    const QStringList odtLetter = letterPieces(QStringLiteral("Species\nCount\n\nHeron\n7\n\n"));
    const QStringList workbook = {
        QStringLiteral("[Sheet 1]\nItem\tCost\nCaf\u00E9\t12.5\nTrain to M\u00FCnchen\t89\nTotal\t101.5\n"),
        QStringLiteral("\n[Sheet 2]\n\u4E2D\u6587 menu \U0001F642\nBook early"),
    };
    return {
        {"Docx", "letter.docx", "", docxLetter, kNoMarkup, std::nullopt, {}, {}},
        {"DocxStoredMembers", "letter-stored.docx", "", docxLetter, kNoMarkup, std::nullopt, {}, {}},
        {"DocxDataDescriptors", "letter-streamed.docx", "", docxLetter, kNoMarkup, std::nullopt, {}, {}},
        {"Odt", "letter.odt", "", odtLetter, kNoMarkup, std::nullopt, {}, {}, false},
        // Heading numbers are list text in RTF and text boxes are shapes, which
        // are not read; the rest reads as in the other formats.
        {"Rtf",
         "letter.rtf",
         "",
         {QStringLiteral("Field notes\nThe survey began in the valley at dawn.\n"), QStringLiteral("Visitors\n"),
          kGuests + QLatin1Char('\n'),
          QStringLiteral("Columns:\tleft\tright\nSet with tab stops, no tab typed.\n"),
          QStringLiteral("Two  spaces, then   four.\nAfter a line break.\n"), QStringLiteral("Species\tCount"),
          QStringLiteral("Heron\t7"), QStringLiteral("Boxed:"),
          QStringLiteral("A non\u2011breaking hyphen.\nClosing line & signature.")},
         {QStringLiteral("{"), QStringLiteral("\\"), QStringLiteral("Times New Roman"), QStringLiteral("Ann Example")},
         std::nullopt,
         {},
         {}},
        {"Xlsx", "budget.xlsx", "", workbook, {QStringLiteral("SUM")}, std::nullopt, {}, {}, false},
        // Sheet names are not read; the sheets come in their order, each
        // cell's paragraph on its own line and rows parted by a blank line.
        {"Ods",
         "budget.ods",
         "",
         {QStringLiteral("Item\nCost\n\nCaf\u00E9\n12.5\n\nTrain to M\u00FCnchen\n89\n\nTotal\n101.5\n\n"),
          QStringLiteral("\u4E2D\u6587 menu \U0001F642\n\nBook early")},
         {QStringLiteral("Budget"), QStringLiteral("Notes"), QStringLiteral("SUM")},
         std::nullopt,
         {},
         {},
         false},
        // A slide without text keeps its number; speaker notes are not read.
        {"Pptx",
         "deck.pptx",
         "",
         {QStringLiteral("[Slide 1]\nLaunch plan\nKick-off in Z\u00FCrich\n\n"),
          QStringLiteral("[Slide 2]\nTimeline\nBeta in spring, caf\u00E9 demo \U0001F642\n\n"),
          QStringLiteral("[Slide 4]\nQuestions: \u4E2D\u6587 welcome")},
         {QStringLiteral("[Slide 3]"), QStringLiteral("Speaker note")},
         std::nullopt,
         {},
         {}},
        {"Odp",
         "deck.odp",
         "",
         {QStringLiteral("Launch plan\nKick-off in Z\u00FCrich\n"), QStringLiteral("Timeline\n"),
          QStringLiteral("Beta in spring, caf\u00E9 demo \U0001F642\n"), QStringLiteral("Questions: \u4E2D\u6587 welcome")},
         {QStringLiteral("[Slide")},
         std::nullopt,
         {},
         {},
         false},
        {"Pdf",
         "pages.pdf",
         "",
         {QStringLiteral("Page one: the harbour at low tide.\n\n"),
          QStringLiteral("Page two: boats counted by Zo\u00EB, caf\u00E9 owner.\n\n"),
          QStringLiteral("Page three: M\u00FCller signs the report (\u4E2D\u6587 copy).")},
         {},
         kPagesTitle,
         kPagesInfo,
         {Page{1, QStringLiteral("Page one: the harbour at low tide.")},
          Page{2, QStringLiteral("Page two: boats counted by Zo\u00EB, caf\u00E9 owner.")},
          Page{3, QStringLiteral("Page three: M\u00FCller signs the report (\u4E2D\u6587 copy).")}}},
        // Permissions that forbid copying do not keep the text from us.
        {"PdfRestricted", "pages-restricted.pdf", "", {QStringLiteral("Page one"), QStringLiteral("Page three")}, {},
         kPagesTitle, kPagesInfo, {}},
        // The members decide the kind, whatever the name says.
        {"XlsxNamedDocx", "budget.xlsx", "budget.docx", workbook, {}, std::nullopt, {}, {}, false},
        {"DocxWithoutExtension", "letter.docx", "letter", docxLetter, kNoMarkup, std::nullopt, {}, {}},
        {"PdfNamedInCapitals", "pages.pdf", "PAGES.PDF", {QStringLiteral("Page one")}, {}, kPagesTitle, kPagesInfo, {}},
    };
}

QByteArray fixtureBytes(const QString &name)
{
    QFile file(documentFixture(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

class DocumentFixtureTest : public DocumentTestFolder, public ::testing::WithParamInterface<FixtureCase>
{
};

TEST_P(DocumentFixtureTest, ReadsTheDocumentAsWritten)
{
    const FixtureCase &c = GetParam();
    const QString fixture = QString::fromUtf8(c.fixture);
    const QString savedAs = QString::fromUtf8(c.savedAs);
    const QByteArray bytes = fixtureBytes(fixture);
    ASSERT_FALSE(bytes.isEmpty());
    const QString path = savedAs.isEmpty() ? documentFixture(fixture) : write(savedAs, bytes);

    const DocumentText::ReadResult result = DocumentText::read(path);
    const auto *doc = std::get_if<DocumentText::Doc>(&result);
    ASSERT_NE(doc, nullptr) << std::get<DocumentText::Failure>(result).hint.toStdString();

    qsizetype at = 0;
    for (const QString &piece : c.pieces) {
        const qsizetype found = doc->body.indexOf(piece, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << piece.toStdString() << "\nin:\n"
                            << doc->body.mid(at).toStdString();
        at = found + piece.size();
    }
    for (const QString &piece : c.absent)
        EXPECT_FALSE(doc->body.contains(piece)) << piece.toStdString();
    EXPECT_EQ(doc->body, doc->body.trimmed());

    EXPECT_EQ(doc->name, QFileInfo(path).fileName());
    EXPECT_EQ(doc->byteSize, bytes.size());
    EXPECT_EQ(doc->title, c.title);
    EXPECT_EQ(doc->metadata, c.metadata);
    if (!c.pages.isEmpty()) {
        EXPECT_EQ(doc->pages, c.pages);
    }
    if (c.countsWholeText) {
        EXPECT_EQ(doc->originalChars, Graphemes::count(doc->body));
    } else {
        EXPECT_GE(doc->originalChars, Graphemes::count(doc->body));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DocumentFixtureTest, ::testing::ValuesIn(fixtureCases()),
                         [](const ::testing::TestParamInfo<FixtureCase> &info) {
                             return std::string(info.param.label);
                         });

// The re-zipped letters really are the variants they stand for, and give
// exactly the text of the office suite's own file.
TEST(DocumentFixtureVariants, RezippedLettersAreTheVariantsAndReadTheSame)
{
    const DocumentText::ReadResult original = DocumentText::read(documentFixture(QStringLiteral("letter.docx")));
    ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(original));
    const QString body = std::get<DocumentText::Doc>(original).body;

    struct Variant
    {
        const char *fixture;
        qint64 method;
        bool descriptor;
    };
    for (const Variant &variant : {Variant{"letter-stored.docx", 0, false}, Variant{"letter-streamed.docx", 8, true}}) {
        SCOPED_TRACE(variant.fixture);
        const QString name = QString::fromUtf8(variant.fixture);
        const std::optional<MiniZip> zip = MiniZip::open(fixtureBytes(name));
        ASSERT_TRUE(zip.has_value());
        ASSERT_FALSE(zip->entries().isEmpty());
        for (const MiniZip::Entry &entry : zip->entries()) {
            EXPECT_EQ(entry.method, variant.method) << entry.name.toStdString();
            EXPECT_EQ((entry.flags & 0x08) != 0, variant.descriptor) << entry.name.toStdString();
        }
        const DocumentText::ReadResult read = DocumentText::read(documentFixture(name));
        ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(read));
        EXPECT_EQ(std::get<DocumentText::Doc>(read).body, body);
    }
}

// A cut inside the second page keeps the first page whole and the second
// page's head, both in the body and in the pages.
TEST(DocumentFixtureVariants, PdfCutInsideThePagesKeepsTheirNumbers)
{
    const QString first = QStringLiteral("Page one: the harbour at low tide.");
    const qint64 limit = Graphemes::count(first) + 9;
    const DocumentText::ReadResult read = DocumentText::read(documentFixture(QStringLiteral("pages.pdf")), limit);
    ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(read));
    const DocumentText::Doc &doc = std::get<DocumentText::Doc>(read);
    EXPECT_EQ(doc.pages, (QList<Page>{Page{1, first}, Page{2, QStringLiteral("Page two:")}}));
    EXPECT_EQ(Graphemes::count(doc.body), limit);
    EXPECT_TRUE(doc.body.startsWith(first + QStringLiteral("\n\n")));
    EXPECT_GT(doc.originalChars, limit);
}

// Slides hold markup-compatibility blocks as Word files do: the fallback
// copy of a shape is not read again, nested or not, and text after the
// block still is.
TEST(DocumentFixtureVariants, SlideFallbackCopiesAreNotReadAgain)
{
    const QString box = QStringLiteral("<a:p><a:r><a:t>%1</a:t></a:r></a:p>");
    const QString slide =
        QStringLiteral("<p:sld xmlns:p=\"p\" xmlns:a=\"a\" xmlns:mc=\"mc\"><p:cSld><p:spTree>"
                       "<mc:AlternateContent><mc:Choice Requires=\"x\">%1</mc:Choice>"
                       "<mc:Fallback>%2<mc:Fallback>%2</mc:Fallback>%2</mc:Fallback></mc:AlternateContent>"
                       "%3</p:spTree></p:cSld></p:sld>")
            .arg(box.arg(QStringLiteral("Chosen")), box.arg(QStringLiteral("Fallback")),
                 box.arg(QStringLiteral("After")));
    const QByteArray deck = ZipArchive::make({{QStringLiteral("ppt/slides/slide1.xml"), slide.toUtf8()}},
                                             ZipArchive::Contents{QStringLiteral("parts"), std::nullopt});
    const std::optional<DocumentText::Parsed> parsed = DocumentText::readPackage(deck);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->text, QStringLiteral("Chosen\nAfter"));
}

} // namespace

}  // namespace DocumentFixtureTests
