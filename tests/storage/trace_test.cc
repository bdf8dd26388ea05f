// The trace log: switched on through the user profile, one line per
// operation appended to the trace file, the declaration and the records
// with details on, and the trace properties.
#include <errno.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/profile.h"
#include "storage/dispatch.h"
#include "storage/errors.h"
#include "storage/trace.h"
#include "support/dispatch_fixture.h"

namespace kel {
namespace {

// Runs the test with a profile directory and a working directory of its
// own.
class TraceTest : public test::DispatchFixture {
 protected:
  void SetUp() override {
    // Keeps the old value and whether it was set at all, so TearDown can restore it or unset it.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
    had_config_ = std::getenv("XDG_CONFIG_HOME") != nullptr;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    // Log reads trace files from work_, so the tests rely on the trace file being written in the
    // working directory.
    ASSERT_EQ(::chdir(work_.path().c_str()), 0);
    // The table exists before tracing starts.
    TableHandle h(decl_);
    // Fill writes two records; the tests read them as rec_[0], holding 1 and 'City1', and rec_[1],
    // holding 2 and 'City2'.
    Fill(h, 2);
  }
  void TearDown() override {
    if (had_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    // Changing back the working directory lets the temporary directories be removed.
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
  }
  static void Profile(const char* key, const char* value) {
    ASSERT_EQ(platform::WriteProfileString(kTraceSection, key, value), 0);
  }
  // Binary mode keeps the CRLF endings that Lines splits on; when the file does not exist nothing
  // is inserted and the answer is empty, which tests use to mean nothing was logged.
  std::string Log(const std::string& name = kDefaultTraceFile) {
    std::ifstream in(work_.File(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Splits on CRLF only; a trailing CRLF makes no empty last line, but a blank line between two
  // CRLFs does: "a\r\n\r\n" gives {"a", ""}.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
  // Builds the regex for an entry's head: op, "(", the file name with ".KST" and its dots escaped,
  // any key suffix, a space, the thread number, then ") ".
  std::string Entry(const std::string& op, const std::string& key = "") {
    std::string head = op + "\\(" + std::regex_replace(decl_.file_name + ".KST", std::regex("[.]"), "\\.") + key +
                       " " + std::to_string(TraceThreadNumber()) + "\\) ";
    return head;
  }

  test::TempDir config_, work_;
  std::string old_config_, old_cwd_;
  bool had_config_ = false;
};

// Two digits after the point: hundredths of a second.
const char* kTime = "Time Taken: [0-9]+\\.[0-9][0-9] secs";

TEST_F(TraceTest, ProfileSwitchesTracingOnForOpenReadAndError) {
  Profile("Profile", "1");
  {
    TableHandle h(decl_);
    ASSERT_EQ(h.Do(Op::kShare).code, 0);
    ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[0]}).code, 0);
    test::PutDecimal(h.record(), 2);
    ASSERT_EQ(h.Do(Op::kGetFileKey, {.key = 0}).code, 0);
    ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = 999}).code, kRecordNotFound);
  }
  std::vector<std::string> lines = Lines(Log());
  ASSERT_EQ(lines.size(), 5u) << Log();  // the last one is DESTROY
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(Entry("SHARE") + kTime))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(Entry("GETfileptr") + kTime))) << lines[1];
  // Key 0 is logged by its name with 1 in brackets.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(Entry("GETfilekey", ",GOR:NUM_KEY\\[1\\]") + kTime))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(Entry("GETfileptr") + "Error: Record Not Found " + kTime)))
      << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(Entry("DESTROY") + kTime))) << lines[4];
}

TEST_F(TraceTest, NothingIsWrittenWithTracingOff) {
  Profile("Profile", "0");
  TableHandle h(decl_);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[0]}).code, 0);
  // With tracing off no trace file is made, so Log answers empty.
  EXPECT_EQ(Log(), "");
}

