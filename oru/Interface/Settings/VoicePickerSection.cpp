/*
 * Lists the voices Oru can speak in and stores the one picked. The rows come straight from
 * OruVoiceOption::all(), and the selection is worked out from the settings store on each read, so
 * nothing is cached. choose() only writes the store; the constructor's connection then announces
 * the new selection to the views.
 */
#include "oru/Interface/Settings/VoicePickerSection.h"

#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Playback/ServiceVoices.h"
#include "oru/Speech/Playback/VoicePreview.h"

VoicePickerSectionModel::VoicePickerSectionModel(UserDefaults *defaults, VoicePreview *preview, QObject *parent)
    : QAbstractListModel(parent)
    , m_defaults(defaults)
    , m_preview(preview)
{
    // `this->` is needed because the constructor's parameter hides the method, and the parameter
    // may be null.
    connect(&this->defaults(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(OruVoiceOption::kDefaultsKey)) {
            emit selectionChanged();
            // The signal does not say which row was selected before, so the selected role is
            // refreshed for all rows.
            emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
        }
    });
}

UserDefaults &VoicePickerSectionModel::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

QString VoicePickerSectionModel::shownId() const
{
    // Normalizing on every read lets an older id select its present voice even before appeared()
    // has run.
    return OruVoiceOption::normalizedID(defaults().stringValue(QString::fromLatin1(OruVoiceOption::kDefaultsKey)));
}

int VoicePickerSectionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(OruVoiceOption::all().size());
}

QVariant VoicePickerSectionModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const OruVoiceOption &voice = OruVoiceOption::all().at(index.row());
    switch (role) {
    case IdRole: return voice.id;
    case Qt::DisplayRole:
    case NameRole: return voice.name;
    case AccentRole: return voice.accent;
    case SelectedRole: return voice.id == shownId();
    default: return {};
    }
}

QHash<int, QByteArray> VoicePickerSectionModel::roleNames() const
{
    return {{IdRole, "voiceId"}, {NameRole, "name"}, {AccentRole, "accent"}, {SelectedRole, "selected"}};
}

int VoicePickerSectionModel::selectedIndex() const
{
    const QString id = shownId();
    const QList<OruVoiceOption> &voices = OruVoiceOption::all();
    for (qsizetype i = 0; i < voices.size(); ++i) {
        if (voices[i].id == id)
            return int(i);
    }
    // No row carries the shown id, so the view has nothing to mark.
    return -1;
}

void VoicePickerSectionModel::choose(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QString id = OruVoiceOption::all().at(row).id;
    // Compares with the normalized id, so picking the voice an older id stands for counts as no
    // change.
    if (id == shownId())
        return;
    defaults().set(QString::fromLatin1(OruVoiceOption::kDefaultsKey), id);
    if (m_preview)
        m_preview->play(id);
}

void VoicePickerSectionModel::appeared()
{
    // Writes an older id back as the voice it now means.
    OruVoiceOption::storedVoice(defaults());
}

void VoicePickerSectionModel::disappeared()
{
    // The sample must not play on after the section is gone.
    if (m_preview)
        m_preview->stopPreview();
}
