#pragma once
// The model mode menu at the end of the attachment row: shows and changes the
// one application-wide mode every following question asks for ("fast",
// "auto", "max" under "oru.modelMode"). A missing or unknown stored value
// reads as auto everywhere here, as it does when a request is built. A change
// made in any window shows in every window at once.
#include "oru/Chat/MessageStatus.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class ChatViewModel;

// The title, symbol and help text of each mode.
QString modelModeTitle(OruModelMode mode);
QString modelModeSymbol(OruModelMode mode);
QString modelModeHelp(OruModelMode mode);

class ModelModeMenuModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its composer")
    Q_PROPERTY(QString current READ currentRaw NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString help READ help NOTIFY changed)
    // Palette name of the label: quiet for auto, the accent for a chosen mode.
    Q_PROPERTY(QString tint READ tint NOTIFY changed)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)
    // One entry per mode, in menu order: {raw, title, symbol, help, checked}.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

public:
    explicit ModelModeMenuModel(ChatViewModel &view, QObject *parent = nullptr);

    OruModelMode current() const;
    QString currentRaw() const { return toRaw(current()); }
    QString title() const { return modelModeTitle(current()); }
    QString symbol() const { return modelModeSymbol(current()); }
    QString help() const { return modelModeHelp(current()); }
    QString tint() const;
    QString accessibilityLabel() const { return QStringLiteral("Model mode"); }
    QVariantList items() const;

    // An item was chosen: stores its mode ("fast", "auto" or "max"); anything else is ignored.
    Q_INVOKABLE void choose(const QString &raw);

signals:
    void changed();

private:
    ChatViewModel &m_view;
};
