#pragma once
// One wash as the Settings window's storage tab follows it: start it after
// the person confirmed, show the stage while it runs, then either the
// success line or the error's text (with what was left behind).
//
// Lives on the main thread. Progress and the outcome are delivered through
// the event loop (queued), never from inside start(). A second start while a
// wash runs is refused. Destroying the object while a wash runs lets the wash
// finish; its outcome is then dropped.
#include "oru/Privacy/Wash.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class WashRun : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(int stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY finished)
    Q_PROPERTY(QString errorText READ errorText NOTIFY finished)
    Q_PROPERTY(QStringList leftBehind READ leftBehind NOTIFY finished)

public:
    WashRun(WashSteps steps, WashServices services = {}, QObject *parent = nullptr);

    // Starts a wash of `container`'s data; false (and nothing starts) while
    // one runs.
    bool start(std::shared_ptr<ModelContainer> container);

    bool running() const { return m_running; }
    // The WashStage reached, as an integer for bindings.
    int stage() const { return int(m_stage); }
    // True after a wash that removed everything.
    bool succeeded() const { return m_succeeded; }
    // The error shown after a wash that left something; empty otherwise.
    QString errorText() const { return m_errorText; }
    const QStringList &leftBehind() const { return m_leftBehind; }

signals:
    void runningChanged();
    void stageChanged();
    void finished();

private:
    static QCoro::Task<void> drive(QPointer<WashRun> self, std::shared_ptr<ModelContainer> container,
                                   std::shared_ptr<WashJob> job);
    void setStage(WashStage stage);
    void end(bool succeeded, QString errorText, QStringList leftBehind);

    WashSteps m_steps;
    WashServices m_services;
    bool m_running = false;
    WashStage m_stage = WashStage::finished;
    bool m_succeeded = false;
    QString m_errorText;
    QStringList m_leftBehind;
};
