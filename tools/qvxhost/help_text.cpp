/*
 * Holds the help texts as constants and puts them together on request. For a command, PrintHelp
 * prints its own text, the host options shared by the loading commands, its examples if it has
 * some, and the exit codes; for qvxhost itself, the top text and the exit codes. The pieces are
 * cut so that they join without gaps: a command's text stops inside its option list, which the
 * host options then continue. Defaults, limits and key names in these texts are typed by hand and
 * must be kept in step with the code.
 */
#include "tools/qvxhost/help_text.h"

#include <cstdio>

#include "qvx_build_commit.h"
#include "tools/qvxhost/plugin_location.h"

#ifndef QVX_TARGET_NAME
// Stands in when the build passes no target name; VersionLine then shows "unknown".
#define QVX_TARGET_NAME "unknown"
#endif

namespace qvxhost {
namespace {

// Closes the top help and that of each command. The numbers are not built from the kExit
// constants, so both have to be changed together.
const char kExitCodes[] =
    "Exit codes:\n"
    "  0  success\n"
    "  2  usage error: unknown command or option, missing or bad value\n"
    "  3  input error: an input file is missing or cannot be read or written\n"
    "  4  plug-in error: the plug-in is missing, is not a plug-in, does not load,\n"
    "     registers malformed records, crashes, hangs, or breaks the host contract\n";

// Unlike the other texts this one is a printf format: its single %s takes the plug-in's file name,
// and a literal percent sign would have to be written %%. It has no heading because it continues
// the option list of the command text printed before it.
const char kHostOptions[] =
    "  --plugin FILE        the plug-in to load (default: the %s\n"
    "                       beside qvxhost)\n"
    "  --host-version V     the version the simulated host reports: a number (default\n"
    "                       2019), nan, or none (a host without the version entry)\n"
    "  --timeout S          seconds that loading and the entry may take together\n"
    "                       (default 10; 0: no limit)\n"
    "  -h, --help           this text\n";

// PrintHelp does not add kHostOptions after this text, so the three host options are mentioned
// here in short. The empty line at the end separates it from the exit codes.
const char kTop[] =
    "Usage: qvxhost [HOST OPTIONS] COMMAND [OPTIONS]\n"
    "\n"
    "Plays the host for the QVXSplitPlugin plug-in: loads it through the OS loader,\n"
    "calls its REALPluginMain with a recording host, and runs its class and functions\n"
    "as the host would.\n"
    "\n"
    "Commands:\n"
    "  inspect [PLUGIN]  print and check what a plug-in registers\n"
    "  split [TEXT]      split a text with the plug-in's SplitQVX class\n"
    "  join [ITEM...]    join items with the plug-in's join functions\n"
    "  bench             time the plug-in's split against a memchr loop\n"
    "\n"
    "Options:\n"
    "  -h, --help        this text; COMMAND --help explains a command (--help\n"
    "                    anywhere before -- asks for help)\n"
    "  -V, --version     the version of qvxhost and of the plug-in it belongs to\n"
    "  --plugin FILE, --host-version V, --timeout S may also come before COMMAND;\n"
    "  an option given twice takes its last value.\n"
    "\n";

// Ends with the bare heading because inspect lists no options of its own; kHostOptions follows
// directly. The record sizes are words times pointer size, 3 * 4 = 12 and 3 * 8 = 24 against 4 * 4
// = 16 and 4 * 8 = 32. They and the 5.9 limit have to agree with HostDescription and
// MethodRecordText.
const char kInspect[] =
    "Usage: qvxhost inspect [PLUGIN | --plugin FILE] [--host-version V] [--timeout S]\n"
    "\n"
    "Loads PLUGIN (default: the plug-in beside qvxhost) through the OS loader, calls\n"
    "its REALPluginMain with a recording host and prints what it registered: the\n"
    "interface version, each class with its data size, method declarations,\n"
    "properties (type, offset, accessors) and destructor, and each global function.\n"
    "Then it checks the records (versions, counts, declaration syntax, property\n"
    "offsets inside the data block, repeated names, strings left referenced) and\n"
    "lists every problem.\n"
    "\n"
    "--host-version shows what a host of that version receives: below 5.9 the class\n"
    "method records are 3 words (12 bytes in a 32-bit build, 24 in a 64-bit one),\n"
    "from 5.9 on (and for NaN) 4 words (16 or 32 bytes).\n"
    "\n"
    "Options:\n";

const char kSplit[] =
    "Usage: qvxhost split [--delimiter D] [--file F | TEXT] [OPTIONS]\n"
    "\n"
    "Splits TEXT, the file F, or stdin (when neither is given, or when TEXT or F is\n"
    "-) with the plug-in's SplitQVX class and prints the items one per line, as raw\n"
    "bytes. The text - itself comes through stdin: printf - | qvxhost split\n"
    "Without --delimiter the one-argument Split runs, which splits at spaces.\n"
    "An empty item prints as an empty line; items are the text's bytes, unchanged.\n"
    "\n"
    "Options:\n"
    "  -d, --delimiter D    split at D (two-argument Split). C escapes work: \\t \\n \\r\n"
    "                       \\0 \\\\ \\xHH, so --delimiter '\\r\\n' splits at CRLF; any other\n"
    "                       backslash is an error. An empty D is the nil delimiter:\n"
    "                       every byte becomes an item\n"
    "  -f, --file F         split the contents of F (- for stdin)\n"
    "  -c, --count          print only the number of items\n"
    "  --json               print {\"count\", \"encoding\", \"items\": [...]}; bytes that are\n"
    "                       not valid UTF-8 appear as \\u00XX\n"
    "  --base64             each item in base64, so every byte comes back (with --json\n"
    "                       too: \"base64\": true, the items base64 strings)\n"
    "  --show-encoding      print each item's encoding before it (nil: an empty item)\n"
    "  --encoding E         the text's encoding: utf-8 (default), ascii or a number\n"
    "  -q, --quiet          no progress on stderr (shown when a run takes over 1 s)\n";

// The single quotes keep a shell from touching the backslashes: '\r\n' reaches qvxhost as four
// characters, and UnescapeDelimiter turns them into two bytes.
const char kSplitExamples[] =
    "Examples:\n"
    "  qvxhost split --delimiter , 'a,b,c'\n"
    "  qvxhost split --delimiter '\\r\\n' --count --file log.txt\n"
    "  printf 'to be or not' | qvxhost split --json\n"
    "  cat log.txt | qvxhost split --delimiter '\\n' --count -\n"
    "\n";

// The JSON keys named here are the ones WriteJoined prints, where "base64" takes the place of
// "text". The length is that of the joined bytes, not of their base64 form.
const char kJoin[] =
    "Usage: qvxhost join [--delimiter D] [--file F | ITEM...] [OPTIONS]\n"
    "\n"
    "Joins the ITEMs, the lines of F, or the lines of stdin (when neither is given,\n"
    "or when F is -) with the plug-in's join functions and prints the result and a\n"
    "newline. An ITEM - is the item -, not stdin.\n"
    "Without --delimiter StringArrayJoinQVX runs, which joins with spaces; with it,\n"
    "StringArrayJoinWithDelimiterQVX. Empty items are nil array elements. Lines end\n"
    "at \\n, a \\r before it is dropped too.\n"
    "\n"
    "Options:\n"
    "  -d, --delimiter D    join with D; C escapes as for split; an empty D is nil\n"
    "  -f, --file F         join the lines of F (- for stdin)\n"
    "  -c, --count          print only the length of the result in bytes\n"
    "  --json               print {\"text\", \"length\", \"nil\"}\n"
    "  --base64             the result in base64 (with --json: \"base64\" for \"text\")\n"
    "  --show-encoding      print the result's encoding before it (nil: empty)\n"
    "  --encoding E         the items' encoding: utf-8 (default), ascii or a number\n"
    "  -q, --quiet          no progress on stderr\n";

const char kJoinExamples[] =
    "Examples:\n"
    "  qvxhost join --delimiter , a b c        prints a,b,c\n"
    "  qvxhost join --delimiter , '' ''        prints an empty line\n"
    "\n";

// QVX_SEARCH_PATH_NAMES has to be a string literal, since the compiler joins it with its
// neighbours. The defaults 16 and 5 repeat those in RunBench.
const char kBench[] =
    "Usage: qvxhost bench [--size MIB] [--runs N] [OPTIONS]\n"
    "\n"
    "Times the plug-in's split (the two-argument SplitQVX.Split, called through the\n"
    "host simulator) on generated texts: CSV split at ',', lines split at CRLF, prose\n"
    "with a rare 23-byte delimiter, and prose without the delimiter. The yardstick\n"
    "is a memchr loop built into qvxhost with the same rules (left to right, no\n"
    "overlap, the search restarts after each match); both must split as the\n"
    "reference model of the tests does.\n"
    "Prints MB/s for each and their ratio. QVX_SEARCH_PATH=" QVX_SEARCH_PATH_NAMES
    "\n"
    "forces the plug-in's search path.\n"
    "\n"
    "Options:\n"
    "  --size MIB           the size of each text (default 16)\n"
    "  --runs N             runs per measurement; the fastest counts (default 5)\n";

const char kBenchExamples[] =
    "Example:\n"
    "  qvxhost bench --size 64\n"
    "\n";

}  // namespace

// Starting from a std::string makes each + join text; two plain literals could not be added.
std::string VersionLine() {
  // Built with the plug-in it comes with: one version, one commit.
  return std::string("qvxhost ") + QVX_FULL_VERSION + " (QVXSplitPlugin " + QVX_FULL_VERSION +
         ", " + QVX_TARGET_NAME + ")";
}

// Command names must match exactly, including case. The result tells the caller whether anything
// was printed.
bool PrintHelp(const std::string& command) {
  struct CommandHelp {
    const char* name;
    const char* text;
    const char* examples;  // after the options every loading command shares; or none
  };
  // RunBench asks for "bench" and ignores the result, so a name changed only here would make its
  // --help print nothing and still succeed.
  static const CommandHelp kCommands[] = {
      {"inspect", kInspect, nullptr},
      {"split", kSplit, kSplitExamples},
      {"join", kJoin, kJoinExamples},
      {"bench", kBench, kBenchExamples},
  };
  if (command.empty()) {
    std::fputs(kTop, stdout);
    std::fputs(kExitCodes, stdout);
    return true;
  }
  for (const CommandHelp& help : kCommands) {
    // Compares the characters, not the pointers, because `command` is a std::string.
    if (command != help.name) continue;
    std::fputs(help.text, stdout);
    // Needs printf for the file name; the other texts go through fputs, where a percent sign has
    // no meaning.
    std::printf(kHostOptions, PluginFileName());
    std::fputs("\n", stdout);
    // inspect has no examples, and fputs must not be given a null pointer.
    if (help.examples != nullptr) std::fputs(help.examples, stdout);
    std::fputs(kExitCodes, stdout);
    return true;
  }
  return false;
}

}  // namespace qvxhost
