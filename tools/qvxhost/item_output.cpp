/*
 * Writes the results of split and join as raw bytes, base64 or JSON. An ItemWriter is used in a
 * fixed order: Begin writes the JSON head straight to the file, Item gathers formatted items in
 * pending_ and flushes it when it is large, and End closes the JSON and writes the rest.
 * WriteJoined and WriteCount handle single results without that buffer. The Append functions add
 * to a string the caller owns, which spares a temporary string for each item.
 */
#include "tools/qvxhost/item_output.h"

#include "tools/qvxhost/encoding_names.h"

namespace qvxhost {
namespace {

// The length of the valid UTF-8 sequence starting at bytes[i], or 0.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t i) {
  // Plain char may be signed, and a byte such as 0xE2 would then compare as negative.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  // The sequence length, the lead byte's payload bits, and the smallest
  // code point that needs this many bytes.
  std::size_t length = 0;
  unsigned code = 0;
  unsigned min = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms; 0x80 to 0xBF are
  // continuation bytes and cannot lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    min = 0x10000;
  } else {
    // ASCII bytes end up here too, so callers ask only about bytes from 0x80 up.
    return 0;
  }
  // A sequence cut off by the end of the text is not valid, and the loop below must not read past
  // it.
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not valid.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::string EncodingJson(const sim::Result& r) {
  return r.isNil ? "null" : std::to_string(r.encoding);
}

void WriteBytes(std::FILE* out, const std::string& bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
}

// Appends an item's text as the style prints it: base64, or the bytes
// themselves (in JSON as a string literal).
void AppendText(const OutputStyle& style, std::string_view bytes, std::string& out) {
  if (style.base64) {
    if (style.json) out += '"';
    AppendBase64(bytes, out);
    if (style.json) out += '"';
  } else if (style.json) {
    AppendJsonString(bytes, out);
  } else {
    out += bytes;
  }
}

std::string TextOf(const OutputStyle& style, const std::string& bytes) {
  std::string out;
  AppendText(style, bytes, out);
  return out;
}

// Items are gathered into this many bytes before they are written.
constexpr std::size_t kPendingBytes = std::size_t{256} << 10;

}  // namespace

std::string Base64(std::string_view bytes) {
  std::string out;
  AppendBase64(bytes, out);
  return out;
}

void AppendBase64(std::string_view bytes, std::string& out) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes need n + 1 digits and the rest is padding. The single byte 'M' (0x4D) makes the
      // group 0x4D0000, whose first two digits are 19 and 16: "TQ==".
      out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
}

std::string JsonString(std::string_view bytes) {
  std::string out;
  AppendJsonString(bytes, out);
  return out;
}

void AppendJsonString(std::string_view bytes, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      // A valid sequence is copied whole. An invalid byte falls through to the escapes and is
      // passed alone, so a valid sequence right after it is still recognised.
      const std::size_t length = Utf8SequenceLength(bytes, i);
      if (length > 0) {
        out.append(bytes.substr(i, length));
        i += length;
        continue;
      }
    }
    char escaped[8];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// Needs the final count up front, because the head is written before the items. Without JSON there
// is no head.
void ItemWriter::Begin(std::int32_t count, std::int32_t encoding) {
  if (!style_.json) return;
  std::fprintf(out_, "{\n  \"count\": %d,\n  \"encoding\": %d,\n  \"encodingName\": %s,\n", count,
               encoding, JsonString(EncodingName(encoding)).c_str());
  if (style_.base64) std::fputs("  \"base64\": true,\n", out_);
  std::fprintf(out_, "  \"items\": [");
}

void ItemWriter::Item(const sim::Result& item) {
  if (style_.json) {
    // The separator goes before each item except the first, so no comma trails the last one.
    pending_ += first_ ? "\n    " : ",\n    ";
    if (style_.showEncoding) {
      pending_ += style_.base64 ? "{\"base64\": " : "{\"text\": ";
      AppendText(style_, item.text, pending_);
      pending_ += ", \"encoding\": ";
      pending_ += EncodingJson(item);
      pending_ += '}';
    } else {
      AppendText(style_, item.text, pending_);
    }
  } else {
    if (style_.showEncoding) {
      // An empty item is nil, which has no encoding.
      pending_ += item.isNil ? std::string("nil") : EncodingName(item.encoding);
      pending_ += '\t';
    }
    AppendText(style_, item.text, pending_);
    pending_ += '\n';
  }
  first_ = false;
  // Tested after a complete item, so the buffer can exceed the limit by the length of that item.
  if (pending_.size() >= kPendingBytes) Flush();
}

void ItemWriter::Flush() {
  WriteBytes(out_, pending_);
  pending_.clear();
}

// Writes what is left if End was not reached, for example after an exception, but does not close
// the JSON. After End the buffer is empty and nothing is written twice.
ItemWriter::~ItemWriter() { Flush(); }

void ItemWriter::End() {
  // If no item came, the bracket opened by Begin is closed on the same line, giving "items": [].
  if (style_.json) pending_ += first_ ? "]\n}\n" : "\n  ]\n}\n";
  Flush();
}

void WriteJoined(OutputStyle style, const sim::Result& joined, std::FILE* out) {
  if (style.json) {
    std::fprintf(out, "{\n  \"%s\": %s,\n  \"length\": %zu,\n  \"nil\": %s",
                 style.base64 ? "base64" : "text", TextOf(style, joined.text).c_str(),
                 joined.text.size(), joined.isNil ? "true" : "false");
    if (style.showEncoding)
      std::fprintf(out, ",\n  \"encoding\": %s", EncodingJson(joined).c_str());
    std::fputs("\n}\n", out);
    return;
  }
  if (style.showEncoding) {
    WriteBytes(out, (joined.isNil ? std::string("nil") : EncodingName(joined.encoding)) + "\t");
  }
  // Raw text may hold zero bytes, so it is written by length.
  WriteBytes(out, TextOf(style, joined.text));
  std::fputc('\n', out);
}

// `key` matters only for JSON and is printed unescaped, so it must be a plain word.
void WriteCount(bool json, const char* key, std::int64_t count, std::FILE* out) {
  if (json) {
    std::fprintf(out, "{\"%s\": %lld}\n", key, static_cast<long long>(count));
  } else {
    std::fprintf(out, "%lld\n", static_cast<long long>(count));
  }
}

}  // namespace qvxhost
