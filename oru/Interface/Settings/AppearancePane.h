#pragma once
// The Appearance pane: one tile per wave (a pairing of light or dark scheme
// and palette), the stored wave's tile marked. Choosing a tile stores its
// value under "oru-wave"; every window takes the new scheme and palette at
// once because they read the setting whenever they draw. A stored text that
// is no wave's value ("light", say) marks no tile and is left alone.
// Interface thread.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class UserDefaults;

class GeneralTabModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString sectionTitle READ sectionTitle CONSTANT)
    // [{value, picture, label, accessibleName, light, dark}] in the fixed
    // order; `light` and `dark` are the preview's two halves ({surface,
    // accent}), the same colours for a wave that always has one scheme.
    Q_PROPERTY(QVariantList waves READ waves CONSTANT)
    // The stored wave ("system" when none is stored).
    Q_PROPERTY(QString wave READ wave NOTIFY waveChanged)
    Q_PROPERTY(QString caption READ caption CONSTANT)

public:
    // Null: the standard settings.
    explicit GeneralTabModel(UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    QString sectionTitle() const { return QStringLiteral("Appearance"); }
    QVariantList waves() const;
    QString wave() const;
    QString caption() const;
    // The tile of `value` is the selected one: exact match only.
    Q_INVOKABLE bool isSelected(const QString &value) const { return wave() == value; }

    // Stores `value` as the wave; a value that is none of the waves is
    // refused (logged, nothing stored).
    Q_INVOKABLE bool choose(const QString &value);

signals:
    void waveChanged();

private:
    UserDefaults &m_defaults;
};
