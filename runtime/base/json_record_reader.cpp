/*
 * Binds JSON values straight into typed targets. The scanner's events go to Driver, which keeps a
 * stack of open containers and asks the top one for the sink of each member or item; a key nothing
 * reads goes to a sink that keeps nothing. Each kind of value a sink does not override is refused
 * with a message naming both kinds. The first failure is kept, prefixed with the field names
 * leading to it, and the scan stops. readValue and readValuePieces run the same Driver over a
 * whole text or over one handed out in pieces.
 */
#include "base/json_record_reader.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/json_reader.h"
#include "base/json_scanner.h"
#include "common/utf8.h"

namespace kesto::base::json {

// The message names the kind of value met and the kind wanted() reports, e.g. "json: cannot
// unmarshal string into a value of type int64".
common::Error ValueSink::refuse(std::string_view got) const {
  return common::InvalidArgument("json: cannot unmarshal " + std::string(got) +
                                 " into a value of type " + std::string(wanted()));
}

common::Result<ContainerSink*> ValueSink::beginObject() { return refuse("object"); }
common::Result<ContainerSink*> ValueSink::beginArray() { return refuse("array"); }

// By default a container binds nothing: every member and item goes to `skip`, with no field name
// for failure paths.
MemberSink ContainerSink::member(std::string_view, ValueSink& skip) { return {&skip, {}}; }
ValueSink& ContainerSink::item(ValueSink& skip) { return skip; }

common::Result<ContainerSink*> RecordFields::beginObject() {
  // Reset at each object start, so the exact marks describe only the object being read.
  for (Field& f : fields_) f.exact = false;
  return static_cast<ContainerSink*>(this);
}

MemberSink RecordFields::member(std::string_view key, ValueSink& skip) {
  for (Field& f : fields_) {
    if (f.name == key) {
      f.exact = true;
      return {f.sink.get(), f.name};
    }
  }
  // The first field equal to the key ignoring ASCII case takes it, unless an exact key already
  // bound that field. So the exact value wins either way: with {"NAME":1,"name":2} the exact key
  // overwrites and gives 2; with {"name":1,"NAME":2} the folded one is skipped and 1 stays.
  for (Field& f : fields_) {
    if (common::equalFoldASCII(f.name, key)) {
      if (f.exact) return {&skip, {}};
      return {f.sink.get(), f.name};
    }
  }
  return {&skip, {}};
}

// A key longer than every field name can bind none of them; with no fields this is 0.
size_t RecordFields::keyBytesWanted() const {
  size_t longest = 0;
  for (const Field& f : fields_) longest = std::max(longest, f.name.size());
  return longest;
}

namespace {

class StringSink : public ValueSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  common::Status string(std::string&& v) override {
    out_ = std::move(v);
    return common::Ok();
  }

 protected:
  std::string_view wanted() const override { return "string"; }

 private:
  std::string& out_;
};

class BoolSink : public ValueSink {
 public:
  explicit BoolSink(bool& out) : out_(out) {}
  common::Status boolean(bool v) override {
    out_ = v;
    return common::Ok();
  }

 protected:
  std::string_view wanted() const override { return "bool"; }

 private:
  bool& out_;
};

// Whole numbers within [min, max] of `T`: 1.0 and 1e3 do not bind.
template <typename T>
class IntegerSink : public ValueSink {
 public:
  IntegerSink(T& out, std::string_view name) : out_(out), name_(name) {}
  common::Status integer(int64_t v) override { return take(v); }
  common::Status unsignedInteger(uint64_t v) override { return take(v); }

 protected:
  std::string_view wanted() const override { return name_; }

 private:
  template <typename N>
  common::Status take(N v) {
    // Checked against T whatever the source's sign, so 3000000000 into int, or -1 into uint64, is
    // refused as a number.
    if (!std::in_range<T>(v)) return refuse("number");
    out_ = static_cast<T>(v);
    return common::Ok();
  }

  T& out_;
  std::string_view name_;
};

// Takes every value and keeps none: the value of a key no record reads.
class SkipSink : public ValueSink, public ContainerSink {
 public:
  common::Status boolean(bool) override { return common::Ok(); }
  common::Status integer(int64_t) override { return common::Ok(); }
  common::Status unsignedInteger(uint64_t) override { return common::Ok(); }
  common::Status floating(double) override { return common::Ok(); }
  common::Status string(std::string&&) override { return common::Ok(); }
  common::Result<ContainerSink*> beginObject() override {
    return static_cast<ContainerSink*>(this);
  }
  common::Result<ContainerSink*> beginArray() override { return static_cast<ContainerSink*>(this); }
  // No text is kept, and with 0 key bytes wanted, no key here binds anything.
  bool keepsText() const override { return false; }
  size_t keyBytesWanted() const override { return 0; }