TEST_F(TraceTest, DetailsWriteTheDeclarationAndTheRecords) {
  Profile("Profile", "1");
  Profile("Details", "1");
  // Entries go to DETAIL.LOG instead of the default file, as the last check shows.
  Profile("TraceFile", "DETAIL.LOG");
  TableHandle h(decl_);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[1]}).code, 0);
  test::PutDecimal(h.record(), 1);
  ASSERT_EQ(h.Do(Op::kSetKeyKey, {.key = 0}).code, 0);
  std::vector<std::string> lines = Lines(Log("DETAIL.LOG"));
  const std::vector<std::string> declaration = {
      "GOROD             FILE,DRIVER('KELSTORE'),NAME('" + decl_.file_name + "'),CREATE,THREAD",
      "GOR:NUM_KEY       KEY(+GOR:NUM),OPT,NOCASE,PRIMARY",
      "GOR:NOM_KEY       KEY(+GOR:NOM),DUP,OPT,NOCASE",
      "                  RECORD",
      "GOR:NUM           DECIMAL(7,0)",
      "GOR:NOM           STRING(@s50)",
      "                  END",
      "                  END",
      "",
  };
  // The nine declaration lines plus at least eight entry and detail lines.
  ASSERT_GE(lines.size(), declaration.size() + 8) << Log("DETAIL.LOG");
  for (size_t i = 0; i < declaration.size(); ++i) EXPECT_EQ(lines[i], declaration[i]);
  size_t at = declaration.size();
  EXPECT_TRUE(std::regex_match(lines[at], std::regex(Entry("SHARE") + kTime))) << lines[at];
  EXPECT_TRUE(std::regex_match(lines[at + 1], std::regex(Entry("GETfileptr") + kTime))) << lines[at + 1];
  // After a read the details list every field of the record, then a blank line.
  EXPECT_EQ(lines[at + 2], "  GOR:NUM           : 2");
  EXPECT_EQ(lines[at + 3], "  GOR:NOM           : 'City2'");
  EXPECT_EQ(lines[at + 4], "");
  EXPECT_TRUE(std::regex_match(lines[at + 5], std::regex(Entry("SETkeykey", ",GOR:NUM_KEY\\[1\\]") + kTime)))
      << lines[at + 5];
  // After SETkeykey only the key's own field is listed.
  EXPECT_EQ(lines[at + 6], "  GOR:NUM           : 1");
  EXPECT_EQ(lines[at + 7], "");
  EXPECT_EQ(Log(), "");  // not into the default file
}

TEST_F(TraceTest, EncryptedTablesShowDetailsOnlyWhenAllowed) {
  Profile("Profile", "1");
  Profile("Details", "1");
  decl_.encrypt = true;
  {
    TableHandle h(decl_);
    ASSERT_EQ(h.Do(Op::kShare).code, 0);
    EXPECT_EQ(h.Do(Op::kGetProperty, {.property = 29481}).text, "");
  }
  // Without the option the encrypted table's declaration is not written.
  EXPECT_EQ(Log().find("FILE,DRIVER"), std::string::npos);
  TableHandle h(decl_);
  h.set_driver_options("/allowDetails");
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  // With /allowDetails the same property answers "1" and the declaration shows the driver option.
  EXPECT_EQ(h.Do(Op::kGetProperty, {.property = 29481}).text, "1");
  EXPECT_NE(Log().find("FILE,DRIVER('KELSTORE','/allowDetails'),NAME("), std::string::npos);
}

TEST_F(TraceTest, PropertiesChangeTheTraceOfATable) {
  TableHandle h(decl_);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  EXPECT_EQ(h.Do(Op::kGetProperty, {.property = 29443}).text, "");
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29442, .text = "not traced"}).code, 0);
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29443, .text = "MINE.LOG"}).code, 0);
  EXPECT_EQ(h.Do(Op::kGetProperty, {.property = 29443}).text, "MINE.LOG");
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29442, .text = "a note"}).code, 0);
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29481, .text = "1"}).code, 0);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[0]}).code, 0);
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29443, .text = ""}).code, 0);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[1]}).code, 0);
  std::vector<std::string> lines = Lines(Log("MINE.LOG"));
  // From the property that switched it on; with details on, the
  // declaration comes before the next entry.
  ASSERT_EQ(lines.size(), 18u) << Log("MINE.LOG");
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(Entry("SET_PROPERTY") + kTime))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(Entry("GET_PROPERTY") + kTime))) << lines[1];
  // The text set while MINE.LOG was in use follows as a line of its own; the earlier "not traced"
  // text appears nowhere.
  EXPECT_EQ(lines[2], "a note");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(Entry("SET_PROPERTY") + kTime))) << lines[3];
  EXPECT_EQ(lines[4].substr(0, 29), "GOROD             FILE,DRIVER");
  EXPECT_TRUE(std::regex_match(lines[13], std::regex(Entry("SET_PROPERTY") + kTime))) << lines[13];
  EXPECT_TRUE(std::regex_match(lines[14], std::regex(Entry("GETfileptr") + kTime))) << lines[14];
  EXPECT_EQ(lines[15], "  GOR:NUM           : 1");
  EXPECT_EQ(lines[16], "  GOR:NOM           : 'City1'");
  EXPECT_EQ(lines[17], "");
  // After the name is set to empty, the second read is logged neither in MINE.LOG nor in the
  // default file.
  EXPECT_EQ(Log(), "");
}

