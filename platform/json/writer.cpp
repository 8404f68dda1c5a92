/*
 * Turns text, doubles and whole value trees into compact JSON. Writer::value recurses through a
 * tree and passes each node to the Writer methods in the header, whose shared state places the
 * commas. Strings and member names go through quote, floats through formatDouble.
 */
#include "platform/json/writer.hpp"

#include <charconv>

namespace kelvarin::json {

namespace {

template <class Out>
void quote(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append(std::string_view("\""));
  size_t run = 0;  // start of the current stretch of bytes written as they are
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
    // control characters.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b this flushes a and moves run past the mark; b goes out after the loop.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append(std::string_view("\\\"")); break;
      case '\\': out.append(std::string_view("\\\\")); break;
      case '\b': out.append(std::string_view("\\b")); break;
      case '\f': out.append(std::string_view("\\f")); break;
      case '\n': out.append(std::string_view("\\n")); break;
      case '\r': out.append(std::string_view("\\r")); break;
      case '\t': out.append(std::string_view("\\t")); break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(std::string_view(u, 6));
      }
    }
  }
  out.append(text.substr(run));
  out.append(std::string_view("\""));
}

// to_chars without a precision gives the shortest text that reads back as the same double, which
// fits in 32 bytes. 3.0 comes out as "3" and becomes "3.0"; 1e+30 already has its e.
std::string formatDouble(double d) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
  std::string out(text);
  // Keep a float a float when read back.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) { quote(out, text); }
void appendQuoted(Secret& out, std::string_view text) { quote(out, text); }

template <class Out>
Writer<Out>& Writer<Out>::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return null();
    case Kind::boolean: return boolean(*v.getBool());
    case Kind::integer: return integer(*v.getInt());
    case Kind::floating: return raw(formatDouble(*v.getFloat()));
    case Kind::number_text: return raw(v.getNumberText()->text);
    case Kind::string: return string(*v.getString());
    case Kind::array:
      beginArray();
      for (const auto& element : *v.getArray()) value(element);
      return endArray();
    case Kind::object:
      beginObject();
      for (const auto& m : *v.getObject()) {
        key(m.name);
        value(m.value);
      }
      return endObject();
  }
  return *this;
}

// The header declares these two extern, so value() for another Out type needs its own line here.
template class Writer<std::string>;
template class Writer<Secret>;

std::string write(const Value& value) {
  std::string out;
  Writer<std::string>(out).value(value);
  return out;
}

}  // namespace kelvarin::json
