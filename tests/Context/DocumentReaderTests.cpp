// Reading the text formats of a file, and the failures of everything else.
#include "OruMac/Context/DocumentReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DocumentReaderTest : public ::testing::Test
{
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DocumentReaderTest, ReadsTextFormats)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString body;
    };
    const Case cases[] = {
        {"note.md", "# Title\n\nSome text.\n", QStringLiteral("# Title\n\nSome text.")},
        {"data.csv", "a,b\n1,2", QStringLiteral("a,b\n1,2")},
        {"code.cpp", "int main() { return 0; }", QStringLiteral("int main() { return 0; }")},
        {"bom.txt", "\xEF\xBB\xBFhello", QStringLiteral("hello")},
        {"latin.txt", "caf\xE9", QStringLiteral("caf\u00E9")},                       // not UTF-8: Latin-1
        {"wide.txt", QByteArray("\xFF\xFEh\0i\0", 6), QStringLiteral("hi")},          // UTF-16 with its mark
        {"page.html", "<html><head><title>T</title></head><body><p>One&amp;two</p><p>Three&nbsp;x</p>"
                      "<script>var a;</script></body></html>",
         QStringLiteral("One&two\nThree x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = DocumentText::read(write(QString::fromUtf8(c.name), c.bytes));
        ASSERT_TRUE(std::holds_alternative<DocumentText::Doc>(result));
        const auto &doc = std::get<DocumentText::Doc>(result);
        EXPECT_EQ(doc.body, c.body);
        EXPECT_EQ(doc.name, QString::fromUtf8(c.name));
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
    const Case cases[] = {
        {"empty.md", "", DocumentText::kEmptyOrUnopened},
        {"scan.pdf", "%PDF-1.4 ...", DocumentText::kUnsupportedFormat},
        {"LETTER.DOCX", "PK\x03\x04", DocumentText::kUnsupportedFormat},
        {"zip.txt", "PK\x03\x04 not text", DocumentText::kUnsupportedFormat},   // the bytes say it is a package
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
    const auto missing = DocumentText::read(m_dir.filePath(QStringLiteral("missing.md")));
    ASSERT_TRUE(std::holds_alternative<DocumentText::Failure>(missing));
    EXPECT_EQ(std::get<DocumentText::Failure>(missing).hint, QString::fromUtf8(DocumentText::kEmptyOrUnopened));
    const auto folder = DocumentText::read(m_dir.path());
    ASSERT_TRUE(std::holds_alternative<DocumentText::Failure>(folder));
}

TEST(DocumentReader, ReadabilityAllowsUnderTwoPercentControlCharacters)
{
    EXPECT_FALSE(DocumentText::looksLikeText(QString()));
    EXPECT_TRUE(DocumentText::looksLikeText(QString(50, QLatin1Char('a')) + QChar(0x01)));   // 1 of 51
    EXPECT_FALSE(DocumentText::looksLikeText(QString(49, QLatin1Char('a')) + QChar(0xFFFD))); // 1 of 50: 2 %
    EXPECT_TRUE(DocumentText::looksLikeText(QStringLiteral("tab\tline\nreturn\r\u0085")));
}

TEST(DocumentReader, HtmlReferencesAndBlankRuns)
{
    EXPECT_EQ(DocumentText::htmlVisibleText(QStringLiteral("a&#128512;b&#xD800;c&#1114112;d&copy;")),
              QStringLiteral("a\U0001F600bcd&copy;"));
    EXPECT_EQ(DocumentText::htmlVisibleText(QStringLiteral("one<br>two  \t three<p>x</p></p></p></p>y")),
              QStringLiteral("one\ntwo three x\n\ny"));
}
