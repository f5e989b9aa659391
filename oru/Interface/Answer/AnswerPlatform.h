#pragma once
// What answer views ask of the desktop: open an address, put text on the
// clipboard, share text, and wait on the monotonic clock. The live services
// use the desktop (default browser and mail handler, the system clipboard);
// tests install their own instance.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QList>
#include <QUrl>
#include <functional>
#include <memory>

class AnswerPlatform
{
public:
    virtual ~AnswerPlatform();

    // Opens an address with the desktop's default handler.
    virtual void openUrl(const QUrl &url) = 0;
    // Replaces the clipboard with plain text.
    virtual void copyPlainText(const QString &text) = 0;
    // Replaces the clipboard with one item holding HTML and plain text.
    virtual void copyRichText(const QString &html, const QString &plain) = 0;
    // Hands text to the desktop for sharing (a new mail message here).
    virtual void shareText(const QString &text) = 0;
    // Runs `action` on the main thread after `ms` milliseconds on the
    // monotonic clock, unless `context` is gone by then.
    virtual void after(int ms, QObject *context, std::function<void()> action) = 0;
    // after(), unless a run for `pending` is due already: requests made
    // meanwhile fold into it. `pending` (set until just before `action`
    // runs) must live as long as `context`.
    void afterOnce(int ms, QObject *context, bool &pending, std::function<void()> action);

    // How long after a change of a streaming answer's rows an item is made
    // ahead for what comes next: past the frame the change brought, well
    // before the next refresh.
    static constexpr int kMadeAheadDelayMs = 30;

    // The installed instance; without one the desktop's own (made on first use).
    static AnswerPlatform &shared();
    // Makes `platform` the shared instance (not owned); nullptr restores the live one.
    static void install(AnswerPlatform *platform);
};

class DesktopAnswerPlatform : public AnswerPlatform
{
public:
    void openUrl(const QUrl &url) override;
    void copyPlainText(const QString &text) override;
    void copyRichText(const QString &html, const QString &plain) override;
    void shareText(const QString &text) override;
    void after(int ms, QObject *context, std::function<void()> action) override;
};
