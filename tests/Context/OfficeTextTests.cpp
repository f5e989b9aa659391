// Reading the text of Office and OpenDocument packages built here from XML.
#include "oru/Context/DocumentReader.h"
#include "oru/Context/OfficeText.h"
#include "oru/Platform/ZipArchive.h"

#include <gtest/gtest.h>

#include <limits>

namespace OfficeTextTests {

namespace {

using Members = QList<QPair<QString, QString>>;

// Packages are built in memory from pairs of part name and XML, read back through
// DocumentText::readPackage, and compared by their text and by the estimated length of the whole
// document. The helpers docx, content, sheet and slide wrap a fragment in the root elements of its
// format, package zips the parts, and textOf joins building and reading for tests that need only
// the text. The estimate is checked where text is cut or parts are left unread. One test enters
// through DocumentText::parse instead, to see how the file extension affects the hint.
QByteArray package(const Members &members)
{
    QList<ZipArchive::Entry> entries;
    for (const auto &[name, xml] : members)
        entries.append({name, xml.toUtf8()});
    return ZipArchive::make(entries, ZipArchive::Contents{QStringLiteral("parts"), std::nullopt});
}

// A package that gives no result is turned into the marker <nothing>, so that a test can tell it
// from a result with empty text.
QString textOf(const Members &members, const DocumentText::PackageLimits &limits = {})
{
    const std::optional<DocumentText::Parsed> parsed = DocumentText::readPackage(package(members), limits);
    return parsed ? parsed->text : QStringLiteral("<nothing>");
}

QString docx(const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                          "<w:body>%1</w:body></w:document>")
        .arg(body);
}

// The body must bring its own office:text or office:spreadsheet element where the test depends on
// the kind of document.
QString content(const QString &body)
{
    return QStringLiteral("<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\">"
                          "<office:body>%1</office:body></office:document-content>")
        .arg(body);
}

QString sheet(const QString &rows)
{
    return QStringLiteral("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                          "<sheetData>%1</sheetData></worksheet>")
        .arg(rows);
}

// The prefixes are bound to the bare names p and a instead of the published namespaces, and the
// text is still expected, so the reader must not depend on those addresses.
QString slide(const QString &paragraphs)
{
    return QStringLiteral("<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody>%1"
                          "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>")
        .arg(paragraphs);
}

} // namespace

TEST(OfficeTextTest, ReadsWordDocuments)
{
    // Runs join without a gap, so "Hel" and "lo" make one word, and w:br breaks the line. After
    // "next" come three line breaks, one from its own paragraph and two from the empty pairs, and
    // they fold to two. The self-closing paragraph adds none.
    const QString body = QStringLiteral(
        "<w:p><w:r><w:t>Fish &amp; chips</w:t></w:r></w:p>"
        "<w:p><w:r><w:t xml:space=\"preserve\">Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r>"
        "<w:r><w:br/><w:t>next</w:t></w:r></w:p>"
        "<w:p/><w:p></w:p><w:p></w:p>"
        "<w:p><w:r><w:t>end</w:t></w:r></w:p>");
    // Both main parts are present, and the Word part must win over content.xml.
    const Members members{{QStringLiteral("word/document.xml"), docx(body)},
                          {QStringLiteral("content.xml"), content(QStringLiteral("<text:p>not this</text:p>"))}};
    const std::optional<DocumentText::Parsed> parsed = DocumentText::readPackage(package(members));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, QStringLiteral("Fish & chips\nHello\nnext\n\nend"));
    // Nothing was cut or skipped, so the total is the exact length of the text and not an
    // estimate.
    EXPECT_EQ(parsed->totalChars, parsed->text.size());
}

TEST(OfficeTextTest, CountsTabsOnlyInsideRuns)
{
    // Paragraph properties list tab stops with an element of the same name.
    const QString body = QStringLiteral(
        "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/><w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs></w:pPr>"
        "<w:r><w:t>Name</w:t><w:tab/><w:t>Value</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>plain</w:t></w:r></w:p>");
    // The three tab stops in the paragraph properties leave no trace; the single w:tab inside a
    // run is the one tab in the result.
    EXPECT_EQ(textOf({{QStringLiteral("word/document.xml"), docx(body)}}), QStringLiteral("Name\tValue\nplain"));
}

