// The XML reader of Windows: the system's own XmlLite, loaded from the
// system folder when a scan is first read (so that trawldb runs without
// it, and no xmllite.dll beside the program or in the working folder is
// ever taken for it).  XmlLite pulls the document through a stream of
// ours, which hands on the bytes as the caller reads them.
//
// A document is read as UTF-8, as nmap writes it.  The stream lets
// through only well-formed UTF-8 without the controls XML forbids, since
// some XmlLite (Wine's) reads such bytes as U+FFFD or as they are; and
// the reader refuses what some XmlLite lets pass or cannot end on (text
// before the root element, an element left open at the end or ended where
// it began, an element after the root, one attribute given twice, a read
// that makes no progress), so that every host reads a document alike.
// Faults are told in expat's words where they name the same fault.
#include "trawldb/xml_xmllite.h"

#include <windows.h>

#include <objidl.h>
#include <xmllite.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "objectdb/text.h"

namespace trawldb {
namespace {

// XmlLite's entry, or null where the system has none.
CreateXmlLiteReader xmlLite()
{
    static const CreateXmlLiteReader create = [] {
        wchar_t folder[MAX_PATH];
        UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return CreateXmlLiteReader(nullptr);
        std::wstring path = std::wstring(folder, length) + L"\\xmllite.dll";
        HMODULE module = LoadLibraryW(path.c_str());
        if (module == nullptr)
            return CreateXmlLiteReader(nullptr);
        return reinterpret_cast<CreateXmlLiteReader>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "CreateXmlReader")));
    }();
    return create;
}

