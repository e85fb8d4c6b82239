// Host strings and their ledger.
//
// A string is a record in the host's layout (storage one byte before the
// text, length in word 3) plus an entry in a side ledger keyed by the record
// address: references, encoding, who made it, whether it died. Records and
// their text are never freed while the Host lives, so a use after death is
// something the ledger reports, not a crash; the text of a dead string is
// overwritten so that a plug-in still reading it produces visibly wrong
// bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "simulator/host_state.h"

namespace sim {
namespace detail {
namespace {

// The host-private words carry a recognisable value; the byte at storage
// (before the text) too.
constexpr std::uintptr_t kPrivateWord = static_cast<std::uintptr_t>(0x5EC0DE5EC0DE5EC0ull);
constexpr char kStorageByte = '\x01';
constexpr unsigned char kDeadByte = 0xDD;
// How many bytes a fake-length string really has.
constexpr std::size_t kFakeBacking = 8;

const char* MakerName(Maker maker) {
  switch (maker) {
    case Maker::kTest:
      return "the test";
    case Maker::kPlugin:
      return "the plug-in (REALBuildString)";
    case Maker::kArray:
      return "the test, as an array element";
  }
  return "?";
}

HostStr AddEntry(HostState& host, StringEntry entry, const char* storage, std::intptr_t length) {
  entry.serial = host.nextSerial.fetch_add(1, std::memory_order_relaxed);
  entry.record = std::make_unique<StringRecord>();
  entry.record->word0 = kPrivateWord;
  entry.record->storage = storage;
  entry.record->word2 = kPrivateWord;
  entry.record->length = length;
  entry.written = *entry.record;
  return host.strings.Insert(std::move(entry));
}

void Die(StringEntry& entry) {
  entry.dead = true;
  // Overwrite the text (the record stays as it was): a plug-in reading a
  // string it no longer holds gets bytes nobody wrote.
  const std::size_t backed = entry.bytes.size();
  if (backed > 0) {
    char* text = const_cast<char*>(entry.record->storage) + 1;
    std::memset(text, kDeadByte, backed);
  }
}

}  // namespace

std::string Describe(HostStr s) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "string %p", static_cast<const void*>(s));
  return buffer;
}

std::string Shorten(std::string_view bytes) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  out += "\"";
  if (bytes.size() > kShown) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

HostStr MakePlainString(HostState& host, std::string_view bytes, std::int32_t encoding,
                        Maker maker) {
  StringEntry entry;
  entry.maker = maker;
  entry.encoding = encoding;
  entry.bytes = std::string(bytes);
  // Exactly length + 1 bytes: no terminator, so a reader that looks for one
  // (or reads past length) is caught by ASan.
  entry.buffer = std::make_unique<char[]>(bytes.size() + 1);
  entry.buffer[0] = kStorageByte;
  if (!bytes.empty()) std::memcpy(entry.buffer.get() + 1, bytes.data(), bytes.size());
  const char* storage = entry.buffer.get();
  return AddEntry(host, std::move(entry), storage, static_cast<std::intptr_t>(bytes.size()));
}

HostStr MakeGuardedString(HostState& host, std::string_view bytes, std::int32_t encoding,
                          std::int32_t claimedLength) {
  StringEntry entry;
  entry.maker = Maker::kTest;
  entry.encoding = encoding;
  entry.bytes = std::string(bytes);
  std::string backing;
  backing.reserve(bytes.size() + 1);
  backing += kStorageByte;
  backing += bytes;
  entry.guarded = std::make_unique<GuardedBuffer>(backing);
  const char* storage = entry.guarded->data();
  return AddEntry(host, std::move(entry), storage, claimedLength);
}

HostStr StringLedger::Insert(StringEntry entry) {
  const StringRecord* key = entry.record.get();
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> hold(shard.mutex);
  shard.entries.emplace(key, std::move(entry));
  return key;
}

void LockString(HostState& host, HostStr s, const Who& who) {
  if (s == nullptr) return;
  host.strings.With(s, [&](StringEntry* entry) {
    if (entry == nullptr) {
      Violation(host, who.str() + " locked " + Describe(s) + ", which the host never made");
      return;
    }
    if (entry->dead) {
      Violation(host, who.str() + " locked dead " + Describe(s) + " " + Shorten(entry->bytes) +
                          " (used after its last release)");
      return;
    }
    ++entry->refs;
  });
}

void UnlockEntry(HostState& host, HostStr s, StringEntry& entry, const Who& who) {
  if (entry.dead) {
    Violation(host, who.str() + " unlocked dead " + Describe(s) + " " + Shorten(entry.bytes) +
                        " (released more often than locked)");
    return;
  }
  if (--entry.refs == 0) Die(entry);
}

void UnlockString(HostState& host, HostStr s, const Who& who) {
  if (s == nullptr) return;
  host.strings.With(s, [&](StringEntry* entry) {
    if (entry == nullptr) {
      Violation(host, who.str() + " unlocked " + Describe(s) + ", which the host never made");
      return;
    }
    UnlockEntry(host, s, *entry, who);
  });
}

std::string ReadText(const StringEntry& entry) {
  const StringRecord& r = *entry.record;
  // In 64-bit builds only the low 32 bits of the length word count.
  const auto length = static_cast<std::int32_t>(r.length);
  if (length <= 0) return "";
  const std::size_t readable =
      std::min<std::size_t>(static_cast<std::size_t>(length), entry.bytes.size());
  return std::string(r.storage + 1, readable);
}

