#pragma once
// The model behind the MarkdownAnswer view: one row per drawable block of the
// answer, with everything the view needs to draw it (rich text, fonts,
// colours, spacing, indentation, quote bars, list markers, code, tables,
// images). The view lays the rows out top to bottom and binds; every
// decision is made here.
//
// Inputs follow the answer view: prose, sources, isStreaming, systemFace,
// bodySize, compact (the horizontal size class), reduceMotion, the palette
// (KitPalette) and the text scale (KitType.scale). Each change of the prose
// prepares the text again (wide tables, citations) and parses only what
// changed; rows before the change are left alone.
#include "OruMac/Interface/Answer/AnswerTheme.h"
#include "OruMac/Interface/Answer/MarkdownAnswer.h"
#include "OruMac/Interface/Answer/MarkdownAnswerBlocks.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <memory>

class KitPaletteObject;

class MarkdownAnswerModel : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString prose READ prose WRITE setProse NOTIFY proseChanged)
    // A StreamingAnswerText whose shown text becomes the prose (read in C++,
    // so a long answer's text never passes through script on each refresh).
    Q_PROPERTY(QObject *stream READ stream WRITE setStream NOTIFY streamChanged)
    Q_PROPERTY(QVariant sources READ sourcesVariant WRITE setSourcesVariant NOTIFY sourcesChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool systemFace READ systemFace WRITE setSystemFace NOTIFY themeChanged)
    Q_PROPERTY(double bodySize READ bodySize WRITE setBodySize NOTIFY themeChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY animationChanged)
    Q_PROPERTY(bool offlineImages READ offlineImages WRITE setOfflineImages NOTIFY offlineImagesChanged)
    Q_PROPERTY(QObject *palette READ palette WRITE setPalette NOTIFY paletteChanged)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY themeChanged)
    Q_PROPERTY(bool animateChanges READ animateChanges NOTIFY animationChanged)
    Q_PROPERTY(int changeDuration READ changeDuration CONSTANT)
    // New rows fade in: changes animate, and the first text the view got is already in.
    Q_PROPERTY(bool animateInsertions READ animateInsertions NOTIFY animationChanged)
    Q_PROPERTY(QString preparedText READ preparedText NOTIFY proseChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QVariantMap look READ look NOTIFY lookChanged)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        VisibleRole,
        GapRole,          // space above the block, points
        IndentRole,       // leading indentation of the content
        QuoteBarsRole,    // [{x, top}] one per enclosing quote
        MarkerRole,       // {kind, text, color, width, box} or empty
        RichTextRole,     // heading, paragraph, html
        FontRole,
        TextColorRole,
        HeadingLevelRole,
        CodeRole,
        CodeInfoRole,
        CodeHtmlRole,
        ImageSourceRole,
        ImageAltRole,
        TableRole,
    };
    Q_ENUM(Role)

    explicit MarkdownAnswerModel(QObject *parent = nullptr);
    ~MarkdownAnswerModel() override;

    // Made from QML: the inputs set at creation are parsed once, when complete.
    void classBegin() override { m_building = true; }
    void componentComplete() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString prose() const { return m_prose; }
    void setProse(const QString &prose);
    QObject *stream() const { return m_stream; }
    void setStream(QObject *stream);
    QList<CitationSource> sources() const { return m_sources; }
    void setSources(const QList<CitationSource> &sources);
    QVariant sourcesVariant() const;
    void setSourcesVariant(const QVariant &sources);
    bool isStreaming() const { return m_streaming; }
    void setIsStreaming(bool streaming);
    bool systemFace() const { return m_systemFace; }
    void setSystemFace(bool systemFace);
    double bodySize() const { return m_bodySize; }
    void setBodySize(double size);
    bool compact() const { return m_compact; }
    void setCompact(bool compact);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    bool offlineImages() const { return m_offlineImages; }
    void setOfflineImages(bool offline);
    QObject *palette() const { return m_palette; }
    void setPalette(QObject *palette);
    double textScale() const { return m_textScale; }
    void setTextScale(double scale);

    // The image providers (null restores the view's own loading).
    void setInlineImageProvider(std::shared_ptr<const MarkdownInlineImageProvider> provider);
    void setBlockImageProvider(std::shared_ptr<const MarkdownBlockImageProvider> provider);

    bool animateChanges() const { return !m_reduceMotion && !m_streaming; }
    int changeDuration() const { return 180; }
    bool animateInsertions() const { return animateChanges() && m_populated; }
    QString preparedText() const { return m_prepared; }
    int count() const { return int(m_blocks.size()); }
    QVariantMap look() const;

    const AnswerTheme &theme() const { return m_theme; }
    const QList<MarkdownBlock> &blocks() const { return m_blocks; }
    const MarkdownBlockParser &parser() const { return m_parser; }
    bool dark() const;
    QColor color(const QString &name) const;

    // Where an activated link leads; opens it and answers true when it may open.
    Q_INVOKABLE bool activateLink(const QString &href);

    // Layout helpers (exposed for tests).
    double gapAbove(qsizetype row) const;
    double indentOf(qsizetype row) const;
    // Rich text of inline runs drawn on a block whose own font is `blockFont`.
    QString inlineHtml(const QList<MarkdownInline> &runs, const AnswerResolvedFont &blockFont,
                       double lineSpacing = 0) const;

signals:
    void proseChanged();
    void streamChanged();
    void sourcesChanged();
    void isStreamingChanged();
    void themeChanged();
    void compactChanged();
    void animationChanged();
    void offlineImagesChanged();
    void paletteChanged();
    void countChanged();
    void lookChanged();
    // Emitted after the rows changed for a new text (first row that changed).
    void blocksUpdated(int firstChanged);

private:
    struct Cache;
    void reparse();
    void rebuildTheme();
    void restyleAll();
    void applyBlocks(QList<MarkdownBlock> blocks, qsizetype firstChanged);
    const Cache &cacheFor(qsizetype row) const;
    QList<const AnswerTextStyle *> contentChain(const MarkdownBlock &block) const;
    AnswerResolvedFont blockFont(const MarkdownBlock &block) const;
    QVariantMap markerFor(const MarkdownBlock &block) const;
    QVariantList quoteBarsFor(qsizetype row) const;
    QVariantMap tableFor(const MarkdownBlock &block) const;
    QString imageSourceFor(const MarkdownBlock &block) const;

    QString m_prose;
    QString m_prepared;
    QList<CitationSource> m_sources;
    bool m_streaming = false;
    bool m_systemFace = false;
    double m_bodySize = 18;
    bool m_compact = false;
    bool m_reduceMotion = false;
    bool m_offlineImages = false;
    bool m_populated = false; // rows were shown before the current change
    bool m_building = false;  // between classBegin and componentComplete
    double m_textScale = 1.0;
    QPointer<QObject> m_palette;
    QPointer<QObject> m_stream;
    QMetaObject::Connection m_streamConnection;
    QMetaObject::Connection m_paletteConnection;
    AnswerTheme m_theme;
    MarkdownAnswerText::Preparer m_preparer;
    MarkdownBlockParser m_parser;
    QList<MarkdownBlock> m_blocks;
    mutable QList<std::shared_ptr<Cache>> m_cache;
    std::shared_ptr<const MarkdownInlineImageProvider> m_inlineImages;
    std::shared_ptr<const MarkdownBlockImageProvider> m_blockImages;
};