TEST(OfficeTextTest, ReadsSlidesInNameOrder)
{
    // The slides are listed out of order and must come back as 1, 2, 10. Sorted as plain strings,
    // slide10 would come before slide2 and be labelled 2. The .rels part sits below the same
    // folder but is not a slide.
    const Members members{
        {QStringLiteral("ppt/slides/slide10.xml"), slide(QStringLiteral("<a:p><a:r><a:t>ten</a:t></a:r></a:p>"))},
        {QStringLiteral("ppt/slides/slide2.xml"), slide(QString())},
        {QStringLiteral("ppt/slides/slide1.xml"),
         slide(QStringLiteral("<a:p><a:r><a:t>one</a:t></a:r><a:br/><a:r><a:t>more</a:t></a:r></a:p>"))},
        {QStringLiteral("ppt/slides/_rels/slide1.xml.rels"), QStringLiteral("<Relationships/>")},
    };
    // The label is the slide's position, not the number in its name: slide10 is third. The empty
    // slide2 gets no heading but still uses up position 2.
    EXPECT_EQ(textOf(members), QStringLiteral("[Slide 1]\none\nmore\n\n[Slide 3]\nten"));
    // A lone slide gets no heading.
    EXPECT_EQ(textOf({{QStringLiteral("ppt/slides/slide1.xml"), slide(QStringLiteral("<a:p><a:r><a:t>solo</a:t></a:r></a:p>"))}}),
              QStringLiteral("solo"));
}

TEST(OfficeTextTest, ReadsWorkbookCells)
{
    // Cells of type s hold an index into this list, counted from 0. The second entry is split into
    // three runs that must be joined to "Bold".
    const QString strings = QStringLiteral(
        "<sst><si><t>Name</t></si><si><r><t>Bo</t></r><r><rPr/><t>l</t></r><r><t>d</t></r></si></sst>");
    // Index 9 lies past the two shared strings and gives an empty cell. In row 2 the empty B2
    // keeps its tab so that 3 stays in the third column, while the empty cells at the end are
    // dropped. The self-closing A3 puts no tab before the inline text, and row 4, with nothing in
    // it, adds no line.
    const QString first = sheet(QStringLiteral(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>9</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>1.5</v></c><c r=\"B2\"><v></v></c><c r=\"C2\"><v>3</v></c><c r=\"D2\"><v></v></c>"
        "<c r=\"E2\"><v></v></c></row>"
        "<row r=\"3\"><c r=\"A3\"/><c r=\"B3\" t=\"inlineStr\"><is><t>inline &lt;x&gt;</t></is></c><c r=\"C3\"/></row>"
        "<row r=\"4\"><c r=\"A4\"><v></v></c><c r=\"B4\"/></row>"));
    // Neither the row nor the cell has a reference attribute here, so the reader has to manage
    // without positions.
    const QString second = sheet(QStringLiteral("<row><c><v>last</v></c></row>"));
    // Sheet 2 is listed first but must be read second, and a stray part under word/ must not turn
    // the workbook into a Word document.
    const Members members{{QStringLiteral("xl/sharedStrings.xml"), strings},
                          {QStringLiteral("xl/worksheets/sheet2.xml"), second},
                          {QStringLiteral("xl/worksheets/sheet1.xml"), first},
                          {QStringLiteral("word/styles.xml"), QStringLiteral("<styles/>")}};
    EXPECT_EQ(textOf(members),
              QStringLiteral("[Sheet 1]\nName\tBold\n1.5\t\t3\ninline <x>\n\n[Sheet 2]\nlast"));
    // A single sheet has no heading, and a plain value needs no shared strings part.
    EXPECT_EQ(textOf({{QStringLiteral("xl/worksheets/sheet1.xml"), second}}), QStringLiteral("last"));
}

TEST(OfficeTextTest, ReadsOpenDocumentText)
{
    // A span doesn't split its word. The element text:s stands for as many blanks as its count
    // says, one if it has none, and these are kept: three between "a" and "b", one between "b" and
    // "c".
    const QString text = content(QStringLiteral(
        "<office:text><text:h>Title</text:h><text:h>Second</text:h>"
        "<text:p>Sp<text:span>lit</text:span><text:tab/>after tab</text:p>"
        "<text:p>a<text:s text:c=\"3\"/>b<text:s/>c<text:line-break/>d</text:p>"
        "</office:text>"));
    EXPECT_EQ(textOf({{QStringLiteral("content.xml"), text}}),
              QStringLiteral("Title\nSecond\nSplit\tafter tab\na   b c\nd"));
}

