// Reading the text formats of a file, and the failures of everything else.
#include "oru/Context/DocumentReader.h"
#include "tests/Context/DocumentTestFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace DocumentReaderTests {

namespace {

// Each file test writes its bytes into the fixture's temporary folder with the inherited write,
// hands the returned path to DocumentText::read, and checks which side of the returned variant it
// got: a Doc with body, sizes and count, or a Failure with name and hint. Googletest builds a new
// fixture object for each TEST_F, so no test sees another's files. The checks that need no file
// use plain TEST and call looksLikeText and htmlVisibleText directly on strings.
class DocumentReaderTest : public DocumentTestFolder
{
};

} // namespace

TEST_F(DocumentReaderTest, ReadsTextFormats)
{
    struct Case
    {
        const char *name;
        // A plain literal converts to QByteArray only up to its first zero byte, so rows that
        // contain zeros, such as the UTF-16 ones, must give their length explicitly.
        QByteArray bytes;
        QString body;
    };
    // Bodies come back tidied: note.md loses its last line break, bom.txt its mark, and page.html
    // its title, its script and the break after the last paragraph, while &nbsp; becomes an
    // ordinary blank.
    const Case cases[] = {
        {"note.md", "# Title\n\nSome text.\n", QStringLiteral("# Title\n\nSome text.")},
        {"data.csv", "a,b\n1,2", QStringLiteral("a,b\n1,2")},
        {"code.cpp", "int main() { return 0; }", QStringLiteral("int main() { return 0; }")},
        {"bom.txt", "\xEF\xBB\xBFhello", QStringLiteral("hello")},
        {"latin.txt", "caf\xE9", QStringLiteral("caf\u00E9")},                       // not UTF-8: Latin-1
        {"wide.txt", QByteArray("\xFF\xFEh\0i\0", 6), QStringLiteral("hi")},          // UTF-16 with its mark
        {"wide-be.txt", QByteArray("\xFE\xFF\0h\0i", 6), QStringLiteral("hi")},       // and big-endian
        {"page.html", "<html><head><title>T</title></head><body><p>One&amp;two</p><p>Three&nbsp;x</p>"
                      "<script>var a;</script></body></html>",
         QStringLiteral("One&two\nThree x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The QFile inside write is closed when write returns, so the bytes are on disk before
        // read opens the path.
        const auto result = DocumentText::read(write(QString::fromUtf8(c.name), c.bytes));
        // This has to be an ASSERT: on a Failure the std::get below would throw and the reason
        // would be lost.
        ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(result));
        const auto &doc = std::get<DocumentText::Doc>(result);
        EXPECT_EQ(doc.body, c.body);
        EXPECT_EQ(doc.name, QString::fromUtf8(c.name));
        // The size is that of the raw file, not of the decoded text: bom.txt has 8 bytes with its
        // mark but a body of 5 characters.
        EXPECT_EQ(doc.byteSize, c.bytes.size());
        EXPECT_FALSE(doc.title.has_value());
        EXPECT_TRUE(doc.pages.isEmpty());
        EXPECT_FALSE(doc.id.isNull());
    }
}

TEST_F(DocumentReaderTest, CutsTheBodyInWholeCharactersAndCountsTheWholeText)
{
    // "e" with a combining accent is one character of two UTF-16 units.
    const QString text = QStringLiteral("ae\u0301bc");
    // The limit of 2 counts visible characters: "a" and the accented "e" are kept, which makes
    // three UTF-16 units. A cut by units would leave the "e" without its accent. The count of 4
    // still covers the "b" and "c" that were cut off.
    const auto result = DocumentText::read(write(QStringLiteral("a.txt"), text.toUtf8()), 2);
    ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(result));
    EXPECT_EQ(std::get<DocumentText::Doc>(result).body, QStringLiteral("ae\u0301"));
    EXPECT_EQ(std::get<DocumentText::Doc>(result).originalChars, 4);
}

