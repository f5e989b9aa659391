/*
 * Presents the host's pairing fields as sheet texts and a phase, and draws the invitation as a QR
 * code. The sheet keeps no pairing state of its own: getters read the host afresh, buttons pass
 * straight to it, and its changed signal makes QML ask again. That same signal starts or stops the
 * one-second timer, whose ticks move the countdown on. The image half encodes a text under a lock
 * into a cache shared by the whole process, then paints the stored modules at a whole-number
 * scale.
 */
#include "oru/Interface/Settings/PairingSheet.h"

#include <QHash>
#include <QMutex>
#include <QPainter>

#include <qrencode.h>

PairingSheetModel::PairingSheetModel(LinkDevicesHost *host, std::function<QDateTime()> now, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_now(std::move(now))
{
    if (m_host)
        connect(m_host, &LinkDevicesHost::changed, this, &PairingSheetModel::changed);
    m_ticks.setInterval(1000);
    connect(&m_ticks, &QTimer::timeout, this, &PairingSheetModel::tick);
    // The clock runs only while a code is open.
    const auto follow = [this] {
        const bool open = m_host && !m_host->pairingURL().isEmpty();
        // Starting a running QTimer begins its interval anew, so without the isActive() check each
        // change would push back the next tick.
        if (open && !m_ticks.isActive())
            m_ticks.start();
        else if (!open)
            m_ticks.stop();
    };
    connect(this, &PairingSheetModel::changed, this, follow);
    // Covers a code that was already open before this sheet connected to the host.
    follow();
}

QDateTime PairingSheetModel::now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }

QString PairingSheetModel::splitCode(const QString &code)
{
    // "123456" becomes "123 456".
    return code.size() == 6 ? code.left(3) + QLatin1Char(' ') + code.right(3) : code;
}

QString PairingSheetModel::minutesSeconds(qint64 seconds)
{
    // Time already past shows as 0:00. The seconds are padded to two digits: 65 gives 1:05.
    seconds = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString PairingSheetModel::phase() const
{
    if (!m_host)
        return QStringLiteral("none");
    // The order decides. A finished pairing wins even if the URL is already empty, and expiry is
    // tested before the preview, so a code comparison that runs out of time shows as expired.
    if (m_host->pairingCompletedName())
        return QStringLiteral("linked");
    if (m_host->pairingURL().isEmpty())
        return QStringLiteral("none");
    const auto expires = m_host->pairingExpiresAt();
    // The expiry instant itself counts as expired; without an expiry time the code stays open.
    if (expires && now() >= *expires)
        return QStringLiteral("expired");
    return m_host->pairingPreview() ? QStringLiteral("comparing") : QStringLiteral("waiting");
}

QString PairingSheetModel::pairingURL() const { return m_host ? m_host->pairingURL() : QString(); }

QString PairingSheetModel::linkedTitle() const
{
    const auto name = m_host ? m_host->pairingCompletedName() : std::nullopt;
    return name ? *name + QStringLiteral(" is linked") : QString();
}

QString PairingSheetModel::confirmLine() const
{
    const auto preview = m_host ? m_host->pairingPreview() : std::nullopt;
    return preview ? QStringLiteral("Confirm the same code appears on ") + preview->peerName : QString();
}

QString PairingSheetModel::verificationCode() const
{
    const auto preview = m_host ? m_host->pairingPreview() : std::nullopt;
    return preview ? splitCode(preview->verificationCode) : QString();
}

QString PairingSheetModel::scanInstructions() const
{
    return QStringLiteral("Open the O.ru app on your phone, go to its Settings \u203A O.ru Link, and scan this code.");
}

QString PairingSheetModel::message() const
{
    const auto text = m_host ? m_host->pairingMessage() : std::nullopt;
    return text.value_or(QString());
}

QString PairingSheetModel::expiryLine() const
{
    const QString tail = QStringLiteral("No IP address, port, or O.ru server is involved.");
    const auto expires = m_host ? m_host->pairingExpiresAt() : std::nullopt;
    // Read once, so the comparison and the remaining time use the same instant. The boundary
    // matches phase(): at the exact expiry the countdown is gone.
    const QDateTime at = now();
    if (!expires || *expires <= at)
        return tail;
    return QStringLiteral("This invitation expires in ") + minutesSeconds(at.secsTo(*expires)) + QStringLiteral(". ")
        + tail;
}

void PairingSheetModel::done()
{
    if (m_host)
        m_host->cancelPairing();
}

void PairingSheetModel::cancel()
{
    if (m_host)
        m_host->abandonPairing();
}

void PairingSheetModel::codesMatch()
{
    if (m_host)
        m_host->confirmCode();
}

void PairingSheetModel::showNewCode()
{
    if (m_host)
        m_host->renewPairing();
}

// ---------------------------------------------------------------- the code image

namespace {

// The mutex guards both the images and the counter. The cache is emptied when a new text arrives
// while it holds more than 16 images.
struct ModuleCache
{
    QMutex mutex;
    QHash<QString, QImage> images;
    int encodings = 0;
};

ModuleCache &moduleCache()
{
    static ModuleCache cache;
    return cache;
}

QImage encode(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets libqrencode pick the smallest symbol that fits. The length is passed along,
    // so the UTF-8 bytes are encoded as they are. Failure returns null, which becomes a null
    // image.
    QRcode *code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                                     QR_ECLEVEL_M);
    if (!code)
        return {};
    const int width = code->width;
    QImage image(width, width, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // Only the lowest bit of each byte tells dark from light; the others hold details of the
    // symbol's structure and must be masked off.
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (code->data[y * width + x] & 1) ? 1 : 0);
    QRcode_free(code);
    return image;
}

} // namespace

PairingCodeImage::PairingCodeImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
}

QImage PairingCodeImage::modules(const QString &text)
{
    if (text.isEmpty())
        return {};
    ModuleCache &cache = moduleCache();
    // Held through the encoding too, so two callers with the same new text cannot both encode it.
    QMutexLocker lock(&cache.mutex);
    const auto found = cache.images.constFind(text);
    if (found != cache.images.cend())
        return *found;
    // Invitations are short-lived; a handful of them is all a session sees.
    if (cache.images.size() > 16)
        cache.images.clear();
    const QImage made = encode(text);
    // Failed encodings count and are cached as well, so a text that cannot be encoded is not tried
    // again at each request.
    ++cache.encodings;
    cache.images.insert(text, made);
    return made;
}

int PairingCodeImage::encodings()
{
    ModuleCache &cache = moduleCache();
    QMutexLocker lock(&cache.mutex);
    return cache.encodings;
}

void PairingCodeImage::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Must come before textChanged, because valid is announced by that signal and reads the new
    // modules.
    m_modules = modules(text);
    emit textChanged();
    update();
}

void PairingCodeImage::paint(QPainter *painter)
{
    const QRectF area = boundingRect();
    painter->fillRect(area, Qt::white);
    if (m_modules.isNull())
        return;
    // Whole modules, centred, no smoothing: every module stays sharp.
    const int side = int(std::min(area.width(), area.height()));
    // In a 300 by 200 area, 33 modules get a scale of 200 / 33 = 6 and are drawn 198 wide,
    // starting at x 51 and y 1. The scale never drops below 1, so in a smaller area the code keeps
    // its full module count and reaches past the edges.
    const int scale = std::max(1, side / m_modules.width());
    const int drawn = scale * m_modules.width();
    const QRect target(int(area.x() + (area.width() - drawn) / 2), int(area.y() + (area.height() - drawn) / 2), drawn,
                       drawn);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, m_modules);
}
