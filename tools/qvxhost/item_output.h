// How split and join print their results: one item a line (raw bytes, the
// way the plug-in returned them), or JSON; optionally with each result's
// encoding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "simulator/host_simulator.h"

namespace qvxhost {

struct OutputStyle {
  bool json = false;
  bool showEncoding = false;
  // Each text in base64: the form that gives back every byte, in JSON
  // (which holds only Unicode text) and in lines (an item may hold \n).
  bool base64 = false;
};

// A JSON string literal of `bytes`: valid UTF-8 passes through, control
// characters are escaped, and each byte that is not part of valid UTF-8
// becomes \u00XX (its value as a code point), so the output stays valid
// JSON whatever the bytes; such a byte then reads back as the character
// U+00XX, which --base64 avoids.
std::string JsonString(std::string_view bytes);

// `bytes` in base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);
// The same two appended to `out`.
void AppendJsonString(std::string_view bytes, std::string& out);
void AppendBase64(std::string_view bytes, std::string& out);

// The items of a split, in order. They are gathered in a buffer of the
// writer's own and written a few hundred KiB at a time (and by Flush, End
// and the destructor): one C library write per item cost more than the
// item itself, under wine most of all.
class ItemWriter {
 public:
  ItemWriter(OutputStyle style, std::FILE* out) : style_(style), out_(out) {}
  ~ItemWriter();
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;
  // `encoding` is the class's Encoding property after the split.
  void Begin(std::int32_t count, std::int32_t encoding);
  void Item(const sim::Result& item);
  void Flush();
  void End();

 private:
  OutputStyle style_;
  std::FILE* out_;
  bool first_ = true;
  std::string pending_;  // reused: the items not written yet
};

// The result of a join.
void WriteJoined(OutputStyle style, const sim::Result& joined, std::FILE* out);

// --count: a split's item count, or a join's length in bytes.
void WriteCount(bool json, const char* key, std::int64_t count, std::FILE* out);

}  // namespace qvxhost
