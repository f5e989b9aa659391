/*
 * Turns one recording into searchable text: the file is checked, measured and hashed, cut into
 * time windows, each window is decoded and transcribed, and the resulting chunks are written to
 * the folder's database. BrainAudioAdapter drives this, using an engine, a decoder and a pacer
 * that waits while the computer is hot or low on battery. Finished windows are stored under the
 * content hash, so a run that stops midway picks up where it left off. Failures travel as
 * BrainAudioError and indexRecording turns them into an outcome, which decides whether an older
 * transcript is removed or kept.
 */
#include "oru/Brain/BrainAudioTranscription.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainDocumentWriter.h"
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Brain/BrainRegistry.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/Brain/RagChunker.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/PrivateFiles.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalDictationModel.h"
#include "oru/Speech/Local/LocalDictationRuntime.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"
#include "oru/Speech/Local/MediaDecoder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// ---------------------------------------------------------------- errors

QString BrainAudioError::description() const
{
    // Only the deferred text depends on a second field; a pressure other than battery gives the
    // text about cooling.
    switch (m_kind) {
    case Kind::tooLong:
        return QStringLiteral("This recording is longer than O.ru transcribes in one file.");
    case Kind::deferred:
        return m_pressure == BrainAudioPressure::battery
                 ? QStringLiteral("Transcription waits for this computer to charge.")
                 : QStringLiteral("Transcription waits for this computer to cool.");
    case Kind::undecodable:
        return QStringLiteral("This recording could not be read on this computer.");
    case Kind::interrupted:
        return QStringLiteral("Transcription paused and continues when O.ru reopens.");
    case Kind::engineUnavailable:
        return QStringLiteral("The local model was busy. O.ru tries again on the next refresh.");
    case Kind::engineFailed:
        return QStringLiteral("The local model could not transcribe. Check it in Settings.");
    case Kind::timedOut:
        return QStringLiteral("That recording took too long to read. O.ru tries again on the next refresh.");
    case Kind::switchedOff:
        return QStringLiteral("Audio transcription was turned off.");
    case Kind::noSpeech:
        return QStringLiteral("There were no words in this recording.");
    }
    return {};
}

// The enum value is the index into this table, so the names must stand in the order in which Kind
// declares its values, and a new kind needs its name at the same position.
const char *BrainAudioError::what() const noexcept
{
    static const char *names[] = {"tooLong", "deferred", "undecodable", "interrupted", "engineUnavailable",
                                  "engineFailed", "timedOut", "switchedOff", "noSpeech"};
    return names[int(m_kind)];
}

// Duration and pressure count only for the kind that carries them, so two interrupted errors are
// equal whatever their other fields hold.
bool BrainAudioError::operator==(const BrainAudioError &other) const
{
    if (m_kind != other.m_kind)
        return false;
    if (m_kind == Kind::tooLong)
        return m_duration == other.m_duration;
    if (m_kind == Kind::deferred)
        return m_pressure == other.m_pressure;
    return true;
}

// Rethrows the failure to sort it by type. A timeout becomes engineUnavailable, while other
// BrainAudioErrors keep their kind. Both the engine and transcribeWindow pass failures through
// here, and the second pass changes nothing because engineUnavailable maps to itself.
BrainAudioError BrainAudioError::fromEngine(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BrainAudioError &error) {
        return error.kind() == Kind::timedOut ? BrainAudioError(Kind::engineUnavailable) : error;
    } catch (const LocalDictationError &error) {
        // A busy model or a failed attempt may succeed later and ends as retryLater in
        // indexRecording. A model that is missing or half downloaded ends as engineFailed, because
        // trying again does not help until the model is installed.
        switch (error.kind()) {
        case LocalDictationError::Kind::transcriptionFailed:
        case LocalDictationError::Kind::modelBusy:
            return BrainAudioError(Kind::engineUnavailable);
        case LocalDictationError::Kind::modelNotInstalled:
        case LocalDictationError::Kind::incompleteDownload:
            return BrainAudioError(Kind::engineFailed);
        }
    } catch (const IngestionAbandoned &) {
        return BrainAudioError(Kind::engineUnavailable);
    } catch (const Cancelled &) {
        return BrainAudioError(Kind::engineUnavailable);
    } catch (...) {
    }
    return BrainAudioError(Kind::engineFailed);
}

