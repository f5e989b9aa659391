#pragma once
// A live test whose outside need (a program, a daemon) is missing skips on a
// developer's machine but fails in CI (CI=true), where scripts/test installs
// every package such tests need and starts the shared Secret Service (the
// tests start their own private desktops and services from those packages):
// a skip there would hide that the behaviour went unchecked. A test that
// depends on running as root or not checks both ways instead (see
// FileModesBite.h and ImmutableFiles.h).
#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace OruTest {

inline bool inCI()
{
    return qgetenv("CI") == QByteArray("true");
}

} // namespace OruTest

// Use at the top of a test body; `what` says what is missing.
#define ORU_LIVE_REQUIRE(condition, what)                                                                         \
    do {                                                                                                            \
        if (!(condition)) {                                                                                         \
            if (OruTest::inCI())                                                                                    \
                FAIL() << "CI must provide this (scripts/test installs it): " << (what);                            \
            else /* a developer's machine only: CI fails above */                                                   \
                GTEST_SKIP() << (what);                                                                             \
        }                                                                                                           \
    } while (false)
