// A build without an XML reader reads no scans, and says so.
#include "trawldb/xml_reader.h"

namespace trawldb {

std::unique_ptr<XmlReader> makeXmlReader(XmlEvents &)
{
    return nullptr;
}

std::string xmlReaderName()
{
    return std::string();
}

std::string noXmlReaderReason()
{
    return "this build has no XML reader";
}

} // namespace trawldb