// ---------------------------------------------------------------- file guards

namespace BrainAudioSupport {

// Gives the SHA-256 of the file's bytes as lowercase hex. The hash depends on the content alone,
// so a renamed or moved recording keeps its stored windows.
QString contentHash(const QString &path, qint64 chunkSize, std::stop_token stop)
{
    const QByteArray local = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from hanging on a pipe without a writer. The flag is cleared again once the file is
    // known to be a regular one.
    const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw BrainAudioError(BrainAudioError::Kind::undecodable);
    FileOps::UniqueFd file(fd);
    struct stat status {};
    // Asks the open descriptor and not the path, so the answer concerns the very file that is read
    // below, even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw BrainAudioError(BrainAudioError::Kind::undecodable);
    ::fcntl(fd, F_SETFL, 0);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        // Checked once per chunk, so a smaller chunkSize makes a stop take effect sooner.
        if (stop.stop_requested())
            throw Cancelled();
        const ssize_t count = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (count == 0)
            break;
        if (count < 0) {
            // A signal may interrupt a read before it delivers data; the loop then simply reads
            // again, after another look at the stop token.
            if (errno == EINTR)
                continue;
            throw BrainAudioError(BrainAudioError::Kind::undecodable);
        }
        // Only the bytes just read are hashed: the buffer starts uninitialized and the last read
        // is usually shorter than it.
        hash.addData(QByteArrayView(buffer.constData(), count));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Compares paths after links are resolved, so a link inside the root that leads elsewhere counts
// as outside. A root that does not exist contains nothing, and the root is not inside itself.
bool isInside(const QString &file, const QString &root)
{
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    QString resolvedFile = QFileInfo(file).canonicalFilePath();
    // A file that does not exist has no canonical path; its absolute path with "." and ".."
    // removed is compared instead.
    if (resolvedFile.isEmpty())
        resolvedFile = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    if (resolvedRoot.isEmpty() || resolvedFile == resolvedRoot)
        return false;
    // The closing slash keeps siblings apart: with root /a/notes, the file /a/notes2/x.wav does
    // not match /a/notes/. The root "/" already ends in one and must not get a second.
    const QString prefix = resolvedRoot.endsWith(QLatin1Char('/')) ? resolvedRoot : resolvedRoot + QLatin1Char('/');
    return resolvedFile.startsWith(prefix);
}

bool existsWithoutFollowing(const QString &path)
{
    struct stat status {};
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Gives a folder only if one is stored and it holds a non-empty file of the standard catalogue
// entry; a setting left behind after the model was deleted therefore counts as no model.
std::optional<QString> modelFolder(const UserDefaults &defaults)
{
    const std::optional<QString> stored =
        defaults.stringValue(QString::fromLatin1(LocalDictationModel::kFolderKey));
    if (!stored || stored->isEmpty())
        return std::nullopt;
    const LocalModelEntry &entry = LocalModelCatalogue::standard();
    if (!LocalDictationModel::hasNonEmptyFile(entry.fileName, *stored))
        return std::nullopt;
    return *stored;
}

Availability availability(const UserDefaults *defaults)
{
    const UserDefaults &settings = defaults ? *defaults : UserDefaults::standard();
    // The setting is asked first, so without consent the result is disabled whether or not a model
    // is installed.
    if (!settings.boolOr(QString::fromLatin1(kSettingKey), false))
        return Availability::disabled;
    if (!modelFolder(settings))
        return Availability::modelMissing;
    return Availability::ready;
}

} // namespace BrainAudioSupport

// ---------------------------------------------------------------- pacing

namespace BrainAudioPacingDetail {

// A missing file, an unreadable one and text that is not a number all give nullopt. Kernel files
// end in a newline, hence the trimming.
std::optional<qint64> readNumber(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 value = file.readAll().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A missing file and an empty one both give an empty string, which liveThermal takes as the end of
// a zone's trip points.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll().trimmed());
}

// A thermal zone at or above one of its passive, hot or critical trip
// points is serious (critical at the critical one).
BrainAudioConditions::Thermal liveThermal()
{
    // Without a readable thermal zone the answer stays nominal, so such a computer is never held
    // back for heat.
    BrainAudioConditions::Thermal worst = BrainAudioConditions::Thermal::nominal;
    QDirIterator zones(QStringLiteral("/sys/class/thermal"), {QStringLiteral("thermal_zone*")}, QDir::Dirs);
    while (zones.hasNext()) {
        const QString zone = zones.next();
        const std::optional<qint64> temperature = readNumber(zone + QStringLiteral("/temp"));
        if (!temperature)
            continue;
        // Trip points are numbered from 0, and the first one without a type ends the zone; 16 is
        // only an upper bound.
        for (int trip = 0; trip < 16; ++trip) {
            const QString type = readText(zone + QStringLiteral("/trip_point_%1_type").arg(trip));
            if (type.isEmpty())
                break;
            const std::optional<qint64> limit = readNumber(zone + QStringLiteral("/trip_point_%1_temp").arg(trip));
            // Both values are in thousandths of a degree: 96000 against a limit of 95000 has
            // reached the trip point. A limit of zero or less is passed over, and the search goes
            // on because a later trip point may still be reached.
            if (!limit || *limit <= 0 || *temperature < *limit)
                continue;
            // Nothing is worse than critical, so the search can end here; after serious it must go
            // on, since another trip point or zone may be critical.
            if (type == QLatin1String("critical"))
                return BrainAudioConditions::Thermal::critical;
            if (type == QLatin1String("hot") || type == QLatin1String("passive"))
                worst = BrainAudioConditions::Thermal::serious;
        }
    }
    return worst;
}

QStringList powerSupplies(const QString &kind)
{
    QStringList found;
    QDirIterator supplies(QStringLiteral("/sys/class/power_supply"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (supplies.hasNext()) {
        const QString supply = supplies.next();
        if (readText(supply + QStringLiteral("/type")) == kind)
            found << supply;
    }
    return found;
}

} // namespace BrainAudioPacingDetail

// Installs readers and not readings: each call goes back to the kernel's files, so a pacer that
// polls sees the computer cool down or get plugged in.
BrainAudioConditions BrainAudioConditions::live()
{
    using namespace BrainAudioPacingDetail;
    BrainAudioConditions conditions;
    conditions.thermalState = &liveThermal;
    conditions.isOnBattery = [] {
        // One connected mains supply settles the question, even if a battery reports that it is
        // discharging. With no supplies listed, as on many desktops, the answer is false.
        const QStringList mains = powerSupplies(QStringLiteral("Mains"));
        for (const QString &supply : mains) {
            if (readNumber(supply + QStringLiteral("/online")).value_or(0) == 1)
                return false;
        }
        for (const QString &battery : powerSupplies(QStringLiteral("Battery"))) {
            if (readText(battery + QStringLiteral("/status")) == QLatin1String("Discharging"))
                return true;
        }
        return false;
    };
    conditions.batteryFraction = []() -> std::optional<double> {
        for (const QString &battery : powerSupplies(QStringLiteral("Battery"))) {
            // The first battery with a readable capacity decides, and further ones are not
            // averaged in. A capacity of 45 gives 0.45.
            if (const std::optional<qint64> capacity = readNumber(battery + QStringLiteral("/capacity")))
                return double(*capacity) / 100.0;
        }
        return std::nullopt;
    };
    return conditions;
}

// Heat is asked before battery, so it is the reason reported when both apply. A reader that is not
// set counts as no pressure.
BrainAudioPressure BrainAudioConditions::pressure() const
{
    const Thermal thermal = thermalState ? thermalState() : Thermal::nominal;
    if (thermal == Thermal::serious || thermal == Thermal::critical)
        return BrainAudioPressure::thermal;
    if (isOnBattery && isOnBattery()) {
        const std::optional<double> fraction = batteryFraction ? batteryFraction() : std::nullopt;
        // An unknown charge does not hold work back. On battery, 0.19 gives pressure and exactly
        // 0.2 does not.
        if (fraction && *fraction < 0.2)
            return BrainAudioPressure::battery;
    }
    return BrainAudioPressure::none;
}

// The wait function can be replaced, so pacing can run without real time passing; the default
// sleeps on the calling thread and blocks it.
BrainAudioPacer::BrainAudioPacer(BrainAudioConditions conditions, std::function<void(double)> wait)
    : m_conditions(std::move(conditions))
    , m_wait(wait ? std::move(wait)
                  : std::function<void(double)>([](double seconds) {
                        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                    }))
{
}

// Returns once there is no pressure, or throws. m_spent is not reset between calls, so all windows
// and recordings that share this pacer draw on one waiting budget. Conditions are read first, so
// work still goes ahead with the budget used up as long as there is no pressure.
void BrainAudioPacer::pace(const std::function<bool()> &isActive)
{
    for (;;) {
        const BrainAudioPressure pressure = m_conditions.pressure();
        if (pressure == BrainAudioPressure::none)
            return;
        // The caller's wish to stop is looked at only under pressure, which is why
        // transcribeWindows also asks before and after this call.
        if (isActive && !isActive())
            throw BrainAudioError(BrainAudioError::Kind::interrupted);
        // Tested before the wait, so the total never passes the budget. With an interval of 30 and
        // a budget of 60, two waits would fit and the third would defer the work.
        if (m_spent + kPollInterval > kBudget)
            throw BrainAudioError::deferred(pressure);
        m_wait(kPollInterval);
        m_spent += kPollInterval;
    }
}

// ---------------------------------------------------------------- engine and decoder

namespace BrainAudioEngineDetail {

// Builds a complete WAV file in memory: 16-bit PCM, one channel, 16000 samples a second. The
// samples must already have that rate and layout, since nothing is converted here.
QByteArray wav16(const std::vector<float> &samples)
{
    QByteArray data;
    data.resize(qsizetype(samples.size() * 2));
    auto *out = reinterpret_cast<qint16 *>(data.data());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A sample beyond full scale would not fit into 16 bits after scaling. 1.0 becomes 32767,
        // -1.0 becomes -32767, 0.5 becomes 16384 and 1.3 is cut to 32767.
        const float clamped = std::clamp(samples[i], -1.0f, 1.0f);
        out[i] = qToLittleEndian(qint16(std::lround(clamped * 32767.0f)));
    }
    QByteArray header;
    const auto u32 = [&header](quint32 v) {
        v = qToLittleEndian(v);
        header.append(reinterpret_cast<const char *>(&v), 4);
    };
    const auto u16 = [&header](quint16 v) {
        v = qToLittleEndian(v);
        header.append(reinterpret_cast<const char *>(&v), 2);
    };
    header.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36. One second of sound has 32000 data bytes, so 32036 is
    // written.
    u32(36 + quint32(data.size()));
    header.append("WAVEfmt ", 8);
    // The format chunk has 16 bytes: PCM, one channel, the sample rate, bytes per second (16000 *
    // 2), bytes per frame and bits per sample. These fields depend on each other and must change
    // together.
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    header.append("data", 4);
    u32(quint32(data.size()));
    return header + data;
}

// Runs a window through the shared local speech model. Segment times it returns count from the
// start of the window, and transcribeWindow shifts them.
class WhisperEngine final : public BrainAudioEngine
{
public:
    WhisperEngine(QString folder, QString assetBase, std::function<bool()> shouldContinue)
        : m_folder(std::move(folder)), m_assetBase(std::move(assetBase)), m_shouldContinue(std::move(shouldContinue))
    {
    }

    // Part of the key under which windows are stored, so a different identifier would leave
    // earlier windows unused and have them transcribed again.
    QString identifier() const override { return QString::fromLatin1(BrainTranscriptStore::kLocalEngine); }

    QList<BrainAudioSegment> transcribe(const std::vector<float> &samples) override
    {
        // The model's owner reads a recording from a file: the window goes to
        // a private one, removed as soon as it has been read.
        const QString path = AppPaths::privateTempFile(QStringLiteral("oru-brain-window.wav"));
        const QString folder = QFileInfo(path).path();
        // Set up before the file is created, so its destructor also cleans up when a later step
        // throws. It deletes the whole parent folder, so the path must lie in a folder of its own.
        struct RemoveFolder
        {
            QString folder;
            ~RemoveFolder() { FileOps::removeRecursively(folder); }
        } cleanup{folder};
        const QByteArray bytes = wav16(samples);
        // The file is created before QFile opens it, so QFile only truncates it and its access
        // rights stay those it was created with.
        if (!PrivateFiles::createFile(path))
            throw BrainAudioError(BrainAudioError::Kind::engineFailed);
        {
            // The inner block closes the file, which flushes its buffer, before the model reads it
            // by path.
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                throw BrainAudioError(BrainAudioError::Kind::engineFailed);
        }
        try {
            // Waits at most 1200 s, or 20 minutes, for one window. The work captures copies of its
            // paths and not this object.
            const QList<RecognizedSegment> recognized = BrainAudioBlocking::run<QList<RecognizedSegment>>(
                std::chrono::milliseconds(1200 * 1000), m_shouldContinue,
                [path, folder = m_folder, base = m_assetBase](std::stop_token stop) {
                    return LocalDictationRuntime::shared().transcribeIngestion(path, folder, base, stop);
                });
            QList<BrainAudioSegment> segments;
            for (const RecognizedSegment &segment : recognized)
                segments.append({segment.start, segment.end, segment.text});
            return segments;
        } catch (...) {
            throw BrainAudioError::fromEngine(std::current_exception());
        }
    }

private:
    QString m_folder;
    QString m_assetBase;
    std::function<bool()> m_shouldContinue;
};

// Refuses links, folders, pipes and devices before the media library is given the path.
void requireRegularFile(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        throw BrainAudioError(BrainAudioError::Kind::undecodable);
}

// Reads lengths and samples with a limit of 300 s per call. Errors of the media library leave here
// unchanged; the adapter turns them into undecodable.
class MediaFileDecoder final : public BrainAudioDecoder
{
public:
    explicit MediaFileDecoder(std::function<bool()> shouldContinue) : m_shouldContinue(std::move(shouldContinue)) {}

    double duration(const QString &path) override
    {
        requireRegularFile(path);
        return BrainAudioBlocking::run<double>(std::chrono::milliseconds(300 * 1000), m_shouldContinue,
                                               [path](std::stop_token) { return MediaDecoder::duration(path); });
    }

    std::vector<float> samples(const QString &path, double start, double end) override
    {
        requireRegularFile(path);
        return BrainAudioBlocking::run<std::vector<float>>(
            std::chrono::milliseconds(300 * 1000), m_shouldContinue, [path, start, end](std::stop_token stop) {
                // The decoder asks whether to go on while the token says whether to stop, hence
                // the negation.
                return MediaDecoder::samples(path, start, end, [stop] { return !stop.stop_requested(); });
            });
    }

private:
    std::function<bool()> m_shouldContinue;
};

} // namespace BrainAudioEngineDetail

std::shared_ptr<BrainAudioEngine> makeWhisperEngine(QString modelFolder, QString assetBase,
                                                    std::function<bool()> shouldContinue)
{
    return std::make_shared<BrainAudioEngineDetail::WhisperEngine>(std::move(modelFolder), std::move(assetBase),
                                                                   std::move(shouldContinue));
}

std::shared_ptr<BrainAudioDecoder> makeMediaDecoder(std::function<bool()> shouldContinue)
{
    return std::make_shared<BrainAudioEngineDetail::MediaFileDecoder>(std::move(shouldContinue));
}

// ---------------------------------------------------------------- one recording

namespace BrainAudioWindows {

// Cuts the recording into windows that follow each other without gap or overlap, numbered from 0.
// 65 s at a length of 30 gives 0-30, 30-60 and 60-65. The negated tests also catch NaN, which
// gives no windows.
QList<BrainAudioWindow> plan(double duration, double length)
{
    QList<BrainAudioWindow> windows;
    if (!(duration > 0) || !(length > 0))
        return windows;
    double start = 0;
    for (int index = 0;; ++index) {
        const double end = std::min(duration, start + length);
        windows.append({index, start, end});
        if (!(end < duration))
            break;
        start = end;
    }
    // A remainder under one second joins the window before it: 60.5 s at a length of 30 gives 0-30
    // and 30-60.5. A window can therefore be up to a second longer than the length asked for.
    if (windows.size() >= 2 && windows.last().end - windows.last().start < 1.0) {
        const BrainAudioWindow last = windows.takeLast();
        windows.last().end = last.end;
    }
    return windows;
}

} // namespace BrainAudioWindows

// Removes a document's content and its row in one transaction, so neither is left without the
// other. An unknown path is no error. It opens its own transaction, so the caller must not have
// one open.
void forgetBrainDocument(BrainDatabase &database, const QString &relativePath)
{
    const std::optional<BrainRecords::StoredDocument> stored = database.storedDocument(relativePath);
    if (!stored)
        return;
    database.execute("BEGIN IMMEDIATE");
    try {
        database.deleteContent(stored->id);
        BrainDatabase::Statement statement = database.prepare("DELETE FROM documents WHERE id = ?");
        statement.bindInteger(1, stored->id);
        statement.finish();
        database.execute("COMMIT");
    } catch (...) {
        // A failing rollback is ignored so that the caller gets the error that caused it.
        try {
            database.execute("ROLLBACK");
        } catch (const std::exception &) {
        }
        throw;
    }
}

// Gives an adapter only when transcription can run now; otherwise nullopt, with the reason in
// availability if the caller passed one.
std::optional<BrainAudioAdapter> BrainAudioAdapter::make(const UserDefaults &defaults,
                                                         std::function<bool()> shouldContinue,
                                                         BrainAudioSupport::Availability *availability)
{
    const auto say = [availability](BrainAudioSupport::Availability value) {
        if (availability)
            *availability = value;
    };
    if (!defaults.boolOr(QString::fromLatin1(BrainAudioSupport::kSettingKey), false)) {
        say(BrainAudioSupport::Availability::disabled);
        return std::nullopt;
    }
    const std::optional<QString> folder = BrainAudioSupport::modelFolder(defaults);
    if (!folder) {
        say(BrainAudioSupport::Availability::modelMissing);
        return std::nullopt;
    }
    say(BrainAudioSupport::Availability::ready);
    BrainAudioAdapter adapter;
    adapter.engine = makeWhisperEngine(*folder, LocalDictationModel::assetBase(), shouldContinue);
    adapter.decoder = makeMediaDecoder(shouldContinue);
    adapter.pacer = std::make_shared<BrainAudioPacer>(BrainAudioConditions::live());
    // Only the address is kept, so the settings object must outlive the adapter and its copies.
    // The setting is read anew at each call, which lets a switch-off take effect between two
    // windows.
    const UserDefaults *settings = &defaults;
    adapter.isStillWanted = [settings] {
        return settings->boolOr(QString::fromLatin1(BrainAudioSupport::kSettingKey), false);
    };
    adapter.isActive = shouldContinue;
    return adapter;
}

// Checks nothing while confinedTo is unset, and make does not set it. The check is repeated before
// each access to the file because a folder on the way may be swapped for a link during a long run.
void BrainAudioAdapter::checkConfinement(const QString &path) const
{
    if (confinedTo && !BrainAudioSupport::isInside(path, *confinedTo))
        throw BrainAudioError(BrainAudioError::Kind::undecodable);
}

double BrainAudioAdapter::duration(const QString &path) const
{
    checkConfinement(path);
    double seconds = 0;
    try {
        // Errors that already are BrainAudioErrors keep their kind, so one worth a later try is
        // not mistaken for an undecodable file, whose stored transcript would be removed.
        seconds = decoder->duration(path);
    } catch (const BrainAudioError &) {
        throw;
    } catch (const std::exception &) {
        throw BrainAudioError(BrainAudioError::Kind::undecodable);
    }
    if (seconds > kLongestRecording)
        throw BrainAudioError::tooLong(seconds);
    // Written as a negation so that NaN is refused along with zero and negative lengths.
    if (!(seconds > 0))
        throw BrainAudioError(BrainAudioError::Kind::undecodable);
    return seconds;
}

// Transcribes one stretch and gives segments in the time of the whole recording. No samples means
// an empty list and not an error.
QList<BrainAudioSegment> BrainAudioAdapter::transcribeWindow(const QString &path, double start, double end) const
{
    checkConfinement(path);
    std::vector<float> samples;
    try {
        samples = decoder->samples(path, start, end);
    } catch (const BrainAudioError &) {
        throw;
    } catch (const std::exception &) {
        throw BrainAudioError(BrainAudioError::Kind::undecodable);
    }
    if (samples.empty())
        return {};
    QList<BrainAudioSegment> heard;
    try {
        heard = engine->transcribe(samples);
    } catch (...) {
        throw BrainAudioError::fromEngine(std::current_exception());
    }
    QList<BrainAudioSegment> kept;
    for (BrainAudioSegment segment : std::as_const(heard)) {
        if (segment.text.trimmed().isEmpty())
            continue;
        // In a window that starts at 600 s, a segment heard at 2.5-4 s becomes 602.5-604 s.
        segment.start += start;
        segment.end += start;
        kept.append(segment);
    }
    return kept;
}

// Goes through the windows in order and stores each as soon as it is done, so an exception loses
// at most the window in progress.
QList<BrainAudioSegment> BrainAudioAdapter::transcribeWindows(const QString &path, const QString &contentHash,
                                                              BrainDatabase &store, double duration) const
{
    QList<BrainAudioSegment> all;
    const QString engineName = engine->identifier();
    const auto active = [this] { return !isActive || isActive(); };
    for (const BrainAudioWindow &window : BrainAudioWindows::plan(duration, kWindowSeconds)) {
        if (!active())
            throw BrainAudioError(BrainAudioError::Kind::interrupted);
        if (isStillWanted && !isStillWanted())
            throw BrainAudioError(BrainAudioError::Kind::switchedOff);
        // A stored window is used only if it still matches the planned one, since the index alone
        // says nothing about its start and end. Reuse comes before pacing because it puts no load
        // on the computer.
        if (const std::optional<BrainTranscriptStore::CachedWindow> cached =
                BrainTranscriptStore::cachedWindow(store, contentHash, engineName, window.index);
            cached && BrainTranscriptStore::isReusable(cached->window, window)) {
            all.append(cached->segments);
            continue;
        }
        if (pacer)
            pacer->pace(active);
        // Pacing may have waited for a while, so the question is asked again before the costly
        // step.
        if (!active())
            throw BrainAudioError(BrainAudioError::Kind::interrupted);
        const QList<BrainAudioSegment> segments = transcribeWindow(path, window.start, window.end);
        // A window without speech is stored too, as an empty list, so silence is not transcribed
        // again on the next run.
        BrainTranscriptStore::storeWindow(store, window.index, segments, contentHash, engineName, window.start,
                                          window.end);
        all.append(segments);
    }
    return all;
}

// Takes one recording from file to stored document and reports how it went through the outcome.
// Size and modification time are those seen at the start, before hashing and transcribing.
BrainAudioAdapter::Result BrainAudioAdapter::indexRecording(const BrainPendingRecording &recording,
                                                            const EmbeddingProvider &provider,
                                                            BrainDatabase &database,
                                                            const BrainConnection &connection) const
{
    Q_UNUSED(connection);
    using Kind = BrainRecordingOutcome::Kind;
    const QString path = recording.file.toLocalFile();
    Result result;
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        result.outcome.kind = Kind::vanished;
        return result;
    }
    {
        // Opens the file once to see whether it can be read. One that cannot be opened counts as
        // vanished and not as unreadable, so its stored transcript stays.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        const bool regular = fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
        if (fd >= 0)
            ::close(fd);
        if (!regular) {
            result.outcome.kind = Kind::vanished;
            return result;
        }
    }
    // A failed removal is only logged, so it does not replace the outcome being reported.
    const auto forget = [&database, &recording] {
        try {
            forgetBrainDocument(database, recording.relativePath);
        } catch (const std::exception &error) {
            qCInfo(BrainLog::log()) << "a stale transcript could not be removed:" << error.what();
        }
    };
    try {
        BrainRecords::PendingDocument pending;
        pending.file = recording.file;
        pending.relativePath = recording.relativePath;
        pending.mtime = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
        pending.size = qint64(status.st_size);
        pending.old = database.storedDocument(recording.relativePath);

        // The length comes first, so a recording that is too long is refused before it is read in
        // full for the hash.
        const double seconds = duration(path);
        checkConfinement(path);
        const std::function<bool()> alive = isActive ? isActive : std::function<bool()>([] { return true; });
        const QString hash = BrainAudioBlocking::run<QString>(
            std::chrono::milliseconds(120 * 1000), alive,
            [path](std::stop_token stop) { return BrainAudioSupport::contentHash(path, 1 << 20, stop); });
        result.contentHash = hash;

        // Done before the transaction below begins, so the database is not locked for writing
        // during a transcription that may take hours.
        const QList<BrainAudioSegment> segments = transcribeWindows(path, hash, database, seconds);
        const QList<RagChunk> chunks = RagChunker::chunkTranscript(recording.relativePath, segments);
        // A recording without words still gets a document, with its hash but no chunks, which
        // records that it has been dealt with.
        const bool noSpeech = segments.isEmpty() || chunks.isEmpty();

        BrainDocumentWriter::DocumentContent content;
        content.contentHash = hash;
        // Only the last suffix is dropped: talks/a.b.mp3 gets the title "a.b".
        content.title = QFileInfo(recording.relativePath).completeBaseName();
        content.metadata = noSpeech ? QStringLiteral("transcript no-speech") : QStringLiteral("transcript");
        database.execute("BEGIN IMMEDIATE");
        try {
            BrainDocumentWriter::writeDocument(
                database, pending, content, provider,
                [chunks, noSpeech] { return noSpeech ? QList<RagChunk>() : chunks; },
                [&database, this] {
                    // Commits what has been written so far and begins anew, which gives others a
                    // turn at the database. An interruption thrown between the two leaves the
                    // committed part in place.
                    database.execute("COMMIT");
                    if (isActive && !isActive())
                        throw BrainAudioError(BrainAudioError::Kind::interrupted);
                    database.execute("BEGIN IMMEDIATE");
                });
            database.execute("COMMIT");
        } catch (...) {
            try {
                // After an interruption in the callback above no transaction is open and the
                // rollback fails; that failure is ignored and the interruption is passed on.
                database.execute("ROLLBACK");
            } catch (const std::exception &) {
            }
            throw;
        }
        if (noSpeech) {
            result.outcome.kind = Kind::noSpeech;
        } else {
            result.outcome.kind = Kind::indexed;
            result.outcome.contentHash = hash;
        }
    } catch (const BrainAudioError &error) {
        // Only tooLong and undecodable say something lasting about the file itself, so only they
        // remove an earlier transcript. The other kinds concern the engine, the computer or the
        // setting, and leave what is stored.
        switch (error.kind()) {
        case BrainAudioError::Kind::tooLong:
            result.outcome.kind = Kind::tooLong;
            forget();
            break;
        case BrainAudioError::Kind::deferred:
            result.outcome.kind = Kind::deferred;
            result.outcome.pressure = error.pressure();
            break;
        case BrainAudioError::Kind::undecodable:
            result.outcome.kind = Kind::unreadable;
            forget();
            break;
        case BrainAudioError::Kind::interrupted:
            result.outcome.kind = Kind::stopped;
            break;
        case BrainAudioError::Kind::engineUnavailable:
        case BrainAudioError::Kind::timedOut:
            result.outcome.kind = Kind::retryLater;
            break;
        case BrainAudioError::Kind::engineFailed:
            result.outcome.kind = Kind::engineFailed;
            break;
        case BrainAudioError::Kind::switchedOff:
            result.outcome.kind = Kind::switchedOff;
            break;
        case BrainAudioError::Kind::noSpeech:
            result.outcome.kind = Kind::noSpeech;
            break;
        }
    } catch (const std::exception &error) {
        qCInfo(BrainLog::log()) << "a recording's transcript could not be written:" << error.what()
                                << "- it is tried again later";
        // Database and embedding failures end here and say nothing about the recording, so it is
        // tried again; windows already stored are reused then.
        result.outcome.kind = Kind::retryLater;
    }
    return result;
}
