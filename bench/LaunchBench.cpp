// The program's launch against a bare Qt Quick window, both started the same
// way in the same run, as child processes:
//
//   bench_LaunchBench                     offscreen, then X11
//   ORU_LAUNCH_RUNS=9 bench_LaunchBench   more launches of each (default 5)
//   ORU_LAUNCH_PROGRAM=<path> ...         launches that build of the program
//                                         instead of this build's (to compare)
//   ORU_LAUNCH_HOME=<folder> ...          the prepared homes are made in
//                                         <folder>/offscreen and <folder>/x11
//                                         and kept, to launch by hand
//   ORU_LAUNCH_LIBRARY=<n> ...            the store also holds n older
//                                         conversations of six messages each,
//                                         all kept (a person with a long
//                                         history; not the targets' measure)
//
// The program starts on a fresh ORU_HOME made beforehand with the real store
// code: one conversation of 200 messages, remembered as the one the window
// had open (so the launch reopens it), the AI-data consent given and Memory's
// welcome seen, as a person who comes back has them. Its
// service address is a loopback port nothing listens on, so no request ever
// waits on a network. The bare window (bench/BareQuickWindow) reads its QML
// from disk at run time and shows one QtQuick.Controls button. Each program
// is launched once to warm the file caches (not counted), then the two take
// turns.
//
// Measured per launch:
//   * the launch time: milliseconds from the kernel's start of the process
//     to the frame the person waits for, as the child reports it when
//     ORU_REPORT_FIRST_FRAME is set. For the program that is its
//     "conversation-frame <ms>" line: the first frame of the main window that
//     shows the reopened conversation drawn. For the bare window it is its
//     "first-frame <ms>" line. The program's own "first-frame" line (its
//     window's first frame, whatever it shows) is kept as app_window_ms.
//   * idle memory: resident (Rss) and proportional (Pss) set sizes from
//     /proc/<pid>/smaps_rollup, 2 s after that frame; and, read at the same
//     moment from /proc/<pid>/smaps, where that Rss is: the main heap, the
//     other anonymous memory (threads' heaps, stacks, pictures), the QML
//     engine's own heap, the program's code, read-only data and data, the
//     fonts mapped, and each library by name. The parts where the program
//     holds most beyond the bare window are printed after the summary,
//     median per part over the runs, so a change to the launch's memory
//     shows where it landed.
// Each figure is printed per launch, then as median and min/max over the
// runs. Counters are medians: app_ms, bare_ms, ms_ratio, app_MB, bare_MB,
// MB_ratio (Rss), app_pss_MB, bare_pss_MB, app_window_ms. The reported time
// is the program's median launch time.
//
// Targets (a miss fails the run, naming the figures, and the program exits 1;
// scripts/bench's run-once check only names them):
//   * the program's launch time within 1.5x the bare window's;
//   * its idle Rss within 1.3x the bare window's, and under 150 MB.
//
// BM_Launch/offscreen runs with QT_QPA_PLATFORM=offscreen. BM_Launch/x11 runs
// on $DISPLAY when set, else on an Xvfb this program starts and stops; with
// neither it is left out, with a message.
#include "bench/BenchIterations.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Interface/Memory/Notes/MemoryWelcomeModel.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/UserDefaults.h"
#include "bench/ChatBenchSupport.h"
#include "tests/support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kMessages = 200;
constexpr int kDefaultRuns = 5;
// Idle memory is read this long after the frame the launch waits for.
constexpr int kIdleAfterFrameMs = 2'000;
constexpr int kFirstFrameBoundMs = 60'000;
constexpr double kFirstFrameRatioTarget = 1.5;
constexpr double kMemoryRatioTarget = 1.3;
constexpr double kMemoryCeilingMB = 150.0;
// The parts of the idle memory named one by one after the summary.
constexpr int kPartsShown = 16;
// The report lines each program's launch is timed by.
constexpr const char *kAppMarker = "conversation-frame";
constexpr const char *kBareMarker = "first-frame";

enum class Platform { Offscreen, X11 };

// ------------------------------------------------------------------ the stored conversation

