/*
 * Turns a kelstore command line into one call of a command function. RunKelstore looks up the
 * first argument in the static command table, sorts the remaining arguments into operands and
 * options using that command's value and flag sets, checks the operand count, and calls the
 * command's run function with an Invocation. Help text comes from the same table, so a command's
 * usage line, help text and accepted options all live in one entry. Every parse failure returns
 * the misuse status 2. Progress draws a one-line bar on stderr that the commands update while they
 * work and clear when they finish.
 */
#include "tools/cli.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <set>

namespace kel::tool {
namespace {

// One row of the dispatch table, holding what RunKelstore needs to parse a command's arguments,
// run it and print its help.
struct CommandInfo {
  const char* name;
  // Receives the parsed Invocation; whatever it returns becomes the process exit status unchanged.
  int (*run)(const Invocation&);
  // Inclusive bounds on the operand count, checked only after every option has been parsed.
  // Import, backup and restore take exactly 2 operands; every other command takes exactly 1.
  int min_operands, max_operands;
  std::set<std::string> value_options;   // take a value
  std::set<std::string> flag_options;    // take none
  // The usage line is repeated after each parse error of this command. The help text is shown only
  // through 'help COMMAND' or 'COMMAND --help'.
  const char* usage;
  const char* help;
};

// Printed to stdout for --help, -h and a bare 'help'. When no argument is given at all, it goes to
// stderr with status 2.
const char* kToolHelp =
    "Usage: kelstore COMMAND [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "Looks into, checks, exports, imports and rebuilds KelStore table files\n"
    "(.KST), and creates the demo data of the application.\n"
    "\n"
    "Commands:\n"
    "  info FILE               header, regions, pending log, tables and counts\n"
    "  schema FILE[\\!TABLE]    fields, memos and keys as stored in the file\n"
    "  check FILE              full structural check; never changes the file\n"
    "  export FILE[\\!TABLE]    records as CSV, TSV or JSON (UTF-8)\n"
    "  import FILE[\\!TABLE] INPUT\n"
    "                          adds the rows of a CSV or TSV file\n"
    "  build FILE[\\!TABLE]     rebuilds the keys of a table\n"
    "  demo DIR [--orders N]   creates the seven tables with demo data\n"
    "  backup DATADIR DEST     a consistent snapshot of the data set, taken\n"
    "                          while the stations keep working\n"
    "  restore SNAPSHOT DATADIR\n"
    "                          puts a snapshot back (nobody may have a file open)\n"
    "  autobackup DATADIR      shows or sets the daily backup at the first start\n"
    "  help [COMMAND]          this text, or the help of a command\n"
    "\n"
    "A table inside a file is named FILE\\!TABLE (quote it in the shell);\n"
    "without it the file's only table (or its UNNAMED table) is used. A FILE\n"
    "without an extension gets \".KST\".\n"
    "\n"
    "Exit status: 0 success, 1 a finding (problems found, damaged or foreign\n"
    "file, refused input), 2 misuse (bad command line, missing file or table).\n"
    "Run 'kelstore COMMAND --help' for the options of a command.\n";

// Built once on the first call as a function-local static, so the pointers FindCommand hands out
// stay valid until the program ends.
const std::vector<CommandInfo>& Commands() {
  static const std::vector<CommandInfo> commands = {
      {"info", CmdInfo, 1, 1, {"--password", "-o"}, {},
       "kelstore info FILE [--password PW] [-o OUT]",
       "Shows the file header (length, signature, last issued number, change\n"
       "count, root page), the region table, a pending commit log, the file\n"
       "size against the used end, and the tables the file holds with their\n"
       "record counts and key states. Reads the file without changing it.\n"},
      {"schema", CmdSchema, 1, 1, {"--password", "-o"}, {},
       "kelstore schema FILE[\\!TABLE] [--password PW] [-o OUT]",
       "Shows the table definition stored in the file: record length, fields\n"
       "(type, offset, size, places, picture), memos, and keys with their\n"
       "flags and components. Without \\!TABLE every table of the file.\n"},
      {"check", CmdCheck, 1, 1, {"--password", "-o"}, {},
       "kelstore check FILE [--password PW] [-o OUT]",
       "Checks the whole file without changing it (a pending commit log is\n"
       "read, never replayed): header and region packing, every page image,\n"
       "tree order and separators, every page reachable exactly once, counter\n"
       "records against real counts, every key entry against the record it\n"
       "points at, every record present in every complete key.\n"
       "Prints one line per problem, or a summary on a sound file.\n"
       "Exit status 1 when problems were found.\n"},
      {"export", CmdExport, 1, 1, {"--password", "-o", "--format", "--key"}, {"--record-order"},
       "kelstore export FILE[\\!TABLE] [--format csv|tsv|json] [--key KEY | --record-order] [-o OUT]",
       "Writes the records of a table as UTF-8 text: a header row of field\n"
       "names, then one row per record (CSV and TSV), or a JSON array of\n"
       "objects. Dates are written as yyyy-mm-dd (empty for no date), DECIMAL\n"
       "values with their places, strings without trailing spaces.\n"
       "Order: the first key (default), the key named by --key (label, e.g.\n"
       "GOR:NOM_KEY, or its number from 1), or record order with\n"
       "--record-order. The file is opened read-only.\n"},
      {"import", CmdImport, 2, 2, {"--password", "--format", "--wait"}, {"--no-header"},
       "kelstore import FILE[\\!TABLE] INPUT [--format csv|tsv] [--no-header] [--wait SECONDS]",
       "Adds the rows of INPUT (UTF-8 CSV, or TSV by --format or the .tsv\n"
       "extension) to the table, with the table's stored definition. The first\n"
       "row names the columns (every field once, in any order) unless\n"
       "--no-header is given; then the columns are the fields in order.\n"
       "Every row is checked before any is added: the number of columns, each\n"
       "value against its field, and unique keys against the other rows and\n"
       "the table. A bad row stops the import with its row number and leaves\n"
       "the table unchanged (exit status 1).\n"
       "The file may be open in the application or in other kelstore runs at\n"
       "the same time: the rows are added as one transaction, all or none,\n"
       "when it is this import's turn to write. More than 1000 rows are\n"
       "appended and the keys built afterwards when no other process has the\n"
       "file open for writing.\n"
       "--wait SECONDS: how long to wait for other processes that keep the\n"
       "file busy (default 60; 0 does not wait). The wait is announced after a\n"
       "second.\n"},
      {"build", CmdBuild, 1, 1, {"--password", "--wait"}, {},
       "kelstore build FILE[\\!TABLE] [--password PW] [--wait SECONDS]",
       "Rebuilds every key of the table (a full build) with a progress bar on\n"
       "a terminal. Exit status 1 when a unique key finds duplicate values.\n"
       "Other processes may keep reading the file meanwhile, but not write:\n"
       "the build waits until no other process has it open for writing.\n"
       "--wait SECONDS: how long to wait for that (default 60).\n"},
      {"demo", CmdDemo, 1, 1, {"--orders", "--wait"}, {},
       "kelstore demo DIR [--orders N] [--wait SECONDS]",
       "Creates the seven tables of the application (GOROD.KST, KLIENT.KST,\n"
       "FIRMA.KST, PEREVOZ.KST, AVTO.KST, KUZOV.KST, RABOTA.KST) in DIR with\n"
       "demo data: cities, customers, carrier firms with their transport units\n"
       "in every state, vehicle models, body types, and N orders (default 200),\n"
       "current and archived. DIR is created when missing (with its parents).\n"
       "Existing tables in DIR are replaced, each once no other process has it\n"
       "open for writing (--wait SECONDS, default 60).\n"},
      {"backup", CmdBackup, 2, 2, {"--keep"}, {"--check"},
       "kelstore backup DATADIR DEST [--keep N] [--check]",
       "Copies the table files of the application in DATADIR (the seven tables\n"
       "and the change history ISTORIA.KST) into a new directory in DEST (made\n"
       "when missing), named by the date and time: DEST/kelvaro-YYYY-MM-DD_HH-MM-SS.\n"
       "The stations may keep working meanwhile: every file is copied, then\n"
       "every file is held at once for a moment to make sure none changed since\n"
       "its copy; a file that did is copied again while its commits wait for\n"
       "that copy (readers never wait). So the snapshot is one state of all\n"
       "files: no file caught half-committed, a transaction over several files\n"
       "in it wholly or not at all. A pending commit log left by a station that\n"
       "crashed is settled in the copy; the data files are only read.\n"
       "The snapshot is written under a hidden temporary name and renamed when\n"
       "complete (files and directory flushed), with its manifest SNAPSHOT.TXT.\n"
       "Prints the longest time another station's commit had to wait.\n"
       "--keep N   afterwards removes the older snapshots in DEST beyond the\n"
       "           newest N\n"
       "--check    runs the full check (as 'kelstore check') on every copy\n"
       "           before the snapshot is made complete\n"
       "Exit status 1 when the backup failed (no snapshot is left), 2 for a\n"
       "missing directory or a bad option.\n"},
      {"restore", CmdRestore, 2, 2, {}, {},
       "kelstore restore SNAPSHOT DATADIR",
       "Puts the files of SNAPSHOT (a directory made by 'kelstore backup') in\n"
       "place of the data set in DATADIR. Every file of the snapshot is checked\n"
       "first. Refused while any station or program has a file of the data set\n"
       "open (the files' locks tell); while the restore runs nobody can open\n"
       "them. The files replaced, and those of the data set the snapshot does\n"
       "not hold, are moved to DATADIR/replaced-YYYY-MM-DD_HH-MM-SS. Every\n"
       "restored file is checked again before success is reported.\n"
       "Exit status 1 when refused or failed (nothing is replaced then), 2 for\n"
       "a missing directory or one that is no snapshot.\n"},
      {"autobackup", CmdAutobackup, 1, 1, {"--on", "--keep"}, {"--off"},
       "kelstore autobackup DATADIR [--on DEST [--keep N] | --off]",
       "Shows, switches on or off the daily backup of the data set in DATADIR:\n"
       "when it is on, the first start of the application on a day with no\n"
       "snapshot of that day in DEST takes one, as 'kelstore backup' would.\n"
       "The setting is kept for every station in DATADIR/kelbackup.ini:\n"
       "  [Backup]\n"
       "  Daily=1\n"
       "  Directory=DEST   (absolute, or relative to DATADIR)\n"
       "  Keep=N           (0 keeps every snapshot)\n"},
  };
  return commands;
}

// Matches the command name exactly and case-sensitively, so 'Info' is an unknown command.
const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

// The notes on --password and -o are added only for commands whose value options include them, so
// 'help demo' shows neither note.
void CommandHelp(const CommandInfo& c, std::ostream& out) {
  out << "Usage: " << c.usage << "\n\n" << c.help;
  if (c.value_options.count("--password"))
    out << "\n--password PW gives the owner password of an enciphered file.\n";
  if (c.value_options.count("-o")) out << "-o OUT writes the output to OUT instead of stdout.\n";
}

}  // namespace

// The bar is enabled only when err is std::cerr itself and stderr is a terminal. When writing to a
// string stream or a redirected stderr, Update and Finish write nothing.
Progress::Progress(std::ostream& err, std::string label)
    : err_(err), label_(std::move(label)), enabled_(&err == &std::cerr && ::isatty(STDERR_FILENO)) {}

// Clears a bar still on screen when a command returns early without calling Finish.
Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  // Percent done, clamped to 100; a zero total counts as complete. For example, 512 done of 1024
  // total gives 50.
  int pct = total == 0 ? 100 : int(std::min<uint64_t>(100, done * 100 / total));
  // Redraws only when the whole percent changes, so callers may call Update as often as they like.
  if (pct == last_) return;
  last_ = pct;
  const int width = 30;
  // Number of filled cells in the 30-cell bar. At 50 percent, 50 * 30 / 100 gives 15 '#' and 15
  // spaces; the leading carriage return draws over the previous state on the same line.
  int fill = pct * width / 100;
  err_ << '\r' << label_ << " [" << std::string(fill, '#') << std::string(width - fill, ' ') << "] " << pct << '%'
       << std::flush;
}

