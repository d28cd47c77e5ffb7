// Show the Windows XML reader over what an XmlLite may hand it, played by a
// scripted reader: each element handed on once, in UTF-8; XmlLite's faults
// in expat's words; and what some XmlLite lets pass or never ends on (an
// element left open, a node given again, an end made up at its start's
// place, an element after the root, text before it, an attribute twice, a
// lone surrogate) refused as the scan tests expect on every host.
#include <gtest/gtest.h>

#include <windows.h>

#include <objidl.h>
#include <xmllite.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "trawldb/xml_xmllite.h"

namespace {

using trawldb::XmlReader;

// One answer of the scripted Read: the result it returns, and what the getters tell of the node
// until the next Read. A fault is a node too, with a failing result and a place but no name.
struct Node {
    HRESULT result = S_OK;
    XmlNodeType type = XmlNodeType_None;
    std::wstring name;
    UINT line = 1, position = 1;
    bool empty = false;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
};

Node element(const std::wstring &name, UINT line, UINT position, bool empty = false,
             std::vector<std::pair<std::wstring, std::wstring>> attributes = {})
{
    return {S_OK, XmlNodeType_Element, name, line, position, empty, std::move(attributes)};
}

Node endOf(const std::wstring &name, UINT line, UINT position)
{
    return {S_OK, XmlNodeType_EndElement, name, line, position, false, {}};
}

// The code comes in unsigned because a failing one, such as 0xC00CEEFF, is above what a signed
// 32-bit HRESULT holds; the cast turns it into the negative value that FAILED looks for.
Node fault(unsigned long code, UINT line, UINT position)
{
    return {static_cast<HRESULT>(code), XmlNodeType_None, L"", line, position, false, {}};
}

// Plays its nodes, then says the document has ended.  Before its first
// node it pulls the input, all of it or the bytes given, as a reader
// reads ahead.
class ScriptedReader final : public IXmlReader {
  public:
    std::vector<Node> script;
    // A count other than 0 must stay within the 4096 bytes of the buffer in Read, since it is
    // passed on as the size to read.
    ULONG pull = 0; // 0: the whole input
    ISequentialStream *input = nullptr;

