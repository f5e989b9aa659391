#include "oru/App/EndingSignals.h"

#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QLoggingCategory &endingLog()
{
    return ORU_LOG_APP("app.ending");
}

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};
// How often a signal that came before the event loop ran looks again.
constexpr int kLoopLookMs = 20;

// The process's one pipe: the handler writes into its write end, which stays
// open for the process's life (a signal may come at any moment, even while
// the program's last objects are going).
int s_writeEnd = -1;
std::atomic<bool> s_taken{false};
volatile std::sig_atomic_t s_received = 0;

extern "C" void onEndingSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (s_received) {
        // Asked again while the first quit is under way: end now, as the
        // signal's default does.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        errno = savedErrno;
        return;
    }
    s_received = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe only means a signal is already waiting to be read.
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

EndingSignals::EndingSignals(Quit quit, QObject *parent)
    : QObject(parent)
    , m_quit(quit ? std::move(quit) : Quit([](int) { QCoreApplication::quit(); }))
{
    if (s_taken.exchange(true))
        return;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(endingLog()) << "no pipe for the ending signals; they end the program at once";
        s_taken = false;
        return;
    }
    m_readEnd = ends[0];
    s_writeEnd = ends[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &EndingSignals::readSignals);
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int s : kEndingSignals)
        ::sigaction(s, &action, nullptr);
    m_installed = true;
}

EndingSignals::~EndingSignals()
{
    // The handlers and the pipe's write end stay: a signal during the
    // program's last steps is then only not read, and the ending goes on.
    m_notifier.reset();
}

void EndingSignals::readSignals()
{
    unsigned char bytes[16];
    ssize_t n = 0;
    int last = 0;
    while ((n = ::read(m_readEnd, bytes, sizeof bytes)) > 0)
        last = bytes[n - 1];
    if (last == 0)
        return;
    // Read once: what follows is the quit, not more reading.
    m_notifier->setEnabled(false);
    qCInfo(endingLog()) << "ending signal" << last << "received - the program quits";
    quitWhenLoopRuns(last);
}

void EndingSignals::quitWhenLoopRuns(int signalNumber)
{
    // Before the loop runs, a quit would be lost (it only ends loops that
    // run): the launch's own event handling looks again a little later.
    if (QThread::currentThread()->loopLevel() == 0) {
        QTimer::singleShot(kLoopLookMs, this, [this, signalNumber] { quitWhenLoopRuns(signalNumber); });
        return;
    }
    m_quit(signalNumber);
}
