#pragma once
// The cards that show what an answer offers before its full text is written:
//  - the early excerpt card: an excerpt from a source while Oru writes;
//  - the first-take card: the answer's quick first take, marked as superseded
//    once the full answer is there;
//  - the first-take slot: shows a message's first take in a card when it has
//    one, superseded when the parent says so or when the message already had
//    text when the slot came on screen.
// Each card is given everything it draws and changes no data. The models
// below hold every text and decision; EarlyExcerptCard.qml, FirstTakeCard.qml
// and FirstTakeSlot.qml lay them out.
#include "oru/Chat/Message.h"
#include "oru/Client/OruSource.h"

#include <QObject>
#include <QPointer>
#include <QString>

class Appearance;
class QQuickTextDocument;

// ---------------------------------------------------------------------------
// Early excerpt

// Where an excerpt comes from: the host of the preview's url (percent-encoded
// form) without a leading "www."; the preview's title when the url does not
// parse or has no host.
QString earlyExcerptSource(const OruPreview &preview);
// "From " + source + " — while Oru writes".
QString earlyExcerptLabel(const OruPreview &preview);

class EarlyExcerptCardModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY previewChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY previewChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY previewChanged)
    Q_PROPERTY(QString label READ label NOTIFY previewChanged)
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
public:
    explicit EarlyExcerptCardModel(QObject *parent = nullptr);

    OruPreview preview() const { return m_preview; }
    void setPreview(const OruPreview &preview);

    QString text() const { return m_preview.text; }
    void setText(const QString &text);
    QString title() const { return m_preview.title; }
    void setTitle(const QString &title);
    QString url() const { return m_preview.url; }
    void setUrl(const QString &url);

    QString label() const { return earlyExcerptLabel(m_preview); }
    // "text.quote"
    QString symbol() const;

signals:
    void previewChanged();

private:
    OruPreview m_preview;
};

// ---------------------------------------------------------------------------
// First take

// "First take" / "First take · full answer below".
QString firstTakeHeading(bool superseded);
// The accessibility label of the card: an introduction, then the text.
QString firstTakeAccessibilityLabel(const QString &text, bool superseded);

class FirstTakeCardModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(bool superseded READ superseded WRITE setSuperseded NOTIFY changed)
    // The heading as drawn (upper case).
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    // The thinking swell runs only while the first take is current.
    Q_PROPERTY(bool showsSwell READ showsSwell NOTIFY changed)
    // The palette role of the text: "ink", or "inkMuted" when superseded.
    Q_PROPERTY(QString textRole READ textRole NOTIFY changed)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
public:
    explicit FirstTakeCardModel(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool superseded() const { return m_superseded; }
    void setSuperseded(bool superseded);

    QString heading() const;
    bool showsSwell() const { return !m_superseded; }
    QString textRole() const;
    QString accessibilityLabel() const { return firstTakeAccessibilityLabel(m_text, m_superseded); }

signals:
    void changed();

private:
    QString m_text;
    bool m_superseded = false;
};

// The slot: a message's first take in a card, or nothing.
class FirstTakeSlotModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Message *message READ message WRITE setMessage NOTIFY changed)
    Q_PROPERTY(bool superseded READ superseded WRITE setSuperseded NOTIFY changed)
    // The message already had text when the slot last came on screen.
    Q_PROPERTY(bool restored READ restored NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
    // Whether a card shows: the first take is present and not empty.
    Q_PROPERTY(bool shows READ shows NOTIFY changed)
    // The first take in the card; the last one shown stays while the card leaves.
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // The card's superseded flag: superseded or restored.
    Q_PROPERTY(bool cardSuperseded READ cardSuperseded NOTIFY changed)
    // The duration of the ease-out with which the card comes and goes (ms); 0 with reduced motion.
    Q_PROPERTY(int animationDuration READ animationDuration NOTIFY changed)
public:
    static constexpr int kAnimationMs = 280;

    // `appearance` null: the standard one (its reduce-motion setting).
    explicit FirstTakeSlotModel(QObject *parent = nullptr);
    explicit FirstTakeSlotModel(Appearance *appearance, QObject *parent = nullptr);

    Message *message() const { return m_message; }
    void setMessage(Message *message);
    bool superseded() const { return m_superseded; }
    void setSuperseded(bool superseded);
    bool restored() const { return m_restored; }
    bool reduceMotion() const;

    bool shows() const;
    QString text() const;
    bool cardSuperseded() const { return m_superseded || m_restored; }
    int animationDuration() const { return reduceMotion() ? 0 : kAnimationMs; }

    // The slot came on screen: restored = the message's content is not empty.
    Q_INVOKABLE void cameOnScreen();

signals:
    void changed();

private:
    void refresh();

    QPointer<Message> m_message;
    QString m_shownText; // the last first take shown, kept while the card fades out
    QList<QMetaObject::Connection> m_connections;
    Appearance *m_appearance = nullptr;
    bool m_superseded = false;
    bool m_restored = false;
};

// ---------------------------------------------------------------------------
// Reading text

// Sets the space between the lines of a text view's document (points).
class AnswerTextSpacing : public QObject
{
    Q_OBJECT
public:
    explicit AnswerTextSpacing(QObject *parent = nullptr) : QObject(parent) {}
    // Gives every block of the document `spacing` points between lines;
    // does nothing when that is already so.
    Q_INVOKABLE void apply(QQuickTextDocument *document, double spacing) const;
};
