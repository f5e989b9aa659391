/*
 * Stands in for the worklet on the far side of the link's pipe and gives tests the bytes to speak
 * for it. Frames written by the code under test are kept in order and read back as JSON, while
 * answers go the other way only when a test builds a message, frames it and passes it to deliver.
 * The launcher makes a new pipe at each start and remembers the latest, so a test reaches the pipe
 * through it once start has run. Both directions share one framing, a four-byte big-endian length
 * and then the JSON body.
 */
#pragma once
// A worklet that records the commands it is given and answers only when a
// test tells it to, with the framing helpers to speak the pipe's protocol.
#include "LinkTestSupport.h"

#include "oru/Link/LinkTransport.h"
#include "oru/Platform/Json.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <optional>

namespace LinkTestSupport {

// A worklet that records what it is given and answers only when told to.
class FakeWorklet final : public OruLinkWorkletPipe
{
public:
    using OruLinkWorkletPipe::OruLinkWorkletPipe;

    QList<QByteArray> written;
    bool failWrites = false;
    int suspends = 0;
    int resumes = 0;
    bool pipeClosed = false;
    bool terminated = false;

    void write(const QByteArray &frame, std::function<void(bool written)> done) override
    {
        // A failed write is answered but not recorded, so written holds just the frames reported
        // as taken.
        if (failWrites) {
            done(false);
            return;
        }
        written.append(frame);
        done(true);
    }
    void suspend(int lingerMs) override
    {
        EXPECT_EQ(lingerMs, 2000);
        ++suspends;
    }
    void resume() override { ++resumes; }
    void closePipe() override { pipeClosed = true; }
    void terminate() override { terminated = true; }

    void deliver(const QByteArray &chunk) { emit chunkRead(chunk); }
    void end() { emit ended(); }

    // The commands written so far, each checked for its length prefix.
    QList<Json::Value> commands() const
    {
        QList<Json::Value> out;
        for (const QByteArray &frame : written) {
            // Each byte passes through quint8 first, because a signed char of 0x80 or more would
            // spread its sign over the higher bytes. The bytes 00 00 01 02 give 258.
            const quint32 length = (quint32(quint8(frame[0])) << 24) | (quint32(quint8(frame[1])) << 16)
                                   | (quint32(quint8(frame[2])) << 8) | quint32(quint8(frame[3]));
            EXPECT_EQ(qsizetype(length), frame.size() - 4);
            out.append(Json::parse(frame.mid(4)));
        }
        return out;
    }
    // Needs at least one frame written, since constLast on an empty list is not allowed.
    Json::Value lastCommand() const { return commands().constLast(); }
    QString lastID() const { return Json::toQString(lastCommand().at("id")); }
};

class FakeLauncher final : public OruLinkWorkletLauncher
{
public:
    bool missing = false;
    int starts = 0;
    // Becomes null by itself when the worklet is deleted, for instance by its parent.
    QPointer<FakeWorklet> worklet;

    OruLinkWorkletPipe *start(QObject *parent) override
    {
        // A missing worklet gives no pipe and is not counted as a start.
        if (missing)
            return nullptr;
        ++starts;
        worklet = new FakeWorklet(parent);
        return worklet;
    }
};

inline QByteArray framed(const QByteArray &body)
{
    QByteArray out;
    const auto length = quint32(body.size());
    // Highest byte first: a body of 258 bytes gets the prefix 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xff));
    return out + body;
}

inline QByteArray framed(const Json::Value &message)
{
    return framed(Json::write(message));
}

// Passing nullopt for ok or a null key leaves that field out altogether, which differs from false
// or an empty string.
inline Json::Value answerTo(const QString &id, std::optional<bool> ok = true, const QByteArray &publicKey = transportKey(0x44))
{
    Json::Value out = Json::Value::object();
    out["id"] = id.toStdString();
    if (ok)
        out["ok"] = *ok;
    if (!publicKey.isNull())
        out["publicKey"] = publicKey.toBase64().toStdString();
    return out;
}

// The payload is encoded here, but peerKey is copied as it stands, so callers pass it already in
// text form.
inline Json::Value requestEvent(const QByteArray &payload, const QString &peerKey, const QString &callID = QStringLiteral("call-1"))
{
    Json::Value out = Json::Value::object();
    out["event"] = "request";
    out["callID"] = callID.toStdString();
    out["peerPublicKey"] = peerKey.toStdString();
    out["payload"] = payload.toBase64().toStdString();
    return out;
}

} // namespace LinkTestSupport