TEST_F(DocumentReaderTest, FailuresNameTheFileAndSayWhy)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *hint;
    };
    // Extension and leading bytes both matter. The same PK bytes give kPackageNotUnpacked under
    // .ods but kUnsupportedFormat under .txt, and PDF bytes are recognised even when the name has
    // no extension.
    const Case cases[] = {
        {"empty.md", "", DocumentText::kEmptyOrUnopened},
        {"scan.pdf", "%PDF-1.4 ...", DocumentText::kScannedPdf},               // damaged: no document at all
        {"fake.PDF", "plain words", DocumentText::kScannedPdf},                 // the extension wins
        {"noextension", "%PDF-1.4 broken", DocumentText::kScannedPdf},          // the bytes say it is a PDF
        {"LETTER.DOCX", "PK\x03\x04", DocumentText::kPackageNotUnpacked},
        {"sheet.ods", "PK\x03\x04", DocumentText::kPackageNotUnpacked},
        {"zip.txt", "PK\x03\x04 not text", DocumentText::kUnsupportedFormat},   // the bytes say it is a package
        {"styled.txt", "{\\rtf1 {\\fonttbl x}}", DocumentText::kUnsupportedFormat}, // RTF without text
        {"broken.rtf", "plain words", DocumentText::kNotRtf},
        {"slides.key", "PK\x03\x04", DocumentText::kIWork},
        {"song.mp3", QByteArray("ID3\x04\0\0\0\0\0\x01", 10) + QByteArray(64, '\x02'), DocumentText::kNoReadableText},
        {"binary.bin", QByteArray(64, '\x01'), DocumentText::kNoReadableText},
        {"only-script.html", "<script>alert(1)</script>", DocumentText::kPageNotText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = DocumentText::read(write(QString::fromUtf8(c.name), c.bytes));
        ASSERT_TRUE(std::holds_alternative<DocumentText::Failure>(result));
        const auto &failure = std::get<DocumentText::Failure>(result);
        EXPECT_EQ(failure.name, QString::fromUtf8(c.name));
        EXPECT_EQ(failure.hint, QString::fromUtf8(c.hint));
        EXPECT_FALSE(failure.silent);
    }
    // Nothing wrote missing.md, so this path can't be opened. It shares its hint with the empty
    // file above, as does the folder path below.
    const auto missing = DocumentText::read(m_dir.filePath(QStringLiteral("missing.md")));
    ASSERT_TRUE(std::holds_alternative<DocumentText::Failure>(missing));
    EXPECT_EQ(std::get<DocumentText::Failure>(missing).hint, QString::fromUtf8(DocumentText::kEmptyOrUnopened));
    const auto folder = DocumentText::read(m_dir.path());
    ASSERT_TRUE(std::holds_alternative<DocumentText::Failure>(folder));
    EXPECT_EQ(std::get<DocumentText::Failure>(folder).hint, QString::fromUtf8(DocumentText::kEmptyOrUnopened));
}

TEST_F(DocumentReaderTest, LegacyOfficeFilesAreToldTheirPackageExtension)
{
    for (const char *extension : {"doc", "xls", "ppt"}) {
        // The extension is upper case in the file name but lower case in the expected hint:
        // old.DOC must be answered with "Save as .docx or PDF".
        const QString name = QStringLiteral("old.") + QString::fromUtf8(extension).toUpper();
        const auto result = DocumentText::read(write(name, "\xD0\xCF\x11\xE0 legacy"));
        ASSERT_TRUE(std::holds_alternative<DocumentText::Failure>(result));
        EXPECT_EQ(std::get<DocumentText::Failure>(result).hint,
                  QStringLiteral("legacy binary Office files aren\u2019t readable on-device. Save as .")
                      + QString::fromUtf8(extension) + QStringLiteral("x or PDF"));
    }
}

TEST_F(DocumentReaderTest, LargePlainTextIsCountedFromItsHead)
{
    // The sizes below are built around this number of bytes, so it has to equal the head that the
    // reader takes; otherwise the two-byte character would no longer straddle the cut.
    constexpr qsizetype head = 4'194'304;
    // The head ends inside a two-byte character: still UTF-8, factor one.
    QByteArray five(head - 1, 'a');
    // The first byte of this character is the last byte of the head and its second byte falls
    // outside. A strict decoder would reject the head as UTF-8 and fall back to Latin-1.
    five += "\xC3\xA9";
    // This brings the file to one and a quarter heads, 5,242,880 bytes. The quarter adds nothing
    // to the factor, so the expected count is just the head's whole characters, 4,194,303.
    five += QByteArray(head / 4 - 1, 'b');
    const auto fiveResult = DocumentText::read(write(QStringLiteral("five.log"), five), 10);
    ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(fiveResult));
    EXPECT_EQ(std::get<DocumentText::Doc>(fiveResult).body, QString(10, QLatin1Char('a')));
    EXPECT_EQ(std::get<DocumentText::Doc>(fiveResult).originalChars, head - 1);
    EXPECT_EQ(std::get<DocumentText::Doc>(fiveResult).byteSize, five.size());

    // Two and a quarter heads give a factor of 2, so the count is 8,388,608 and not the 9,437,184
    // characters really there.
    const QByteArray nine(head * 2 + head / 4, 'c');
    // A limit of 0 still yields a Doc: the body is empty, but the count is made.
    const auto nineResult = DocumentText::read(write(QStringLiteral("nine.log"), nine), 0);
    ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(nineResult));
    EXPECT_TRUE(std::get<DocumentText::Doc>(nineResult).body.isEmpty());
    EXPECT_EQ(std::get<DocumentText::Doc>(nineResult).originalChars, head * 2);
}

