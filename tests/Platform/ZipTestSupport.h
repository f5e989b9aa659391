#pragma once
// Helpers shared by the zip reader and writer tests: archives made by an
// independent implementation (Python's zipfile) and little-endian patching
// of archive bytes to craft broken ones.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ZipTest {

// Runs a Python script with `input` on stdin and returns its stdout; a
// failing script fails the calling test.
inline QByteArray python(const QString &script, const QByteArray &input = {})
{
    QProcess process;
    process.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    if (!process.waitForStarted(-1)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return out;
}

inline quint16 le16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8));
}

inline quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return quint32(le16(bytes, at)) | (quint32(le16(bytes, at + 2)) << 16);
}

inline void put16(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value & 0xff);
    bytes[at + 1] = char(value >> 8);
}

inline void put32(QByteArray &bytes, qsizetype at, quint32 value)
{
    put16(bytes, at, quint16(value & 0xffff));
    put16(bytes, at + 2, quint16(value >> 16));
}

// Where the end record and the central-directory records of a well-formed
// archive without comment start.
inline qsizetype endRecord(const QByteArray &zip)
{
    return zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
}

inline qsizetype centralRecord(const QByteArray &zip, int index)
{
    qsizetype at = qsizetype(le32(zip, endRecord(zip) + 16));
    for (int i = 0; i < index; ++i)
        at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
    return at;
}

} // namespace ZipTest