// `count` older conversations of six messages each (questions of 200 and
// answers of 600 units), an hour apart, the last an hour before now, every
// one kept by the person (else those older than a week would expire at the
// first launch), saved a batch at a time.
void insertLibrary(ModelContext &context, int count)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    constexpr int kBatch = 500;
    constexpr int kEach = 6;
    for (int start = 0; start < count; start += kBatch) {
        QList<std::shared_ptr<PersistentModel>> keep;
        for (int c = start; c < std::min(count, start + kBatch); ++c) {
            const QDateTime last = now.addSecs(-qint64(c + 1) * 3600);
            auto conversation = Conversation::create(QStringLiteral("Conversation %1").arg(c), QUuid::createUuid(),
                                                     [last] { return last; });
            context.insert(conversation);
            conversation->setSaved(true);
            for (int m = 0; m < kEach; ++m) {
                const bool answer = m % 2 == 1;
                const QDateTime at = last.addSecs(m - kEach);
                auto message = Message::create(answer ? QStringLiteral("assistant") : QStringLiteral("user"),
                                               ChatBench::filler(answer ? 600 : 200, c * kEach + m),
                                               MessageStatus::Done, [at] { return at; });
                context.insert(message);
                message->setConversation(conversation);
                keep.append(message);
            }
            keep.append(conversation);
        }
        context.save();
    }
}

// Makes `home` what a person's ORU_HOME looks like after a long chat: the
// store with one conversation of kMessages messages, remembered as the one
// the main window had open, and the consent given. Written through the
// program's own store and settings code. Empty on success, else what failed.
QString prepareHome(const QString &home)
{
    const QByteArray before = qgetenv(AppPaths::kHomeVariable);
    const bool hadHome = qEnvironmentVariableIsSet(AppPaths::kHomeVariable);
    qputenv(AppPaths::kHomeVariable, QFile::encodeName(home));
    QString problem;
    try {
        auto container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), false).container;
        insertLibrary(container->mainContext(), qEnvironmentVariableIntValue("ORU_LAUNCH_LIBRARY"));
        const auto conversation = ChatBench::insertLongChat(container->mainContext(), kMessages);
        FileUserDefaults defaults(FileUserDefaults::standardPath());
        CurrentConversation::store(conversation->id(), defaults);
        defaults.set(QLatin1String(AIDataConsentStore::kDefaultsKey),
                     DefaultsValue(AIDataConsentStore::toRaw(AIDataConsent::allowed)));
        // A person coming back has met Memory's welcome already; it shows once.
        defaults.set(QLatin1String(MemoryWelcomeModel::kSeenKey), DefaultsValue(true));
        if (!defaults.synchronize())
            problem = QStringLiteral("the settings file could not be written");
    } catch (const std::exception &e) {
        problem = QStringLiteral("the chat store could not be made: ") + QString::fromUtf8(e.what());
    }
    if (hadHome)
        qputenv(AppPaths::kHomeVariable, before);
    else
        qunsetenv(AppPaths::kHomeVariable);
    return problem;
}

// An http address on loopback whose port nothing listens on (it was free a
// moment ago): every request is refused at once.
QString deadServiceAddress()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QStringLiteral("http://127.0.0.1:9");
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Ends a child: asked first, then made to.
void stop(QProcess &child)
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.terminate();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished(5000);
    }
}

// ------------------------------------------------------------------ an X server

// An Xvfb of our own, on the first free display (Xvfb picks it and says
// which once it accepts connections).
class VirtualDisplay
{
public:
    ~VirtualDisplay() { stop(m_server); }

    // The display name (":N"), or nothing with the reason in `why`.
    std::optional<QString> start(QString &why)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            why = QStringLiteral("no Xvfb on PATH");
            return std::nullopt;
        }
        return OruTestSupport::startVirtualDisplay(m_server, xvfb, QStringLiteral("1920x1080x24"), why);
    }

private:
    QProcess m_server;
};

// ------------------------------------------------------------------ one launch

struct Memory
{
    double rssMB = 0;
    double pssMB = 0;
    // Rss by part of the address space (see partOf), in MB.
    std::map<QString, double> partsMB;
};

struct Launch
{
    // The frame the launch waits for (the marker's line).
    std::optional<double> firstFrameMs;
    // The window's own first frame, when the child reports it apart.
    std::optional<double> windowFrameMs;
    std::optional<Memory> memory;
    QString error;
};

