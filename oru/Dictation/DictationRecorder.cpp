/*
 * Records one dictation to a file through a microphone made anew at each start. The held
 * microphone is the sign that a recording runs: start keeps it once every step has succeeded, stop
 * lets it go and leaves the file, and cancel goes through stop before deleting. A static sweep,
 * which needs no recorder, clears files that earlier runs left under the same name pattern.
 */
#include "oru/Dictation/DictationRecorder.h"

#include "oru/Platform/Log.h"
#include "oru/Speech/Conversation/Microphone.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

DictationAudioRecorder::DictationAudioRecorder(QString folder, MicrophoneMaker microphone)
    : m_path(QDir(folder).filePath(QString::fromLatin1(kPrefix)
                                   + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.')
                                   + QString::fromLatin1(kExtension)))
    , m_makeMicrophone(std::move(microphone))
{
    if (!m_makeMicrophone)
        m_makeMicrophone = [] { return makeMicrophone(QCoreApplication::instance(), false); };
}

DictationAudioRecorder::DictationAudioRecorder(ExactPath, QString path, MicrophoneMaker microphone)
    : m_path(std::move(path))
    , m_makeMicrophone(std::move(microphone))
{
    if (!m_makeMicrophone)
        m_makeMicrophone = [] { return makeMicrophone(QCoreApplication::instance(), false); };
}

DictationAudioRecorder::~DictationAudioRecorder()
{
    // After stop the microphone is gone, so destroying the recorder leaves the finished file in
    // place for its reader.
    if (m_microphone)
        cancel();
}

void DictationAudioRecorder::start()
{
    QFile::remove(m_path);
    std::unique_ptr<Microphone> microphone = m_makeMicrophone();
    // The calls run left to right and end at the first failure. The microphone is still a local
    // here, so a failed start never puts a half-started one into the member.
    if (!microphone || !microphone->start([](float, double) {}) || !microphone->beginRecording(m_path)) {
        if (microphone)
            microphone->stop();
        QFile::remove(m_path);
        throw RecordingUnavailable();
    }
    m_microphone = std::move(microphone);
}

void DictationAudioRecorder::stop()
{
    if (!m_microphone)
        return;
    m_microphone->endRecording();
    m_microphone->stop();
    m_microphone.reset();
}

void DictationAudioRecorder::cancel()
{
    stop();
    if (QFile::exists(m_path) && !QFile::remove(m_path))
        qCWarning(ORU_LOG_APP("dictation")) << "a cancelled recording could not be deleted; the next start removes it";
}

void DictationAudioRecorder::removeLeftovers(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QString::fromLatin1(kPrefix) + QStringLiteral("*.") + QString::fromLatin1(kExtension)},
                      QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Name filters ignore case by default, so the exact suffix check keeps a file ending in
        // ".M4A" from being deleted.
        const QFileInfo info(dir.filePath(name));
        // A link with a recording's name is not ours to follow.
        if (info.isSymLink() || info.suffix() != QLatin1String(kExtension))
            continue;
        if (!QFile::remove(info.filePath()))
            qCInfo(ORU_LOG_APP("dictation")) << "a recording left by an earlier run could not be deleted";
    }
}
