// The tool and recovery walk a pending commit log with one walker: a log
// whose page block claims a home that is no page home (not 256-aligned)
// used to be "complete" for `kelstore info` and `check` while recovery
// rolled it back. Now both call it broken, and the state shown is the one
// the next writer leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/store.h"
#include "tools/table_file.h"
#include "tools/support/tool_testing.h"

namespace kel {
namespace {

constexpr int kShared = open_mode::kReadWrite | open_mode::kDenyNone | open_mode::kCreate;

std::unique_ptr<Store> Open(const std::string& path) {
  std::unique_ptr<platform::File> f;
  EXPECT_EQ(OpenTableFile(path, kShared, &f), 0);
  return std::make_unique<Store>(std::move(f), SharingClass::kShared);
}

size_t Count(Store& s) {
  size_t n = 0;
  std::string at;
  for (RecordPtr r = s.First(); r; r = s.FindNext(at)) {
    at.assign(r->key());
    ++n;
  }
  return n;
}

TEST(LogWalkTest, ToolAndRecoveryAgreeOnABrokenLog) {
  OperationFrame frame("WALK");
  test::ScratchDir dir;
  const std::string path = dir / "W.KST";
  {
    auto s = Open(path);
    s->EnterWriteState();
    for (int i = 0; i < 50; ++i) s->Insert(MakeRecord("k" + std::to_string(1000 + i), std::string(40, 'a')));
    ASSERT_EQ(s->EndOperation(), 0);
    ASSERT_EQ(s->Close(), 0);
  }
  {
    // A commit that stops once its log is durable: the log is complete.
    auto s = Open(path);
    s->EnterWriteState();
    ASSERT_EQ(s->BeginAccess(), 0);
    for (int i = 0; i < 50; ++i) s->Insert(MakeRecord("n" + std::to_string(1000 + i), std::string(40, 'b')));
    ASSERT_EQ(s->CommitPhase0(), 0);
  }
  {
    tool::RawFile raw;
    ASSERT_EQ(raw.Open(path, ""), "");
    ASSERT_EQ(raw.log_state(), tool::RawFile::LogState::kComplete) << raw.log_problem();
  }
  // The first log block now claims a home 16 bytes past a page home.
  std::string bytes = test::ReadBytes(path);
  uint32_t log_start = 0;
  std::memcpy(&log_start, bytes.data() + 6, 4);
  uint32_t own = 0;
  std::memcpy(&own, bytes.data() + log_start, 4);
  ASSERT_GE(own, 512u);
  own += 16;
  std::memcpy(&bytes[log_start], &own, 4);
  test::WriteBytes(path, bytes);
  {
    tool::RawFile raw;
    ASSERT_EQ(raw.Open(path, ""), "");
    EXPECT_EQ(raw.log_state(), tool::RawFile::LogState::kBroken);
    EXPECT_NE(raw.log_problem().find("no page home"), std::string::npos) << raw.log_problem();
    // The state the tool shows is the one before the log.
    EXPECT_EQ(raw.header().change_count, raw.disk_header().change_count);
  }
  auto s = Open(path);
  s->EnterWriteState();
  ASSERT_EQ(s->BeginAccess(), 0);
  EXPECT_EQ(Count(*s), 50u);   // rolled back
  EXPECT_FALSE(s->header().HasPendingLog());
  s->EndOperation();
}

}  // namespace
}  // namespace kel
