// The signals that end the program from outside (SIGTERM, SIGHUP, SIGINT)
// end it as a quit does: the event loop returns, the chat store closes
// cleanly and the next open need not read it whole; a signal that comes
// before the loop runs waits for it; a second signal ends a quit that hangs.
#include "oru/App/EndingSignals.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"
#include "support/ChildRun.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

namespace EndingSignalsTests {

namespace {

constexpr const char *kChildVariable = "ORU_ENDING_SIGNALS_CHILD";

// How the child run goes.
enum class Child {
    QuitsOnSignal,       // waits in the event loop for the parent's signal
    SignalBeforeTheLoop, // is signalled (by itself) before its loop runs
    QuitHangs,           // its quit does nothing, so only a second signal ends it
};

StoreContainer::OpenedStore openStore(const QString &path)
{
    StoreContainer::OpenOptions options;
    options.storePath = path;
    return StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false, options);
}

// The child: saves a conversation into the store at `path` (so its journal
// holds a write), takes over the ending signals, says "ready" and runs the
// event loop; once the loop returns it closes the store and exits with 0.
[[noreturn]] void runChild(Child how, int signalNumber, const QString &path)
{
    auto opened = openStore(path);
    auto &context = opened.container->mainContext();
    context.insert(Conversation::create(QStringLiteral("last words"), QUuid::createUuid()));
    context.save();
    EndingSignals ending(how == Child::QuitHangs ? EndingSignals::Quit([](int) {}) : EndingSignals::Quit());
    if (!ending.installed()) {
        std::fprintf(stderr, "the ending signals were not taken over\n");
        std::_Exit(3);
    }
    if (how == Child::SignalBeforeTheLoop) {
        ::raise(signalNumber);
        // The launch handles events before its loop runs.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const int code = QCoreApplication::exec();
    opened.container.reset();
    std::fflush(stderr);
    // Past the leak checker, which the child's own end is not about.
    std::_Exit(code);
}

class EndingSignalsTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        const QByteArray child = qgetenv(kChildVariable);
        if (child.isEmpty())
            return;
        const QList<QByteArray> parts = child.split(':');
        runChild(Child(parts.at(0).toInt()), parts.at(1).toInt(), QString::fromUtf8(child.mid(parts.at(0).size() + parts.at(1).size() + 2)));
    }

protected:
    // Runs this test again as a child `how`, sends it `sent` signals once it
    // is ready (each after the one before had time to arrive) and waits for
    // its end.
    void runAsChild(QProcess &child, Child how, int signalNumber, int sent)
    {
        OruTest::startThisTestAgain(child, QLatin1String(kChildVariable),
                                    QStringLiteral("%1:%2:%3").arg(int(how)).arg(signalNumber).arg(m_path));
        ASSERT_TRUE(child.waitForStarted(60000));
        QByteArray out;
        while (!out.contains("ready\n") && child.state() == QProcess::Running) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("ready\n")) << child.readAllStandardError().toStdString();
        for (int i = 0; i < sent; ++i) {
            if (i > 0)
                child.waitForFinished(500);
            if (child.state() == QProcess::Running)
                ::kill(pid_t(child.processId()), signalNumber);
        }
        ASSERT_TRUE(child.waitForFinished(60000)) << "the child kept running after its signal";
    }
    // Whether the store was left closed: nothing in its journal, and the
    // next open trusts the last check instead of reading it whole.
    void expectClosedCleanly()
    {
        const QFileInfo journal(m_path + QStringLiteral("-wal"));
        EXPECT_TRUE(!journal.exists() || journal.size() == 0) << journal.size();
        auto again = openStore(m_path);
        ASSERT_TRUE(again.container);
        EXPECT_FALSE(again.container->checkedWholeForDamage());
        EXPECT_EQ(again.container->mainContext().fetchCount(
                      FetchDescriptor<Conversation>(Conversation::Key::title == QStringLiteral("last words"))),
                  1);
    }
    // A store of its own for each run, made and closed once, so the child's
    // open finds a checked store.
    void freshStore(int run)
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("run%1.store").arg(run));
        ASSERT_TRUE(openStore(m_path).container);
    }

    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_F(EndingSignalsTest, EachEndingSignalQuitsTheLoopAndTheStoreClosesCleanly)
{
    struct Case
    {
        const char *name;
        Child how;
        int signalNumber;
        int sent;
    };
    const Case cases[] = {
        {"the session ends (SIGTERM)", Child::QuitsOnSignal, SIGTERM, 1},
        {"the terminal goes away (SIGHUP)", Child::QuitsOnSignal, SIGHUP, 1},
        {"Ctrl+C (SIGINT)", Child::QuitsOnSignal, SIGINT, 1},
        {"a SIGTERM before the loop runs", Child::SignalBeforeTheLoop, SIGTERM, 0},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(freshStore(++run));
        QProcess child;
        ASSERT_NO_FATAL_FAILURE(runAsChild(child, c.how, c.signalNumber, c.sent));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitCode(), 0);
        expectClosedCleanly();
    }
}

TEST_F(EndingSignalsTest, ASecondSignalEndsAQuitThatHangs)
{
    ASSERT_NO_FATAL_FAILURE(freshStore(0));
    QProcess child;
    ASSERT_NO_FATAL_FAILURE(runAsChild(child, Child::QuitHangs, SIGTERM, 2));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.exitCode(), SIGTERM);
}

} // namespace EndingSignalsTests
