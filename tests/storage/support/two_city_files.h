// Two city tables in two directories, A/GOROD.KST and B/GOROD.KST, each
// created with some cities: the ground of the multi-file transaction tests.
// Every test leaves the process's transaction set and fault plan as it
// found them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>

#include "platform/file.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "process.h"
#include "store_testing.h"
#include "table_decls.h"

namespace kel::test {

class TwoCityFiles : public ::testing::Test {
 protected:
  static constexpr int kRW = open_mode::kReadWrite | open_mode::kDenyNone;

  // Each file starts with cities 1..`cities`, named `prefix` followed by
  // the number (just `prefix` for a single city).
  explicit TwoCityFiles(uint32_t cities = 1, std::string prefix = "Base")
      : cities_(cities), prefix_(std::move(prefix)) {}

  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_a_.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir_b_.c_str(), 0777), 0);
    for (const std::string& p : {a_, b_}) {
      Table t(decl_);
      ASSERT_EQ(t.Create(p), 0);
      ASSERT_EQ(t.Open(p, kRW), 0);
      for (uint32_t i = 1; i <= cities_; ++i)
        ASSERT_EQ(AddCity(t, i, cities_ == 1 ? prefix_ : prefix_ + std::to_string(i)), 0);
      ASSERT_EQ(t.Close(), 0);
    }
  }
  void TearDown() override {
    platform::DisarmFaults();
    Transactions().SetStepHook(nullptr);
    Transactions().Rollback();
    Transactions().SetControlFile("");
  }

  static int AddCity(Table& t, uint32_t num, const std::string& name) {
    SetCity(t.record(), num, name);
    return t.Add();
  }
  // The city names of a table, read by a fresh handle.
  std::set<std::string> Names(const std::string& path) {
    Table t(decl_);
    std::set<std::string> out;
    EXPECT_EQ(t.Open(path, kRW), 0) << path;
    EXPECT_EQ(t.SetFile(), 0);
    while (t.Next() == 0) out.insert(GetString(t.record() + kGorNom, 50));
    EXPECT_EQ(t.Close(), 0);
    return out;
  }
  // The number of id records in a control file (0 when there is none).
  static size_t IdsIn(const std::string& path) {
    if (!platform::PathExists(path)) return 0;
    auto s = OpenStore(path, kReadOnlyShared);
    EXPECT_EQ(s->BeginAccess(), 0) << path;
    size_t n = ReadAll(*s).size();
    s->EndAccess();
    return n;
  }
  // The ids of the records of a control file (none when there is none).
  static std::set<uint32_t> IdKeysIn(const std::string& path) {
    std::set<uint32_t> out;
    if (!platform::PathExists(path)) return out;
    auto s = OpenStore(path, kReadOnlyShared);
    EXPECT_EQ(s->BeginAccess(), 0) << path;
    for (const auto& [key, data] : ReadAll(*s))
      if (key.size() == 4) out.insert(GetLE32(key, 0));
    s->EndAccess();
    return out;
  }
  // A data file's store with the transactions' recovery check, as the
  // engine opens it.
  static std::unique_ptr<Store> OpenData(const std::string& path, int mode = kSharedMode) {
    auto s = OpenStore(path, mode);
    InstallRecoveryCheck(*s, path);
    return s;
  }

  const uint32_t cities_;
  const std::string prefix_;
  TempDir dir_;
  std::string dir_a_ = dir_.File("A");
  std::string dir_b_ = dir_.File("B");
  std::string a_ = dir_a_ + "/GOROD.KST";
  std::string b_ = dir_b_ + "/GOROD.KST";
  std::string tcf_a_ = dir_a_ + "/kelstore.tcf";
  std::string tcf_b_ = dir_b_ + "/kelstore.tcf";
  TableDecl decl_ = GorodDecl();
};

}  // namespace kel::test
