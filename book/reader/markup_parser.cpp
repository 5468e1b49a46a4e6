#include "book/reader/markup_parser.h"

#include <libxml/HTMLparser.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>

#include <climits>
#include <deque>
#include <memory>
#include <optional>

#include "text/utf8.h"

namespace vardelle::book {
namespace {

using Next = MarkupHandler::Next;

constexpr std::string_view kOpsNamespace = "http://www.idpf.org/2007/ops";

std::string_view view(const xmlChar* text) {
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text));
}

std::string_view local_name(std::string_view qualified) {
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// libxml2 keeps global tables that must be set up once before threads use it.
void init_libxml() {
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

// --- XML: the parser's SAX2 events, no tree ---

struct ParseErrors {
    int first_code = 0;  // of the first error (not warning)
    std::string first_message;
};

struct XmlState {
    MarkupHandler* handler = nullptr;
    // The document's own context: the contents of its entities are parsed in others, whose
    // events are not the document's text (a reference gives that, once).
    xmlParserCtxtPtr document = nullptr;
    bool stopped = false;
    ParseErrors errors;
    // Attribute values with references, decoded for the element being told: each stays
    // put until the next element, however many are asked for.
    std::deque<std::string> decoded;
};

XmlState& xml_state_of(void* context) {
    return *static_cast<XmlState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Events of the document itself, not of an entity's contents parsed on the side.
XmlState* document_state(void* context) {
    XmlState& state = xml_state_of(context);
    return context == state.document && !state.stopped ? &state : nullptr;
}

void record_error(void* context, xmlErrorPtr error) {
    if (context == nullptr || error == nullptr || error->level < XML_ERR_ERROR) return;
    ParseErrors& errors = xml_state_of(context).errors;
    if (errors.first_code != 0) return;
    errors.first_code = error->code;
    errors.first_message = error->message == nullptr ? "" : error->message;
    while (!errors.first_message.empty() && errors.first_message.back() == '\n') {
        errors.first_message.pop_back();
    }
}

void xml_after(XmlState& state, Next next) {
    if (next == Next::go_on) return;
    state.stopped = true;
    xmlStopParser(state.document);
}

// The attributes as SAX2 gives them: local name, prefix, namespace, value, value end.
class XmlAttributes final : public MarkupHandler::Attributes {
public:
    XmlAttributes(XmlState& state, int count, const xmlChar** attributes)
        : m_state(state), m_count(count), m_attributes(attributes) {}

    std::optional<std::string_view> find(std::string_view name) const override {
        const bool in_ops_namespace = name.starts_with("epub:");
        for (int i = 0; i < m_count; ++i) {
            const xmlChar** attribute = m_attributes + 5 * i;
            const std::string_view local = view(attribute[0]);
            const std::string_view prefix = view(attribute[1]);
            const bool found =
                prefix.empty()
                    ? same_markup_name(local, name)
                    : (name.size() == prefix.size() + 1 + local.size() && name[prefix.size()] == ':' &&
                       same_markup_name(name.substr(0, prefix.size()), prefix) &&
                       same_markup_name(name.substr(prefix.size() + 1), local)) ||
                          (in_ops_namespace && view(attribute[2]) == kOpsNamespace &&
                           same_markup_name(local, name.substr(5)));
            if (found) return value(attribute[3], attribute[4]);
        }
        return std::nullopt;
    }

private:
    // The value with its references decoded: the parser leaves them in while it does not
    // replace entities ("&amp;" as "&#38;").
    std::string_view value(const xmlChar* begin, const xmlChar* end) const {
        const std::string_view raw(reinterpret_cast<const char*>(begin),
                                   static_cast<std::size_t>(end - begin));
        if (raw.find('&') == std::string_view::npos) return raw;
        xmlChar* decoded = xmlStringLenDecodeEntities(m_state.document, begin,
                                                      static_cast<int>(end - begin),
                                                      XML_SUBSTITUTE_REF, 0, 0, 0);
        std::string& kept =
            m_state.decoded.emplace_back(decoded == nullptr ? std::string() : std::string(view(decoded)));
        xmlFree(decoded);
        return kept;
    }

    XmlState& m_state;
    int m_count;
    const xmlChar** m_attributes;
};

void xml_start(void* context, const xmlChar* local_name, const xmlChar*, const xmlChar*, int,
               const xmlChar**, int attribute_count, int, const xmlChar** attributes) {
    XmlState* state = document_state(context);
    if (state == nullptr) return;
    state->decoded.clear();
    xml_after(*state, state->handler->start_element(
                          view(local_name), XmlAttributes(*state, attribute_count, attributes)));
}

void xml_end(void* context, const xmlChar* local_name, const xmlChar*, const xmlChar*) {
    XmlState* state = document_state(context);
    if (state == nullptr) return;
    xml_after(*state, state->handler->end_element(view(local_name)));
}

void xml_text(void* context, const xmlChar* text, int length) {
    XmlState* state = document_state(context);
    if (state == nullptr || length <= 0) return;
    xml_after(*state, state->handler->text(std::string_view(
                          reinterpret_cast<const char*>(text), static_cast<std::size_t>(length))));
}

// An entity reference the parser left standing, as text (see the header).
void xml_reference(void* context, const xmlChar* name) {
    XmlState* state = document_state(context);
    if (state == nullptr) return;
    std::string text;
    if (const htmlEntityDesc* known = htmlEntityLookup(name)) {
        xmlChar bytes[8] = {};
        const int length = xmlCopyCharMultiByte(bytes, static_cast<int>(known->value));
        text.assign(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
    } else if (const xmlEntity* declared = xmlGetDocEntity(state->document->myDoc, name);
               declared != nullptr && declared->etype == XML_INTERNAL_GENERAL_ENTITY) {
        const std::string_view content = view(declared->content);
        if (content.find_first_of("<&") == std::string_view::npos) text = content;
    }
    xml_after(*state, state->handler->text(text));
}

enum class XmlOutcome { complete, not_well_formed, refused };

XmlOutcome read_xml(std::string_view document, MarkupHandler& handler, ParseErrors& errors) {
    xmlParserCtxtPtr context =
        xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size()));
    if (context == nullptr) return XmlOutcome::not_well_formed;
    XmlState state;
    state.handler = &handler;
    state.document = context;
    // libxml2's own handlers for the rest (the document type, entity declarations, looking
    // entities up); the elements and text come here, and no tree is built of them.
    xmlSAXHandler sax{};
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = xml_start;
    sax.endElementNs = xml_end;
    sax.characters = xml_text;
    sax.cdataBlock = xml_text;
    sax.ignorableWhitespace = xml_text;
    sax.reference = xml_reference;
    sax.serror = record_error;
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.fatalError = nullptr;
    xmlSAXHandlerPtr default_sax = context->sax;
    context->sax = &sax;
    context->_private = &state;
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOWARNING);
    xmlParseDocument(context);
    const bool well_formed = context->wellFormed != 0;
    context->sax = default_sax;
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
    errors = std::move(state.errors);
    if (state.stopped || well_formed) return XmlOutcome::complete;
    return errors.first_code == XML_ERR_ENTITY_LOOP ? XmlOutcome::refused
                                                    : XmlOutcome::not_well_formed;
}

// --- HTML: the parser's SAX events, no tree ---

struct HtmlState {
    MarkupHandler* handler;
    bool stopped = false;
};

class SaxAttributes final : public MarkupHandler::Attributes {
public:
    explicit SaxAttributes(const xmlChar** pairs) : m_pairs(pairs) {}

    std::optional<std::string_view> find(std::string_view name) const override {
        if (m_pairs == nullptr) return std::nullopt;
        for (const xmlChar** pair = m_pairs; pair[0] != nullptr; pair += 2) {
            if (same_markup_name(view(pair[0]), name)) return view(pair[1]);
        }
        return std::nullopt;
    }

private:
    const xmlChar** m_pairs;
};

HtmlState& state_of(void* context) {
    return *static_cast<HtmlState*>(static_cast<htmlParserCtxtPtr>(context)->_private);
}

void after(void* context, Next next) {
    if (next == Next::go_on) return;
    state_of(context).stopped = true;
    xmlStopParser(static_cast<htmlParserCtxtPtr>(context));
}

void html_start(void* context, const xmlChar* name, const xmlChar** pairs) {
    HtmlState& state = state_of(context);
    if (state.stopped) return;
    after(context, state.handler->start_element(local_name(view(name)), SaxAttributes(pairs)));
}

void html_end(void* context, const xmlChar* name) {
    HtmlState& state = state_of(context);
    if (state.stopped) return;
    after(context, state.handler->end_element(local_name(view(name))));
}

void html_text(void* context, const xmlChar* text, int length) {
    HtmlState& state = state_of(context);
    if (state.stopped || length <= 0) return;
    const std::string_view piece(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(length));
    if (text::is_utf8(piece)) {
        after(context, state.handler->text(piece));
        return;
    }
    // The HTML parser can let a byte through that is not UTF-8 (one after a stray "&").
    std::string repaired;
    text::append_utf8_repaired(repaired, piece);
    after(context, state.handler->text(repaired));
}

void read_html(std::string_view document, MarkupHandler& handler) {
    htmlParserCtxtPtr context =
        htmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size()));
    if (context == nullptr) return;  // an empty document: nothing to tell
    HtmlState state{&handler};
    // Only these events; no tree is built, so memory stays with the nesting depth.
    htmlSAXHandler sax{};
    sax.startElement = html_start;
    sax.endElement = html_end;
    sax.characters = html_text;
    sax.cdataBlock = html_text;
    sax.ignorableWhitespace = html_text;
    sax.initialized = 1;
    *context->sax = sax;
    context->userData = context;
    context->_private = &state;
    htmlCtxtUseOptions(
        context, HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER);
    // A book's documents are UTF-8 unless a byte-order mark says UTF-16; left alone, the
    // HTML parser would take Latin-1. A <meta> charset still switches, and bytes that are
    // not UTF-8 after all make the parser go on in Latin-1.
    xmlCharEncoding encoding = XML_CHAR_ENCODING_NONE;
    if (document.size() >= 4) {
        encoding = xmlDetectCharEncoding(reinterpret_cast<const xmlChar*>(document.data()), 4);
    }
    xmlSwitchEncoding(context,
                      encoding == XML_CHAR_ENCODING_NONE ? XML_CHAR_ENCODING_UTF8 : encoding);
    htmlParseDocument(context);
    htmlFreeParserCtxt(context);
}

}  // namespace

base::Expected<void, std::string> parse_markup(std::string_view document, MarkupHandler& handler) {
    init_libxml();
    if (document.size() > static_cast<std::size_t>(INT_MAX)) {
        return base::unexpected(std::string("the document is larger than libxml2 reads"));
    }
    ParseErrors errors;
    switch (read_xml(document, handler, errors)) {
        case XmlOutcome::complete:
            return {};
        case XmlOutcome::refused:
            return base::unexpected(errors.first_message);
        case XmlOutcome::not_well_formed:
            break;
    }
    handler.restart();
    read_html(document, handler);
    return {};
}

}  // namespace vardelle::book
