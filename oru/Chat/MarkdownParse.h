#pragma once
// The one Markdown parse the program reads answers with: GitHub-flavoured
// Markdown (cmark-gfm) with the same extensions wherever an answer is parsed,
// so what the chat counts as code is what the answer view shows as code.
#include <QByteArray>

#include <memory>

struct cmark_iter;
struct cmark_node;
struct cmark_parser;

namespace MarkdownParse {

struct ParserDeleter
{
    void operator()(cmark_parser *parser) const;
};
struct NodeDeleter
{
    void operator()(cmark_node *node) const;
};
struct IterDeleter
{
    void operator()(cmark_iter *iter) const;
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;
using IterPtr = std::unique_ptr<cmark_iter, IterDeleter>;

// A parser with the answer extensions (autolink, strikethrough, table,
// tagfilter, tasklist) attached; `options` are cmark's CMARK_OPT_* flags.
ParserPtr makeParser(int options);
// The document of `utf8`, parsed with `options` (by a parser the thread
// keeps for them: nothing of one text, such as its reference definitions,
// reaches the next).
NodePtr parse(const QByteArray &utf8, int options);
// The document of `utf8`, fed to `parser` (made by makeParser).
NodePtr parse(const QByteArray &utf8, cmark_parser *parser);

// Whether the node's type is the named one (extension types like "table" included).
bool typeIs(cmark_node *node, const char *name);
// Whether a code block is fenced (as against indented).
bool isFenced(cmark_node *node);

} // namespace MarkdownParse
