// The input of split and join: a file or stdin, read as raw bytes (no
// line-ending translation on Windows either), and the lines of a text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/qvxhost/progress.h"

namespace qvxhost {

// stdin and stdout carry bytes unchanged (Windows would turn "\n" into
// "\r\n" on the way out and drop "\r" on the way in).
void UseBinaryStdio();
// stdout goes out in large blocks, as the C library of Linux has it for
// anything but a terminal; main flushes it before every message on stderr.
void BufferStdout();

// The name that stands for stdin where a file is asked for, as in other
// Unix tools: `qvxhost split -`, `--file -`.
inline constexpr const char* kStdinName = "-";

// The whole `file`, or all of stdin when there is none or it is "-". An
// input error (exit code 3) names the file when it cannot be read, and when
// it is longer than a host string can be (2^31 - 1 bytes).
std::string ReadInput(const std::optional<std::string>& file, Progress& progress);

// The lines of `text`: each "\n" ends one, a "\r" right before it is dropped
// with it, and a last line without "\n" counts too. "a\n\nb\n" is
// {"a", "", "b"}; "" has no lines.
std::vector<std::string> Lines(const std::string& text);

}  // namespace qvxhost
