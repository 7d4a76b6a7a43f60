/*
 * Tests readXml by feeding it in-memory byte readers and recording, as text, every token a handler
 * receives, so that each case checks both the token stream and the returned status. StringReader
 * serves a string in pieces as large as each read asks. CountingReader wraps it to record the read
 * sizes, and FailingReader replaces it to inject a read error. Recorder writes start tags with
 * local names and decoded attributes, end tags and text in order. StopAtFirstElement extends
 * Recorder to cancel the read through a ReadBudget's stop token.
 */
#include "documents/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

namespace kesto::documents {
namespace {

// Serves a fixed string as a ByteReader, in pieces as large as each read asks, and gives 0 once
// every byte has been handed out.
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  common::Result<size_t> read(char* buffer, size_t size) override {
    // At the end data_.size() equals offset_, so n is 0 and the reader reports the end as
    // ByteReader requires.
    const size_t n = std::min(size, data_.size() - offset_);
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t offset_ = 0;
};

// Keeps the size of every read asked for.
class CountingReader : public StringReader {
 public:
  using StringReader::StringReader;
  common::Result<size_t> read(char* buffer, size_t size) override {
    asked.push_back(size);
    return StringReader::read(buffer, size);
  }
  // Sizes in call order; the growing-pieces test reads the first one and the count.
  std::vector<size_t> asked;
};

// Writes the tokens as "<name a=v>", "</name>" and the text.
class Recorder : public XmlHandler {
 public:
  // Attributes go out as " name=value" with local names, so <w:t x:y="1"> is recorded as <t y=1>.
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    out += "<" + std::string(name);
    attributes.forEach([this](std::string_view n, std::string_view v) {
      out += " " + std::string(n) + "=" + std::string(v);
    });
    out += ">";
  }
  void endElement(std::string_view name) override { out += "</" + std::string(name) + ">"; }
  void characters(std::string_view text) override { out += text; }
  std::string out;
};

TEST(XmlReaderTest, TokensAndFailures) {
  // Nested entities that would multiply if expanded: a is ten characters, b is ten a's (100), c is
  // ten b's (1,000), and the root's four c's make 4,000. The reader must fail at the first &c;
  // instead of expanding anything.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
      "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
      "<l>&c;&c;&c;&c;</l>";
  const std::string invalid = "not well-formed (invalid token)";
  // Each case gives the input, the tokens expected whatever the outcome, and the expected error
  // message.
  const struct {
    const char* what;
    std::string xml;
    std::string tokens;
    std::string error;  // empty: reading succeeds
  } cases[] = {
      {"local names, attributes, entities and character references",
       "<w:p xmlns:w=\"u\"><w:t x:y=\"1\">a &amp; b &#x4E2D;&#25991;</w:t></w:p>",
       "<p w=u><t y=1>a & b 中文</t></p>", ""},
      {"a prefix that was never bound", "<a:r><a:t>x</a:t></a:r>", "<r><t>x</t></r>", ""},
      {"CDATA is character data", "<t><![CDATA[<b>&]]></t>", "<t><b>&</t>", ""},
      {"comments and instructions are passed over", "<?xml version=\"1.0\"?><t><!--c--><?p?>x</t>",
       "<t>x</t>", ""},
      {"an empty part", "", "", ""},
      {"a declaration alone", "<?xml version=\"1.0\"?>", "", ""},
      {"junk after the root ends the part", "<t>x</t><t>y</t>garbage<", "<t>x</t>", ""},
      {"mismatched tag", "<a><b>x</a>", "<a><b>x", "XML syntax error on line 1: mismatched tag"},
      {"cut short inside an element", "<a><b>x", "<a><b>x",
       "XML syntax error on line 1: unexpected EOF"},
      {"an unknown entity", "<a>&nbsp;</a>", "<a>", "XML syntax error on line 1: undefined entity"},
      {"entities a document type declares are never defined", laughs, "<l>",
       "XML syntax error on line 1: undefined entity"},
      {"an external DTD does not make entities acceptable",
       "<!DOCTYPE a SYSTEM \"x.dtd\"><a>&x;</a>", "<a>",
       "XML syntax error on line 1: undefined entity"},
      {"a document type declaration is passed over",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE w [<!ENTITY e \"]>\"><!-- ]> -->]>\n<w>x</w>",
       "<w>x</w>", ""},
      {"line ends read as line feeds, in text, CDATA and values",
       "<a v=\"1\r\n2\t3\">x\r\ny\rz<![CDATA[p\r\nq]]></a>", "<a v=1 2 3>x\ny\nzp\nq</a>", ""},
      {"an empty element, a byte-order mark and a character reference to a pair",
       "\xEF\xBB\xBF<a><b x='&lt;&#x1F600;'/></a>", "<a><b x=<😀></b></a>", ""},
      {"a reference to a character XML does not allow", "<a>&#0;</a>", "<a>",
       "XML syntax error on line 1: reference to invalid character number"},
      {"text outside the root element", "x<a/>", "", "XML syntax error on line 1: syntax error"},
      {"an unquoted attribute", "<a\nb=1/>", "", "XML syntax error on line 2: " + invalid},
      {"a declaration of another encoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", "",
       "XML syntax error on line 1: unknown encoding"},
      {"invalid UTF-8", "<a>\xFF</a>", "<a>",
       "XML syntax error on line 1: not well-formed (invalid token)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StringReader input(c.xml);
    Recorder recorder;
    // A 1 MiB limit is larger than every case, so only the XML itself decides the outcome.
    const common::Status status = readXml(input, 1 << 20, recorder);
    // Tokens are compared on failure too, which checks that everything before the failure was
    // handed on and nothing after it.
    EXPECT_EQ(recorder.out, c.tokens);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().message();
    } else {
      // ASSERT ends the case here, so error() is never read from an ok status.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

// The part is 107 bytes; a limit of 106 cuts the final '>' and must fail, while a limit of exactly
// 107 must pass.
TEST(XmlReaderTest, TheLimitCutsTheInput) {
  const std::string xml = "<a>" + std::string(100, 'x') + "</a>";
  for (size_t limit : {xml.size() - 1, xml.size()}) {
    StringReader input(xml);
    Recorder recorder;
    const common::Status status = readXml(input, limit, recorder);
    EXPECT_EQ(status.ok(), limit == xml.size()) << limit;
  }
}

// Gives "<a>x" on its first read and a read error on every later one.
class FailingReader : public ByteReader {
 public:
  common::Result<size_t> read(char* buffer, size_t) override {
    if (calls_++ == 0) {
      std::memcpy(buffer, "<a>x", 4);
      return size_t{4};
    }
    return common::InvalidArgument("zip: CRC error");
  }

 private:
  int calls_ = 0;
};

// The read error comes back with its own message, and the tokens parsed from the first piece, its
// text included, reach the handler before the failure.
TEST(XmlReaderTest, AReadFailureEndsWithThatFailure) {
  FailingReader input;
  Recorder recorder;
  const common::Status status = readXml(input, 1 << 20, recorder);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "zip: CRC error");
  EXPECT_EQ(recorder.out, "<a>x");
}

TEST(XmlReaderTest, EveryByteReadIsTakenFromTheBudget) {
  // The part is 100,007 bytes. A budget of that size is enough, while one byte less runs out and
  // must fail with the budget's message; the 1 MiB limit never comes into play.
  const std::string xml = "<a>" + std::string(100000, 'x') + "</a>";
  const struct {
    size_t budget;
    bool ok;
  } cases[] = {{xml.size(), true}, {xml.size() - 1, false}};
  for (const auto& c : cases) {
    StringReader input(xml);
    Recorder recorder;
    ReadBudget budget(c.budget);
    const common::Status status = readXml(input, 1 << 20, recorder, budget);
    ASSERT_EQ(status.ok(), c.ok) << c.budget;
    if (!c.ok) {
      EXPECT_EQ(status.error().message(),
                "document parts decompress to more than " + std::to_string(c.budget) + " bytes");
    }
  }
}

// A handler that stops its reader at the first element, as a stop pressed
// while a long part is read.
class StopAtFirstElement : public Recorder {
 public:
  // Records the element, then requests a stop so the budget sees it at its next take.
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    Recorder::startElement(name, attributes);
    stop.request_stop();
  }
  std::stop_source stop;
};

// More than 4 MiB of eleven-byte elements, read with a budget that carries the handler's stop
// token. The stop asked for at <a> must end reading with a cancellation rather than after the
// whole part.
TEST(XmlReaderTest, AStopEndsTheReadingAtItsNextPiece) {
  std::string xml = "<a>";
  while (xml.size() < 4 * 1024 * 1024) xml += "<b>text</b>";
  xml += "</a>";
  StringReader input(xml);
  StopAtFirstElement handler;
  ReadBudget budget(kDocumentReadBytes, handler.stop.get_token());
  const common::Status status = readXml(input, 8 << 20, handler, budget);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().is(common::ErrorKind::kCancelled));
  // The first piece is parsed to its end, nothing after it.
  EXPECT_LT(handler.out.size(), size_t{128} * 1024);
}

TEST(XmlReaderTest, ALongTokenIsReadInGrowingPieces) {
  // The parser scans an unfinished token from its start at every piece, so
  // pieces of one size would make a long comment cost the square of its
  // length.
  const std::string xml = "<a><!--" + std::string(8 * 1024 * 1024 - 16, ' ') + "--></a>";
  CountingReader input(xml);
  Recorder recorder;
  // The part is 8,388,606 bytes, just inside the 8,388,608-byte limit, so it must read through to
  // success.
  ASSERT_TRUE(readXml(input, 8 << 20, recorder).ok());
  EXPECT_EQ(recorder.out, "<a></a>");
  // Covering 8 MiB in 64 KiB pieces of one size would take 128 reads, so at most twelve reads
  // shows that later pieces grew.
  EXPECT_LE(input.asked.size(), 12u);
  EXPECT_EQ(input.asked.front(), size_t{64} * 1024);
}

}  // namespace
}  // namespace kesto::documents
