// Compact JSON output with members in the order written. Text values get the standard escapes
// (quotation mark, reverse solidus, control characters); every other byte is written as it is.
// The output is a std::string or, for bodies that carry credentials, a Secret.
#pragma once

#include "platform/json/value.hpp"
#include "platform/secret.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::json {

// Appends `text` as a JSON string, quotes included.
void appendQuoted(std::string& out, std::string_view text);
void appendQuoted(Secret& out, std::string_view text);

template <class Out>
class Writer {
 public:
  explicit Writer(Out& out) : out_(out) {}

  Writer& beginObject() { return open('{'); }
  Writer& endObject() { return close('}'); }
  Writer& beginArray() { return open('['); }
  Writer& endArray() { return close(']'); }

  Writer& key(std::string_view name) {
    separate();
    appendQuoted(out_, name);
    out_.append(std::string_view(":"));
    afterKey_ = true;
    return *this;
  }
  Writer& string(std::string_view text) {
    separate();
    appendQuoted(out_, text);
    return *this;
  }
  Writer& integer(int64_t value) { return raw(std::to_string(value)); }
  Writer& boolean(bool value) { return raw(value ? "true" : "false"); }
  Writer& null() { return raw("null"); }
  // Already valid JSON (a number's text, a serialised value).
  Writer& raw(std::string_view json) {
    separate();
    out_.append(json);
    return *this;
  }

  // Shorthands for one member.
  Writer& member(std::string_view name, std::string_view text) { return key(name).string(text); }
  Writer& memberInt(std::string_view name, int64_t value) { return key(name).integer(value); }

  Writer& value(const Value& v);

 private:
  Writer& open(char c) {
    separate();
    out_.append(std::string_view(&c, 1));
    first_.push_back(true);
    return *this;
  }
  Writer& close(char c) {
    out_.append(std::string_view(&c, 1));
    if (!first_.empty()) first_.pop_back();
    return *this;
  }
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (first_.empty()) return;
    if (first_.back()) first_.back() = false;
    else out_.append(std::string_view(","));
  }

  Out& out_;
  std::vector<bool> first_;
  bool afterKey_ = false;
};

extern template class Writer<std::string>;
extern template class Writer<Secret>;

// The value tree written back as compact JSON.
std::string write(const Value& value);

}  // namespace kelvarin::json
