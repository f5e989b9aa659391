#pragma once
// Runs the test that runs now again, in a child process of this test
// program, with `variable` set to `value`: the test's fixture reads it in
// its suite's set-up and plays the child's part there (dies over a store,
// waits for a signal), before any test body runs. The child runs the one
// test whatever shard the parent is.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

namespace OruTest {

inline void startThisTestAgain(QProcess &child, const QString &variable, const QString &value)
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, value);
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
}

// For a test whose body forks. fork() copies only the calling thread, so a
// lock another thread held at that moment (an earlier test's worker, the bus
// connection's thread, the allocator's own locks inside either) stays locked
// in the child for ever. This runs the test that runs now again in a fresh
// run of this program, where no earlier test has left a thread behind, and
// judges this run by that one's outcome (its output is passed on as it is).
// True inside the fresh run, where the caller goes on with its body; false in
// the test's own run, which then returns.
inline bool inFreshRun(const QString &variable)
{
    if (qEnvironmentVariableIsSet(qPrintable(variable)))
        return true;
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    startThisTestAgain(run, variable, QStringLiteral("1"));
    if (!run.waitForStarted(30'000)) {
        ADD_FAILURE() << "the fresh run did not start: " << run.errorString().toStdString();
        return false;
    }
    run.waitForFinished(-1);
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << "the fresh run of this test crashed; its output is above";
    EXPECT_EQ(run.exitCode(), 0) << "the fresh run of this test failed; its output is above";
    return false;
}

// The threads of this process other than the calling one, by name and id,
// for a test to check before it forks. A thread that has just finished may
// still be on its way out, so they are given a moment (up to 2 s) to go.
inline QStringList otherThreads()
{
    const QString self = QString::number(::gettid());
    QStringList others;
    for (int attempt = 0; attempt < 200; ++attempt) {
        others.clear();
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks) {
            if (task == self)
                continue;
            QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            others.append(name.open(QIODevice::ReadOnly)
                              ? QString::fromUtf8(name.readAll()).trimmed() + QLatin1Char(' ') + task
                              : task);
        }
        if (others.isEmpty())
            break;
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return others;
}

// Made just before a fork in a test's fresh run: the threads of the global
// pool are ended first (they are made again when needed), since a worker
// left idle could hold a lock the child then waits on for ever; what is
// still running besides the calling thread is given back by name, joined,
// for the test to fail on ("" when the fork is safe).
inline QString threadsLeftAtFork()
{
    QThreadPool::globalInstance()->waitForDone();
    return otherThreads().join(QStringLiteral(", "));
}

} // namespace OruTest
