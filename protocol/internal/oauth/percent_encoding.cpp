#include "protocol/internal/oauth/percent_encoding.hpp"

namespace kelvarin::primitives {

namespace {

template <class Out>
void encodeInto(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (isUnreserved(c)) {
      out.append(std::string_view(&ch, 1));
    } else {
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
      out.append(std::string_view(escaped, 3));
    }
  }
}

}  // namespace

void percentEncode(std::string& out, std::string_view text) { encodeInto(out, text); }
void percentEncode(Secret& out, std::string_view text) { encodeInto(out, text); }

Secret formEncode(std::span<const FormField> fields) {
  Secret body;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) body.append('&');
    encodeInto(body, fields[i].name);
    body.append('=');
    encodeInto(body, fields[i].value);
  }
  return body;
}

}  // namespace kelvarin::primitives
