#include "platform/json/unescape.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvarin::json {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readHex4(const char* p, const char* end, uint32_t& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hexDigit(p[i]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

char* appendUtf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The closing quotation mark, and whether an escape comes before it: one pass, since most
// strings are short and a library search per question costs more than the bytes.
const char* closingQuote(const char* body, const char* end, bool& escaped) {
  escaped = false;
  for (const char* p = body; p < end;) {
    if (*p == '"') return p;
    if (*p == '\\') {
      escaped = true;
      p += 2;  // the escaped byte is never the closing mark
      continue;
    }
    ++p;
  }
  return nullptr;
}

// Decodes [p, quote), which holds at least one escape, into `out`; returns the end written.
char* decodeEscaped(const char* p, const char* quote, char* out) {
  for (;;) {
    auto* escape = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(quote - p)));
    if (escape == nullptr) {
      std::memcpy(out, p, static_cast<size_t>(quote - p));
      return out + (quote - p);
    }
    std::memcpy(out, p, static_cast<size_t>(escape - p));
    out += escape - p;
    p = escape + 1;  // an escape always has its letter before the closing mark
    switch (*p++) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '/': *out++ = '/'; break;
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case 'u': {
        uint32_t cp = 0;
        if (!readHex4(p, quote, cp)) return nullptr;
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (quote - p < 6 || p[0] != '\\' || p[1] != 'u' || !readHex4(p + 2, quote, low) || low < 0xDC00 ||
              low > 0xDFFF)
            return nullptr;
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return nullptr;
        }
        out = appendUtf8(out, cp);
        break;
      }
      default: return nullptr;
    }
  }
}

// Copies [body, body + size) to `out` and tells whether it holds no escape, in one pass of
// 16-byte steps. Both ends may be passed by up to 15 bytes: the text is padded and the arena
// rounds every allocation up to 16 bytes, so what is read and written stays in memory that is
// ours and is wiped with the document.
bool copyPlain(const char* body, size_t size, char* out) {
#if defined(__SSE2__)
  static_assert(alignof(std::max_align_t) >= 16);
  const __m128i backslash = _mm_set1_epi8('\\');
  unsigned found = 0;
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + i));
    found |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, backslash)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), chunk);
  }
  if (i < size) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + i));
    const unsigned inside = (1u << (size - i)) - 1;
    found |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, backslash))) & inside;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), chunk);
  }
  return found == 0;
#else
  if (size != 0) std::memcpy(out, body, size);
  return std::memchr(body, '\\', size) == nullptr;
#endif
}

}  // namespace

// Raw control characters inside strings are refused by the reader's structural scan before any
// string is decoded, so only escapes are checked here. Decoding never grows the text (an escape
// of 2, 6 or 12 bytes gives at most 1, 3 or 4), so the raw length is room enough.
Decoded unescapeInto(const char* body, size_t available, Arena& arena) {
  bool escaped = false;
  const char* quote = closingQuote(body, body + available, escaped);
  if (quote == nullptr) return Decoded::malformed();
  return unescapeUntil(body, quote, arena);
}

Decoded unescapeUntil(const char* body, const char* quote, Arena& arena) {
  const auto size = static_cast<size_t>(quote - body);
  char* text = arena.allocate<char>(size);
  if (!copyPlain(body, size, text)) {
    char* end = decodeEscaped(body, quote, text);
    if (end == nullptr) return Decoded::malformed();
    const auto decoded = static_cast<size_t>(end - text);
    arena.shrinkLatest(text, decoded);
    return Decoded::of(text, decoded);
  }
  return Decoded::of(text, size);
}

}  // namespace kelvarin::json
