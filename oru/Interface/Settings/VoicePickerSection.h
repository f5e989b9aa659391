#pragma once
// The last section of the Voice pane: which of the service's voices Oru
// speaks in (the voice conversation and Speak Selection's Oru voice both
// read it), with a sample of a voice played as soon as it is picked.
//
// The choice lives under "oru-voice". A stored older id shows as the voice
// it now means, and is written back as that voice once the section has been
// shown. Picking the voice already chosen writes nothing and plays nothing.
// Interface thread.
#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class UserDefaults;
class VoicePreview;

class VoicePickerSectionModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(QString pickerLabel READ pickerLabel CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, AccentRole, SelectedRole };

    // Null `defaults`: the standard settings; null `preview`: no samples.
    VoicePickerSectionModel(UserDefaults *defaults, VoicePreview *preview, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString header() const { return QStringLiteral("Oru\u2019s voice"); }
    QString footer() const { return QStringLiteral("Pick a voice to hear it. Other languages keep their own voice."); }
    QString pickerLabel() const { return QStringLiteral("Oru speaks as"); }
    int selectedIndex() const;

    Q_INVOKABLE void choose(int row);
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

signals:
    void selectionChanged();

private:
    QString shownId() const;
    UserDefaults &defaults() const;

    UserDefaults *m_defaults;
    QPointer<VoicePreview> m_preview;
};