// The bound is strict: 1 in 51 is about 1.96 % and passes, 1 in 50 is exactly 2 % and fails.
// U+FFFD counts against the text like a control character, and an empty string is not text.
TEST(DocumentReader, ReadabilityAllowsUnderTwoPercentControlCharacters)
{
    EXPECT_FALSE(DocumentText::looksLikeText(QString()));
    EXPECT_TRUE(DocumentText::looksLikeText(QString(50, QLatin1Char('a')) + QChar(0x01)));   // 1 of 51
    EXPECT_FALSE(DocumentText::looksLikeText(QString(49, QLatin1Char('a')) + QChar(0xFFFD))); // 1 of 50: 2 %
    // Tab, line feed, return and U+0085 must all be exempt: the string has 17 characters, so even
    // one of them counted would be nearly 6 %.
    EXPECT_TRUE(DocumentText::looksLikeText(QStringLiteral("tab\tline\nreturn\r\u0085")));
}

TEST_F(DocumentReaderTest, HtmlCountIsEstimatedFromTheStrippedMarkup)
{
    // Blanks fold away after the count: the estimate is a third of the
    // stripped markup, not the three visible characters.
    const QByteArray page = "<p>x" + QByteArray(2998, ' ') + "y</p>";
    const auto result = DocumentText::read(write(QStringLiteral("wide.htm"), page));
    ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(result));
    EXPECT_EQ(std::get<DocumentText::Doc>(result).body, QStringLiteral("x y"));
    // Stripped: the opening tag's space, x, the blanks, y and the closing
    // tag's line break, 3,002 characters in all.
    EXPECT_EQ(std::get<DocumentText::Doc>(result).originalChars, 3002 / 3);
}

TEST(DocumentReader, HtmlReferencesAndBlankRuns)
{
    // The first reference becomes a surrogate pair. D800 is half a pair and 1114112 is one past
    // U+10FFFF, so both vanish without a trace. A named reference that isn't decoded, here &copy;,
    // stays as written.
    EXPECT_EQ(DocumentText::htmlVisibleText(QStringLiteral("a&#128512;b&#xD800;c&#1114112;d&copy;")),
              QStringLiteral("a\U0001F600bcd&copy;"));
    // An opening paragraph tag counts as a blank and a closing one as a line break; the four
    // closing tags in a row fold to two breaks.
    EXPECT_EQ(DocumentText::htmlVisibleText(QStringLiteral("one<br>two  \t three<p>x</p></p></p></p>y")),
              QStringLiteral("one\ntwo three x\n\ny"));
}

// Seven decimal or six hexadecimal digits are the most a reference may have;
// a longer one is no reference and stays as written, leading zeros or not.
TEST(DocumentReader, OverlongNumericReferencesStayAsWritten)
{
    // The digit count is tested apart from the value: 110000 has six digits and is a reference,
    // but lies beyond Unicode and so yields nothing, while the 21-digit number, too large for 64
    // bits, stays as text.
    const struct
    {
        const char *markup;
        const char *visible;
    } cases[] = {
        {"&#0000065;", "A"},
        {"&#00000065;", "&#00000065;"},
        {"&#x000041;", "A"},
        {"&#x0000041;", "&#x0000041;"},
        {"&#X10FFFF;&#x110000;", "\U0010FFFF"},
        {"&#123456789012345678901;", "&#123456789012345678901;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DocumentText::htmlVisibleText(QString::fromUtf8(c.markup)), QString::fromUtf8(c.visible)) << c.markup;
}

}  // namespace DocumentReaderTests