// The head is padded with spaces to 18 characters and longer heads get one space: "NEXT(T 7)" is 9
// characters plus 9 spaces, "GETfilekey(T,K[2] 7)" has 20 and one space. Hundredths print with two
// decimals: 123 gives 1.23, 6000 gives 60.00.
TEST(TraceEntryTest, Format) {
  struct Case {
    const char* op;
    const char* key;
    int answer;
    const char* file_error;
    uint64_t hundredths;
    const char* want;
  };
  const Case cases[] = {
      {"NEXT", "", 0, "", 5, "NEXT(T 7)         Time Taken: 0.05 secs\r\n"},
      {"GETfilekey", "K", 35, "", 123, "GETfilekey(T,K[2] 7) Error: Record Not Found Time Taken: 1.23 secs\r\n"},
      {"PUT", "", 90, kDataCorruptionText, 0,
       "PUT(T 7)          File Error: Possible data corruption in file Time Taken: 0.00 secs\r\n"},
      // An operating-system error is named in words beside its code's text.
      {"OPEN", "", platform::WithOsError(5, EACCES), "", 6000,
       "OPEN(T 7)         Error: Access Denied (Permission denied) Time Taken: 60.00 secs\r\n"},
      {"ADD", "", platform::WithOsError(90, ENOSPC), "", 0,
       "ADD(T 7)          File Error: No space left on device Time Taken: 0.00 secs\r\n"},
  };
  // Every case uses table "T", key number 2 and thread 7, so only the op, key, answer, file error
  // and time vary.
  for (const Case& c : cases) EXPECT_EQ(TraceEntry(c.op, "T", c.key, 2, 7, c.answer, c.file_error, c.hundredths), c.want);
}

TEST(TraceRecordTest, ValuesOfEveryKind) {
  TableDecl decl;
  TableDesc desc;
  auto field = [&](FieldType type, const char* name, uint32_t offset, uint32_t size, uint8_t places = 0) {
    FieldDesc f;
    f.type = uint8_t(type);
    f.name = name;
    f.offset = offset;
    f.element_size = f.size = size;
    f.places = places;
    desc.fields.push_back(f);
  };
  // The group spans the whole 36-byte image and gets no line of its own.
  field(FieldType::kGroup, "REC", 0, 36);
  field(FieldType::kDate, "D1", 0, 4);
  field(FieldType::kDate, "D2", 4, 4);
  field(FieldType::kTime, "T1", 8, 4);
  field(FieldType::kTime, "T2", 12, 4);
  field(FieldType::kDecimal, "MONEY", 16, 4, 2);
  field(FieldType::kLong, "L", 20, 4);
  field(FieldType::kCString, "CS", 24, 6);
  field(FieldType::kPString, "PS", 30, 6);
  uint8_t image[36] = {5, 1, 0xE8, 0x07,        // 5 Jan 2024
                       0, 0, 0, 0,              // no date
                       7, 30, 15, 13,           // 13:15:30.07
                       0, 0, 0, 99,             // hour 99
                       0xF0, 0x00, 0x12, 0x34,  // -12.34
                       0xFF, 0xFF, 0xFF, 0xFF,  // -1
                       'a', 'b', 0, 'x', 'x', 'x', 2, 'h', 'i', 'j', 'k', 'l'};
  // Each field line puts the name padded to 18 characters after two spaces; date and time lines
  // also show the stored number in parentheses, the C string stops at its zero byte and the Pascal
  // string's first byte 2 keeps "hi" of "hijkl".
  EXPECT_EQ(TraceRecord(decl, desc, image, {}),
            "  D1                : 5 Jan 2024 (132645125)\r\n"
            "  D2                : Invalid date (0)\r\n"
            "  T1                : 13:15:30.07 (219094535)\r\n"
            "  T2                : Invalid time (1660944384)\r\n"
            "  MONEY             : -12.34\r\n"
            "  L                 : -1\r\n"
            "  CS                : 'ab'\r\n"
            "  PS                : 'hi'\r\n"
            "\r\n");
}

}  // namespace
}  // namespace kel
