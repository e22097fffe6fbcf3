// The XML parsers: expat for the sheets of a workbook, libxml2 (with ICU) for WebDAV
// listings, loaded when an import or a WebDAV backup first needs them (see on_demand.hpp).
// The window links both directly: its web view loads them at start anyway.
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "on_demand/on_demand.hpp"

// expat
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, XML_Parser, XML_ParserCreate, (const XML_Char* encoding), (encoding))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, void, XML_ParserFree, (XML_Parser parser), (parser))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, void, XML_SetUserData, (XML_Parser parser, void* data), (parser, data))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, void, XML_SetElementHandler,
                  (XML_Parser parser, XML_StartElementHandler start, XML_EndElementHandler end), (parser, start, end))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, void, XML_SetCharacterDataHandler,
                  (XML_Parser parser, XML_CharacterDataHandler handler), (parser, handler))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, enum XML_Status, XML_Parse,
                  (XML_Parser parser, const char* text, int length, int is_final), (parser, text, length, is_final))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, enum XML_Error, XML_GetErrorCode, (XML_Parser parser), (parser))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, const XML_LChar*, XML_ErrorString, (enum XML_Error code), (code))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, XML_Size, XML_GetCurrentLineNumber, (XML_Parser parser), (parser))
VORLANE_ON_DEMAND(VORLANE_SONAME_EXPAT, XML_Index, XML_GetCurrentByteIndex, (XML_Parser parser), (parser))

// libxml2
VORLANE_ON_DEMAND(VORLANE_SONAME_XML2, void, xmlInitParser, (void), ())
VORLANE_ON_DEMAND(VORLANE_SONAME_XML2, xmlParserCtxtPtr, xmlNewParserCtxt, (void), ())
VORLANE_ON_DEMAND(VORLANE_SONAME_XML2, void, xmlFreeParserCtxt, (xmlParserCtxtPtr context), (context))
VORLANE_ON_DEMAND(VORLANE_SONAME_XML2, xmlDocPtr, xmlCtxtReadMemory,
                  (xmlParserCtxtPtr context, const char* buffer, int size, const char* url, const char* encoding,
                   int options),
                  (context, buffer, size, url, encoding, options))
VORLANE_ON_DEMAND(VORLANE_SONAME_XML2, xmlErrorPtr, xmlCtxtGetLastError, (void* context), (context))
VORLANE_ON_DEMAND(VORLANE_SONAME_XML2, void, xmlFreeDoc, (xmlDocPtr doc), (doc))
VORLANE_ON_DEMAND(VORLANE_SONAME_XML2, xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* doc), (doc))
VORLANE_ON_DEMAND(VORLANE_SONAME_XML2, xmlChar*, xmlNodeGetContent, (const xmlNode* node), (node))

namespace {

// libxml2's xmlFree is a variable holding its deallocator; what it holds is read from
// the library when the first text is freed.
void free_on_demand(void* memory) {
  static const xmlFreeFunc real = *static_cast<xmlFreeFunc*>(vorlane::on_demand::function(VORLANE_SONAME_XML2, "xmlFree"));
  real(memory);
}

}  // namespace

xmlFreeFunc xmlFree = free_on_demand;
