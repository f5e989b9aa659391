/*
 * Draws one small scene and serves it as a PNG poster and as a Motion-JPEG AVI whose bytes are put
 * together here by hand. The scene takes a phase from 0 to 1; the clip steps through it frame by
 * frame, and the poster is one moment of it. Small writers append little-endian numbers and RIFF
 * chunks, from which the clip's headers, frames and index are nested. Poster and clip are each
 * built once, on first use, and kept for later calls. The routes tie these to a JSON feed, whose
 * links are made afresh for each request.
 */
#include "FakeServiceFeed.h"

#include "FakeService.h"

#include <QBuffer>
#include <QDate>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace FakeServiceFeed {

namespace {

constexpr int kClipWidth = 320;
constexpr int kClipHeight = 180;
constexpr int kClipFrames = 24;
constexpr int kClipRate = 12;

// A picture of a checklist being ticked: shapes only, so no font is needed
// (the stand-in runs without a graphical session).
QImage scene(int width, int height, double phase)
{
    // A new QImage has undefined pixels; the gradient fill below covers them all, so it must come
    // before the shapes.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(0x36, 0x86, 0xEE));
    sky.setColorAt(1, QColor(0x7A, 0x4D, 0xD8));
    painter.fillRect(image.rect(), sky);
    // The layout scales with the height: at 180 the unit is 20, so the three boxes start at y 40,
    // 80 and 120.
    const double unit = height / 9.0;
    for (int row = 0; row < 3; ++row) {
        const QRectF box(width * 0.2, unit * (2 + 2 * row), unit, unit);
        painter.setPen(QPen(Qt::white, unit / 8));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, unit / 5, unit / 5);
        painter.setBrush(QColor(255, 255, 255, 200));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(box.right() + unit / 2, box.top() + unit / 3, width * 0.45, unit / 3), 4, 4);
        // Each line is ticked in turn as the clip goes round.
        if (phase * 3 > row) {
            // The comparison is strict, so phase 0 shows no tick, while the poster's 0.7 gives 2.1
            // and ticks all three rows.
            painter.setPen(QPen(QColor(0x34, 0xC7, 0x59), unit / 6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(box.left() + unit * 0.2, box.center().y()),
                             QPointF(box.left() + unit * 0.45, box.bottom() - unit * 0.2));
            painter.drawLine(QPointF(box.left() + unit * 0.45, box.bottom() - unit * 0.2),
                             QPointF(box.right() - unit * 0.15, box.top() + unit * 0.2));
        }
    }
    // One phase cycle is one full turn, so the circle at phase 1 would stand where it stood at
    // phase 0.
    const double angle = 2 * std::numbers::pi * phase;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.drawEllipse(QPointF(width * 0.82 + std::cos(angle) * unit, height * 0.5 + std::sin(angle) * unit), unit,
                        unit);
    return image;
}

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// RIFF numbers are little-endian, whatever the byte order of the machine.
void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

// A RIFF chunk: its four-letter id, its size, its data padded to even length.
QByteArray chunk(const char *id, const QByteArray &data)
{
    QByteArray out(id, 4);
    // The size leaves out the padding byte: 5 bytes of data are written as size 5 but take 14
    // bytes in all, header and padding included.
    put32(out, quint32(data.size()));
    out += data;
    if (data.size() % 2)
        out.append('\0');
    return out;
}

QByteArray list(const char *type, const QByteArray &data)
{
    // The type word is part of the list's data, so the chunk size counts its four bytes too.
    return chunk("LIST", QByteArray(type, 4) + data);
}

} // namespace

nlohmann::json sampleFeed(const QString &origin)
{
    const QDate today = QDate::currentDate();
    const std::string base = origin.toStdString();
    auto day = [&](int back) { return today.addDays(-back).toString(Qt::ISODate).toStdString(); };
    // nlohmann::json turns a braced list into an object when each element is a pair starting with
    // a string, and into an array otherwise. An extra or missing brace level therefore changes the
    // feed's shape without a compile error.
    return {{"posts",
             {{{"id", "tidy-downloads"},
               {"date", day(0)},
               {"title", "Tidy the Downloads folder"},
               {"summary", "Oru sorts what piled up in Downloads into folders by kind and tells you what it "
                           "moved, so nothing is lost and the folder is clear again."},
               {"ask", "Sort my Downloads folder into folders by kind and tell me what you moved."},
               {"page", base + "/blog/errands/tidy-downloads"},
               {"poster", base + "/blog/poster.png"},
               {"clip", base + "/blog/clip.avi"},
               {"platforms", {"mac", "linux"}}},
              {{"id", "week-plan"},
               {"date", day(1)},
               {"title", "Plan the week from your calendar"},
               {"summary", "Oru reads the coming week's events and writes a short plan with the gaps you can use."},
               {"ask", "Look at my calendar for next week and write me a short plan with the free gaps."},
               {"page", base + "/blog/errands/week-plan"},
               {"poster", base + "/blog/poster.png"}},
              {{"id", "photo-album"},
               {"date", day(2)},
               {"title", "Make an album of last weekend's photos"},
               {"summary", "Oru gathers the photos you took last weekend into one album."},
               {"ask", "Put the photos from last weekend into a new album."},
               {"page", base + "/blog/errands/photo-album"},
               {"platforms", {"iphone"}}}}}};
}

QByteArray samplePoster()
{
    static const QByteArray poster = encoded(scene(640, 360, 0.7), "PNG");
    return poster;
}

