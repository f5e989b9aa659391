/*
 * Checks the logging helpers from three sides: how categories are named, shared and enabled, how a
 * private value turns into a mask, and what really reaches the log output. Masks are compared with
 * a digest computed separately through OpenSSL. For the output check, a scoped capture replaces
 * Qt's global message handler and collects lines through a shared pointer guarded by a mutex, so
 * log statements count only while the capture is alive.
 */
#include "oru/Platform/Log.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <mutex>

namespace LogTests {

namespace {

// SHA-256 through OpenSSL, independent of the code under test.
QByteArray sha256(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &size, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(size));
}

// Guards both the pointer and appends to the list behind it, as Qt may call the handler from any
// thread that logs.
std::mutex gCaptureMutex;
// A Qt message handler is a plain function with no user data, so the target list has to be global.
// It is null whenever no capture is active, and the handler then drops the message.
QStringList *gCaptured = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    std::lock_guard lock(gCaptureMutex);
    if (gCaptured)
        *gCaptured << QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ') + message;
}

// Captures every message logged while it lives.
struct LogCapture
{
    QStringList lines;
    QtMessageHandler previous;
    LogCapture()
    {
        std::lock_guard lock(gCaptureMutex);
        gCaptured = &lines;
        previous = qInstallMessageHandler(captureMessage);
    }
    // The old handler goes back first, then the pointer is cleared under the lock. A message still
    // inside captureMessage either finishes its append before that or finds null, so it never
    // writes to a destroyed list. Captures must not nest, because the inner one would clear the
    // pointer for the outer.
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        std::lock_guard lock(gCaptureMutex);
        gCaptured = nullptr;
    }
    QString all() const { return lines.join(QLatin1Char('\n')); }
};

} // namespace

TEST(LogTests, CategoriesAreNamedBySubsystemAndCreatedOnce)
{
    struct Case
    {
        const char *subsystem;
        const char *category;
        const char *name;
    };
    const Case cases[] = {
        {Log::kAppSubsystem, "chat", "ai.quoril.oru.mac.chat"},
        {Log::kCoreSubsystem, "client", "ai.quoril.oru.client"},
        {Log::kAppSubsystem, "continuity", "ai.quoril.oru.mac.continuity"},
    };
    for (const auto &c : cases) {
        const QLoggingCategory &category = oruLog(c.subsystem, c.category);
        EXPECT_STREQ(category.categoryName(), c.name);
        // Copying the name into a QByteArray gives the same text at another address, so this holds
        // only if categories are looked up by content and not by pointer.
        EXPECT_EQ(&category, &Log::category(c.subsystem, QByteArray(c.category).constData()));
        EXPECT_TRUE(category.isInfoEnabled());
        EXPECT_TRUE(category.isWarningEnabled());
        EXPECT_FALSE(category.isDebugEnabled()) << "debug is opt-in";
    }
    EXPECT_EQ(&ORU_LOG_APP("chat"), &oruLog("ai.quoril.oru.mac", "chat"));
    EXPECT_NE(&ORU_LOG_APP("chat"), &ORU_LOG_CORE("chat"));
}

TEST(LogTests, MaskIsAStableShortHashThatHidesTheValue)
{
    const QRegularExpression shape(QStringLiteral("^<private:[0-9a-f]{8}>$"));
    // The first and last values differ in one letter, and the null string must yield a well-formed
    // mask too.
    const QStringList values = {QStringLiteral("anna@example.com"), QStringLiteral("Anna Müller"),
                                QStringLiteral("/Users/anna/Notes"), QString(), QStringLiteral("anna@example.con")};
    QStringList masks;
    for (const QString &value : values) {
        const QString mask = Log::masked(value);
        EXPECT_TRUE(shape.match(mask).hasMatch()) << mask.toStdString();
        EXPECT_EQ(mask, Log::masked(QString(value))) << "stable";
        // The prefix "<private:" is 9 characters long, so the hash starts at index 9; the first 4
        // digest bytes give its 8 hex digits.
        EXPECT_EQ(mask.mid(9, 8).toLatin1(), sha256(value.toUtf8()).left(4).toHex());
        // Every string contains the empty string, so the check would fail for that value whatever
        // the mask.
        if (!value.isEmpty()) {
            EXPECT_FALSE(mask.contains(value));
        }
        masks << mask;
    }
    masks.removeDuplicates();
    EXPECT_EQ(masks.size(), values.size()) << "different values, different masks";
    EXPECT_EQ(Log::secret(), QStringLiteral("<redacted>"));
}

TEST(LogTests, CapturedOutputCarriesMasksAndCountsButNeverTheValues)
{
    const QString email = QStringLiteral("person@example.org");
    const QString apiKey = QStringLiteral("sk-live-0123456789abcdef");
    LogCapture capture;
    qCInfo(ORU_LOG_APP("account")) << "signed in as" << Log::masked(email) << "key" << Log::secret() << "answers"
                                   << 3;
    qCWarning(ORU_LOG_CORE("client")).noquote() << "refresh failed for" << Log::masked(email);
    // Streams the plain address on purpose: if debug output were enabled, both the line count and
    // the search for the address below would fail.
    qCDebug(ORU_LOG_APP("account")) << "debug is off by default" << email;
    const QString out = capture.all();
    EXPECT_EQ(capture.lines.size(), 2);
    EXPECT_TRUE(out.contains(QStringLiteral("ai.quoril.oru.mac.account")));
    EXPECT_TRUE(out.contains(Log::masked(email)));
    EXPECT_TRUE(out.contains(QStringLiteral("<redacted>")));
    EXPECT_TRUE(out.contains(QStringLiteral("3")));
    EXPECT_FALSE(out.contains(email));
    EXPECT_FALSE(out.contains(apiKey));
    EXPECT_FALSE(out.contains(QStringLiteral("person")));
}

}  // namespace LogTests
