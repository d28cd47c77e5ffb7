// Windows' XmlLite behind the XML reader interface, made with the function
// given in place of XmlLite's CreateXmlReader: the system's, or a test's
// reader that plays a script.
#ifndef NODETRAWL_TRAWLDB_XML_XMLLITE_H
#define NODETRAWL_TRAWLDB_XML_XMLLITE_H

#include <windows.h>

#include <memory>

#include "trawldb/xml_reader.h"

namespace trawldb {

using CreateXmlLiteReader = HRESULT(WINAPI *)(REFIID, void **, IMalloc *);

std::unique_ptr<XmlReader> makeXmlLiteReader(XmlEvents &events, CreateXmlLiteReader create);

} // namespace trawldb

#endif
