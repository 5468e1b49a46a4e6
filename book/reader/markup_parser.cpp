#include "book/reader/markup_parser.h"

#include <libxml/HTMLparser.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <memory>
#include <optional>
#include <vector>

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

// --- XML: the streaming reader ---

struct ReaderFree {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

struct ReaderErrors {
    int first_code = 0;  // of the first error (not warning)
    std::string first_message;
};

void record_error(void* state, xmlErrorPtr error) {
    auto* errors = static_cast<ReaderErrors*>(state);
    if (error == nullptr || error->level < XML_ERR_ERROR || errors->first_code != 0) return;
    errors->first_code = error->code;
    errors->first_message = error->message == nullptr ? "" : error->message;
    while (!errors->first_message.empty() && errors->first_message.back() == '\n') {
        errors->first_message.pop_back();
    }
}

// The current element's attributes, read from the reader once, at the first question
// about them, into storage kept from element to element: a package or navigation document
// asks several questions of each of its thousands of elements.
class ReaderAttributes final : public MarkupHandler::Attributes {
public:
    explicit ReaderAttributes(xmlTextReaderPtr reader) : m_reader(reader) {}

    // The reader has moved on to another element.
    void next_element() { m_loaded = false; }

    std::optional<std::string_view> find(std::string_view name) const override {
        load();
        const bool in_ops_namespace = name.starts_with("epub:");
        for (std::size_t i = 0; i < m_count; ++i) {
            const Attribute& attribute = m_attributes[i];
            if (same_markup_name(attribute.name, name) ||
                (in_ops_namespace && attribute.in_ops_namespace &&
                 same_markup_name(attribute.local_name, name.substr(5)))) {
                return std::string_view(attribute.value);
            }
        }
        return std::nullopt;
    }

private:
    struct Attribute {
        std::string name;  // qualified
        std::string local_name;
        bool in_ops_namespace = false;
        std::string value;
    };

    void load() const {
        if (m_loaded) return;
        m_loaded = true;
        m_count = 0;
        if (xmlTextReaderMoveToFirstAttribute(m_reader) != 1) return;
        do {
            if (m_count == m_attributes.size()) m_attributes.emplace_back();
            Attribute& attribute = m_attributes[m_count++];
            attribute.name = view(xmlTextReaderConstName(m_reader));
            attribute.local_name = view(xmlTextReaderConstLocalName(m_reader));
            attribute.in_ops_namespace =
                view(xmlTextReaderConstNamespaceUri(m_reader)) == kOpsNamespace;
            attribute.value = view(xmlTextReaderConstValue(m_reader));
        } while (xmlTextReaderMoveToNextAttribute(m_reader) == 1);
        xmlTextReaderMoveToElement(m_reader);
    }

    xmlTextReaderPtr m_reader;
    mutable bool m_loaded = false;
    mutable std::size_t m_count = 0;
    mutable std::vector<Attribute> m_attributes;  // the first m_count are the element's
};

// An entity reference the reader left standing, as text (see the header).
std::string entity_text(xmlTextReaderPtr reader) {
    const xmlChar* name = xmlTextReaderConstName(reader);
    if (const htmlEntityDesc* known = htmlEntityLookup(name)) {
        xmlChar bytes[8] = {};
        const int length = xmlCopyCharMultiByte(bytes, static_cast<int>(known->value));
        return std::string(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
    }
    // The node's document, not xmlTextReaderCurrentDoc, which would keep the whole
    // document alive past the reader.
    const xmlNode* node = xmlTextReaderCurrentNode(reader);
    const xmlEntity* declared = node == nullptr ? nullptr : xmlGetDocEntity(node->doc, name);
    if (declared == nullptr || declared->etype != XML_INTERNAL_GENERAL_ENTITY) return {};
    const std::string_view content = view(declared->content);
    return content.find_first_of("<&") == std::string_view::npos ? std::string(content) : "";
}

enum class XmlOutcome { complete, not_well_formed, refused };

XmlOutcome read_xml(std::string_view document, MarkupHandler& handler, ReaderErrors& errors) {
    std::unique_ptr<xmlTextReader, ReaderFree> reader(
        xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOWARNING));
    if (!reader) return XmlOutcome::not_well_formed;
    xmlTextReaderPtr r = reader.get();
    xmlTextReaderSetStructuredErrorHandler(r, record_error, &errors);
    ReaderAttributes attributes(r);
    int status = 0;
    while ((status = xmlTextReaderRead(r)) == 1) {
        Next next = Next::go_on;
        switch (xmlTextReaderNodeType(r)) {
            case XML_READER_TYPE_ELEMENT: {
                const std::string_view name = view(xmlTextReaderConstLocalName(r));
                const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
                attributes.next_element();
                next = handler.start_element(name, attributes);
                if (empty && next == Next::go_on) next = handler.end_element(name);
                break;
            }
            case XML_READER_TYPE_END_ELEMENT:
                next = handler.end_element(view(xmlTextReaderConstLocalName(r)));
                break;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                next = handler.text(view(xmlTextReaderConstValue(r)));
                break;
            case XML_READER_TYPE_ENTITY_REFERENCE:
                next = handler.text(entity_text(r));
                break;
            default:
                break;
        }
        if (next == Next::stop) return XmlOutcome::complete;
    }
    // Errors the reader recovers from (an undeclared namespace prefix) leave it reading.
    if (status == 0) return XmlOutcome::complete;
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
    ReaderErrors errors;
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
