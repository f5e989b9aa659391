/*
 * Carries out what answer views ask of the desktop through Qt's desktop services, clipboard and
 * timers. Callers reach an instance through shared(), which gives ServiceSlot a maker for the
 * desktop one, and the destructor asks the slot to uninstall it. Delayed work goes through
 * after(), to which afterOnce() adds the folding of repeated requests.
 */
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Platform/ServiceSlot.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>

AnswerPlatform::~AnswerPlatform()
{
    ServiceSlot<AnswerPlatform>::uninstall(this);
}

AnswerPlatform &AnswerPlatform::shared()
{
    return ServiceSlot<AnswerPlatform>::get([] { return new DesktopAnswerPlatform; });
}

void AnswerPlatform::install(AnswerPlatform *platform)
{
    ServiceSlot<AnswerPlatform>::install(platform);
}

void DesktopAnswerPlatform::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void DesktopAnswerPlatform::copyPlainText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

void DesktopAnswerPlatform::copyRichText(const QString &html, const QString &plain)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        auto *data = new QMimeData;
        data->setHtml(html);
        data->setText(plain);
        clipboard->setMimeData(data);
    }
}

void DesktopAnswerPlatform::shareText(const QString &text)
{
    // The desktop's counterpart of a share service: a new message in the
    // default mail program, with the text as its body.
    QUrl mail(QStringLiteral("mailto:"));
    QUrlQuery query;
    // Encoded beforehand so that reserved characters stay inside the body: "a&b" goes in as
    // "a%26b" instead of starting a second item.
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(text)));
    mail.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    QDesktopServices::openUrl(mail);
}

void AnswerPlatform::afterOnce(int ms, QObject *context, bool &pending, std::function<void()> action)
{
    if (pending)
        return;
    pending = true;
    after(ms, context, [&pending, action = std::move(action)] {
        // Cleared before the action runs, so the action itself can ask for another run, as
        // CountedRows does.
        pending = false;
        action();
    });
}

void DesktopAnswerPlatform::after(int ms, QObject *context, std::function<void()> action)
{
    // As a child of the context the timer dies with it, and the action then never runs.
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        // Scheduled first because the action may destroy the context, and the timer with it.
        timer->deleteLater();
        action();
    });
    timer->start(ms);
}
