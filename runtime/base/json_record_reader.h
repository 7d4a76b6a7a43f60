// Reading a request body straight into the record its route reads, as the
// parser meets each value, with no tree in between: a body costs about its own
// size, whatever its shape, and the first value of the wrong kind stops the
// read. The binding rules are those that clients and stored files were written
// against: a key matches a field exactly, else ignoring ASCII case (an exact key wins over one that
// only folds to it; otherwise the later value wins); unknown keys are skipped without being kept;
// null leaves a field as it was; a value of the wrong type fails the read.
//
// A record takes part through a function found by argument-dependent lookup:
//   void describeFields(base::json::RecordFields& f, MyRecord& out) {
//     f.field("name", out.Name).field("items", out.Items);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_scanner.h"
#include "common/result.h"

namespace kesto::base::json {

class ContainerSink;
class RecordFields;

// Where one JSON value goes. Each kind of value the target cannot take fails
// with the decoder's text ("json: cannot unmarshal number into a value of
// type string").
class ValueSink {
 public:
  virtual ~ValueSink() = default;
  virtual common::Status null() { return common::Ok(); }
  virtual common::Status boolean(bool) { return refuse("bool"); }
  virtual common::Status integer(int64_t) { return refuse("number"); }
  virtual common::Status unsignedInteger(uint64_t) { return refuse("number"); }
  virtual common::Status floating(double) { return refuse("number"); }
  virtual common::Status string(std::string&&) { return refuse("string"); }
  // Whether string() wants the text: false hands it an empty one instead,
  // for a sink that keeps nothing.
  virtual bool keepsText() const { return true; }
  // An object or array begins here; its members or items go to the sink
  // returned until it ends. The sink stays owned by this one.
  virtual common::Result<ContainerSink*> beginObject();
  virtual common::Result<ContainerSink*> beginArray();

 protected:
  // The target's type as the decoder's text names it ("string", "int64").
  virtual std::string_view wanted() const = 0;
  common::Error refuse(std::string_view got) const;
};

// Where an object member's value goes, and the name of the record field it
// binds to (empty for a key that binds no field): failures name the fields
// they happened in, "field messages: field size: json: ...".
struct MemberSink {
  ValueSink* sink;  // never null
  std::string_view field;
};

// The inside of an object or array that a sink accepted.
class ContainerSink {
 public:
  virtual ~ContainerSink() = default;
  // The sink of an object member's value; `skip` for a key nobody reads.
  virtual MemberSink member(std::string_view key, ValueSink& skip);
  // The sink of an array's next item.
  virtual ValueSink& item(ValueSink& skip);
  virtual common::Status end() { return common::Ok(); }
  // The length beyond which no key binds anything here (see JsonEvents).
  virtual size_t keyBytesWanted() const { return std::numeric_limits<size_t>::max(); }
};

// The sink that writes a value into `out`, for the types records hold.
std::unique_ptr<ValueSink> sinkFor(std::string& out);
std::unique_ptr<ValueSink> sinkFor(bool& out);
std::unique_ptr<ValueSink> sinkFor(int64_t& out);
std::unique_ptr<ValueSink> sinkFor(int& out);
std::unique_ptr<ValueSink> sinkFor(uint64_t& out);
template <typename T>
std::unique_ptr<ValueSink> sinkFor(std::vector<T>& out,
                                   size_t keep = std::numeric_limits<size_t>::max());
template <typename T>
std::unique_ptr<ValueSink> sinkFor(std::optional<T>& out);
// An object read as a map: a later value of a key replaces the earlier one
// whole, and null reads as the zero value.
template <typename T>
std::unique_ptr<ValueSink> sinkFor(std::map<std::string, T>& out);
template <typename T>
std::unique_ptr<ValueSink> sinkFor(T& record) requires requires(RecordFields& f, T& r) {
  describeFields(f, r);
};

// The fields of one record, named as their JSON keys.
class RecordFields : public ValueSink, public ContainerSink {
 public:
  template <typename T>
  RecordFields& field(std::string_view name, T& out) {
    fields_.push_back({name, sinkFor(out)});
    return *this;
  }
  // A list of which only the first `keep` items are kept: the later ones are
  // still checked but cost nothing, for a route that refuses a list by its
  // length alone and must not hold a hostile one whole.
  template <typename T>
  RecordFields& field(std::string_view name, std::vector<T>& out, size_t keep) {
    fields_.push_back({name, sinkFor(out, keep)});
    return *this;
  }

