#pragma once
// The slash button of the composer and the host of the slash popup above the
// ask field. The popup (skills and the Memory switch) is the kit's
// KitCommandPopup; this decides when it shows, with which filter, and what
// choosing a skill does to the draft.
//
// The popup shows while the chat view's `commandsOpen` is set (the button) or
// while the draft is a slash command being typed: "/" and fewer than 30
// user-perceived characters with no white space after the slash. Typing a
// space, deleting the slash or growing the draft to 30 characters hides a
// popup the button did not open. Choosing a skill writes "/word " into the
// draft (replacing a typed command, else appended) and closes the popup.
//
// The skills themselves come from the kit's composer services, which the
// skills library installs; until then the popup lists none and says so.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ChatViewModel;

class ComposerSlash : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its composer")
    Q_PROPERTY(bool open READ open WRITE setOpen NOTIFY changed)
    // The filter typed after "/" (a string), or null.
    Q_PROPERTY(QVariant typedFilter READ typedFilterValue NOTIFY changed)
    Q_PROPERTY(bool popupShown READ popupShown NOTIFY changed)
    Q_PROPERTY(QString popupFilter READ popupFilter NOTIFY changed)
    // Palette name of the button's glyph.
    Q_PROPERTY(QString buttonTint READ buttonTint NOTIFY changed)
    Q_PROPERTY(QString buttonGlyph READ buttonGlyph CONSTANT)
    Q_PROPERTY(QString buttonLabel READ buttonLabel CONSTANT)
    Q_PROPERTY(QString buttonHint READ buttonHint CONSTANT)
    Q_PROPERTY(QString buttonHelp READ buttonHelp CONSTANT)

public:
    explicit ComposerSlash(ChatViewModel &view, QObject *parent = nullptr);

    // The filter of a draft that is a slash command being typed; none otherwise.
    static std::optional<QString> typedFilter(const QString &draft);

    bool open() const;
    void setOpen(bool open);
    std::optional<QString> typedFilter() const;
    QVariant typedFilterValue() const;
    bool popupShown() const { return open() || typedFilter().has_value(); }
    QString popupFilter() const { return typedFilter().value_or(QString()); }
    QString buttonTint() const;
    QString buttonGlyph() const { return QStringLiteral("/"); }
    QString buttonLabel() const { return QStringLiteral("Skills"); }
    QString buttonHint() const { return QStringLiteral("Lists your skills and the Memory switch"); }
    QString buttonHelp() const { return QStringLiteral("Skills and the Memory switch"); }

    // The button: opens or closes the popup.
    Q_INVOKABLE void toggle();
    // The popup chose the skill whose command word is `word`.
    Q_INVOKABLE void insert(const QString &word);

signals:
    void changed();

private:
    ChatViewModel &m_view;
};