// Only a paragraph's end tag breaks a line: a paragraph written as one
// self-closing element has none, in every format that reads paragraphs.
TEST(OfficeTextTest, SelfClosingParagraphsAddNoLineBreak)
{
    // The row with both forms shows the difference: the self-closing paragraph adds nothing, the
    // empty pair adds the blank line. In the spreadsheet the blank line comes from the end of the
    // paragraph in the cell plus the end of its row.
    const struct
    {
        const char *member;
        QString xml;
        const char *text;
    } cases[] = {
        {"word/document.xml",
         docx(QStringLiteral("<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>b</w:t></w:r></w:p>")), "a\nb"},
        {"word/document.xml",
         docx(QStringLiteral("<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p /><w:p></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>")),
         "a\n\nb"},
        {"ppt/slides/slide1.xml", slide(QStringLiteral("<a:p><a:r><a:t>a</a:t></a:r></a:p><a:p/><a:p><a:r><a:t>b</a:t></a:r></a:p>")),
         "a\nb"},
        {"content.xml", content(QStringLiteral("<office:text><text:p>a</text:p><text:p/><text:h/><text:p>b</text:p></office:text>")),
         "a\nb"},
        {"content.xml", content(QStringLiteral("<office:text><text:p>a</text:p><text:p></text:p><text:p>b</text:p></office:text>")),
         "a\n\nb"},
        {"content.xml",
         content(QStringLiteral("<office:spreadsheet><table:table><table:table-row><table:table-cell><text:p>a</text:p>"
                                "</table:table-cell></table:table-row><table:table-row/><table:table-row><table:table-cell>"
                                "<text:p>b</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>")),
         "a\n\nb"},
    };
    // Several cases share a member name, so the message prints the XML as well.
    for (const auto &c : cases)
        EXPECT_EQ(textOf({{QString::fromLatin1(c.member), c.xml}}), QString::fromUtf8(c.text)) << c.member << " " << c.xml.toStdString();
}

// A numeric reference longer than seven decimal or six hexadecimal digits is
// not decoded: the reader gives it as written and goes on.
TEST(OfficeTextTest, OverlongNumericReferencesStayAsWritten)
{
    // Eight decimal or seven hexadecimal digits are too many even when the value is a plain "A".
    // Plain XML would allow the leading zeros, so this is a rule of the reader's own. The second
    // paragraph in the first case proves that reading goes on after such a reference.
    const struct
    {
        const char *member;
        QString xml;
        const char *text;
    } cases[] = {
        {"word/document.xml", docx(QStringLiteral("<w:p><w:r><w:t>x&#00000065;y&#0000065;</w:t></w:r></w:p>"
                                                  "<w:p><w:r><w:t>after</w:t></w:r></w:p>")),
         "x&#00000065;yA\nafter"},
        {"word/document.xml", docx(QStringLiteral("<w:p><w:r><w:t>&#x0000041;&#x000041;</w:t></w:r></w:p>")),
         "&#x0000041;A"},
        {"content.xml", content(QStringLiteral("<office:text><text:p>&#123456789;&#65;</text:p></office:text>")),
         "&#123456789;A"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textOf({{QString::fromLatin1(c.member), c.xml}}), QString::fromUtf8(c.text)) << c.member;
}

// Our count of the text before the cut is taken once references are
// decoded: a reference is one character of the document, however many
// characters its markup has, so a document written with references is not
// taken to be longer than it is.
TEST(OfficeTextTest, OpenDocumentCountsReferencesAsTheCharactersTheyName)
{
    // Enough references that a third of them is still 1,000 above the character limit, so the text
    // is cut and the total has to be an estimate.
    const qsizetype references = 3 * DocumentText::kPackageChars + 3000;
    QString paragraph;
    for (qsizetype i = 0; i < references; ++i)
        paragraph += QStringLiteral("&#x4E2D;");
    // The body given to content still holds a %1 of its own. The arg call inside content fills
    // only the outer marker, which leaves this one for the paragraph.
    const std::optional<DocumentText::Parsed> parsed = DocumentText::readPackage(
        package({{QStringLiteral("content.xml"),
                  content(QStringLiteral("<office:text><text:p>%1</text:p></office:text>").arg(paragraph))}}));
    ASSERT_TRUE(parsed);
    // The text is cut at exactly kPackageChars decoded characters.
    EXPECT_EQ(parsed->text, QString(DocumentText::kPackageChars, QChar(0x4E2D)));
    // Stripped text: every reference's character and the paragraph's break.
    EXPECT_EQ(parsed->totalChars, (references + 1) / 3);
}

TEST(OfficeTextTest, ReadsOpenDocumentSpreadsheetRows)
{
    const QString cells = content(QStringLiteral(
        "<office:spreadsheet><table:table>"
        "<table:table-row><table:table-cell><text:p>a</text:p></table:table-cell>"
        "<table:table-cell><text:p>b</text:p></table:table-cell></table:table-row>"
        "<table:table-row><table:table-cell><text:p>c</text:p></table:table-cell></table:table-row>"
        "</table:table></office:spreadsheet>"));
    // The end of a paragraph breaks the line, so two cells of one row stand on two lines. The end
    // of the row adds a second break, which makes the blank line before "c".
    EXPECT_EQ(textOf({{QStringLiteral("content.xml"), cells}}), QStringLiteral("a\nb\n\nc"));
}

TEST(OfficeTextTest, SpreadsheetEstimateNeverOverflows)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    struct Case
    {
        // The count is scaled by total over read: 100 characters from 10 of 40 bytes become 400.
        qint64 count, read, total, expected;
    };
    // With nothing read there is no ratio, and the count is returned unchanged instead of dividing
    // by zero. A result too large for 64 bits stops at the maximum and must not wrap to a negative
    // number; in the last case the product is still too large after dividing by 3.
    const Case cases[] = {
        {100, 10, 40, 400},
        {100, 0, 40, 100},          // nothing read: the count stands
        {100, 40, 40, 100},         // everything read
        {max / 2, 1, max, max},     // the product saturates
        {1'000'000, 3, max, max},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DocumentText::scaledCount(c.count, c.read, c.total), c.expected) << c.count << " " << c.read;
}