// The UTF-8 of a text XmlLite hands out; false for a lone surrogate,
// which only a character reference can have made.
bool utf8Of(const wchar_t *text, UINT length, std::string &out)
{
    out.clear();
    for (UINT at = 0; at < length; ++at) {
        unsigned long code = text[at];
        if (code >= 0xD800 && code <= 0xDFFF) {
            if (code > 0xDBFF || at + 1 == length || text[at + 1] < 0xDC00 || text[at + 1] > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++at] - 0xDC00u);
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return true;
}

// Whether bytes, cut short by the end of a piece, can begin a well-formed
// UTF-8 sequence: each lead byte's second byte may be 0x80 or 0xBF.
bool beginsUtf8(const unsigned char *bytes, size_t length)
{
    for (unsigned char filler : {0x80, 0xBF}) {
        unsigned char whole[4] = {filler, filler, filler, filler};
        std::memcpy(whole, bytes, length);
        if (objectdb::utf8At(whole, 4, 0) > length)
            return true;
    }
    return false;
}

// What XmlLite's fault codes say, in expat's words where they are one.
bool is(HRESULT code, unsigned long fault)
{
    return static_cast<unsigned long>(code) == fault;
}

const char *expatWords(HRESULT code)
{
    switch (static_cast<unsigned long>(code)) {
    case MX_E_ENCODING:
    case WC_E_ENCNAME:
    case XML_E_INVALIDENCODING:
        return "unknown encoding";
    case MX_E_ENCODINGSWITCH:
    case MX_E_ENCODINGSIGNATURE:
        return "encoding specified in XML declaration is incorrect";
    case WC_E_WHITESPACE:
    case WC_E_SEMICOLON:
    case WC_E_GREATERTHAN:
    case WC_E_QUOTE:
    case WC_E_EQUAL:
    case WC_E_LESSTHAN:
    case WC_E_HEXDIGIT:
    case WC_E_DIGIT:
    case WC_E_LEFTBRACKET:
    case WC_E_LEFTPAREN:
    case WC_E_NAMECHARACTER:
    case WC_E_NAME:
    case WC_E_QUESTIONMARK:
    case WC_E_CDSECTEND:
    case NC_E_QNAMECHARACTER:
    case NC_E_QNAMECOLON:
    case NC_E_NAMECOLON:
        return "not well-formed (invalid token)";
    case WC_E_XMLCHARACTER:
    case XML_E_INVALID_DECIMAL:
    case XML_E_INVALID_HEXIDECIMAL:
    case XML_E_INVALID_UNICODE:
        return "reference to invalid character number";
    case WC_E_ELEMENTMATCH:
        return "mismatched tag";
    case WC_E_UNIQUEATTRIBUTE:
        return "duplicate attribute";
    case WC_E_UNDECLAREDENTITY:
        return "undefined entity";
    case WC_E_NORECURSION:
        return "recursive entity reference";
    case WC_E_CDSECT:
        return "unclosed CDATA section";
    case WC_E_XMLDECL:
        return "XML declaration not well-formed";
    case WC_E_TEXTXMLDECL:
    case WC_E_LEADINGXML:
        return "XML or text declaration not at start of entity";
    case WC_E_PUBLICID:
        return "illegal character(s) in public id";
    case SC_E_MAXENTITYEXPANSION:
        return "limit on input amplification factor (from DTD and entities) breached";
    case static_cast<unsigned long>(E_OUTOFMEMORY):
        return "out of memory";
    default:
        return nullptr;
    }
}

class XmlLiteReader;

// The document as XmlLite pulls it: the caller's bytes, each piece checked.
class Stream final : public ISequentialStream {
  public:
    explicit Stream(XmlLiteReader &reader) : reader_(reader) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override
    {
        if (id == __uuidof(IUnknown) || id == __uuidof(ISequentialStream)) {
            *out = static_cast<ISequentialStream *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The reader owns the stream and outlives XmlLite's hold on it.
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        return 1;
    }
    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG size, ULONG *got) override;
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override
    {
        return E_NOTIMPL;
    }

  private:
    XmlLiteReader &reader_;
};

class XmlLiteReader final : public XmlReader {
  public:
    XmlLiteReader(XmlEvents &events, CreateXmlLiteReader create)
        : events_(events), create_(create), stream_(*this)
    {
    }
    ~XmlLiteReader() override
    {
        if (reader_ != nullptr)
            reader_->Release();
    }

    Step step() override;
    void stop() override
    {
        stopped_ = true;
    }
    long line() const override
    {
        return line_;
    }
    std::string error() const override
    {
        return error_;
    }
    bool endedEarly() const override
    {
        return endedEarly_;
    }

    // The stream's: fills buffer whole, but at the end of the document or
    // before a byte it may not hand on.
    HRESULT read(unsigned char *buffer, ULONG size, ULONG *got);

  private:
    bool start();
    bool fill();
    void hand(const unsigned char *bytes, size_t count);
    Step fail(long line, const std::string &what, bool endedEarly = false);
    Step fault(HRESULT code);
    Step atEnd();
    Step element();
    Step endOf(const wchar_t *name, UINT length);

    XmlEvents &events_;
    CreateXmlLiteReader create_;
    Stream stream_;
    IXmlReader *reader_ = nullptr;
    bool started_ = false;
    bool stopped_ = false;
    long line_ = 1;
    std::string error_;
    bool endedEarly_ = false;

    // The caller's bytes not yet handed to XmlLite.
    std::vector<unsigned char> piece_ = std::vector<unsigned char>(size_t{1} << 16);
    size_t begin_ = 0, end_ = 0, checked_ = 0;
    bool sourceEnded_ = false;  // the caller's read gave 0
    bool sourceFailed_ = false; // or -1: it has reported why
    // A byte that may not be handed on, at checked_: why, and its line.
    const char *refused_ = nullptr;
    long refusedLine_ = 0;
    bool reachedRefused_ = false;

    // Where the bytes handed on end, as XmlLite counts lines and columns.
    long handedLine_ = 1, handedColumn_ = 0;
    bool afterCarriageReturn_ = false;
    unsigned long long handed_ = 0;
    bool inMark_ = true;
    unsigned char lastMarkup_ = 0; // the last byte that is not a blank
    long firstTextLine_ = 0;       // of the first byte that is not a blank

    // Where each element open begins, and the root's progress.
    std::vector<std::pair<UINT, UINT>> opened_;
    bool rootSeen_ = false, rootEnded_ = false;
    // Progress: whether any node was read, and the last one's kind and place.
    bool sawNode_ = false;
    int lastType_ = -1;
    UINT lastLine_ = 0, lastPosition_ = 0;

    std::string name_;
    std::vector<std::string> texts_;
    std::vector<const char *> attributes_;
};

HRESULT STDMETHODCALLTYPE Stream::Read(void *buffer, ULONG size, ULONG *got)
{
    ULONG given = 0;
    HRESULT result = reader_.read(static_cast<unsigned char *>(buffer), size, &given);
    if (got != nullptr)
        *got = given;
    return result;
}

bool XmlLiteReader::start()
{
    started_ = true;
    HRESULT result = create_(__uuidof(IXmlReader), reinterpret_cast<void **>(&reader_), nullptr);
    if (FAILED(result)) {
        reader_ = nullptr;
        if (result == E_OUTOFMEMORY)
            throw std::bad_alloc();
        char text[64];
        std::snprintf(text, sizeof text, "XmlLite cannot start (error 0x%08lX)",
                      static_cast<unsigned long>(result));
        fail(1, text);
        return false;
    }
    // nmap writes <!DOCTYPE nmaprun>; nothing outside the document is
    // ever fetched (some XmlLite knows no such setting, and fetches none).
    reader_->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
    reader_->SetProperty(XmlReaderProperty_XmlResolver, 0);
    result = reader_->SetInput(&stream_);
    if (FAILED(result)) {
        fault(result);
        return false;
    }
    return true;
}

// Reads the next piece of the caller's into the stream's, after what is
// left of the last; false when none comes.
bool XmlLiteReader::fill()
{
    if (sourceEnded_ || sourceFailed_ || refused_ != nullptr)
        return false;
    std::memmove(piece_.data(), piece_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    checked_ -= begin_;
    begin_ = 0;
    line_ = handedLine_;
    long got = events_.read(reinterpret_cast<char *>(piece_.data() + end_), piece_.size() - end_);
    if (got < 0) {
        sourceFailed_ = true;
        return false;
    }
    if (got == 0)
        sourceEnded_ = true;
    end_ += static_cast<size_t>(got);
    // Each byte is checked once, up to a sequence the next piece ends.
    long line = handedLine_;
    bool carriageReturn = afterCarriageReturn_;
    for (size_t at = begin_; at < checked_; ++at) {
        line += piece_[at] == '\r' || (piece_[at] == '\n' && !carriageReturn);
        carriageReturn = piece_[at] == '\r';
    }
    while (checked_ < end_) {
        unsigned char byte = piece_[checked_];
        size_t length = objectdb::utf8At(piece_.data(), end_, checked_);
        if (length == 0 && !sourceEnded_ && end_ - checked_ < 4 &&
            beginsUtf8(piece_.data() + checked_, end_ - checked_))
            break;
        const char *wrong = nullptr;
        if (length == 0)
            wrong = sourceEnded_ && end_ - checked_ < 4 &&
                            beginsUtf8(piece_.data() + checked_, end_ - checked_)
                        ? "partial character"
                        : "not well-formed (invalid token)";
        else if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') ||
                 (length == 3 && byte == 0xEF && piece_[checked_ + 1] == 0xBF &&
                  piece_[checked_ + 2] >= 0xBE))
            wrong = "not well-formed (invalid token)";
        if (wrong != nullptr) {
            refused_ = wrong;
            refusedLine_ = line;
            break;
        }
        line += byte == '\r' || (byte == '\n' && !carriageReturn);
        carriageReturn = byte == '\r';
        checked_ += length;
    }
    return true;
}

// Counts what XmlLite is given, for the places of the document's end.
void XmlLiteReader::hand(const unsigned char *bytes, size_t count)
{
    for (size_t at = 0; at < count; ++at) {
        unsigned char byte = bytes[at];
        if (byte == '\r' || (byte == '\n' && !afterCarriageReturn_)) {
            ++handedLine_;
            handedColumn_ = 0;
        } else if (byte != '\n' && (byte & 0xC0) != 0x80) {
            // A character past U+FFFF is two of XmlLite's columns.
            handedColumn_ += byte >= 0xF0 ? 2 : 1;
        }
        afterCarriageReturn_ = byte == '\r';
        // A byte-order mark begins no text.
        bool mark =
            inMark_ && handed_ < 3 && byte == static_cast<unsigned char>("\xEF\xBB\xBF"[handed_]);
        inMark_ = mark;
        if (byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n' && !mark) {
            lastMarkup_ = byte;
            if (firstTextLine_ == 0)
                firstTextLine_ = handedLine_;
        }
        ++handed_;
    }
}

HRESULT XmlLiteReader::read(unsigned char *buffer, ULONG size, ULONG *got)
{
    ULONG given = 0;
    while (given < size) {
        if (begin_ == checked_ && !fill() && begin_ == checked_)
            break;
        if (begin_ == checked_)
            continue;
        size_t count = std::min<size_t>(size - given, checked_ - begin_);
        std::memcpy(buffer + given, piece_.data() + begin_, count);
        hand(piece_.data() + begin_, count);
        begin_ += count;
        given += static_cast<ULONG>(count);
    }
    *got = given;
    if (given > 0)
        return S_OK;
    if (refused_ != nullptr)
        reachedRefused_ = true;
    return sourceFailed_ || refused_ != nullptr ? E_FAIL : S_FALSE;
}

XmlReader::Step XmlLiteReader::fail(long line, const std::string &what, bool endedEarly)
{
    line_ = line;
    error_ = what;
    endedEarly_ = endedEarly;
    return Step::Failed;
}

// The document ended before its root element did.
XmlReader::Step XmlLiteReader::atEnd()
{
    if (lastMarkup_ != 0 && lastMarkup_ != '>')
        return fail(handedLine_, "unclosed token");
    return fail(handedLine_, "no element found", true);
}

XmlReader::Step XmlLiteReader::fault(HRESULT code)
{
    UINT line = 0, position = 0;
    reader_->GetLineNumber(&line);
    reader_->GetLinePosition(&position);
    // A fault where the input ends is the input's end, however XmlLite
    // names it.
    bool open = !opened_.empty() || !rootSeen_;
    if (sourceEnded_ && open &&
        (is(code, MX_E_INPUTEND) ||
         (static_cast<long>(line) == handedLine_ && static_cast<long>(position) >= handedColumn_)))
        return atEnd();
    if (is(code, WC_E_SYNTAX) || is(code, WC_E_ROOTELEMENT))
        return fail(line, rootEnded_ ? "junk after document element" : "syntax error");
    const char *words = expatWords(code);
    if (words != nullptr)
        return fail(line, words);
    char text[64];
    std::snprintf(text, sizeof text, "not well-formed (XmlLite error 0x%08lX)",
                  static_cast<unsigned long>(code));
    return fail(line, text);
}

XmlReader::Step XmlLiteReader::element()
{
    const wchar_t *name = nullptr;
    UINT length = 0;
    reader_->GetQualifiedName(&name, &length);
    if (!utf8Of(name, length, name_))
        return fail(line_, "not well-formed (invalid token)");
    bool empty = reader_->IsEmptyElement() != FALSE;
    texts_.clear();
    for (HRESULT more = reader_->MoveToFirstAttribute(); more == S_OK;
         more = reader_->MoveToNextAttribute()) {
        const wchar_t *text = nullptr;
        reader_->GetQualifiedName(&text, &length);
        texts_.emplace_back();
        if (!utf8Of(text, length, texts_.back()))
            return fail(line_, "not well-formed (invalid token)");
        reader_->GetValue(&text, &length);
        texts_.emplace_back();
        if (!utf8Of(text, length, texts_.back()))
            return fail(line_, "reference to invalid character number");
    }
    reader_->MoveToElement();
    std::vector<std::string_view> names;
    for (size_t at = 0; at < texts_.size(); at += 2)
        names.push_back(texts_[at]);
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end())
        return fail(line_, "duplicate attribute");
    attributes_.clear();
    for (const std::string &text : texts_)
        attributes_.push_back(text.c_str());
    attributes_.push_back(nullptr);

    rootSeen_ = true;
    events_.startElement(name_.c_str(), attributes_.data());
    if (stopped_)
        return Step::Stopped;
    if (!empty) {
        opened_.emplace_back(lastLine_, lastPosition_);
        return Step::More;
    }
    rootEnded_ = opened_.empty();
    events_.endElement(name_.c_str());
    return stopped_ ? Step::Stopped : Step::More;
}