QByteArray sampleClip()
{
    static const QByteArray clip = [] {
        // The type word goes in first, so movi.size() is already an offset from it: the first
        // frame's entry says 4.
        QByteArray movi("movi", 4);
        QByteArray index;
        quint32 largest = 0;
        for (int frame = 0; frame < kClipFrames; ++frame) {
            // The phase stops at 23/24, so going from the last frame back to the first is the same
            // 15-degree step as any other.
            const QByteArray jpeg = encoded(scene(kClipWidth, kClipHeight, double(frame) / kClipFrames), "JPG", 80);
            // Offsets count from the "movi" word.
            index += QByteArray("00dc", 4);
            put32(index, 0x10); // a key frame
            // Must be read before the frame is appended below, while the size still marks where
            // this frame's chunk starts.
            put32(index, quint32(movi.size()));
            put32(index, quint32(jpeg.size()));
            movi += chunk("00dc", jpeg);
            largest = qMax(largest, quint32(jpeg.size()));
        }

        // The main header has no field names, only positions: 14 numbers, 56 bytes. Adding or
        // dropping one shifts all that follow.
        QByteArray avih;
        // Microseconds per frame, 83333 at 12 frames a second.
        put32(avih, 1000000 / kClipRate);
        // An upper bound on bytes per second, as if every frame were as big as the largest.
        put32(avih, largest * kClipRate);
        put32(avih, 0);
        put32(avih, 0x10); // has an index
        put32(avih, kClipFrames);
        put32(avih, 0);
        put32(avih, 1);
        put32(avih, largest);
        put32(avih, kClipWidth);
        put32(avih, kClipHeight);
        for (int i = 0; i < 4; ++i)
            put32(avih, 0);

        QByteArray strh("vidsMJPG", 8);
        put32(strh, 0);
        put16(strh, 0);
        put16(strh, 0);
        put32(strh, 0);
        // Scale, then rate: 12 / 1 frames a second, so 24 frames last two seconds.
        put32(strh, 1);
        put32(strh, kClipRate);
        put32(strh, 0);
        put32(strh, kClipFrames);
        put32(strh, largest);
        // All bits set (-1) asks for the default quality; the sample size of 0 after it means that
        // frames differ in size.
        put32(strh, 0xFFFFFFFF);
        put32(strh, 0);
        put16(strh, 0);
        put16(strh, 0);
        put16(strh, kClipWidth);
        put16(strh, kClipHeight);

        QByteArray strf;
        // The format block is a 40-byte bitmap header, and this first field states its own length.
        put32(strf, 40);
        put32(strf, kClipWidth);
        put32(strf, kClipHeight);
        put16(strf, 1);
        put16(strf, 24);
        strf += QByteArray("MJPG", 4);
        // The size of one frame unpacked, at 3 bytes a pixel: 172800.
        put32(strf, kClipWidth * kClipHeight * 3);
        for (int i = 0; i < 4; ++i)
            put32(strf, 0);

        const QByteArray headers = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
        // movi already begins with its type word, so it goes through chunk() and not list(), which
        // would add a second one.
        const QByteArray body = QByteArray("AVI ", 4) + headers + chunk("LIST", movi) + chunk("idx1", index);
        QByteArray file("RIFF", 4);
        // Counts everything after this field, including the "AVI " word, but not the eight bytes
        // of "RIFF" and the size itself.
        put32(file, quint32(body.size()));
        return file + body;
    }();
    return clip;
}

void install(FakeService &service)
{
    using Reply = FakeService::Reply;
    service.on("GET", "/blog/feed.json", [](const FakeService::Request &request) {
        // Links name the address the app reached the stand-in at.
        const QByteArray host = request.header("host");
        const QString origin = QStringLiteral("http://") + QString::fromLatin1(host.isEmpty() ? "127.0.0.1" : host);
        return Reply::json(200, sampleFeed(origin));
    });
    // The poster is drawn here, during installation; the clip waits for its first request.
    service.on("GET", "/blog/poster.png", Reply::bytes(200, samplePoster(), "image/png"));
    // Players read a clip in ranges (the index sits at its end).
    service.on("GET", "/blog/clip.avi", [](const FakeService::Request &request) {
        const QByteArray clip = sampleClip();
        // Takes one range with a stated start. Other forms, such as "bytes=-500" or several
        // ranges, do not match and get the whole clip with a 200.
        static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
        const auto asked = range.match(QString::fromLatin1(request.header("range")));
        if (!asked.hasMatch())
            return Reply::bytes(200, clip, "video/x-msvideo").withHeader("Accept-Ranges", "bytes");
        const qsizetype first = asked.captured(1).toLongLong();
        // Both ends are inclusive, and an end past the clip is cut back. For a clip of 1000 bytes,
        // "bytes=900-" gives 900 to 999, which is 100 bytes.
        const qsizetype last =
            asked.captured(2).isEmpty() ? clip.size() - 1 : qMin<qsizetype>(asked.captured(2).toLongLong(), clip.size() - 1);
        if (first >= clip.size() || first > last)
            return Reply::empty(416).withHeader("Content-Range", "bytes */" + QByteArray::number(clip.size()));
        return Reply::bytes(206, clip.mid(first, last - first + 1), "video/x-msvideo")
            .withHeader("Accept-Ranges", "bytes")
            .withHeader("Content-Range", "bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/"
                                             + QByteArray::number(clip.size()));
    });
    // Matches by prefix, so any errand id gets this same page, even one the feed does not list.
    service.on("GET", FakeService::PathMatch::prefix(QStringLiteral("/blog/errands/")),
               Reply::text(200,
                           "<!doctype html><meta charset=utf-8><title>An errand</title><h1>An errand</h1>"
                           "<p>This is the local stand-in service; the steps of its sample errands are not written "
                           "out here.</p>",
                           "text/html; charset=utf-8"));
}

} // namespace FakeServiceFeed