  common::Result<ContainerSink*> beginObject() override;
  MemberSink member(std::string_view key, ValueSink& skip) override;
  size_t keyBytesWanted() const override;

 protected:
  std::string_view wanted() const override { return "object"; }

 private:
  struct Field {
    std::string_view name;
    std::unique_ptr<ValueSink> sink;
    bool exact = false;  // an exact key was bound: folded ones no longer count
  };
  std::vector<Field> fields_;
};

// How much of the text is the value: its first value, whatever follows (a
// request body), or the whole text but white space (a stored file).
enum class Extent { kFirstValue, kWholeText };

// Reads the JSON value of `text` into `root`, refusing nesting deeper than
// kMaxJSONDepth.
common::Status readValue(std::string_view text, ValueSink& root,
                         Extent extent = Extent::kFirstValue);
// readValue of the text that `read` hands out piece by piece, with only a
// buffer of it held at a time. A failure of `read` is given as it stands.
common::Status readValuePieces(const ReadPiece& read, ValueSink& root, Extent extent);

// Whether a body of null binds (leaving the record as it was) or fails.
enum class NullBody { kLeavesRecord, kRefused };

// The first JSON value of `text`, an object, read into `out`.
template <typename T>
common::Status readRecord(std::string_view text, T& out, NullBody null = NullBody::kLeavesRecord);

// readRecord of a text that `read` hands out piece by piece (a request body
// as it comes): the same records and failures, with no more of the text held
// than a buffer, so that a body costs the values kept from it.
template <typename T>
common::Status readRecordPieces(const ReadPiece& read, T& out,
                                NullBody null = NullBody::kLeavesRecord);

// A stored file of one JSON value, which must be an object or null, read into
// `out` (a record or a map).
template <typename T>
common::Status readDocument(std::string_view text, T& out);

// readDocument for a stored file read piece by piece: the same records and
// the same failures, with only a buffer of the text held at a time, so that a
// big file costs about the records it holds. A failure of `read` is given as
// it stands.
template <typename T>
common::Status readDocumentPieces(const ReadPiece& read, T& out) {
  std::unique_ptr<ValueSink> sink = sinkFor(out);
  return readValuePieces(read, *sink, Extent::kWholeText);
}

// ---- Implementation of the templates above.

namespace detail {

template <typename T>
class ListSink : public ValueSink, public ContainerSink {
 public:
  ListSink(std::vector<T>& out, size_t keep) : out_(out), keep_(keep) {}

  common::Result<ContainerSink*> beginArray() override {
    items_ = {};
    return static_cast<ContainerSink*>(this);
  }
  ValueSink& item(ValueSink&) override {
    // Each item is read into a fresh value: a kept one at the list's end, a
    // dropped one into the scratch value, through the one sink made for it
    // (millions of dropped items must not cost a sink each).
    if (items_.size() < keep_) {
      itemSink_ = sinkFor(items_.emplace_back());
      return *itemSink_;
    }
    scratch_ = T{};
    if (!scratchSink_) scratchSink_ = sinkFor(scratch_);
    return *scratchSink_;
  }
  common::Status end() override {
    out_ = std::move(items_);
    return common::Ok();
  }

 protected:
  std::string_view wanted() const override { return "array"; }

