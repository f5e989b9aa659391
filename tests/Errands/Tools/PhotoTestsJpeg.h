#pragma once
// Small real JPEG files with the EXIF tags a camera writes (the date it was
// taken, its zone offset, the GPS position), for the photo index's tests and
// benchmark. The picture is an 8 x 8 grey square made once; the tags are
// written into a copy in memory by the same EXIF library the index reads with.
#include "oru/Errands/Tools/Location/TaskLocation.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <optional>
#include <string>

namespace PhotoTestsJpeg {

struct Tags
{
    std::optional<QString> original;  // Exif.Photo.DateTimeOriginal, "2024:05:01 23:30:00"
    std::optional<QString> offset;    // Exif.Photo.OffsetTimeOriginal, "+02:00"
    std::optional<QString> imageDate; // Exif.Image.DateTime
    std::optional<TaskCoordinate> gps;
};

// Tags with the original date and, when given, its offset and position.
inline Tags dated(const QString &original, std::optional<QString> offset = std::nullopt,
                  std::optional<TaskCoordinate> gps = std::nullopt)
{
    Tags tags;
    tags.original = original;
    tags.offset = std::move(offset);
    tags.gps = gps;
    return tags;
}

inline const QByteArray &plainJpeg()
{
    static const QByteArray bytes = [] {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return out;
    }();
    return bytes;
}

// Degrees as the three rationals of a GPS tag: "d/1 m/1 s/10000".
inline std::string gpsText(double degrees)
{
    const double whole = std::floor(degrees);
    const double minutes = std::floor((degrees - whole) * 60);
    const double seconds = ((degrees - whole) * 60 - minutes) * 60;
    return std::to_string(qint64(whole)) + "/1 " + std::to_string(qint64(minutes)) + "/1 "
        + std::to_string(qint64(std::llround(seconds * 10000))) + "/10000";
}

// The JPEG's bytes with `tags` written in.
inline QByteArray jpegWith(const Tags &tags)
{
    const QByteArray &plain = plainJpeg();
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(plain.constData()), long(plain.size()));
    image->readMetadata();
    Exiv2::ExifData exif;
    if (tags.original)
        exif["Exif.Photo.DateTimeOriginal"] = tags.original->toStdString();
    if (tags.offset)
        exif["Exif.Photo.OffsetTimeOriginal"] = tags.offset->toStdString();
    if (tags.imageDate)
        exif["Exif.Image.DateTime"] = tags.imageDate->toStdString();
    if (tags.gps) {
        exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string(tags.gps->latitude < 0 ? "S" : "N");
        exif["Exif.GPSInfo.GPSLatitude"] = gpsText(std::fabs(tags.gps->latitude));
        exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string(tags.gps->longitude < 0 ? "W" : "E");
        exif["Exif.GPSInfo.GPSLongitude"] = gpsText(std::fabs(tags.gps->longitude));
    }
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf data = io.read(io.size());
    return QByteArray(reinterpret_cast<const char *>(data.pData_), data.size_);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline bool writeJpeg(const QString &path, const Tags &tags)
{
    return writeFile(path, jpegWith(tags));
}

} // namespace PhotoTestsJpeg
