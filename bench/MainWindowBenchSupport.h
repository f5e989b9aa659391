#pragma once
// Shared set-up of the benchmarks that run the program's own main window:
// its real services, as a person who comes back has them.
#include "oru/App/AppServices.h"
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Interface/Memory/Notes/MemoryWelcomeModel.h"

#include "tests/App/AppTestParts.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace MainWindowBench {

// The services' parts of a person who comes back: the AI-data consent
// given, Memory's welcome seen (its sheet over the transcript would hide,
// and spare the renderer, most of what is measured), and the real clock,
// so reveal and drafts run as a person sees them.
inline AppServices::Parts returningPersonParts(AppTest::Doubles &doubles)
{
    AppServices::Parts parts = AppTest::testParts(doubles);
    parts.clock.reset();
    parts.defaults->set(QStringLiteral("oru-ai-data-consent-v3"), DefaultsValue(QStringLiteral("allowed")));
    parts.defaults->set(QLatin1String(MemoryWelcomeModel::kSeenKey), DefaultsValue(true));
    return parts;
}

// The services made of `parts` and started, their store open; none (the
// case skipped with the reason) when the store did not open.
inline std::unique_ptr<AppServices> startServices(AppServices::Parts parts, benchmark::State &state)
{
    auto services = std::make_unique<AppServices>(std::move(parts));
    ErrandRoute::install(nullptr);
    services->start();
    if (!AppTest::waitForStore(*services) || !services->container()) {
        state.SkipWithError("the store did not open");
        return nullptr;
    }
    return services;
}

} // namespace MainWindowBench
