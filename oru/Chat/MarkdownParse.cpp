#include "oru/Chat/MarkdownParse.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <mutex>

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

NodePtr parse(const QByteArray &utf8, int options)
{
    ParserPtr parser = makeParser(options);
    return parse(utf8, parser.get());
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
