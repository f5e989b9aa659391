/*
 * Drives the deletion of local data as a small state machine: idle, confirming, washing, then idle
 * again with an outcome. `askToWash` and `confirm` lead to the `wash` coroutine, which awaits the
 * supplied washer and turns its result or exception into the message. Every step emits `changed`,
 * and `washFinished` follows once the outcome can be read.
 */
#include "oru/Interface/Settings/StoragePane.h"

#include "oru/Platform/Log.h"

#include <QPointer>

StorageTabModel::StorageTabModel(Washer washer, QObject *parent)
    : QObject(parent)
    , m_washer(std::move(washer))
{
}

QString StorageTabModel::successText()
{
    return QStringLiteral("Deleted local conversations, notes and skills kept in the app, folder access, indexes, "
                          "and O.ru Link data.");
}

QString StorageTabModel::confirmTitle() const
{
    return QStringLiteral("Delete all local O.ru data from this computer?");
}

QString StorageTabModel::confirmMessage() const
{
    return QStringLiteral(
        "Deletes chats, saved chats, tasks, every note and skill kept in the app, attachments, Projects, External "
        "Brain grants and indexes, linked devices, Link keys, and Link audit history from this computer. The link to "
        "your notes folder is removed, and its files stay. Source files and your O.ru account balance are not "
        "deleted.");
}

void StorageTabModel::askToWash()
{
    if (m_washing || m_confirming)
        return;
    m_confirming = true;
    emit changed();
}

void StorageTabModel::cancel()
{
    if (!m_confirming)
        return;
    m_confirming = false;
    emit changed();
}

// The confirming flag falls before the wash starts, so a second click on the action finds nothing
// to confirm.
void StorageTabModel::confirm()
{
    if (!m_confirming)
        return;
    m_confirming = false;
    emit changed();
    QCoro::connect(wash(), this, [] {});
}

QCoro::Task<void> StorageTabModel::wash()
{
    if (m_washing)
        co_return;
    // The model may be destroyed while the washer is awaited; this pointer is tested before any
    // member is touched again.
    QPointer<StorageTabModel> self(this);
    // Set before the first suspension, so a second call made meanwhile returns at once and emits
    // no `washFinished`.
    m_washing = true;
    emit changed();
    bool failed = false;
    QString text = successText();
    try {
        if (m_washer)
            co_await m_washer();
    } catch (const std::exception &e) {
        failed = true;
        text = QString::fromUtf8(e.what());
        qCWarning(ORU_LOG_APP("Settings")) << "The wash of local data left something behind; the tab says so";
    } catch (...) {
        failed = true;
        text = QStringLiteral("Some local data could not be deleted. O.ru removed everything it could. Try again "
                              "before quitting.");
        qCWarning(ORU_LOG_APP("Settings")) << "The wash of local data failed unexpectedly; the tab says so";
    }
    if (!self)
        co_return;
    // Text, error flag and washing flag change together before the signal, so no reader sees the
    // new text with the old colour.
    m_message = text;
    m_messageIsError = failed;
    m_washing = false;
    emit changed();
    emit washFinished();
}
