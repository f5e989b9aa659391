/*
 * Carries out what answer views ask of the desktop, and offers tests a recording version whose
 * clock moves only by hand. shared() prefers an installed test instance to the live object. Live
 * delays are Qt timers, while recorded ones wait in a list sorted by due time that fireNext() and
 * advance() work through.
 */
#include "OruMac/Interface/Answer/AnswerPlatform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>

namespace {
AnswerPlatform *g_testing = nullptr;
} // namespace

AnswerPlatform &AnswerPlatform::shared()
{
    if (g_testing)
        return *g_testing;
    static DesktopAnswerPlatform live;
    return live;
}

void AnswerPlatform::setSharedForTesting(AnswerPlatform *platform)
{
    g_testing = platform;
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
        // The clipboard takes ownership of this object, so it is not deleted here.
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
    // The text is percent-encoded before it enters the query, so that "&" cannot start another
    // item: "a&b" travels as "a%26b".
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(text)));
    mail.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    QDesktopServices::openUrl(mail);
}

void DesktopAnswerPlatform::after(int ms, QObject *context, std::function<void()> action)
{
    // As a child of context the timer dies with it, and the action then never runs. Without a
    // context it lives until it fires.
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        // Asked for before the action runs, because the action may destroy the context and the
        // timer with it.
        timer->deleteLater();
        action();
    });
    timer->start(ms);
}

void RecordingAnswerPlatform::after(int ms, QObject *context, std::function<void()> action)
{
    auto timer = std::make_shared<Timer>();
    timer->due = m_now + ms;
    timer->context = std::make_shared<QObject *>(context);
    timer->hadContext = context != nullptr;
    timer->action = std::move(action);
    if (context) {
        std::weak_ptr<QObject *> weak = timer->context;
        QObject::connect(context, &QObject::destroyed, [weak] {
            if (auto p = weak.lock())
                *p = nullptr;
        });
    }
    m_lastDelay = ms;
    m_pending.append(timer);
    // A stable sort keeps timers with the same due time in the order they were queued.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const auto &a, const auto &b) { return a->due < b->due; });
}

bool RecordingAnswerPlatform::fireNext()
{
    while (!m_pending.isEmpty()) {
        auto timer = m_pending.takeFirst();
        m_now = std::max(m_now, timer->due);
        if (timer->hadContext && !*timer->context)
            continue;
        timer->action();
        return true;
    }
    return false;
}

void RecordingAnswerPlatform::advance(int ms)
{
    // Timers started by a fired action count from its due time: in advance(100) from 0, one due at
    // 30 that starts another of 50 ms has that one run too, at 80.
    const qint64 until = m_now + ms;
    while (!m_pending.isEmpty() && m_pending.first()->due <= until) {
        if (!fireNext())
            break;
    }
    m_now = std::max(m_now, until);
}
