// XML as it streams, read by the host's own parser: expat, or on Windows
// the system's XmlLite.  Each stands behind this one small interface, so
// that what a document means (what a scan's host is, its limits and its
// messages) is decided once, above it, the same on every host; where a
// parser's message names a fault, each gives expat's words for it.
#ifndef NODETRAWL_TRAWLDB_XML_READER_H
#define NODETRAWL_TRAWLDB_XML_READER_H

#include <cstddef>
#include <memory>
#include <string>

namespace trawldb {

// What the reader asks for and hands on.
class XmlEvents {
  public:
    // Puts the next piece of the document in buffer, at most size bytes,
    // and says how many: 0 at its end, or -1 on a problem of the caller's
    // own (which it has reported), which ends the reading.
    virtual long read(char *buffer, size_t size) = 0;
    // attributes: each name then its value, ended by a null.
    virtual void startElement(const char *name, const char *const *attributes) = 0;
    virtual void endElement(const char *name) = 0;

  protected:
    ~XmlEvents() = default;
};

class XmlReader {
  public:
    virtual ~XmlReader() = default;

    enum class Step {
        More,    // read on
        End,     // the document is whole
        Stopped, // by stop(), or by read()'s -1
        Failed,  // the document is not well-formed: error() says why
    };
    // Reads a piece of the document, handing on its elements.
    virtual Step step() = 0;
    // From an event: no more events, and step() gives Stopped.
    virtual void stop() = 0;
    // The line of the element being handed on; while read() runs, where
    // the reading stands; after Failed, where the fault is.
    virtual long line() const = 0;
    // After Failed: the fault, in expat's words ("mismatched tag"), and
    // whether the input ended before the document did.
    virtual std::string error() const = 0;
    virtual bool endedEarly() const = 0;
};

// A reader for one document; null where there is none (xmlReaderName()
// empty).
std::unique_ptr<XmlReader> makeXmlReader(XmlEvents &events);

// The reader, as --version names it ("expat 2.5.0", "XmlLite"); empty
// when there is none here, and then why ("this build has no XML reader").
std::string xmlReaderName();
std::string noXmlReaderReason();

} // namespace trawldb

#endif
