#pragma once
// What the lens view shows, decided here so the QML only lays it out:
// the mode picker (every mode, the session's own one selected) and the lines
// of the lens conversation, each question with the state it is in.
//
// The model follows one LensSession: its mode, its shot, and every change of
// its chat's messages (the chat's revision). Interface thread only.
#include "oru/Interface/ChatWindow/Lens/LensMode.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class LensSession;
class Message;

// Where one lens question stands.
enum class LensQuestionState {
    waiting, // the lens sends it again when the network is back
    notSent, // it will not go out on its own: the person asks again
    sent,
};

// The picker: one row per mode.
class LensModeList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by LensViewModel")

public:
    enum Role { RawRole = Qt::UserRole + 1, TitleRole, PromptRole, SelectedRole };

    explicit LensModeList(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    LensMode selected() const { return m_selected; }
    void setSelected(LensMode mode);

private:
    QList<LensMode> m_modes;
    LensMode m_selected = kDefaultLensMode;
};

// One line of the lens conversation as the view draws it.
struct LensLine
{
    enum class Kind { question, answer, note };
    Kind kind = Kind::question;
    QString text;
    LensQuestionState state = LensQuestionState::sent; // questions only
    bool hasPicture = false;
    bool operator==(const LensLine &) const = default;
};

class LensLineList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by LensViewModel")

public:
    enum Role { KindRole = Qt::UserRole + 1, TextRole, StateRole, StateLabelRole, HasPictureRole, SymbolRole };

    explicit LensLineList(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<LensLine> &lines() const { return m_lines; }
    void setLines(const QList<LensLine> &lines);

private:
    QList<LensLine> m_lines;
};

class LensViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made for a lens session in C++")
    Q_PROPERTY(LensModeList *modes READ modes CONSTANT)
    Q_PROPERTY(LensLineList *lines READ lines CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool hasShot READ hasShot NOTIFY changed)
    Q_PROPERTY(QString modeTitle READ modeTitle NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY changed)

public:
    // Follows `session` (not owned); nothing is shown while it is null or gone.
    explicit LensViewModel(LensSession *session, QObject *parent = nullptr);
    ~LensViewModel() override;

    LensModeList *modes() { return &m_modes; }
    LensLineList *lines() { return &m_lines; }
    // The lens conversation's own title.
    static QString title();
    bool hasShot() const { return m_hasShot; }
    QString modeTitle() const { return lensModeTitle(m_modes.selected()); }
    QString prompt() const { return lensPrompt(m_modes.selected()); }
    int waitingCount() const;

    // How a question reads against the cutoff of the lens's question lifetime.
    static LensQuestionState questionState(const Message &question, const QDateTime &cutoff);
    // The words of a state.
    static QString stateLabel(LensQuestionState state);
    static QString stateRaw(LensQuestionState state);
    // A stored line as the view draws it: lens notes are the failed assistant
    // lines; answers show their display text.
    static LensLine lineFor(const Message &message, const QDateTime &cutoff);

    // Reads the session again (also on every change it announces).
    void refresh();

signals:
    void changed();

private:
    void followChat();

    QPointer<LensSession> m_session;
    LensModeList m_modes;
    LensLineList m_lines;
    bool m_hasShot = false;
    QMetaObject::Connection m_chatConnection;
};
