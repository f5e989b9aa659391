#pragma once
// Runs the test that runs now again, in a child process of this test
// program, with `variable` set to `value`: the test's fixture reads it in
// its suite's set-up and plays the child's part there (dies over a store,
// waits for a signal), before any test body runs. The child runs the one
// test whatever shard the parent is.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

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

} // namespace OruTest