TEST(OfficeTextTest, MembersOverTheCapOrBudgetAreNotRead)
{
    const Members members{{QStringLiteral("word/document.xml"),
                           docx(QStringLiteral("<w:p><w:r><w:t>%1</w:t></w:r></w:p>").arg(QString(500, QLatin1Char('x'))))}};
    DocumentText::PackageLimits small;
    // The part's 500 letters alone exceed 256 bytes. It is the only part, so skipping it leaves no
    // document at all.
    small.memberBytes = 256;
    EXPECT_EQ(textOf(members, small), QStringLiteral("<nothing>"));

    DocumentText::PackageLimits noTime;
    // A budget of zero is already used up before the first part is read.
    noTime.time = std::chrono::milliseconds(0);
    EXPECT_EQ(textOf(members, noTime), QStringLiteral("<nothing>"));

    // The same package under the default limits gives all its 500 characters, which shows that the
    // two refusals above came from the limits and not from the package.
    EXPECT_EQ(textOf(members).size(), 500);
}

TEST(OfficeTextTest, PackagesWithoutTheirMainPartGiveNothing)
{
    // A main part that is there but holds no text, or isn't well-formed, counts the same as a
    // missing one: the result is nothing, not an empty document.
    const Members cases[] = {
        {{QStringLiteral("[Content_Types].xml"), QStringLiteral("<Types/>")},
         {QStringLiteral("word/styles.xml"), QStringLiteral("<styles/>")}},
        {{QStringLiteral("pictures/a.png"), QStringLiteral("png")}},
        {{QStringLiteral("word/document.xml"), docx(QString())}},
        {{QStringLiteral("content.xml"), QStringLiteral("<broken")}},
    };
    for (const Members &members : cases)
        EXPECT_EQ(textOf(members), QStringLiteral("<nothing>")) << members.first().first.toStdString();
    // The bytes open like a zip file, but no archive follows.
    EXPECT_FALSE(DocumentText::readPackage(QByteArray("PK\x03\x04 not a zip")));
}

