// The XML reader of POSIX hosts: expat, the machine's.
#include "trawldb/xml_reader.h"

#include <expat.h>

#include <new>

namespace trawldb {
namespace {

// The piece read at a time.
constexpr int kPiece = 1 << 16;

class ExpatReader final : public XmlReader {
  public:
    // A throw here leaves nothing to free, since the parser is then null.
    explicit ExpatReader(XmlEvents &events) : events_(events)
    {
        parser_ = XML_ParserCreate(nullptr);
        if (parser_ == nullptr)
            throw std::bad_alloc();
        // The static handlers get this pointer back, so the reader must stay at one address.
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, onStart, onEnd);
    }
    ~ExpatReader() override
    {
        XML_ParserFree(parser_);
    }

    // Call again only after More: expat gives a finished parser no buffer, which would surface
    // here as bad_alloc.
    Step step() override
    {
        void *buffer = XML_GetBuffer(parser_, kPiece);
        if (buffer == nullptr)
            throw std::bad_alloc();
        long got = events_.read(static_cast<char *>(buffer), kPiece);
        if (got < 0)
            return Step::Stopped;
        // The empty read still goes to expat, as the final call that checks the root was closed. A
        // sound 9000-byte document read in one piece thus takes two steps: More, then End.
        bool last = got == 0;
        if (XML_ParseBuffer(parser_, static_cast<int>(got), last) == XML_STATUS_ERROR)
            return stopped_ ? Step::Stopped : Step::Failed;
        return last ? Step::End : Step::More;
    }
    void stop() override
    {
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }
    long line() const override
    {
        return static_cast<long>(XML_GetCurrentLineNumber(parser_));
    }
    std::string error() const override
    {
        return XML_ErrorString(XML_GetErrorCode(parser_));
    }
    bool endedEarly() const override
    {
        // Input that ends between tags with an element open gives this code; input cut inside a
        // tag gives another, so the answer is then false.
        return XML_GetErrorCode(parser_) == XML_ERROR_NO_ELEMENTS;
    }

  private:
    static void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **attributes)
    {
        // Expat's array already has the shape the events expect, names and values in turn up to a
        // null.
        static_cast<ExpatReader *>(data)->events_.startElement(name, attributes);
    }
    static void XMLCALL onEnd(void *data, const XML_Char *name)
    {
        static_cast<ExpatReader *>(data)->events_.endElement(name);
    }

    XmlEvents &events_;
    XML_Parser parser_ = nullptr;
    bool stopped_ = false;
};

} // namespace

std::unique_ptr<XmlReader> makeXmlReader(XmlEvents &events)
{
    return std::make_unique<ExpatReader>(events);
}

std::string xmlReaderName()
{
    // Asks the library in use at run time, not the header compiled against.
    XML_Expat_Version version = XML_ExpatVersionInfo();
    return "expat " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.micro);
}

std::string noXmlReaderReason()
{
    // Nothing to explain: makeXmlReader here returns a reader or throws, never null.
    return std::string();
}

} // namespace trawldb
