#pragma once
// The ask box at the bottom of the chat window and what hangs off it: the ask
// field with its placeholder and keys, the control row (More menu, Send or
// Stop), the send and stop actions, and the attachment row, model mode menu
// and slash popup above it. It keeps no state of its own: every field it
// reads or changes is the chat view's.
//
// Sending runs the composer's own checks first and stops at the first that
// fails, leaving the draft as typed: nothing to send, no session yet, an
// answer still streaming, the conversation's errand refusing (its sentence
// becomes the note above the field), no AI-data consent (the consent sheet
// opens). Only then is the draft emptied, the popup closed, focus kept in the
// field, the transcript told of the new turn, an untitled conversation titled
// after the question, and the question handed to the chat session.
//
// Stop (the button) ends the streaming answer and the conversation's latest
// errand whatever made the button show; Esc ends the answer only while it
// streams and the errand only while its route is busy.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "oru/Interface/ChatWindow/Composer/ComposerEdit.h"

class ChatViewModel;
class AttachmentRowModel;
class ModelModeMenuModel;
class ComposerSlash;

Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/AttachmentRowModel.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/ModelModeMenuModel.h")
Q_MOC_INCLUDE("oru/Interface/ChatWindow/Composer/ComposerSlash.h")

class ChatComposer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its chat view")
    Q_PROPERTY(AttachmentRowModel *attachmentRow READ attachmentRow CONSTANT)
    Q_PROPERTY(ModelModeMenuModel *modelMode READ modelMode CONSTANT)
    Q_PROPERTY(ComposerSlash *slash READ slash CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
    // Palette name of the Send glyph: the accent with text to send, faint without.
    Q_PROPERTY(QString sendTint READ sendTint NOTIFY stateChanged)
    Q_PROPERTY(bool showsNote READ showsNote NOTIFY stateChanged)
    // The one button at the end of the control row: Stop while busy, else Send.
    Q_PROPERTY(QString actionSymbol READ actionSymbol NOTIFY stateChanged)
    Q_PROPERTY(QString actionTint READ actionTint NOTIFY stateChanged)
    Q_PROPERTY(QString actionHelp READ actionHelp NOTIFY stateChanged)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY stateChanged)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString moreLabel READ moreLabel CONSTANT)
    Q_PROPERTY(QString moreHelp READ moreHelp CONSTANT)
    // The More menu's text edits, in order: {kind, title, symbol}. A divider
    // and the two attachment items ("files", "folder") follow them.
    Q_PROPERTY(QVariantList editItems READ editItems NOTIFY stateChanged)
    Q_PROPERTY(int maxVisibleLines READ maxVisibleLines CONSTANT)

public:
    // What a Return press in the ask field does.
    enum KeyAction { NotHandled, InsertLineBreak, Submit };
    Q_ENUM(KeyAction)

    // The title a conversation keeps until its first question names it.
    static constexpr const char16_t *kUntitled = u"New conversation";
    static constexpr const char16_t *kPlaceholder = u"Ask O.ru…";
    static constexpr const char16_t *kAnswerPlaceholder = u"Your answer";
    // The field grows with its text up to this many lines, then scrolls.
    static constexpr int kMaxVisibleLines = 8;

    explicit ChatComposer(ChatViewModel &view, QObject *parent = nullptr);
    ~ChatComposer() override;

    AttachmentRowModel *attachmentRow() const { return m_attachmentRow; }
    ModelModeMenuModel *modelMode() const { return m_modelMode; }
    ComposerSlash *slash() const { return m_slash; }

    // "Your answer" while the conversation's latest errand waits for the person.
    QString placeholder() const;
    // A session exists and an answer streams or the errand's route is busy.
    bool busy() const;
    bool canSend() const;
    QString sendTint() const;
    bool showsNote() const;
    QVariantList editItems() const;
    QString actionSymbol() const;
    QString actionTint() const;
    QString actionHelp() const;
    QString actionLabel() const;
    bool actionEnabled() const { return busy() || canSend(); }
    QString moreLabel() const { return QStringLiteral("More"); }
    QString moreHelp() const { return QStringLiteral("Paste, clear, or add files and folders"); }
    int maxVisibleLines() const { return kMaxVisibleLines; }

    // Return in the field and the Send button.
    Q_INVOKABLE void send();
    // The Stop button.
    Q_INVOKABLE void stopAnswer();
    // The Send or Stop button, whichever shows.
    Q_INVOKABLE void pressAction();
    // Esc in the composer column.
    Q_INVOKABLE void escapeStop();
    // A More menu item by its kind ("paste", "clear", "files", "folder").
    Q_INVOKABLE void chooseMoreItem(const QString &kind);
    void apply(ComposerEdit edit);
    // What a key press in the ask field does (Qt key and modifiers).
    Q_INVOKABLE int keyAction(int key, int modifiers) const;
    // The errand registry has no change signal of its own: whoever learns of a
    // change (or a test) calls this so the placeholder and buttons read again.
    Q_INVOKABLE void refresh() { emit stateChanged(); }

signals:
    void stateChanged();

private:
    void titleUntitledConversation(const QString &question);
    void paste();

    ChatViewModel &m_view;
    AttachmentRowModel *m_attachmentRow = nullptr;
    ModelModeMenuModel *m_modelMode = nullptr;
    ComposerSlash *m_slash = nullptr;
};
