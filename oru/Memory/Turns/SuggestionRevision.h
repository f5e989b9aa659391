#pragma once
// The counter the suggestion cards watch: whenever something that decides
// what a card shows changes outside the answer's own record (a dismissal is
// remembered, the dismissals are washed away, Memory is switched off), the
// counter moves and every card looks at its suggestion again. The number
// itself means nothing; only its changes do.
//
// Lives on the interface thread. bump() may be called from any thread: off
// the interface thread it queues the raise there and returns at once, so the
// value changes only when the interface thread's event loop runs.
#include <QObject>

class SuggestionRevision : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 value READ value WRITE setValue NOTIFY valueChanged)
public:
    explicit SuggestionRevision(QObject *parent = nullptr);
    ~SuggestionRevision() override;

    // The installed counter; without one a counter made on first use on the
    // interface thread, kept until exit. Starts at 0 in every process.
    static SuggestionRevision &shared();
    // Installs the instance shared() returns from now on (a test's own);
    // nullptr goes back to the fallback. Not owned: its destructor uninstalls it.
    static void install(SuggestionRevision *revision);

    // Raises the shared counter by one; any thread, never waits.
    static void bump();

    qint64 value() const { return m_value; }
    // Interface thread; notifies only when the value changes.
    void setValue(qint64 value);

signals:
    void valueChanged();

private:
    void raiseHere();

    qint64 m_value = 0;
};
