// A city table reached through the operation dispatcher, for the tests of
// the dispatcher and the trace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/dispatch.h"
#include "storage/lock_area.h"
#include "process.h"
#include "table_decls.h"

namespace kel::test {

constexpr int kShared = open_mode::kReadWrite | open_mode::kDenyNone;
constexpr int kSharedReadOnly = open_mode::kReadOnly | open_mode::kDenyNone;

class DispatchFixture : public ::testing::Test {
 protected:
  DispatchFixture() { decl_.file_name = dir_.File("GOROD"); }

  // Creates the table with cities 1..n (named "City<n>") and leaves `h`
  // open in shared mode.
  void Fill(TableHandle& h, int n) {
    ASSERT_EQ(h.Do(Op::kCreate).code, 0);
    ASSERT_EQ(h.Do(Op::kShare).code, 0);
    for (int i = 1; i <= n; ++i) {
      Set(h, uint32_t(i), "City" + std::to_string(i));
      ASSERT_EQ(h.Do(Op::kAdd).code, 0);
      rec_.push_back(uint32_t(h.Do(Op::kPointerFile).number));
    }
  }
  static void Set(TableHandle& h, uint32_t num, const std::string& nom) {
    PutDecimal(h.record() + kGorNum, num);
    PutString(h.record() + kGorNom, 50, nom);
  }
  static uint32_t Num(TableHandle& h) { return GetDecimal(h.record() + kGorNum); }
  static std::string Nom(TableHandle& h) { return GetString(h.record() + kGorNom, 50); }
  // City numbers met by NEXT until it fails.
  static std::vector<uint32_t> Walk(TableHandle& h) {
    std::vector<uint32_t> out;
    while (h.Do(Op::kNext).ok()) out.push_back(Num(h));
    return out;
  }
  // The number of records, read through a handle of its own.
  int64_t Count() {
    TableHandle h(decl_);
    if (!h.Do(Op::kShare, {.mode = kSharedReadOnly}).ok()) return -1;
    return h.Do(Op::kRecordsFile).number;
  }

  TempDir dir_;
  TableDecl decl_ = GorodDecl();
  std::vector<uint32_t> rec_;  // record numbers of cities 1..n
};

}  // namespace kel::test