// The part of a process's memory a mapping of /proc/<pid>/smaps belongs to,
// from its permissions and its name ("" for anonymous memory). `program` is
// the path of the process's executable.
QString partOf(const QByteArray &permissions, const QByteArray &name, const QByteArray &program)
{
    if (name == "[heap]")
        return QStringLiteral("main heap");
    if (name.isEmpty())
        return QStringLiteral("anonymous (threads' heaps, pictures)");
    if (name.startsWith("[stack"))
        return QStringLiteral("stacks");
    if (name.contains("memfd:JS") || name.contains(":QtQml"))
        return QStringLiteral("QML engine's heap");
    if (!program.isEmpty() && name == program) {
        if (permissions.contains('x'))
            return QStringLiteral("program's code");
        return permissions.contains('w') ? QStringLiteral("program's data") : QStringLiteral("program's read-only data");
    }
    const QByteArray file = name.mid(name.lastIndexOf('/') + 1);
    const QByteArray lower = file.toLower();
    if (lower.endsWith(".ttf") || lower.endsWith(".otf") || lower.endsWith(".ttc") || lower.endsWith(".pcf.gz"))
        return QStringLiteral("fonts");
    if (const qsizetype so = file.indexOf(".so"); so > 0)
        return QString::fromUtf8(file.left(so));
    return QString::fromUtf8(file);
}

// Rss of a running process by part (see partOf), in MB; empty when its
// smaps cannot be read.
std::map<QString, double> readParts(qint64 pid)
{
    std::map<QString, double> parts;
    const QByteArray program = QFile::encodeName(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget());
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return parts;
    QString part;
    for (const QByteArray &row : file.readAll().split('\n')) {
        // A mapping's line: "start-end perms offset device inode [name]";
        // its figures follow, one "Name: value kB" a line.
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
            part = partOf(fields.at(1), fields.mid(5).join(' '), program);
        } else if (fields.size() >= 2 && fields.at(0) == "Rss:" && !part.isEmpty()) {
            parts[part] += fields.at(1).toDouble() / 1024.0;
        }
    }
    return parts;
}

// Rss and Pss of a running process; nothing when they cannot be read.
std::optional<Memory> readMemory(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<double> rss, pss;
    for (const QByteArray &row : file.readAll().split('\n')) {
        const QList<QByteArray> parts = row.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        bool ok = false;
        const double kB = parts.at(1).toDouble(&ok);
        if (!ok)
            continue;
        if (parts.at(0) == "Rss:")
            rss = kB / 1024.0;
        else if (parts.at(0) == "Pss:")
            pss = kB / 1024.0;
    }
    if (!rss || !pss)
        return std::nullopt;
    return Memory{*rss, *pss, readParts(pid)};
}

// The milliseconds of the first "<marker> <ms>" line among the child's
// output so far; a "<marker>-unavailable" line becomes the error.
std::optional<double> reportIn(const QByteArray &output, const QByteArray &marker, QString &error)
{
    const QByteArray prefix = marker + ' ';
    for (const QByteArray &row : output.split('\n')) {
        if (row.startsWith(marker + "-unavailable")) {
            error = QString::fromUtf8(row);
            return std::nullopt;
        }
        if (!row.startsWith(prefix))
            continue;
        bool ok = false;
        const double ms = row.mid(prefix.size()).trimmed().toDouble(&ok);
        if (ok && ms >= 0)
            return ms;
        error = QStringLiteral("unreadable report: ") + QString::fromUtf8(row);
        return std::nullopt;
    }
    return std::nullopt;
}

QString tail(const QByteArray &output)
{
    return QString::fromUtf8(output.right(600)).trimmed();
}

