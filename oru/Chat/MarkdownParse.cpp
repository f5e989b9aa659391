#include "oru/Chat/MarkdownParse.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace MarkdownParse {

namespace {

const char *const kExtensions[] = {"autolink", "strikethrough", "table", "tagfilter", "tasklist"};

} // namespace

void ParserDeleter::operator()(cmark_parser *parser) const
{
    cmark_parser_free(parser);
}

void NodeDeleter::operator()(cmark_node *node) const
{
    cmark_node_free(node);
}

void IterDeleter::operator()(cmark_iter *iter) const
{
    cmark_iter_free(iter);
}

ParserPtr makeParser(int options)
{
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
    ParserPtr parser(cmark_parser_new(options));
    for (const char *name : kExtensions) {
        if (cmark_syntax_extension *ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
    return parser;
}

NodePtr parse(const QByteArray &utf8, cmark_parser *parser)
{
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    return NodePtr(cmark_parser_finish(parser));
}

// A parser is kept per thread and per set of options and fed one text
// after another: finishing a document leaves it as a new one with its
// extensions attached, while making one (and attaching five extensions)
// was a good part of parsing the few lines a streaming answer adds.
NodePtr parse(const QByteArray &utf8, int options)
{
    struct Kept
    {
        int options = 0;
        ParserPtr parser;
    };
    thread_local std::vector<Kept> kept;
    auto found = std::find_if(kept.begin(), kept.end(), [options](const Kept &k) { return k.options == options; });
    if (found == kept.end()) {
        kept.push_back({options, makeParser(options)});
        found = kept.end() - 1;
    }
    NodePtr document = parse(utf8, found->parser.get());
    // A parser that gave no document is not trusted with the next text.
    if (!document)
        kept.erase(found);
    return document;
}

bool typeIs(cmark_node *node, const char *name)
{
    const char *t = cmark_node_get_type_string(node);
    return t && std::strcmp(t, name) == 0;
}

bool isFenced(cmark_node *node)
{
    int length = 0;
    int offset = 0;
    char character = 0;
    return cmark_node_get_fenced(node, &length, &offset, &character) != 0;
}

} // namespace MarkdownParse