void Progress::Finish() {
  // A negative last_ means nothing has been drawn since construction or the last Finish, so there
  // is no line to clear and a second call does nothing.
  if (!enabled_ || last_ < 0) return;
  // The 40 spaces after the label cover the rest of the drawn line: ' [' plus 30 cells plus '] '
  // plus at most '100%' is 38 characters.
  err_ << '\r' << std::string(label_.size() + 40, ' ') << '\r' << std::flush;
  last_ = -1;
}

int RunKelstore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Giving no arguments at all is misuse, and the tool help goes to stderr.
  if (args.empty()) {
    err << kToolHelp;
    return kExitMisuse;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    out << kToolHelp;
    return kExitOk;
  }
  // 'help COMMAND' looks only at the second argument; any further arguments are ignored.
  if (first == "help") {
    if (args.size() == 1) {
      out << kToolHelp;
      return kExitOk;
    }
    const CommandInfo* c = FindCommand(args[1]);
    if (!c) {
      err << "kelstore: unknown command '" << args[1] << "'\n";
      return kExitMisuse;
    }
    CommandHelp(*c, out);
    return kExitOk;
  }
  const CommandInfo* cmd = FindCommand(first);
  if (!cmd) {
    err << "kelstore: unknown command '" << first << "' (run 'kelstore --help')\n";
    return kExitMisuse;
  }
  Invocation inv;
  inv.command = cmd->name;
  inv.out = &out;
  inv.err = &err;
  // Set by '--'; every later argument is an operand, even one starting with '-'.
  bool options_done = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone '-', and any argument not starting with '-', is an operand, so operands and options
    // may be mixed in any order.
    if (options_done || a.size() < 2 || a[0] != '-') {
      inv.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // A help option wins wherever it stands. It returns before the operand count is checked and
    // before any later option is parsed.
    if (a == "--help" || a == "-h") {
      CommandHelp(*cmd, out);
      return kExitOk;
    }
    std::string name = a, value;
    bool has_value = false;
    // Only long options can carry their value after '='. '--format=json' splits into a name and a
    // value, while '-o=x' stays whole and is rejected as an unknown option.
    if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    // For example, 'export GOROD --format json -o out.csv' yields operands [GOROD] and options
    // {--format: json, -o: out.csv}.
    if (cmd->value_options.count(name)) {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          err << "kelstore " << cmd->name << ": option " << name << " needs a value\n";
          return kExitMisuse;
        }
        // The next argument is taken as the value whatever it looks like, so '-o -x' writes to a
        // file named -x.
        value = args[++i];
      }
      // A repeated option keeps its last value.
      inv.options[name] = value;
    } else if (cmd->flag_options.count(name) && !has_value) {
      // Flags are stored with an empty value, so commands test them with Has rather than Get.
      inv.options[name] = "";
    } else {
      err << "kelstore " << cmd->name << ": unknown option '" << a << "'\nUsage: " << cmd->usage << "\n";
      return kExitMisuse;
    }
  }
  // Checked after all options, so an option error is reported in preference to a wrong number of
  // operands.
  if (int(inv.operands.size()) < cmd->min_operands || int(inv.operands.size()) > cmd->max_operands) {
    err << "kelstore " << cmd->name << ": " << (int(inv.operands.size()) < cmd->min_operands ? "missing" : "too many")
        << " arguments\nUsage: " << cmd->usage << "\n";
    return kExitMisuse;
  }
  try {
    return cmd->run(inv);
  } catch (const std::exception& e) {
    // Nothing the engine raises gets here (its internal errors are caught
    // where they arise); this is the last guard against a crash.
    err << "kelstore " << cmd->name << ": failed: " << e.what() << "\n";
    // A stray exception counts as a finding (status 1), not as misuse.
    return kExitFinding;
  }
}

}  // namespace kel::tool
