#pragma once
// A dictation engine a test drives by hand: it records what the view asked
// (starts, stops, cancels), moves through its states only when told, and keeps
// the handlers so the test can hand over running or final text itself.
#include "oru/Interface/Kit/KitComposer.h"

class ManualDictation : public KitDictationEngine
{
public:
    State current = State::idle;
    TextHandler running, final;
    int starts = 0, stops = 0, cancels = 0;

    State state() const override { return current; }
    void start(TextHandler r, TextHandler f) override
    {
        if (current != State::idle)
            return;
        ++starts;
        running = std::move(r);
        final = std::move(f);
        set(State::recording);
    }
    void stop() override
    {
        ++stops;
        set(State::transcribing);
    }
    void cancel() override
    {
        ++cancels;
        running = nullptr;
        final = nullptr;
        set(State::idle);
    }
    // The transcription ended with `text` (trimmed and not empty, as an engine hands it over).
    void finish(const QString &text)
    {
        set(State::idle);
        if (final)
            final(text);
    }
    void set(State s)
    {
        current = s;
        emit stateChanged();
    }
};
