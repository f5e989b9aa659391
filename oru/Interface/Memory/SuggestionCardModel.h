#pragma once
// The suggestion card under an answer: whether it shows anything, the offer
// it shows (worked out afresh whenever something it depends on changes), and
// the person's Keep, "Not now" and the confirmation of a replacement that
// drops lines. Also the kept line that stands in its place once the
// suggestion was kept (SuggestionKeptLineModel).
//
// Refreshes are keyed by a small value (the notes' revision, the answer's
// record, the suggestion revision, the lock, the switch, busy); a refresh
// overtaken by a newer key never writes its result. Actions run one at a
// time per answer across every memory card of that answer (the busy cards).
// Interface thread.
#include "oru/Interface/Memory/MemoryCardActions.h"
#include "oru/Interface/Memory/SuggestionCardView.h"
#include "oru/Memory/Store/MemoryCardCheck.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>

class Message;
class MemoryLock;
class MemoryStore;
class UserDefaults;

// What the card works with: the notes store, the settings holding the
// switches, and the Memory lock. The default: the cards' shared store and
// settings and the shared lock.
struct SuggestionCardServices
{
    std::shared_ptr<MemoryStore> store;
    UserDefaults *settings = nullptr;
    MemoryLock *lock = nullptr;

    static SuggestionCardServices shared();
    // Tests give their own; an empty store restores the default.
    static void install(const SuggestionCardServices &services);
};

class SuggestionCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *message READ messageObject WRITE setMessageObject NOTIFY messageChanged)
    // "kept", "nothing", "body", "stale" or "waiting".
    Q_PROPERTY(QString shown READ shownName NOTIFY contentChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY contentChanged)
    // The changed-before line over a renewed offer; empty when there is none.
    Q_PROPERTY(QString staleAgain READ staleAgain NOTIFY contentChanged)
    Q_PROPERTY(QString changeLine READ changeLine NOTIFY contentChanged)
    Q_PROPERTY(bool showsLockedNote READ showsLockedNote NOTIFY contentChanged)
    // One entry per pane: {caption, text, long}.
    Q_PROPERTY(QVariantList panes READ panes NOTIFY contentChanged)
    Q_PROPERTY(bool showsKeep READ showsKeep NOTIFY contentChanged)
    // The card's only line when nothing is offered any more.
    Q_PROPERTY(QString staleLine READ staleLine NOTIFY contentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY contentChanged)
    // The replacement confirmation: open, and its question.
    Q_PROPERTY(bool asking READ asking NOTIFY contentChanged)
    Q_PROPERTY(QString askingText READ askingText NOTIFY contentChanged)
    // The locked note: the lock asking the owner, and its failure text.
    Q_PROPERTY(bool lockAsking READ lockAsking NOTIFY contentChanged)
    Q_PROPERTY(QString lockFailure READ lockFailure NOTIFY contentChanged)
    // The last thing announced to assistive technology after a keep.
    Q_PROPERTY(QString announcement READ announcement NOTIFY announced)

public:
    explicit SuggestionCardModel(QObject *parent = nullptr);

    QObject *messageObject() const;
    void setMessageObject(QObject *message);
    void setMessage(const std::shared_ptr<Message> &message);

    SuggestionCardView::Shown shownState() const { return m_shown; }
    QString shownName() const;
    const std::optional<SuggestionOffer> &offer() const { return m_offer; }
    // The offer as the body gets it: without the note's text while locked.
    std::optional<SuggestionOffer> bodyOffer() const;
    QString heading() const;
    QString staleAgain() const;
    QString changeLine() const;
    bool showsLockedNote() const;
    QVariantList panes() const;
    bool showsKeep() const;
    QString staleLine() const;
    bool busy() const { return m_busy; }
    bool asking() const { return m_asking.has_value(); }
    QString askingText() const;
    QString announcement() const { return m_announcement; }
    bool locked() const;
    const std::optional<QString> &missed() const { return m_missed; }

    Q_INVOKABLE void keep();
    Q_INVOKABLE void notNow();
    // The confirmation's Keep and Cancel (any other dismissal is a Cancel).
    Q_INVOKABLE void confirmKeep();
    Q_INVOKABLE void cancelAsking();
    // The locked note's "Unlock Memory", and its opening on a computer without a password.
    Q_INVOKABLE void unlock();
    Q_INVOKABLE void openIfNoPasscode();
    bool lockAsking() const;
    QString lockFailure() const;
    // The application went to the background or came back: the card looks
    // at its offer again, so a note changed meanwhile outside the program is
    // seen. The card follows the application's own changes by itself.
    Q_INVOKABLE void applicationStateChanged(Qt::ApplicationState state);

signals:
    void messageChanged();
    void contentChanged();
    void announced();