void DropTestReferences(HostState& host) {
  host.strings.ForEach([&](const StringRecord* record, StringEntry& entry) {
    if (entry.testRefs > 0 && entry.dead) {
      // Someone released the test's reference for it.
      Violation(host, Describe(record) + " " + Shorten(entry.bytes) +
                          " died while the test still held a reference (released more often "
                          "than locked)");
    }
    while (entry.testRefs > 0 && !entry.dead) {
      --entry.testRefs;
      UnlockEntry(host, record, entry, "the host (dropping the test's reference)");
    }
    entry.testRefs = 0;
  });
}

void ReportStrings(HostState& host, std::vector<std::string>& lines) {
  // Called with no other thread in the host: the entries are read after
  // their shards' locks are let go.
  std::vector<StringEntry*> order;
  host.strings.ForEach([&](const StringRecord*, StringEntry& entry) { order.push_back(&entry); });
  std::sort(order.begin(), order.end(),
            [](const StringEntry* a, const StringEntry* b) { return a->serial < b->serial; });
  for (StringEntry* entry : order) {
    const StringRecord& now = *entry->record;
    const StringRecord& was = entry->written;
    if (now.word0 != was.word0 || now.storage != was.storage || now.word2 != was.word2 ||
        now.length != was.length) {
      lines.push_back("record of " + Describe(entry->record.get()) + " " + Shorten(entry->bytes) +
                      " was written by someone other than the host");
      entry->written = now;  // say it once
    }
    if (entry->refs != 0 && !entry->leakReported) {
      entry->leakReported = true;
      lines.push_back("leaked: " + Describe(entry->record.get()) + " made by " +
                      MakerName(entry->maker) + ", " + std::to_string(entry->refs) +
                      " reference(s) left, bytes " + Shorten(entry->bytes));
    }
  }
}

}  // namespace detail

using detail::HostState;

namespace {

// Marks a string just made as holding the test's one reference.
HostStr HeldByTest(HostState& host, HostStr s) {
  host.strings.With(s, [](StringEntry* entry) { entry->testRefs = 1; });
  return s;
}

}  // namespace

HostStr Host::NewString(std::string_view bytes, std::int32_t encoding) {
  return HeldByTest(*state_, detail::MakePlainString(*state_, bytes, encoding, Maker::kTest));
}

HostStr Host::NewGuardedString(std::string_view bytes, std::int32_t encoding) {
  return HeldByTest(*state_, detail::MakeGuardedString(*state_, bytes, encoding,
                                                       static_cast<std::int32_t>(bytes.size())));
}

HostStr Host::NewFakeLengthString(std::int32_t length, std::int32_t encoding) {
  const std::string backed(std::min<std::size_t>(detail::kFakeBacking,
                                                 length > 0 ? static_cast<std::size_t>(length) : 0),
                           'f');
  return HeldByTest(*state_, detail::MakeGuardedString(*state_, backed, encoding, length));
}

void Host::Release(HostStr s) {
  if (s == nullptr) return;
  HostState& host = *state_;
  host.strings.With(s, [&](StringEntry* entry) {
    if (entry == nullptr) {
      detail::Violation(host,
                        "the test released " + detail::Describe(s) + ", which the host never made");
      return;
    }
    if (entry->dead) {
      detail::Violation(host, "the test released dead " + detail::Describe(s) + " " +
                                  detail::Shorten(entry->bytes) + " (release after death)");
      return;
    }
    if (entry->testRefs == 0) {
      detail::Violation(host, "the test released " + detail::Describe(s) + " " +
                                  detail::Shorten(entry->bytes) +
                                  " without holding a reference (double release)");
      return;
    }
    --entry->testRefs;
    detail::UnlockEntry(host, s, *entry, "the test");
  });
}

std::string Host::Bytes(HostStr s) const {
  if (s == nullptr) return "";
  HostState& host = *state_;
  return host.strings.With(s, [&](const StringEntry* entry) -> std::string {
    if (entry == nullptr) {
      detail::Violation(
          host, "Bytes() asked about " + detail::Describe(s) + ", which the host never made");
      return "";
    }
    return entry->bytes;
  });
}

std::int32_t Host::Encoding(HostStr s) const {
  if (s == nullptr) return 0;
  HostState& host = *state_;
  return host.strings.With(s, [&](const StringEntry* entry) -> std::int32_t {
    if (entry == nullptr) {
      detail::Violation(
          host, "Encoding() asked about " + detail::Describe(s) + ", which the host never made");
      return 0;
    }
    return entry->encoding;
  });
}

int Host::RefCount(HostStr s) const {
  if (s == nullptr) return 0;
  return state_->strings.With(s, [](const StringEntry* entry) { return entry ? entry->refs : 0; });
}

bool Host::IsLive(HostStr s) const {
  if (s == nullptr) return false;
  return state_->strings.With(
      s, [](const StringEntry* entry) { return entry != nullptr && !entry->dead; });
}

std::size_t Host::HeldStringCount() const {
  std::size_t held = 0;
  state_->strings.ForEach([&](const StringRecord*, const StringEntry& entry) {
    if (entry.refs > 0) ++held;
  });
  return held;
}

int Host::BuiltStringCount() const { return state_->builtStrings.load(std::memory_order_relaxed); }

}  // namespace sim