    // No interface can be asked for here; the reader is handed out by createScripted alone. The
    // out pointer is nulled first, as COM requires of a refusal.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and nothing is ever deleted, because the object lives on the test's
    // stack. Release must not report 0 or free anything, however often it is called.
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        return 1;
    }
    // Must come before the first Read, which pulls through the pointer stored here.
    HRESULT STDMETHODCALLTYPE SetInput(IUnknown *stream) override
    {
        return stream->QueryInterface(__uuidof(ISequentialStream),
                                      reinterpret_cast<void **>(&input));
    }
    // The methods that answer E_NOTIMPL are outside what the script can play. If the reader under
    // test came to use one, it would get a failure and not a made-up value.
    HRESULT STDMETHODCALLTYPE GetProperty(UINT, LONG_PTR *) override
    {
        return E_NOTIMPL;
    }
    // Accepts any setting and keeps none, so the settings a caller makes have no effect on what is
    // played.
    HRESULT STDMETHODCALLTYPE SetProperty(UINT, LONG_PTR) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Read(XmlNodeType *type) override
    {
        if (!pulled_) {
            pulled_ = true;
            char bytes[4096];
            ULONG got = 0;
            if (pull != 0)
                input->Read(bytes, pull, &got);
            else
                while (input->Read(bytes, sizeof bytes, &got) == S_OK && got > 0) {
                }
        }
        // Each new node starts with its element as the current item, not an attribute of the node
        // before.
        attribute_ = -1;
        // At the end neither the type nor node_ is changed, so the line and position getters go on
        // telling the last node's place.
        if (next_ == script.size())
            return S_FALSE;
        // The node is copied into the member because the getters hand out pointers into it; those
        // stay good until the next Read replaces it.
        node_ = script[next_++];
        *type = node_.type;
        return node_.result;
    }
    HRESULT STDMETHODCALLTYPE GetNodeType(XmlNodeType *type) override
    {
        *type = node_.type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveToFirstAttribute() override
    {
        // With no attributes the position stays at -1, the element itself, and S_FALSE tells the
        // caller there is nothing to walk.
        attribute_ = node_.attributes.empty() ? -1 : 0;
        return node_.attributes.empty() ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveToNextAttribute() override
    {
        // Refuses when no attribute is current, and at the last one: of two attributes, index 1
        // gives 1 + 1 = 2, so the answer is S_FALSE and the position stays where it is.
        if (attribute_ < 0 || attribute_ + 1 >= static_cast<int>(node_.attributes.size()))
            return S_FALSE;
        ++attribute_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveToAttributeByName(LPCWSTR, LPCWSTR) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE MoveToElement() override
    {
        attribute_ = -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetQualifiedName(LPCWSTR *name, UINT *length) override
    {
        // The same getter serves elements and attributes; attribute_ decides which, so a caller
        // must go back with MoveToElement to get the element's name again.
        const std::wstring &text = attribute_ < 0 ? node_.name : node_.attributes[attribute_].first;
        *name = text.c_str();
        *length = static_cast<UINT>(text.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNamespaceUri(LPCWSTR *, UINT *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetLocalName(LPCWSTR *, UINT *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrefix(LPCWSTR *, UINT *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR *value, UINT *length) override
    {
        // An element has no value of its own. The empty string is a member, not a local, so that
        // the pointer handed out outlives the call.
        const std::wstring &text = attribute_ < 0 ? empty_ : node_.attributes[attribute_].second;
        *value = text.c_str();
        *length = static_cast<UINT>(text.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadValueChunk(WCHAR *, UINT, UINT *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetBaseUri(LPCWSTR *, UINT *) override
    {
        return E_NOTIMPL;
    }
    BOOL STDMETHODCALLTYPE IsDefault() override
    {
        return FALSE;
    }
    BOOL STDMETHODCALLTYPE IsEmptyElement() override
    {
        // Answers for the node even while one of its attributes is current, as the line and
        // position getters do.
        return node_.empty;
    }
    HRESULT STDMETHODCALLTYPE GetLineNumber(UINT *line) override
    {
        *line = node_.line;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLinePosition(UINT *position) override
    {
        *position = node_.position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttributeCount(UINT *count) override
    {
        *count = static_cast<UINT>(node_.attributes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDepth(UINT *) override
    {
        return E_NOTIMPL;
    }
    BOOL STDMETHODCALLTYPE IsEOF() override
    {
        // True as soon as the last scripted node has been given out, one Read before S_FALSE is
        // returned.
        return next_ == script.size();
    }

  private:
    bool pulled_ = false;
    size_t next_ = 0;
    Node node_;
    int attribute_ = -1;
    const std::wstring empty_;
};

// The reader createScripted hands out. It is a global because the creating function's signature
// has no room for a pointer of the test's own.
ScriptedReader *scripted = nullptr;

// Has the signature of XmlLite's CreateXmlReader, so it can be passed in its place. The interface
// id and the allocator are ignored, and no AddRef is needed as the counts are fixed.
HRESULT WINAPI createScripted(REFIID, void **out, IMalloc *)
{
    *out = static_cast<IXmlReader *>(scripted);
    return S_OK;
}

// The document's bytes, and the elements handed on, as "<a x=1>" and "</a>".
class Recorder final : public trawldb::XmlEvents {
  public:
    explicit Recorder(std::string document) : document_(std::move(document)) {}
    std::string events;

    // Gives at most size bytes from where the last call stopped. At the end count is 0, which
    // tells the caller that the input is over; copying from a position equal to the length is
    // still allowed.
    long read(char *buffer, size_t size) override
    {
        size_t count = std::min(size, document_.size() - at_);
        document_.copy(buffer, count, at_);
        at_ += count;
        return static_cast<long>(count);
    }
    // The attributes are one flat array of name, value, name, value, closed by a null pointer,
    // hence the steps of two.
    void startElement(const char *name, const char *const *attributes) override
    {
        events += "<" + std::string(name);
        for (; attributes[0] != nullptr; attributes += 2)
            events += " " + std::string(attributes[0]) + "=" + attributes[1];
        events += ">";
    }
    void endElement(const char *name) override
    {
        events += "</" + std::string(name) + ">";
    }

  private:
    std::string document_;
    size_t at_ = 0;
};

// One row of the table: the document served as bytes, the nodes the scripted reader makes of it,
// and what should come out. The two are given apart, so a script can disagree with its document as
// some XmlLite would.
struct Played {
    const char *what;
    std::string document;
    std::vector<Node> script;
    std::string events;
    std::string outcome; // "end", or "LINE: error", "(cut short)" after one that ended early
    ULONG pull = 0;
};

class XmlLiteReading : public ::testing::TestWithParam<Played> {};

TEST_P(XmlLiteReading, HandsOnEachElementOnceAndRefusesWhatIsNotWhole)
{
    // The scripted reader and the recorder are declared before xml, so they outlive it even if the
    // test leaves early by an exception.
    ScriptedReader reader;
    reader.script = GetParam().script;
    reader.pull = GetParam().pull;
    // Must be set before the reader is made, as createScripted takes whatever it finds here.
    scripted = &reader;
    Recorder recorder(GetParam().document);
    std::unique_ptr<XmlReader> xml = trawldb::makeXmlLiteReader(recorder, createScripted);
    XmlReader::Step step = XmlReader::Step::More;
    // The limit turns a reader that never ends into the outcome "no end", which no row expects,
    // instead of a test that hangs.
    for (int steps = 0; steps < 100 && step == XmlReader::Step::More; ++steps)
        step = xml->step();
    std::string outcome = step == XmlReader::Step::End       ? "end"
                          : step == XmlReader::Step::Stopped ? "stopped"
                          : step == XmlReader::Step::More
                              ? "no end"
                              : std::to_string(xml->line()) + ": " + xml->error() +
                                    (xml->endedEarly() ? " (cut short)" : "");
    EXPECT_EQ(outcome, GetParam().outcome);
    EXPECT_EQ(recorder.events, GetParam().events);
    // The reader under test goes first, while the scripted one it may still hold is in place.
    xml.reset();
    scripted = nullptr;
}

// The document goes on past the fault with "<d/>", so the fault is not taken for an input cut
// short. Only "a" is scripted before it, hence the single event.
Played faulted(const char *what, unsigned long code, const std::string &words)
{
    return {
        what, "<a><b></c>\n<d/>\n", {element(L"a", 1, 2), fault(code, 1, 8)}, "<a>", "1: " + words};
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlLiteReading,
    ::testing::Values(
        Played{"a whole document",
               "<a x=\"1\">\n<b/>\n</a>\n",
               {element(L"a", 1, 2, false, {{L"x", L"1"}}), element(L"b", 2, 2, true),
                endOf(L"a", 3, 3)},
               "<a x=1><b></b></a>",
               "end"},
        Played{"a value past U+FFFF",
               "<a x=\"\xf0\x9f\x98\x80\"/>\n",
               {element(L"a", 1, 2, true, {{L"x", L"\xd83d\xde00"}})},
               "<a x=\xf0\x9f\x98\x80></a>",
               "end"},
        Played{"an element left open at the end",
               "<a>\n<b/>\n",
               {element(L"a", 1, 2), element(L"b", 2, 2, true)},
               "<a><b></b>",
               "3: no element found (cut short)"},
        Played{"a node given again",
               "<a>\n<b>",
               {element(L"a", 1, 2), element(L"b", 2, 2), element(L"b", 2, 2)},
               "<a><b>",
               "2: no element found (cut short)"},
        Played{"a node given again before the input ends",
               "<a>\n<b>\n" + std::string(100, ' '),
               {element(L"a", 1, 2), element(L"b", 2, 2), element(L"b", 2, 2)},
               "<a><b>",
               "2: not well-formed (XmlLite reads no further)",
               8},
        Played{"an end made up at the place of its start",
               "<a>\n<b></b>",
               {element(L"a", 1, 2), element(L"b", 2, 2), endOf(L"b", 2, 5), endOf(L"a", 1, 2)},
               "<a><b></b>",
               "2: no element found (cut short)"},
        Played{"an element after the root",
               "<a/>\n<b/>\n",
               {element(L"a", 1, 2, true), element(L"b", 2, 2, true)},
               "<a></a>",
               "2: junk after document element"},
        Played{"text and no node", "\n\nabc\n", {}, "", "3: syntax error"},
        Played{"nothing but blanks", "\n \n", {}, "", "3: no element found (cut short)"},
        Played{"what was read before a byte that is not UTF-8",
               "<a>\n\xff",
               {element(L"a", 1, 2)},
               "<a>",
               "2: not well-formed (invalid token)"},
        Played{"an attribute twice",
               "<a x=\"1\" x=\"2\"/>\n",
               {element(L"a", 1, 2, true, {{L"x", L"1"}, {L"x", L"2"}})},
               "",
               "1: duplicate attribute"},
        Played{"a lone surrogate in a value",
               "<a x=\"&#xd800;\"/>\n",
               {element(L"a", 1, 2, true, {{L"x", L"\xd800"}})},
               "",
               "1: reference to invalid character number"},
        Played{"a fault where the input ends inside a tag",
               "<a>\n<b c=\"1",
               {element(L"a", 1, 2), fault(WC_E_QUOTE, 2, 8)},
               "<a>",
               "2: unclosed token"},
        Played{"the input's end, as XmlLite tells it",
               "<a>\n<b/>\n",
               {element(L"a", 1, 2), element(L"b", 2, 2, true), fault(MX_E_INPUTEND, 2, 5)},
               "<a><b></b>",
               "3: no element found (cut short)"},
        Played{"junk after the root, as XmlLite tells it",
               "<a/>\nx\n",
               {element(L"a", 1, 2, true), fault(WC_E_SYNTAX, 2, 1)},
               "<a></a>",
               "2: junk after document element"},
        faulted("a syntax error", WC_E_SYNTAX, "syntax error"),
        faulted("a mismatched tag", WC_E_ELEMENTMATCH, "mismatched tag"),
        faulted("a duplicate attribute", WC_E_UNIQUEATTRIBUTE, "duplicate attribute"),
        faulted("an undefined entity", WC_E_UNDECLAREDENTITY, "undefined entity"),
        faulted("an invalid character", WC_E_XMLCHARACTER, "reference to invalid character number"),
        faulted("a bad name", WC_E_NAMECHARACTER, "not well-formed (invalid token)"),
        faulted("a missing quote", WC_E_QUOTE, "not well-formed (invalid token)"),
        faulted("an unknown encoding", MX_E_ENCODING, "unknown encoding"),
        faulted("a wrong encoding", MX_E_ENCODINGSWITCH,
                "encoding specified in XML declaration is incorrect"),
        faulted("too many entities", SC_E_MAXENTITYEXPANSION,
                "limit on input amplification factor (from DTD and entities) breached"),
        faulted("a fault of XmlLite's own", 0xC00CEEFFu,
                "not well-formed (XmlLite error 0xC00CEEFF)")),
    [](const auto &param) { return testsupport::testName(param.param.what); });

} // namespace
