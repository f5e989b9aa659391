/*
 * Turns the state of the local speech model into the texts, flags and single action of a settings
 * row. The action() method makes the choice, and the button's name, its label and act() all follow
 * from it, so they agree for a given state. Pressing the button either calls the model at once or,
 * for removal, opens a confirmation whose answer comes through confirmRemove() or cancelRemoval().
 * The model is watched through a QPointer, so once it is destroyed the row falls back to empty
 * texts and no action.
 */
#include "oru/Interface/Settings/LocalWhisperModelRow.h"

#include "oru/Speech/Local/LocalDictationModel.h"

using Kind = LocalDictationModel::State::Kind;

LocalWhisperModelRowModel::LocalWhisperModelRowModel(LocalDictationModel &model, QObject *parent)
    : QObject(parent)
    , m_model(&model)
{
    // Forwarding the model's signal makes QML read the row's notifying properties again, so
    // nothing of the model needs copying here.
    connect(&model, &LocalDictationModel::changed, this, &LocalWhisperModelRowModel::changed);
}

QString LocalWhisperModelRowModel::label() const
{
    return m_model ? m_model->modelName() : QString();
}

QString LocalWhisperModelRowModel::statusText() const
{
    return m_model ? m_model->statusText() : QString();
}

LocalWhisperModelRowModel::Action LocalWhisperModelRowModel::action() const
{
    if (!m_model)
        return Action::none;
    switch (m_model->state().kind) {
    case Kind::downloading:
        return Action::cancelDownload;
    case Kind::preparing:
        return Action::cancelSetup;
    case Kind::removing:
        return Action::none;
    case Kind::ready:
        // Being ready is not enough to offer removal: without a model folder the row offers the
        // download instead.
        return m_model->modelFolder() ? Action::remove : Action::download;
    case Kind::notInstalled:
    case Kind::failed:
        return Action::download;
    }
    return Action::none;
}

QString LocalWhisperModelRowModel::actionName() const
{
    switch (action()) {
    case Action::none:
        return QStringLiteral("none");
    case Action::download:
        return QStringLiteral("download");
    case Action::cancelDownload:
        return QStringLiteral("cancelDownload");
    case Action::cancelSetup:
        return QStringLiteral("cancelSetup");
    case Action::remove:
        return QStringLiteral("remove");
    }
    return {};
}

QString LocalWhisperModelRowModel::actionLabel() const
{
    switch (action()) {
    case Action::none:
        return {};
    case Action::download:
        // Needs no null check, since action() gives download only while the model exists.
        return QStringLiteral("Download %1").arg(m_model->sizeText());
    case Action::cancelDownload:
        return QStringLiteral("Cancel Download");
    case Action::cancelSetup:
        return QStringLiteral("Cancel Setup");
    case Action::remove:
        return QStringLiteral("Remove Model\u2026");
    }
    return {};
}

bool LocalWhisperModelRowModel::showsProgress() const
{
    return m_model && m_model->state().kind == Kind::downloading;
}

double LocalWhisperModelRowModel::progress() const
{
    // The fraction counts only while downloading; in other states the bar reads 0.
    return showsProgress() ? m_model->state().fraction : 0.0;
}

bool LocalWhisperModelRowModel::showsSpinner() const
{
    return m_model && m_model->state().kind == Kind::preparing;
}

QString LocalWhisperModelRowModel::confirmMessage() const
{
    return QStringLiteral("You can download it again later. Cloud dictation is unaffected; transcribing audio in "
                          "linked folders pauses until the model is back.");
}

void LocalWhisperModelRowModel::act()
{
    if (!m_model)
        return;
    switch (action()) {
    case Action::none:
        return;
    case Action::download:
        m_model->startDownload();
        return;
    // Both labels lead to the same call, which ends a download or the setup after it.
    case Action::cancelDownload:
    case Action::cancelSetup:
        m_model->cancelDownload();
        return;
    case Action::remove:
        setConfirmRemoval(true);
        return;
    }
}

void LocalWhisperModelRowModel::confirmRemove()
{
    // Closed first, so the question goes away even when the model no longer exists.
    setConfirmRemoval(false);
    if (m_model)
        m_model->remove();
}

void LocalWhisperModelRowModel::cancelRemoval()
{
    setConfirmRemoval(false);
}

void LocalWhisperModelRowModel::setConfirmRemoval(bool shown)
{
    // An unchanged flag emits nothing, so cancelling a confirmation that is already closed causes
    // no redraw.
    if (m_confirmRemoval == shown)
        return;
    m_confirmRemoval = shown;
    emit changed();
}