XmlReader::Step XmlLiteReader::endOf(const wchar_t *name, UINT length)
{
    // Some XmlLite (Wine's) ends the elements still open where the input
    // ends, each at the place of its start.
    if (opened_.empty() || opened_.back() == std::make_pair(lastLine_, lastPosition_))
        return atEnd();
    opened_.pop_back();
    if (!utf8Of(name, length, name_))
        return fail(line_, "not well-formed (invalid token)");
    rootEnded_ = opened_.empty();
    events_.endElement(name_.c_str());
    return stopped_ ? Step::Stopped : Step::More;
}

XmlReader::Step XmlLiteReader::step()
{
    if (!started_ && !start())
        return Step::Failed;
    XmlNodeType type = XmlNodeType_None;
    HRESULT result = reader_->Read(&type);
    if (sourceFailed_)
        return Step::Stopped;
    UINT line = 0, position = 0;
    bool node = result == S_OK;
    if (node) {
        reader_->GetLineNumber(&line);
        reader_->GetLinePosition(&position);
        // A read that gives the very node again makes no progress: some
        // XmlLite (Wine's) does so, for ever, at the end of a document cut
        // short.
        node = type != lastType_ || line != lastLine_ || position != lastPosition_;
        sawNode_ = sawNode_ || node;
    }
    // What XmlLite read before a byte it was not given comes first.
    if (!node && reachedRefused_)
        return fail(refusedLine_, refused_);
    if (result == S_FALSE) {
        if (!rootSeen_ && !sawNode_ && firstTextLine_ != 0)
            return fail(firstTextLine_, "syntax error");
        if (!rootSeen_ || !opened_.empty())
            return atEnd();
        return Step::End;
    }
    if (FAILED(result))
        return fault(result);
    if (!node) {
        if (sourceEnded_)
            return atEnd();
        return fail(line, "not well-formed (XmlLite reads no further)");
    }
    lastType_ = type;
    lastLine_ = line;
    lastPosition_ = position;
    line_ = static_cast<long>(line);

    if (type == XmlNodeType_Element) {
        if (rootEnded_)
            return fail(line_, "junk after document element");
        return element();
    }
    if (type == XmlNodeType_EndElement) {
        const wchar_t *name = nullptr;
        UINT length = 0;
        reader_->GetQualifiedName(&name, &length);
        return endOf(name, length);
    }
    return Step::More;
}

} // namespace

std::unique_ptr<XmlReader> makeXmlLiteReader(XmlEvents &events, CreateXmlLiteReader create)
{
    return std::make_unique<XmlLiteReader>(events, create);
}

std::unique_ptr<XmlReader> makeXmlReader(XmlEvents &events)
{
    CreateXmlLiteReader create = xmlLite();
    if (create == nullptr)
        return nullptr;
    return makeXmlLiteReader(events, create);
}

std::string xmlReaderName()
{
    return xmlLite() != nullptr ? "XmlLite" : "";
}

std::string noXmlReaderReason()
{
    return "the system's xmllite.dll cannot be loaded";
}

} // namespace trawldb
