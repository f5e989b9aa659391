#pragma once
// An AnswerPlatform for tests and galleries: it records what the views ask of
// the desktop and runs timers only when told.
#include "oru/Interface/Answer/AnswerPlatform.h"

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
