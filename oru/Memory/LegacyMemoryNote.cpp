/*
 * Reads and deletes one keychain item, with the reads layered over a single lookup. tryRead does
 * the lookup and returns its result as values, readStored turns a failure into a ReadError, and
 * read narrows the note to its text. Detail is lost on the way: through read, a note that is not
 * UTF-8 looks the same as an empty one, so code that must tell them apart needs readStored or
 * tryRead.
 */
#include "oru/Memory/LegacyMemoryNote.h"

#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"

#include <QStringDecoder>

namespace LegacyMemoryNote {

// what() stays this fixed sentence; the store's own reason is reachable only through reason().
ReadError::ReadError(const QString &reason)
    : std::runtime_error("the old Memory note could not be read from the keychain")
    , m_reason(reason)
{
}

namespace {

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of holding it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

Reading tryRead(Keychain &keychain)
{
    // The desktop secret store has one place for items, so the one lookup
    // covers what a synchronised keychain would hold in two.
    const Keychain::ReadResult result = keychain.read(QString::fromLatin1(kService), QString::fromLatin1(kAccount));
    switch (result.status) {
    case Keychain::ReadResult::Missing:
        return {};
    case Keychain::ReadResult::Failed:
        return {std::nullopt, result.error};
    case Keychain::ReadResult::Found:
        break;
    }
    if (std::optional<QString> text = decodeUtf8(result.value))
        return {Stored{*text, true}, std::nullopt};
    // Undecodable bytes still count as a stored note, so they are not mistaken for a missing item.
    return {Stored{QString(), false}, std::nullopt};
}

std::optional<Stored> readStored(Keychain &keychain)
{
    Reading reading = tryRead(keychain);
    if (reading.failure)
        throw ReadError(*reading.failure);
    return std::move(reading.stored);
}

std::optional<QString> read(Keychain &keychain)
{
    const std::optional<Stored> stored = readStored(keychain);
    if (!stored)
        return std::nullopt;
    return stored->text;
}

bool remove(Keychain &keychain)
{
    const Keychain::DeleteResult result =
        keychain.remove(QString::fromLatin1(kService), QString::fromLatin1(kAccount));
    if (result.failed()) {
        qCWarning(ORU_LOG_APP("Memory")) << "the old Memory note could not be deleted from the keychain:"
                                         << Log::masked(result.error) << "- it is tried again later";
        return false;
    }
    return true;
}

} // namespace LegacyMemoryNote
