#pragma once
// The link graph of a folder's index: one edge row per wiki link, Markdown
// link, tag and folder membership of a document, extracted whenever the
// document is written and resolved to document ids once per index pass.
//
// Targets are keys: composed (NFC) and lower-cased without a locale, so they
// never depend on how a document wrote a name. Extraction is pure and cannot
// fail; writing and resolving throw BrainError.
#include "oru/Brain/BrainRecords.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class BrainDatabase;

namespace BrainLinkGraph {

// Every document row written carries this; rows of another version have
// their edges extracted again.
inline constexpr const char *currentGraphVersion = "2";

inline constexpr double kWikiLinkWeight = 1.0;
inline constexpr double kMarkdownLinkWeight = 0.9;
inline constexpr double kTagWeight = 0.5;
inline constexpr double kFolderWeight = 0.2;

const QRegularExpression &wikiLinkPattern();
const QRegularExpression &markdownLinkPattern();
const QRegularExpression &tagPattern();

// Composed, then lower-cased without a locale.
QString keyForm(const QString &text);

// The edges of one document's text, including its one folder edge.
QSet<BrainRecords::EdgeDraft> edgeDrafts(const QString &relativePath, const QString &text);
// The same in the order the text gives them, each once: the order in which
// they are written, so that of two spellings of one target the first stays.
QList<BrainRecords::EdgeDraft> orderedEdgeDrafts(const QString &relativePath, const QString &text);
// Raw tags of a front-matter block at the very top of the text, in order.
QStringList frontMatterTags(const QString &text);
// The folder-relative key of a Markdown link destination, or nothing for
// anchors, absolute paths, URLs, mail links and paths above the folder.
std::optional<QString> markdownLinkPath(const QString &destination, const QString &fromRelativePath);

// Replaces the outgoing edges of one document. Runs inside the caller's
// transaction.
void writeEdges(BrainDatabase &database, qint64 documentID, const QString &relativePath, const QString &text);
// Resolves every wiki and Markdown link afresh against the documents now
// in the index.
void resolveLinks(BrainDatabase &database);

std::optional<BrainRecords::GraphDocument> resolveWikiTarget(const QString &target,
                                                             const BrainRecords::GraphDocument &from,
                                                             const QList<BrainRecords::GraphDocument> &documents);
std::optional<BrainRecords::GraphDocument> resolvePathTarget(const QString &target,
                                                             const QList<BrainRecords::GraphDocument> &documents);
// Steps between the folders of two documents through their common folder.
int folderDistance(const BrainRecords::GraphDocument &a, const BrainRecords::GraphDocument &b);

} // namespace BrainLinkGraph
