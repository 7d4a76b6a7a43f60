#include "documents/xml_reader.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace kesto::documents {
namespace {

constexpr size_t kChunkBytes = size_t{64} * 1024;
constexpr size_t kMaxChunkBytes = size_t{8} * 1024 * 1024;

// Expat runs without its namespace mode: that mode fails on a prefix that
// was never bound, which Office parts written by lesser tools do contain,
// so names are reduced to their local part here.
struct ParseState {
  XML_Parser parser;
  XmlHandler* handler;
  int depth = 0;
  bool rootClosed = false;
  bool refused = false;  // stopped at an entity declaration or a skipped entity
  bool satisfied = false;
  uint64_t tokens = 0;  // handed to the handler so far
};

void stopIfSatisfied(ParseState* s) {
  if (s->handler->satisfied()) {
    s->satisfied = true;
    XML_StopParser(s->parser, XML_FALSE);
  }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* s = static_cast<ParseState*>(data);
  ++s->tokens;
  ++s->depth;
  s->handler->startElement(XmlAttributes::localXmlName(name), XmlAttributes(attributes));
  stopIfSatisfied(s);
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto* s = static_cast<ParseState*>(data);
  ++s->tokens;
  --s->depth;
  if (s->depth == 0) s->rootClosed = true;
  s->handler->endElement(XmlAttributes::localXmlName(name));
  stopIfSatisfied(s);
}

void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
  auto* s = static_cast<ParseState*>(data);
  ++s->tokens;
  s->handler->characters(std::string_view(text, static_cast<size_t>(length)));
  stopIfSatisfied(s);
}

void XMLCALL onEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* s = static_cast<ParseState*>(data);
  s->refused = true;
  XML_StopParser(s->parser, XML_FALSE);
}

// An entity that expat would pass over (declared in a DTD it does not read)
// is an unknown entity, which a strict reader refuses.
void XMLCALL onSkippedEntity(void* data, const XML_Char*, int) {
  auto* s = static_cast<ParseState*>(data);
  s->refused = true;
  XML_StopParser(s->parser, XML_FALSE);
}

base::Error syntaxError(XML_Parser parser, std::string_view what) {
  return base::InvalidArgument("XML syntax error on line " +
                               std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                               std::string(what));
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

std::string_view XmlAttributes::localXmlName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  return name.substr(colon + 1);
}

base::Status readXml(ByteReader& input, size_t limit, XmlHandler& handler) {
  ReadBudget unbounded(SIZE_MAX);
  return readXml(input, limit, handler, unbounded);
}

base::Status readXml(ByteReader& input, size_t limit, XmlHandler& handler, ReadBudget& budget) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (parser == nullptr) return base::Internal("XML: out of memory");
  ParseState state{parser.get(), &handler};
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onCharacters);
  XML_SetEntityDeclHandler(parser.get(), onEntityDecl);
  XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  size_t total = 0;
  size_t chunk = kChunkBytes;
  for (;;) {
    if (handler.satisfied()) return base::Ok();
    if (budget.stopped()) return budget.error();
    const size_t want = std::min(chunk, limit - total);
    size_t got = 0;
    if (want > 0) {
      // Read straight into the parser's buffer, which holds any unfinished
      // token in front of it.
      void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(want));
      if (buffer == nullptr) return base::Internal("XML: out of memory");
      base::Result<size_t> n = input.read(static_cast<char*>(buffer), want);
      if (!n.ok()) return n.error();
      got = *n;
    }
    if (got > budget.left()) {
      // The tokens within the budget still count, as those before a cut by
      // the part's own limit do.
      (void)XML_ParseBuffer(parser.get(), static_cast<int>(budget.left()), XML_FALSE);
      (void)budget.take(got);
      return budget.error();
    }
    (void)budget.take(got);
    total += got;
    const bool last = got == 0;
    const uint64_t tokensBefore = state.tokens;
    const XML_Status parsed =
        want > 0 ? XML_ParseBuffer(parser.get(), static_cast<int>(got), last ? XML_TRUE : XML_FALSE)
                 : XML_Parse(parser.get(), nullptr, 0, XML_TRUE);
    if (parsed == XML_STATUS_ERROR) {
      if (state.satisfied) return base::Ok();
      if (state.refused) return syntaxError(parser.get(), "entity declarations are not accepted");
      // Whatever follows the root element is not part of the document.
      if (state.rootClosed) return base::Ok();
      const XML_Error code = XML_GetErrorCode(parser.get());
      if (code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
          code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION) {
        // Input that holds no element at all is an empty part, as at once at
        // its end; one that stops inside an element was cut short.
        if (state.depth == 0 && code == XML_ERROR_NO_ELEMENTS) return base::Ok();
        return syntaxError(parser.get(), "unexpected EOF");
      }
      return syntaxError(parser.get(), XML_ErrorString(code));
    }
    if (last) return base::Ok();
    // The parser scans an unfinished token again from its start with every
    // call, so a token longer than a chunk (a comment of megabytes) would
    // cost the square of its length; doubling the chunk while no token
    // completes keeps that linear.
    chunk = state.tokens == tokensBefore ? std::min(chunk * 2, kMaxChunkBytes) : kChunkBytes;
  }
}

}  // namespace kesto::documents