private:
    struct Key
    {
        qint64 notes = 0;
        std::optional<QByteArray> record;
        qint64 dismissals = 0;
        bool locked = false;
        bool enabled = true;
        Qt::ApplicationState phase = Qt::ApplicationActive;
        bool busy = false;
        bool operator==(const Key &) const = default;
    };

    void update();
    Key currentKey() const;
    bool enabled() const;
    void startRefresh();
    void setAsking(std::optional<SuggestionOffer> asking);
    template <typename Step>
    void runOnce(Step step);

    static QCoro::Task<void> refreshTask(QPointer<SuggestionCardModel> self, std::shared_ptr<Message> answer,
                                         SuggestionCardServices services, Key key, quint64 token);
    static QCoro::Task<void> checkThenKeep(QPointer<SuggestionCardModel> self, std::shared_ptr<Message> answer,
                                           SuggestionCardServices services, SuggestionOffer shown);
    static QCoro::Task<void> keepNow(QPointer<SuggestionCardModel> self, std::shared_ptr<Message> answer,
                                     SuggestionCardServices services, SuggestionOffer offer);

    std::shared_ptr<Message> m_message;
    SuggestionCardServices m_services;
    CardConnections m_connections;
    SuggestionCardView::Shown m_shown = SuggestionCardView::Shown::nothing;
    std::optional<SuggestionOffer> m_offer;
    std::optional<QString> m_missed;
    std::optional<SuggestionOffer> m_asking;
    bool m_busy = false;
    Qt::ApplicationState m_phase = Qt::ApplicationActive;
    QString m_announcement;
    std::optional<Key> m_refreshedKey;
    quint64 m_refreshToken = 0;
};

// The line under an answer whose suggestion was kept: what was kept (opening
// the note) with Undo, why nothing was kept, or "Saving to Memory…" while the
// keep is still under way (it is carried on from here whenever the notes change).
class SuggestionKeptLineModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *message READ messageObject WRITE setMessageObject NOTIFY messageChanged)
    // "none", "kept", "undone", "failed", "without" or "saving".
    Q_PROPERTY(QString kind READ kind NOTIFY contentChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY contentChanged)
    Q_PROPERTY(QString text READ text NOTIFY contentChanged)
    Q_PROPERTY(QString title READ title NOTIFY contentChanged)
    // The caption and text escaped for styled text.
    Q_PROPERTY(QString captionHtml READ captionHtml NOTIFY contentChanged)
    Q_PROPERTY(QString textHtml READ textHtml NOTIFY contentChanged)
    // "none", "undo", "changed" or "notHeld".
    Q_PROPERTY(QString undoControl READ undoControl NOTIFY contentChanged)
    Q_PROPERTY(bool undoFailed READ undoFailed NOTIFY contentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY contentChanged)
    // The symbol beside a keep still under way: "brain.head.profile" while
    // saving, "pause.circle" while Memory is off, "icloud.slash" while it waits.
    Q_PROPERTY(QString savingSymbol READ savingSymbol NOTIFY contentChanged)

public:
    explicit SuggestionKeptLineModel(QObject *parent = nullptr);

    QObject *messageObject() const;
    void setMessageObject(QObject *message);
    void setMessage(const std::shared_ptr<Message> &message);

    QString kind() const { return m_kind; }
    QString caption() const { return m_caption; }
    QString text() const { return m_text; }
    QString title() const { return m_title; }
    QString captionHtml() const { return m_caption.toHtmlEscaped(); }
    QString textHtml() const { return m_text.toHtmlEscaped(); }
    QString undoControl() const;
    bool undoFailed() const { return m_undoFailed; }
    bool busy() const { return m_busy; }
    QString savingSymbol() const;

    Q_INVOKABLE void undo();
    Q_INVOKABLE void openNote();

signals:
    void messageChanged();
    void contentChanged();

private:
    void update();
    void storeChanged();
    static QCoro::Task<void> checkTask(QPointer<SuggestionKeptLineModel> self, std::shared_ptr<Message> answer,
                                       SuggestionCardServices services, quint64 token);
    static QCoro::Task<void> undoTask(QPointer<SuggestionKeptLineModel> self, std::shared_ptr<Message> answer,
                                      SuggestionCardServices services);

    std::shared_ptr<Message> m_message;
    SuggestionCardServices m_services;
    CardConnections m_connections;
    QString m_kind = QStringLiteral("none");
    QString m_caption;
    QString m_text;
    QString m_title;
    std::optional<MemoryWriter::UndoBlocker> m_blocker;
    bool m_checked = false;
    bool m_undoFailed = false;
    bool m_busy = false;
    std::optional<QByteArray> m_checkedRecord;
    qint64 m_checkedNotes = -1;
    quint64 m_checkToken = 0;
};