TEST(OfficeTextTest, HugeDeclaredSheetSizesAreCapped)
{
    // The second sheet declares 4 GiB in the directory, so it is never read,
    // and its declared size counts no more than the member cap.
    const QString first = sheet(QStringLiteral("<row><c><v>abcd</v></c></row>"));
    const QString second = sheet(QStringLiteral("<row><c><v>never</v></c></row>"));
    QByteArray bytes = package({{QStringLiteral("xl/worksheets/sheet1.xml"), first},
                                {QStringLiteral("xl/worksheets/sheet2.xml"), second}});
    // The size is changed in the finished archive, because package writes the true one. The search
    // goes through the central directory, whose records start with PK 01 02 and carry the member's
    // name after 46 fixed bytes.
    const QByteArray secondName = "xl/worksheets/sheet2.xml";
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    qsizetype at = central;
    while (at >= 0 && bytes.mid(at + 46, secondName.size()) != secondName)
        at = bytes.indexOf(QByteArray("PK\x01\x02", 4), at + 1);
    // If the record weren't found, the writes below would land in the wrong place, so the test
    // stops here.
    ASSERT_GE(at, 0);
    // Just under the value that would mark a ZIP64 record.
    const char declared[4] = {char(0xFE), char(0xFF), char(0xFF), char(0xFF)};
    // The unpacked size is at offset 24 of the record, lowest byte first, so these four bytes read
    // as 4,294,967,294.
    for (int i = 0; i < 4; ++i)
        bytes[at + 24 + i] = declared[i];

    DocumentText::PackageLimits limits;
    const std::optional<DocumentText::Parsed> parsed = DocumentText::readPackage(bytes, limits);
    ASSERT_TRUE(parsed);
    // The heading appears although only one sheet was read: the package lists two.
    EXPECT_EQ(parsed->text, QStringLiteral("[Sheet 1]\nabcd"));
    const qint64 firstSize = first.toUtf8().size();
    // The 14 characters read are scaled up by size, with the second sheet entering as memberBytes
    // and not as the 4 GiB it declares. Multiplying before dividing matters, since whole numbers
    // would otherwise lose the fraction of the ratio.
    EXPECT_EQ(parsed->totalChars, parsed->text.size() * (firstSize + limits.memberBytes) / firstSize);
}

TEST(OfficeTextTest, DocumentReaderRoutesPackagesByTheirMembers)
{
    const QByteArray workbook =
        package({{QStringLiteral("xl/worksheets/sheet1.xml"), sheet(QStringLiteral("<row><c><v>42</v></c></row>"))}});
    const QByteArray pictures = package({{QStringLiteral("a.png"), QStringLiteral("png")}});
    struct Case
    {
        QByteArray bytes;
        const char *extension;
        QString text;
        const char *hint;
    };
    // The extension never stops a workbook from being read; it only picks the hint, which is
    // filled in even when the text was found. An archive of pictures gives no text under either
    // extension.
    const Case cases[] = {
        {workbook, "docx", QStringLiteral("42"), DocumentText::kPackageNotUnpacked},   // the members decide
        {workbook, "bin", QStringLiteral("42"), DocumentText::kUnsupportedFormat},     // zip letters alone
        {pictures, "odt", QString(), DocumentText::kPackageNotUnpacked},
        {pictures, "bin", QString(), DocumentText::kUnsupportedFormat},
    };
    for (const Case &c : cases) {
        const DocumentText::Parse result = DocumentText::parse(c.bytes, QString::fromLatin1(c.extension));
        // A missing parse is compared as an empty string, which is what the picture rows expect.
        EXPECT_EQ(result.parsed ? result.parsed->text : QString(), c.text) << c.extension;
        EXPECT_EQ(result.hint, QString::fromUtf8(c.hint)) << c.extension;
    }
}

TEST(OfficeTextTest, WorkbookStopsBetweenSheetsAfterTheCharacterLimit)
{
    // This one cell is meant to exceed the character limit by itself, so that the check made
    // before the second sheet ends the reading.
    const QString big = QString(200'000, QLatin1Char('x'));
    const QString first = sheet(QStringLiteral("<row><c><v>%1</v></c></row>").arg(big));
    const QString second = sheet(QStringLiteral("<row><c><v>unread</v></c></row>"));
    const std::optional<DocumentText::Parsed> parsed = DocumentText::readPackage(
        package({{QStringLiteral("xl/worksheets/sheet1.xml"), first}, {QStringLiteral("xl/worksheets/sheet2.xml"), second}}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, QStringLiteral("[Sheet 1]\n") + big);   // the first sheet is kept whole
    const qint64 firstSize = first.toUtf8().size();
    const qint64 total = firstSize + second.toUtf8().size();
    // The unread sheet still counts through its size: the 200,010 characters read, heading
    // included, are scaled by the bytes of both sheets over those of the first.
    EXPECT_EQ(parsed->totalChars, parsed->text.size() * total / firstSize);
}

}  // namespace OfficeTextTests
