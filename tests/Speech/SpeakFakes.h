/*
 * Records what callers ask of a shortcut monitor and a speaker, and lets a test decide when things
 * happen. The monitor counts calls and holds the capture handler, through which a test can send
 * events. The speaker keeps its record behind a shared pointer, so a test holding the same pointer
 * can watch a speech and end it. speak() suspends until its box is fulfilled, by stop() or by the
 * test.
 */
#pragma once
// Stand-ins for Speak Selection's shortcut monitor and speaker, driven by the
// tests.
#include "oru/Platform/Async.h"
#include "oru/Speech/Playback/SelectionSpeakers.h"
#include "oru/Speech/Selection/KeyShortcut.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A monitor that watches nothing: the test presses and captures for it.
struct FakeMonitor final : ShortcutMonitor
{
    bool permission = true;
    bool canMonitor = true;
    bool requested = false;
    int starts = 0;
    int prompts = 0;
    int wakeObservers = 0;
    int shutDowns = 0;
    KeyShortcut shortcut;
    std::function<void(const ShortcutCaptureEvent &)> handler;

    bool hasAccessibilityPermission() const override { return permission; }
    void setShortcut(const KeyShortcut &s) override { shortcut = s; }
    bool startMonitoring(bool prompt) override
    {
        requested = true;
        starts += 1;
        prompts += prompt;
        return canMonitor;
    }
    void setMonitoringRequested(bool r) override { requested = r; }
    void stopMonitoring(bool) override {}
    void installWakeObserver() override { wakeObservers += 1; }
    void shutDown() override { shutDowns += 1; }
    void beginCapture(std::function<void(const ShortcutCaptureEvent &)> h) override
    {
        // The first handler stays until endCapture() clears it; a second beginCapture() in between
        // changes nothing.
        if (!handler)
            handler = std::move(h);
    }
    void endCapture() override { handler = {}; }
    bool capturing() const override { return bool(handler); }
};

// A speaker that sounds when told to, and ends when told to or stopped.
struct FakeSpeaker final : SelectionSpeaker
{
    struct Shared
    {
        QStringList texts;
        std::function<void()> onStart;
        std::optional<OnceBox<void>> finished;
        int stops = 0;
    };
    std::shared_ptr<Shared> shared;
    explicit FakeSpeaker(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    QCoro::Task<void> speak(QString text, std::function<void()> onStart, CancelToken token) override
    {
        const std::shared_ptr<Shared> s = shared;
        s->texts.append(text);
        s->onStart = std::move(onStart);
        OnceBox<void> box;
        // Stored before the wait, or stop() would find nothing to end.
        s->finished = box;
        co_await box;
        // Once woken, a cancelled speech throws instead of returning as if it had played out.
        token.throwIfCancelled();
    }
    void stop() override
    {
        shared->stops += 1;
        // The slot is emptied before fulfilling, so a repeated stop() is counted but ends nothing
        // twice.
        if (shared->finished)
            std::exchange(shared->finished, std::nullopt)->fulfil();
    }
};