 protected:
  std::string_view wanted() const override { return "any"; }
};

// The parser's events, handed to the sink each value belongs to. Any failure
// stops the parser at once.
class Driver : public JsonEvents {
 public:
  explicit Driver(ValueSink& root) : root_(root) {}

  bool null() override { return deliver(next().null()); }
  bool boolean(bool v) override { return deliver(next().boolean(v)); }
  bool integer(int64_t v) override { return deliver(next().integer(v)); }
  bool unsignedInteger(uint64_t v) override { return deliver(next().unsignedInteger(v)); }
  bool floating(double v) override { return deliver(next().floating(v)); }
  // The sink is chosen once here and reused by string(): next() on an array asks the container for
  // a fresh item on each call, so a second call would start another item.
  bool wantsString() override {
    stringSink_ = &next();
    return stringSink_->keepsText();
  }
  // The decoded text is moved on: a long text is never copied.
  bool string(std::string&& v) override { return deliver(stringSink_->string(std::move(v))); }
  size_t keyBytesWanted() override { return frames_.back().container->keyBytesWanted(); }
  // The sink and field name stored here are what next() and deliver() use for the value that
  // follows.
  bool key(std::string_view k) override {
    Frame& top = frames_.back();
    const MemberSink member = top.container->member(k, skip_);
    pending_ = member.sink;
    top.field = member.field;
    return true;
  }
  bool beginObject() override { return open(next().beginObject(), true); }
  bool endObject() override { return close(); }
  bool beginArray() override { return open(next().beginArray(), false); }
  bool endArray() override { return close(); }

  const std::optional<common::Error>& failure() const { return failure_; }

 private:
  struct Frame {
    ContainerSink* container;
    bool object;
    std::string_view field;  // the field whose value is being read, if any
  };

  ValueSink& next() {
    if (frames_.empty()) return root_;
    const Frame& top = frames_.back();
    return top.object ? *pending_ : top.container->item(skip_);
  }
  // The path is built from the open frames' field names, outermost first, e.g. "field messages:
  // field size: "; array frames carry no name and add nothing.
  bool deliver(const common::Status& s) {
    if (s) return true;
    std::string path;
    for (const Frame& f : frames_) {
      if (!f.field.empty()) path += "field " + std::string(f.field) + ": ";
    }
    failure_ = s.error().wrap(path);
    return false;
  }
  bool open(common::Result<ContainerSink*> container, bool object) {
    if (!container) return deliver(container.error());
    if (frames_.size() >= kMaxJSONDepth) {
      return deliver(common::InvalidArgument("invalid JSON: nested deeper than " +
                                             std::to_string(kMaxJSONDepth)));
    }
    frames_.push_back({*container, object, {}});
    return true;
  }
  bool close() {
    // The frame is popped before end() runs, so a failing end is reported under the fields of the
    // containers around this one.
    ContainerSink* done = frames_.back().container;
    frames_.pop_back();
    return deliver(done->end());
  }

  ValueSink& root_;
  SkipSink skip_;
  std::vector<Frame> frames_;
  ValueSink* pending_ = nullptr;
  ValueSink* stringSink_ = nullptr;
  std::optional<common::Error> failure_;
};

}  // namespace

std::unique_ptr<ValueSink> sinkFor(std::string& out) { return std::make_unique<StringSink>(out); }
std::unique_ptr<ValueSink> sinkFor(bool& out) { return std::make_unique<BoolSink>(out); }
std::unique_ptr<ValueSink> sinkFor(int64_t& out) {
  return std::make_unique<IntegerSink<int64_t>>(out, "int64");
}
std::unique_ptr<ValueSink> sinkFor(int& out) {
  return std::make_unique<IntegerSink<int>>(out, "int");
}
std::unique_ptr<ValueSink> sinkFor(uint64_t& out) {
  return std::make_unique<IntegerSink<uint64_t>>(out, "uint64");
}

common::Status readValue(std::string_view text, ValueSink& root, Extent extent) {
  Driver driver(root);
  const ScanResult result = scanJSON(text, driver, extent == Extent::kWholeText);
  // The sink's own failure is checked first: a handler that stopped the scan also leaves a result
  // other than kDone, which would otherwise read as plain invalid JSON.
  if (driver.failure()) return *driver.failure();
  if (result != ScanResult::kDone) return common::InvalidArgument("invalid JSON");
  return common::Ok();
}

common::Status readValuePieces(const ReadPiece& read, ValueSink& root, Extent extent) {
  Driver driver(root);
  const common::Result<ScanResult> result =
      scanJSONPieces(read, driver, extent == Extent::kWholeText);
  // A failure of `read` comes before any other and is given unwrapped.
  if (!result) return result.error();
  if (driver.failure()) return *driver.failure();
  if (*result != ScanResult::kDone) return common::InvalidArgument("invalid JSON");
  return common::Ok();
}

}  // namespace kesto::base::json