 private:
  std::vector<T>& out_;
  size_t keep_;
  std::vector<T> items_;
  T scratch_{};
  std::unique_ptr<ValueSink> itemSink_;
  std::unique_ptr<ValueSink> scratchSink_;
};

// An optional record: present once its value is an object.
template <typename T>
class OptionalSink : public ValueSink {
 public:
  explicit OptionalSink(std::optional<T>& out) : out_(out) {}

  common::Result<ContainerSink*> beginObject() override { return fresh().beginObject(); }
  common::Result<ContainerSink*> beginArray() override { return fresh().beginArray(); }
  common::Status boolean(bool v) override { return fresh().boolean(v); }
  common::Status integer(int64_t v) override { return fresh().integer(v); }
  common::Status unsignedInteger(uint64_t v) override { return fresh().unsignedInteger(v); }
  common::Status floating(double v) override { return fresh().floating(v); }
  common::Status string(std::string&& v) override { return fresh().string(std::move(v)); }

 protected:
  std::string_view wanted() const override { return "object"; }

 private:
  ValueSink& fresh() {
    out_.emplace();
    inner_ = sinkFor(*out_);
    return *inner_;
  }
  std::optional<T>& out_;
  std::unique_ptr<ValueSink> inner_;
};

template <typename T>
class RecordSink : public RecordFields {
 public:
  explicit RecordSink(T& out) { describeFields(*this, out); }
};

// The root of a request body: an object read into the record, or null.
template <typename T>
class BodyRoot : public ValueSink {
 public:
  BodyRoot(T& out, NullBody null) : record_(out), null_(null) {}
  common::Status null() override {
    return null_ == NullBody::kLeavesRecord ? common::Ok() : common::Status(refuse("null"));
  }
  common::Result<ContainerSink*> beginObject() override { return record_.beginObject(); }

 protected:
  std::string_view wanted() const override { return "object"; }

 private:
  RecordSink<T> record_;
  NullBody null_;
};

template <typename T>
class MapSink : public ValueSink, public ContainerSink {
 public:
  explicit MapSink(std::map<std::string, T>& out) : out_(out) {}

  common::Result<ContainerSink*> beginObject() override {
    return static_cast<ContainerSink*>(this);
  }
  MemberSink member(std::string_view key, ValueSink&) override {
    T& slot = out_.insert_or_assign(std::string(key), T{}).first->second;
    valueSink_ = sinkFor(slot);
    return {valueSink_.get(), {}};
  }

 protected:
  std::string_view wanted() const override { return "object"; }

 private:
  std::map<std::string, T>& out_;
  std::unique_ptr<ValueSink> valueSink_;
};

}  // namespace detail

template <typename T>
std::unique_ptr<ValueSink> sinkFor(std::map<std::string, T>& out) {
  return std::make_unique<detail::MapSink<T>>(out);
}

template <typename T>
std::unique_ptr<ValueSink> sinkFor(std::vector<T>& out, size_t keep) {
  return std::make_unique<detail::ListSink<T>>(out, keep);
}

template <typename T>
std::unique_ptr<ValueSink> sinkFor(std::optional<T>& out) {
  return std::make_unique<detail::OptionalSink<T>>(out);
}

template <typename T>
std::unique_ptr<ValueSink> sinkFor(T& record) requires requires(RecordFields& f, T& r) {
  describeFields(f, r);
}
{ return std::make_unique<detail::RecordSink<T>>(record); }

template <typename T>
common::Status readRecord(std::string_view text, T& out, NullBody null) {
  detail::BodyRoot<T> root(out, null);
  return readValue(text, root);
}

template <typename T>
common::Status readRecordPieces(const ReadPiece& read, T& out, NullBody null) {
  detail::BodyRoot<T> root(out, null);
  return readValuePieces(read, root, Extent::kFirstValue);
}

template <typename T>
common::Status readDocument(std::string_view text, T& out) {
  std::unique_ptr<ValueSink> sink = sinkFor(out);
  return readValue(text, *sink, Extent::kWholeText);
}

}  // namespace kesto::base::json
