#pragma once
// The selectable answer sheet: one answer as plain running text in one
// selectable text view, with Close, Share and Copy All. It shows a snapshot
// taken when it opens and asks to be dismissed as soon as the message's text
// or status changes, or the message goes away.
//
//  - OpenedAnswer: the snapshot (markdown, sources, readable text with its
//    http/https links, and the message's content and status when opened).
//  - LinkRouter: a clicked link opens when it makes a URL; the sheet opens
//    only http, https and mailto addresses.
//  - SelectableAnswerModel: the sheet's state for the view.
//
// The pieces other subsystems own are reached through OpenedAnswerServices,
// with the memory block parser as a stand-in until it is installed (prose =
// the text itself); the readable rendering and the copy of Markdown as HTML
// and plain text default to MarkdownConvert.
#include "oru/Interface/Answer/MarkdownAnswer.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

inline constexpr const char *kMemoryMarker = "<<<ORUMEMORY ";

struct ReadableLink
{
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
    bool operator==(const ReadableLink &) const = default;
};

// Plain running text with link ranges.
struct ReadableText
{
    QString text;
    QList<ReadableLink> links;
    bool operator==(const ReadableText &) const = default;
};

struct OpenedAnswer
{
    struct Mark
    {
        QString content;
        QString statusRaw;
        bool operator==(const Mark &) const = default;
    };
    QString markdown;
    QList<CitationSource> sources;
    ReadableText readable;
    std::optional<Mark> mark;

    // The message's content and status while it is alive (not deleted, still
    // in a model context); none otherwise.
    static std::optional<Mark> liveMessageText(const QObject *message);
};

namespace OpenedAnswerServices {
using ProseFn = std::function<QString(const QString &)>;
using ReadableFn = std::function<ReadableText(const QString &, const QList<CitationSource> &)>;
using CopyFn = std::function<void(const QString &, const QList<CitationSource> &)>;

// The memory parser's prose (the text without memory and suggestion blocks).
void setMemoryProse(ProseFn fn);
void setReadableRenderer(ReadableFn fn);
void setCopyToPasteboard(CopyFn fn);

QString memoryProse(const QString &text);
// MarkdownConvert's readable text unless another renderer is installed.
ReadableText readable(const QString &markdown, const QList<CitationSource> &sources);
// Memory blocks removed, then the Markdown as HTML and as readable plain text
// in one clipboard item.
void copyToPasteboard(const QString &markdown, const QList<CitationSource> &sources);
} // namespace OpenedAnswerServices

class LinkRouter
{
public:
    explicit LinkRouter(std::function<void(const QUrl &)> onOpen) : m_onOpen(std::move(onOpen)) {}
    // A URL value, or a text that makes a URL: handed to onOpen, true. Otherwise false.
    bool clickedOnLink(const QVariant &link) const;

private:
    std::function<void(const QUrl &)> m_onOpen;
};

class SelectableAnswerModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *message READ message WRITE setMessage NOTIFY openedChanged)
    Q_PROPERTY(QString answerText READ answerText WRITE setAnswerText NOTIFY openedChanged)
    Q_PROPERTY(QVariant sources READ sourcesVariant WRITE setSourcesVariant NOTIFY openedChanged)
    Q_PROPERTY(QObject *palette READ palette WRITE setPalette NOTIFY styleChanged)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY styleChanged)
    Q_PROPERTY(QString readableHtml READ readableHtml NOTIFY styleChanged)
    Q_PROPERTY(QString plainText READ plainText NOTIFY openedChanged)
    Q_PROPERTY(QFont textFont READ textFont NOTIFY styleChanged)
    Q_PROPERTY(double bodySize READ bodySize NOTIFY styleChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY copiedChanged)
    Q_PROPERTY(QString copySymbol READ copySymbol NOTIFY copiedChanged)
    Q_PROPERTY(QVariantMap look READ look NOTIFY styleChanged)
public:
    static constexpr int kCopiedMs = 1500;
    static constexpr double kBodySize = 18;
    static constexpr double kLineSpacing = 7;

    explicit SelectableAnswerModel(QObject *parent = nullptr);
    // Takes the snapshot at once.
    SelectableAnswerModel(QObject *message, const QString &answerText, const QList<CitationSource> &sources,
                             QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    QObject *message() const { return m_message; }
    void setMessage(QObject *message);
    QString answerText() const { return m_answerText; }
    void setAnswerText(const QString &text);
    QVariant sourcesVariant() const;
    void setSourcesVariant(const QVariant &sources);
    void setSources(const QList<CitationSource> &sources);
    QObject *palette() const { return m_palette; }
    void setPalette(QObject *palette);
    double textScale() const { return m_textScale; }
    void setTextScale(double scale);

    const OpenedAnswer &opened() const { return m_opened; }
    bool isOpen() const { return m_snapshotTaken; }
    QString readableHtml() const;
    QString plainText() const { return m_opened.readable.text; }
    QFont textFont() const;
    double bodySize() const { return kBodySize * m_textScale; }
    bool copied() const { return m_copied; }
    QString copyTitle() const { return m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy All"); }
    QString copySymbol() const { return m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"); }
    QVariantMap look() const;

    // Takes the snapshot (once; later calls do nothing).
    void open();
    Q_INVOKABLE void copyAll();
    Q_INVOKABLE void share();
    // A clicked link; true when the router took it.
    Q_INVOKABLE bool openLink(const QString &link);
    Q_INVOKABLE void close() { emit dismissRequested(); }
    // Compares the message's live text with the snapshot; dismisses on a change.
    Q_INVOKABLE void recheck();

signals:
    void openedChanged();
    void styleChanged();
    void copiedChanged();
    void dismissRequested();

private:
    void watchMessage();
    void setCopied(bool copied);
    QColor color(const QString &name) const;

    QPointer<QObject> m_message;
    QString m_answerText;
    QList<CitationSource> m_sources;
    QPointer<QObject> m_palette;
    QMetaObject::Connection m_paletteConnection;
    double m_textScale = 1.0;
    OpenedAnswer m_opened;
    bool m_snapshotTaken = false;
    bool m_copied = false;
    bool m_dismissed = false;
    QList<QMetaObject::Connection> m_watch;
};
