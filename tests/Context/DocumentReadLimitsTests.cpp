// What the document reader takes in from a file: only regular files (a pipe
// or a device never holds it up), only the head of a long text, PDF and
// packages whole up to a cap, and a cut that the document records.
#include "oru/Context/DocumentReader.h"
#include "oru/FolderWalk/FolderScan.h"
#include "oru/Platform/Graphemes.h"
#include "tests/Context/DocumentTestFolder.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace DocumentReadLimitsTests {

namespace {

constexpr qint64 kGiB = 1'073'741'824;
constexpr qint64 kMiB = 1'048'576;

// Bytes this process has read through read() and its kin so far, as the
// kernel counts them: what a reader took in, whatever it reports.
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    EXPECT_TRUE(io.open(QIODevice::ReadOnly));
    static const QRegularExpression rchar(QStringLiteral("^rchar: (\\d+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = rchar.match(QString::fromLatin1(io.readAll()));
    EXPECT_TRUE(match.hasMatch());
    return match.captured(1).toLongLong();
}

DocumentText::Doc docOf(const DocumentText::ReadResult &result)
{
    EXPECT_TRUE(std::holds_alternative<DocumentText::Doc>(result));
    const auto *doc = std::get_if<DocumentText::Doc>(&result);
    return doc ? *doc : DocumentText::Doc{};
}

DocumentText::Failure failureOf(const DocumentText::ReadResult &result)
{
    EXPECT_TRUE(std::holds_alternative<DocumentText::Failure>(result));
    const auto *failure = std::get_if<DocumentText::Failure>(&result);
    return failure ? *failure : DocumentText::Failure{};
}

// Readable lines, enough that the start of a file passes as text.
QByteArray lines(qsizetype size)
{
    QByteArray text;
    while (text.size() < size)
        text += "A line of ordinary text.\n";
    return text.left(size);
}

class DocumentReadLimitsTest : public DocumentTestFolder
{
protected:
    // A file that claims `size` bytes but holds only `start` on disk: the
    // rest is a hole that reads as zeros, so gigabytes cost nothing to make.
    QString sparse(const QString &name, const QByteArray &start, qint64 size)
    {
        const QString path = write(name, start);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    }

    QString pipe(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }

    QString link(const QString &name, const QString &target)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
        return path;
    }

    // A listening socket's name in the folder; the descriptor is closed with the test.
    QString socket(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(m_socket, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        EXPECT_LT(size_t(native.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        return path;
    }

    void TearDown() override
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    int m_socket = -1;
};

} // namespace

TEST_F(DocumentReadLimitsTest, OnlyRegularFilesAreOpenedAndNothingWaits)
{
    // Without a writer, a pipe opened the ordinary way would never answer;
    // /dev/zero never ends. Both must be turned away at once.
    struct Case
    {
        QString name;
        QString path;
    };
    const Case cases[] = {
        {QStringLiteral("inbox.txt"), pipe(QStringLiteral("inbox.txt"))},
        {QStringLiteral("zeros.txt"), link(QStringLiteral("zeros.txt"), QStringLiteral("/dev/zero"))},
        {QStringLiteral("null.log"), link(QStringLiteral("null.log"), QStringLiteral("/dev/null"))},
        {QStringLiteral("pipe-link.md"), link(QStringLiteral("pipe-link.md"), m_dir.filePath(QStringLiteral("inbox.txt")))},
        {QStringLiteral("talk.sock"), socket(QStringLiteral("talk.sock"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto failure = failureOf(DocumentText::read(c.path, 60'000));
        EXPECT_EQ(failure.name, c.name);
        EXPECT_EQ(failure.hint, QString::fromUtf8(DocumentText::kNotRegularFile));
        EXPECT_TRUE(failure.refused);
    }
    // A folder and a missing file are no refusals: they keep the plain hint.
    for (const QString &path : {m_dir.path(), m_dir.filePath(QStringLiteral("missing.txt"))}) {
        const auto failure = failureOf(DocumentText::read(path));
        EXPECT_EQ(failure.hint, QString::fromUtf8(DocumentText::kEmptyOrUnopened));
        EXPECT_FALSE(failure.refused);
    }
}

TEST_F(DocumentReadLimitsTest, AHugeTextFileIsReadOnlyAsFarAsItsHead)
{
    const qint64 size = 3 * kGiB;
    const QByteArray start = lines(64 * 1024);
    const QString path = sparse(QStringLiteral("huge.log"), start, size);

    const qint64 before = bytesReadSoFar();
    const auto doc = docOf(DocumentText::read(path, 100));
    const qint64 taken = bytesReadSoFar() - before;
    EXPECT_EQ(doc.cutAtBytes, std::optional<qint64>(4 * kMiB));
    EXPECT_EQ(doc.byteSize, size);
    EXPECT_EQ(doc.body, QString::fromLatin1(start.left(100)));
    // The head once, with room for the byte that shows more follows; never the gigabytes.
    EXPECT_LE(taken, 4 * kMiB + 64 * 1024) << taken;
    // The count is the head's (every byte of it one character: the lines,
    // then the zeros of the hole), times the 768 heads the file holds.
    EXPECT_EQ(doc.originalChars, 4 * kMiB * 768);

    // A smaller head is honoured just the same.
    DocumentText::ReadLimits small;
    small.headBytes = 16 * 1024;
    const qint64 beforeSmall = bytesReadSoFar();
    const auto cut = docOf(DocumentText::read(path, 1'000'000, small));
    EXPECT_LE(bytesReadSoFar() - beforeSmall, 32 * 1024);
    EXPECT_EQ(cut.cutAtBytes, std::optional<qint64>(16 * 1024));
    EXPECT_EQ(cut.body, QString::fromLatin1(start.left(16 * 1024)).trimmed());
    EXPECT_EQ(cut.originalChars, Graphemes::count(cut.body) * (size / (16 * 1024)));
}

TEST_F(DocumentReadLimitsTest, TheCutIsRecordedOnlyWhenTheFileGoesOn)
{
    DocumentText::ReadLimits limits;
    limits.headBytes = 1024;
    struct Case
    {
        qsizetype size;
        std::optional<qint64> cut;
    };
    const Case cases[] = {{1023, std::nullopt}, {1024, std::nullopt}, {1025, 1024}, {5000, 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const QString path = write(QStringLiteral("n%1.txt").arg(c.size), lines(c.size));
        const auto doc = docOf(DocumentText::read(path, 1'000'000, limits));
        EXPECT_EQ(doc.cutAtBytes, c.cut);
        EXPECT_EQ(doc.byteSize, c.size);
    }
}

TEST_F(DocumentReadLimitsTest, WholeFileFormatsOverTheCapAreRefusedWithoutBeingRead)
{
    DocumentText::ReadLimits limits;
    limits.wholeBytes = kMiB;
    struct Case
    {
        const char *name;
        QByteArray start;
    };
    // By extension, and by the first bytes of a file without a known one.
    const Case cases[] = {
        {"manual.pdf", "%PDF-1.7\n"},
        {"budget.xlsx", "PK\x03\x04"},
        {"letter.odt", "PK\x03\x04"},
        {"export.dat", "PK\x03\x04"},
        {"noextension", "%PDF-1.4\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = sparse(QString::fromUtf8(c.name), c.start, 3 * kGiB);
        const qint64 before = bytesReadSoFar();
        const auto failure = failureOf(DocumentText::read(path, 60'000, limits));
        EXPECT_LE(bytesReadSoFar() - before, 2 * kMiB);
        EXPECT_EQ(failure.hint, QStringLiteral("the file is over 1 MB, more than O.ru reads on-device"));
        EXPECT_EQ(failure.hint, DocumentText::tooLargeHint(kMiB));
        EXPECT_TRUE(failure.refused);
    }
    // The cap of every read is the largest document a linked folder lists,
    // so the index never meets a listed file it refuses for its size.
    EXPECT_EQ(DocumentText::ReadLimits{}.wholeBytes, FolderScan::kBrainMaxFileSize);
    EXPECT_EQ(DocumentText::tooLargeHint(64 * kMiB), QStringLiteral("the file is over 64 MB, more than O.ru reads on-device"));
}

TEST_F(DocumentReadLimitsTest, RtfIsReadFromItsStartUpToTheCap)
{
    DocumentText::ReadLimits limits;
    limits.wholeBytes = 4096;
    QByteArray words = "{\\rtf1\\ansi ";
    while (words.size() < 10'000)
        words += "word ";
    words += "}";
    const auto doc = docOf(DocumentText::read(write(QStringLiteral("long.rtf"), words), 1'000'000, limits));
    EXPECT_EQ(doc.cutAtBytes, std::optional<qint64>(4096));
    EXPECT_TRUE(doc.body.startsWith(QStringLiteral("word word"))) << doc.body.left(40).toStdString();
    EXPECT_LT(doc.body.size(), 4096);
    EXPECT_EQ(doc.byteSize, words.size());
}

TEST_F(DocumentReadLimitsTest, AFileChosenByItsFirstBytesIsReadOnPastTheHeadWhole)
{
    // The head decides the reader; the rest must follow it without a byte
    // lost at the seam, or the package's directory and the PDF's table at
    // the end no longer line up.
    DocumentText::ReadLimits limits;
    limits.headBytes = 16;
    for (const char *fixture : {"letter.docx", "report.pdf"}) {
        SCOPED_TRACE(fixture);
        QFile source(documentFixture(QString::fromUtf8(fixture)));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        ASSERT_GT(bytes.size(), 16);
        const auto named = docOf(DocumentText::read(documentFixture(QString::fromUtf8(fixture))));
        const auto bare = docOf(DocumentText::read(write(QStringLiteral("bare"), bytes), 1'000'000, limits));
        EXPECT_FALSE(bare.body.isEmpty());
        EXPECT_EQ(bare.body, named.body);
        EXPECT_EQ(bare.byteSize, bytes.size());
        EXPECT_FALSE(bare.cutAtBytes);
    }
}

TEST(DocumentReadLimits, SizesForSentences)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1 KB"}, {1'048'575, "1023 KB"},
        {1'048'576, "1 MB"}, {4'194'304, "4 MB"}, {67'108'864, "64 MB"}, {3 * kGiB, "3072 MB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(DocumentText::sizeText(bytes), QString::fromUtf8(text)) << bytes;
}

}  // namespace DocumentReadLimitsTests
