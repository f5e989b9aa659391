#pragma once
// What answer views ask of the desktop: open an address, put text on the
// clipboard, share text, and wait on the monotonic clock. The live services
// use the desktop (default browser and mail handler, the system clipboard);
// tests install a recording instance.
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
    virtual ~AnswerPlatform() = default;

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

    // The process-wide instance: the live one unless a test set its own.
    static AnswerPlatform &shared();
    // Makes `platform` the shared instance (not owned); nullptr restores the live one.
    static void setSharedForTesting(AnswerPlatform *platform);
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

// Records everything and runs timers only when told (tests).
class RecordingAnswerPlatform : public AnswerPlatform
{
public:
    void openUrl(const QUrl &url) override { opened.append(url); }
    void copyPlainText(const QString &text) override
    {
        clipboardPlain = text;
        clipboardHtml.clear();
        ++copies;
    }
    void copyRichText(const QString &html, const QString &plain) override
    {
        clipboardHtml = html;
        clipboardPlain = plain;
        ++copies;
    }
    void shareText(const QString &text) override { shared.append(text); }
    void after(int ms, QObject *context, std::function<void()> action) override;

    // Runs the oldest pending timer (whose context still lives); false when none.
    bool fireNext();
    // Runs every timer due within `ms` of the ones already run, oldest first.
    void advance(int ms);
    int pendingCount() const { return int(m_pending.size()); }
    int lastDelay() const { return m_lastDelay; }

    QList<QUrl> opened;
    QStringList shared;
    QString clipboardPlain;
    QString clipboardHtml;
    int copies = 0;

private:
    struct Timer
    {
        qint64 due;
        std::shared_ptr<QObject *> context;
        bool hadContext;
        std::function<void()> action;
    };
    QList<std::shared_ptr<Timer>> m_pending;
    qint64 m_now = 0;
    int m_lastDelay = -1;
};
