#pragma once
// The signals that ask the program to end from outside it: SIGTERM (the
// session ending at logout, the service manager stopping the person's
// services), SIGHUP (the terminal it was started from going away) and
// SIGINT (Ctrl+C in that terminal). Left to their default, each ends the
// process on the spot: the stores are never closed, their journals are left
// full, and the next launch must read the chat store whole for damage.
//
// Here each ends the program as the Quit command does: the handler only
// writes the signal's number into a pipe (the one thing a handler may safely
// do), and the event loop's thread, told by the pipe, calls `quit` there, so
// the ending runs with the loop and the stores close as after any quit. A
// second ending signal, while the first one's quit is under way, ends the
// process at once, as the default would (a quit that hangs can still be
// stopped).
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class EndingSignals : public QObject
{
    Q_OBJECT
public:
    // What is done on the loop's thread for an ending signal `signalNumber`.
    using Quit = std::function<void(int signalNumber)>;

    // Takes over the three signals for the process's life (one object at a
    // time; a second one takes nothing and reports false from installed()).
    // `quit` runs once the loop runs: a signal that comes while the program
    // is still starting waits for it. The default `quit` is
    // QCoreApplication::quit().
    explicit EndingSignals(Quit quit = {}, QObject *parent = nullptr);
    ~EndingSignals() override;

    bool installed() const { return m_installed; }

private:
    void readSignals();
    void quitWhenLoopRuns(int signalNumber);

    Quit m_quit;
    bool m_installed = false;
    int m_readEnd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
