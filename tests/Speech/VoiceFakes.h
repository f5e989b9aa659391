#pragma once
// Stand-ins for the voice's devices and services, driven by the tests.
#include "oru/Speech/Conversation/Microphone.h"
#include "oru/Speech/Playback/SpeechOutput.h"
#include "oru/Speech/Playback/SystemVoice.h"

#include <QFile>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The synthesizer as the test drives it: it says nothing and ends only when told.
struct ScriptedSpeech final : SystemSpeech
{
    struct Said
    {
        quint64 utterance;
        QString text;
        QString language;
    };
    QList<Said> *said;
    int *stops;
    QObject *receiver = nullptr;
    Ended ended;
    Started started;
    double speed = 1.0;

    ScriptedSpeech(QList<Said> *s, int *st) : said(s), stops(st) {}
    void setReceiver(QObject *context, Ended e, Started begun) override
    {
        receiver = context;
        ended = std::move(e);
        started = std::move(begun);
    }
    void setSpeed(double factor) override { speed = factor; }
    void say(quint64 utterance, const QString &text, const QString &language) override
    {
        said->append({utterance, text, language});
    }
    void stop() override { *stops += 1; }
};

// A microphone that hears nothing by itself; the test feeds its levels to the
// engine. Recordings are real (empty) files, so their removal can be checked.
struct FakeMicrophone final : Microphone
{
    bool echo = true;
    bool canStart = true;
    bool *running = nullptr;
    std::optional<QString> open;

    bool start(Level) override
    {
        if (running)
            *running = canStart;
        return canStart;
    }
    void stop() override
    {
        if (running)
            *running = false;
    }
    bool echoCancelled() const override { return echo; }
    bool beginRecording(const QString &path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("RIFF");
        open = path;
        return true;
    }
    std::optional<QString> endRecording() override { return std::exchange(open, std::nullopt); }
    bool recording() const override { return open.has_value(); }
};

// An output that plays only when the test says a clip has been heard.
struct FakeOutput final : SpeechOutput
{
    struct Scheduled
    {
        QByteArray samples;
        std::function<void()> played;
    };
    QList<Scheduled> *scheduled;
    bool works = true;
    explicit FakeOutput(QList<Scheduled> *s) : scheduled(s) {}
    bool ensureRunning() override { return works; }
    void schedule(QByteArray samples, std::function<void()> played) override
    {
        scheduled->append({std::move(samples), std::move(played)});
    }
    void stop() override { scheduled->clear(); }
};