// Starts `program`, waits for its `marker` line, then (when asked) 2 s more,
// and reads its memory there. The child's standard error is read all along
// so it never blocks on a full pipe.
Launch launch(const QString &program, const QByteArray &marker, const QProcessEnvironment &environment,
              bool measureMemory)
{
    Launch result;
    QProcess child;
    child.setProgram(program);
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setReadChannel(QProcess::StandardError);
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    child.start();
    if (!child.waitForStarted(10'000)) {
        result.error = QStringLiteral("%1 did not start: %2").arg(program, child.errorString());
        return result;
    }
    QByteArray output;
    const auto readFor = [&](qint64 untilMs, bool untilMarker) {
        while (child.state() == QProcess::Running && sinceLaunch.elapsed() < untilMs) {
            child.waitForReadyRead(int(std::max<qint64>(1, untilMs - sinceLaunch.elapsed())));
            output += child.readAllStandardError();
            if (untilMarker && !result.firstFrameMs && result.error.isEmpty()) {
                result.firstFrameMs = reportIn(output, marker, result.error);
                if (result.firstFrameMs || !result.error.isEmpty())
                    return;
            }
        }
        output += child.readAllStandardError();
    };
    readFor(kFirstFrameBoundMs, true);
    const qint64 markerSeenMs = sinceLaunch.elapsed();
    if (!result.firstFrameMs) {
        if (result.error.isEmpty())
            result.error = child.state() == QProcess::Running
                               ? QStringLiteral("%1 reported no %2 line within %3 s")
                                     .arg(program, QString::fromLatin1(marker))
                                     .arg(kFirstFrameBoundMs / 1000)
                               : QStringLiteral("%1 ended before its %2 line").arg(program, QString::fromLatin1(marker));
        result.error += QStringLiteral(" (its last output: %1)").arg(tail(output));
        stop(child);
        return result;
    }
    if (measureMemory) {
        readFor(markerSeenMs + kIdleAfterFrameMs, false);
        if (child.state() != QProcess::Running) {
            result.error = QStringLiteral("%1 ended before the idle mark (its last output: %2)").arg(program, tail(output));
            return result;
        }
        result.memory = readMemory(child.processId());
        if (!result.memory)
            result.error = QStringLiteral("no memory figures for %1 in /proc").arg(program);
    }
    if (marker != "first-frame") {
        QString ignored;
        result.windowFrameMs = reportIn(output, "first-frame", ignored);
    }
    stop(child);
    return result;
}

// ------------------------------------------------------------------ the benchmark

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int runs()
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("ORU_LAUNCH_RUNS", &ok);
    return ok && asked > 0 ? asked : kDefaultRuns;
}

struct Series
{
    std::vector<double> ms, rss, pss, windowMs;
    std::vector<std::map<QString, double>> parts;
    void add(const Launch &launch)
    {
        ms.push_back(*launch.firstFrameMs);
        rss.push_back(launch.memory->rssMB);
        pss.push_back(launch.memory->pssMB);
        parts.push_back(launch.memory->partsMB);
        if (launch.windowFrameMs)
            windowMs.push_back(*launch.windowFrameMs);
    }
    // The median of a part's Rss over the launches (0 where it was absent).
    double partMB(const QString &part) const
    {
        std::vector<double> values;
        for (const auto &launch : parts) {
            const auto found = launch.find(part);
            values.push_back(found == launch.end() ? 0.0 : found->second);
        }
        return values.empty() ? 0.0 : median(values);
    }
};

// The parts of the idle Rss where the program holds most beyond the bare
// window, as lines of the summary: the largest differences first, the rest
// summed.
QString partsReport(const Series &app, const Series &bare, int shown)
{
    std::vector<QString> names;
    for (const Series *series : {&app, &bare})
        for (const auto &launch : series->parts)
            for (const auto &[name, mb] : launch)
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
    struct Row
    {
        QString name;
        double appMB, bareMB;
    };
    std::vector<Row> rows;
    for (const QString &name : names)
        rows.push_back({name, app.partMB(name), bare.partMB(name)});
    std::sort(rows.begin(), rows.end(),
              [](const Row &a, const Row &b) { return a.appMB - a.bareMB > b.appMB - b.bareMB; });
    QString report = QStringLiteral("  where the idle Rss is, median MB (program, bare window, difference):\n");
    Row rest{QStringLiteral("the other parts"), 0, 0};
    for (size_t i = 0; i < rows.size(); ++i) {
        if (int(i) < shown) {
            report += QStringLiteral("    %1 %2 %3  %4\n")
                          .arg(rows[i].appMB, 7, 'f', 1)
                          .arg(rows[i].bareMB, 7, 'f', 1)
                          .arg(rows[i].appMB - rows[i].bareMB, 7, 'f', 1)
                          .arg(rows[i].name);
        } else {
            rest.appMB += rows[i].appMB;
            rest.bareMB += rows[i].bareMB;
        }
    }
    report += QStringLiteral("    %1 %2 %3  %4\n")
                  .arg(rest.appMB, 7, 'f', 1)
                  .arg(rest.bareMB, 7, 'f', 1)
                  .arg(rest.appMB - rest.bareMB, 7, 'f', 1)
                  .arg(rest.name);
    return report;
}

