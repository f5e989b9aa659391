#pragma once
// The speech models this program can install: where each comes from, how
// big it is and its SHA-256. A downloaded file is used only when both match.
//
// The built-in catalogue is pinned here. ORU_SPEECH_MODEL_CATALOGUE may name
// a JSON file that replaces it ({"models": [{"name", "file", "url", "size",
// "sha256", "sizeText"}]}); the test stand-in serves models that way. It is
// read once per process; a file that does not read leaves the built-in one.
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

struct LocalModelEntry
{
    QString name;     // shown to the person: "Whisper Small"
    QString fileName; // the file inside the model folder
    QUrl url;
    qint64 size = 0;  // bytes
    QString sha256;   // lower-case hexadecimal
    QString sizeText; // "about 500 MB"
};

namespace LocalModelCatalogue {

inline constexpr const char *kOverrideVariable = "ORU_SPEECH_MODEL_CATALOGUE";

// The model dictation and linked recordings use.
const LocalModelEntry &standard();
// The entry whose file has this name, if any.
std::optional<LocalModelEntry> forFile(const QString &fileName);

// Replaces the catalogue for this process (tests); nothing restores the
// built-in (or overriding) one.
void install(std::optional<QList<LocalModelEntry>> entries);

// Reads a catalogue document; nothing when it is not one. Exposed for tests.
std::optional<QList<LocalModelEntry>> parse(const QByteArray &json);

} // namespace LocalModelCatalogue
