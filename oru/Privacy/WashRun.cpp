#include "oru/Privacy/WashRun.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

WashRun::WashRun(WashSteps steps, WashServices services, QObject *parent)
    : QObject(parent), m_steps(std::move(steps)), m_services(services)
{
}

bool WashRun::start(std::shared_ptr<ModelContainer> container)
{
    assertMainThread("WashRun::start");
    if (m_running || !container)
        return false;
    m_running = true;
    m_succeeded = false;
    m_errorText.clear();
    m_leftBehind.clear();
    emit runningChanged();

    auto job = std::make_shared<WashJob>();
    job->steps = m_steps;
    job->services = m_services;
    QPointer<WashRun> self(this);
    job->progress = [self](WashStage stage) {
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [self, stage] { if (self) self->setStage(stage); }, Qt::QueuedConnection);
    };
    // The wash itself begins from the event loop, so nothing of it (nor any
    // signal) runs inside this call.
    postToMain([self, container, job] { drive(self, container, job); });
    return true;
}

QCoro::Task<void> WashRun::drive(QPointer<WashRun> self, std::shared_ptr<ModelContainer> container,
                                 std::shared_ptr<WashJob> job)
{
    bool succeeded = false;
    QString errorText;
    QStringList leftBehind;
    try {
        co_await PrivacyWipe::run(container, job);
        succeeded = true;
    } catch (const PrivacyWipeError &e) {
        qCInfo(ORU_LOG_APP("wash")) << "the wash left" << e.leftBehind().size() << "kinds of data - the storage error is shown";
        errorText = e.message();
        leftBehind = e.leftBehind();
    } catch (...) {
        // The wash reports its own failures as the storage error; anything
        // else is a fault, shown to the person the same way.
        qCCritical(ORU_LOG_APP("wash")) << "the wash ended unexpectedly:" << failureForLog(std::current_exception())
                                        << "- shown as the storage error";
        errorText = PrivacyWipeError().message();
        leftBehind = job->leftBehind;
    }
    // After the queued progress reports, so the last stage is in place first.
    if (!self) {
        qCInfo(ORU_LOG_APP("wash")) << "the wash ended after its view went away - its outcome is only logged here:"
                                    << (succeeded ? "complete" : "left something behind");
        co_return;
    }
    QMetaObject::invokeMethod(
        self.data(),
        [self, succeeded, errorText, leftBehind] {
            if (self)
                self->end(succeeded, errorText, leftBehind);
        },
        Qt::QueuedConnection);
}

void WashRun::setStage(WashStage stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    emit stageChanged();
}

void WashRun::end(bool succeeded, QString errorText, QStringList leftBehind)
{
    m_succeeded = succeeded;
    m_errorText = std::move(errorText);
    m_leftBehind = std::move(leftBehind);
    m_running = false;
    emit finished();
    emit runningChanged();
}