// "median (min-max)" of a figure, as printed in the summary.
QString spread(const std::vector<double> &values, int decimals)
{
    if (values.empty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 (%2-%3)")
        .arg(median(values), 0, 'f', decimals)
        .arg(*low, 0, 'f', decimals)
        .arg(*high, 0, 'f', decimals);
}

const char *platformName(Platform platform)
{
    return platform == Platform::Offscreen ? "offscreen" : "x11";
}

void measureLaunch(benchmark::State &state, Platform platform)
{
    // Another build of the program (an earlier one, to compare) may stand in.
    const QString appProgram = qEnvironmentVariableIsSet("ORU_LAUNCH_PROGRAM")
                                   ? qEnvironmentVariable("ORU_LAUNCH_PROGRAM")
                                   : QStringLiteral(ORU_LAUNCH_APP_PROGRAM);
    const QString bareProgram = QStringLiteral(ORU_LAUNCH_BARE_PROGRAM);
    for (const QString &program : {appProgram, bareProgram}) {
        if (!QFileInfo(program).isExecutable()) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 is not built").arg(program)));
            return;
        }
    }
    QTemporaryDir temporary;
    QString home = temporary.path();
    if (const QString kept = qEnvironmentVariable("ORU_LAUNCH_HOME"); !kept.isEmpty()) {
        // Kept afterwards, to launch the program on it by hand (a profiler).
        home = QDir(kept).absolutePath() + QLatin1Char('/') + QLatin1String(platformName(platform));
        if (QDir(home).exists() && !QDir(home).isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 is not empty").arg(home)));
            return;
        }
        QDir().mkpath(home);
    } else if (!temporary.isValid()) {
        state.SkipWithError("no temporary folder for ORU_HOME");
        return;
    }
    if (const QString problem = prepareHome(home); !problem.isEmpty()) {
        state.SkipWithError(qPrintable(problem));
        return;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORU_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    environment.insert(QLatin1String(AppPaths::kHomeVariable), home);
    environment.insert(QStringLiteral("ORU_API_BASE"), deadServiceAddress());
    VirtualDisplay xvfb;
    if (platform == Platform::Offscreen) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!environment.contains(QStringLiteral("DISPLAY"))) {
            QString why;
            const std::optional<QString> display = xvfb.start(why);
            if (!display) {
                state.SkipWithError(qPrintable(why));
                return;
            }
            environment.insert(QStringLiteral("DISPLAY"), *display);
        }
    }

    const int count = runs();
    for (auto _ : state) {
        // One launch each, not counted: the libraries and files are in the
        // cache for both, as on any launch but the first after a boot.
        for (const QString &program : {appProgram, bareProgram}) {
            const Launch warm = launch(program, program == appProgram ? kAppMarker : kBareMarker, environment, false);
            if (!warm.error.isEmpty()) {
                state.SkipWithError(qPrintable(warm.error));
                return;
            }
        }
        Series app, bare;
        for (int run = 0; run < count; ++run) {
            // Taking turns, each first every other time, so a drift of the
            // machine's load weighs on both alike.
            for (int turn = 0; turn < 2; ++turn) {
                const bool isApp = (run + turn) % 2 == 0;
                const Launch one =
                    launch(isApp ? appProgram : bareProgram, isApp ? kAppMarker : kBareMarker, environment, true);
                if (!one.error.isEmpty()) {
                    state.SkipWithError(qPrintable(one.error));
                    return;
                }
                (isApp ? app : bare).add(one);
                std::fprintf(stderr, "%s %s: %s %.0f ms (window's first frame %s), Rss %.1f MB, Pss %.1f MB\n",
                             platformName(platform), isApp ? "program" : "bare window",
                             isApp ? kAppMarker : kBareMarker, *one.firstFrameMs,
                             one.windowFrameMs ? qPrintable(QString::number(*one.windowFrameMs, 'f', 0))
                                               : "the same",
                             one.memory->rssMB, one.memory->pssMB);
            }
        }
        state.SetIterationTime(median(app.ms) / 1000.0);

        const double appMs = median(app.ms), bareMs = median(bare.ms);
        const double appMB = median(app.rss), bareMB = median(bare.rss);
        const double msRatio = appMs / std::max(bareMs, 1.0);
        const double mbRatio = appMB / std::max(bareMB, 1.0);
        state.counters["app_ms"] = appMs;
        state.counters["bare_ms"] = bareMs;
        state.counters["ms_ratio"] = msRatio;
        state.counters["app_MB"] = appMB;
        state.counters["bare_MB"] = bareMB;
        state.counters["MB_ratio"] = mbRatio;
        state.counters["app_pss_MB"] = median(app.pss);
        state.counters["bare_pss_MB"] = median(bare.pss);
        if (!app.windowMs.empty())
            state.counters["app_window_ms"] = median(app.windowMs);
        std::fprintf(stderr,
                     "%s, %d runs each, median (min-max):\n"
                     "  program:     %s ms to the conversation drawn, Rss %s MB, Pss %s MB (window's first frame %s ms)\n"
                     "  bare window: %s ms to its first frame, Rss %s MB, Pss %s MB\n"
                     "  ratios: time %.2fx (target %.1fx), Rss %.2fx (target %.1fx, under %.0f MB)\n",
                     platformName(platform), count, qPrintable(spread(app.ms, 0)), qPrintable(spread(app.rss, 1)),
                     qPrintable(spread(app.pss, 1)), qPrintable(spread(app.windowMs, 0)),
                     qPrintable(spread(bare.ms, 0)), qPrintable(spread(bare.rss, 1)), qPrintable(spread(bare.pss, 1)),
                     msRatio, kFirstFrameRatioTarget, mbRatio, kMemoryRatioTarget, kMemoryCeilingMB);
        std::fprintf(stderr, "%s", qPrintable(partsReport(app, bare, kPartsShown)));

        QStringList missed;
        if (msRatio > kFirstFrameRatioTarget)
            missed << QStringLiteral("launch %1 ms is %2x the bare window's %3 ms (target %4x)")
                          .arg(appMs, 0, 'f', 0).arg(msRatio, 0, 'f', 2).arg(bareMs, 0, 'f', 0).arg(kFirstFrameRatioTarget);
        if (mbRatio > kMemoryRatioTarget)
            missed << QStringLiteral("idle Rss %1 MB is %2x the bare window's %3 MB (target %4x)")
                          .arg(appMB, 0, 'f', 1).arg(mbRatio, 0, 'f', 2).arg(bareMB, 0, 'f', 1).arg(kMemoryRatioTarget);
        if (appMB >= kMemoryCeilingMB)
            missed << QStringLiteral("idle Rss %1 MB is not under %2 MB").arg(appMB, 0, 'f', 1).arg(kMemoryCeilingMB);
        // The run-once check of every benchmark measures nothing: a miss is
        // said there, and fails only a measurement.
        if (!missed.isEmpty() && OruBench::smokeRun())
            std::fprintf(stderr, "missed (a check, not a measurement): %s\n", qPrintable(missed.join(QStringLiteral("; "))));
        else if (!missed.isEmpty())
            state.SkipWithError(qPrintable(QStringLiteral("missed: ") + missed.join(QStringLiteral("; "))));
    }
}

// Whether a run failed (a target missed, or no measurement): the exit status
// says so too, for scripts that read no report.
bool anyFailed = false;

void BM_Launch(benchmark::State &state, Platform platform)
{
    measureLaunch(state, platform);
    if (state.error_occurred())
        anyFailed = true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const auto add = [](const char *name, Platform platform) {
        benchmark::RegisterBenchmark(name, BM_Launch, platform)
            ->Iterations(OruBench::iterations(1))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    add("BM_Launch/offscreen", Platform::Offscreen);
    if (qEnvironmentVariableIsSet("DISPLAY") || !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        add("BM_Launch/x11", Platform::X11);
    else
        std::fprintf(stderr, "No DISPLAY and no Xvfb: the launch on X11 is not measured.\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return anyFailed ? 1 : 0;
}
