#pragma once
// A sandbox of its own for each test: a temporary folder whose
// "sandbox/workspace" the commands run in, fresh shared objects (so a test
// that wedges its sandbox leaves the others alone), and a run helper.
#include "support/EventLoopHelpers.h"
#include "oru/Shell/ShellSandbox.h"
#include "oru/Shell/TaskShellRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace ShellTest {

using namespace std::chrono_literals;

struct LiveSandbox
{
    QTemporaryDir root;
    std::unique_ptr<ShellSandbox> sandbox;

    explicit LiveSandbox(ShellConfinement confinement = {})
    {
        sandbox = std::make_unique<ShellSandbox>(root.path() + QStringLiteral("/sandbox/workspace"),
                                                 std::move(confinement));
    }

    // Starts still in flight hold the gate; let them end before the
    // sandbox they use goes away.
    ~LiveSandbox()
    {
        OruTest::spinUntil([this] {
            return sandbox->state().gate.passes() == 0 && sandbox->state().registry->live().empty();
        });
    }

    QString folder() const { return sandbox->shell().folder(); }

    TaskShellRun runner(std::chrono::nanoseconds grace = 2s) const
    {
        TaskShellRun run;
        run.shell = &sandbox->shell();
        run.sandbox = &sandbox->state();
        run.grace = grace;
        return run;
    }

    // Starts a run under a lease; the outcome fills in when it ends.
    std::shared_ptr<OruTest::Outcome<TaskShellOutput>> start(const QString &command,
                                                             std::chrono::nanoseconds timeout = 60s,
                                                             CancelToken token = {},
                                                             TaskShellRun::Progress progress = {},
                                                             TaskShellRun run = {})
    {
        if (!run.shell)
            run = runner();
        auto lease = std::make_shared<TaskShellLease>(nullptr);
        return OruTest::start(run.run(command, timeout, lease, {}, std::move(progress), token));
    }

    TaskShellOutput run(const QString &command, std::chrono::nanoseconds timeout = 60s)
    {
        auto lease = std::make_shared<TaskShellLease>(nullptr);
        return OruTest::run(runner().run(command, timeout, lease, {}, {}, {}), 30000);
    }
};

// Single-quoted for the shell (paths in tests hold no quote).
inline QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace ShellTest
