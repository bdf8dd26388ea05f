// Which unflushed writes a simulated power cut keeps: the selections that
// crash matrices try at each crash point (platform::LosePower).
//
// With n changes not yet flushed, a power cut may keep any subset of them
// and tear the last one it keeps. Every subset, torn and whole, is tried
// while there are few (n <= kLossExhaustive: up to 31 selections), whatever
// the budget; beyond that: losing everything, keeping everything, every
// prefix (what survives when the disk writes in order), every change lost
// alone, and a few random subsets, each also with the last kept change
// torn, capped by `budget` (the first three always stay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kel::test {

struct LossCase {
  platform::PowerLoss loss;
  std::string name;   // "lose all", "keep all, last torn", "keep 0,2,5 of 7"
};

inline std::string DescribeLoss(const platform::PowerLoss& loss, size_t n) {
  size_t kept = 0;
  std::string which;
  for (size_t i = 0; i < n; ++i) {
    if (i < loss.keep.size() && loss.keep[i]) {
      ++kept;
      which += (which.empty() ? "" : ",") + std::to_string(i);
    }
  }
  std::string s = kept == 0 ? "lose all" : kept == n ? "keep all" : "keep " + which + " of " + std::to_string(n);
  if (loss.tear_last && kept > 0) s += ", last torn";
  return s;
}

constexpr size_t kLossExhaustive = 4;

inline std::vector<LossCase> LossesToTry(size_t n, uint32_t seed, size_t budget = 24) {
  constexpr size_t kExhaustive = kLossExhaustive;
  std::vector<platform::PowerLoss> losses;
  std::set<std::pair<std::vector<bool>, bool>> seen;
  auto add = [&](std::vector<bool> keep, bool tear) {
    bool any = false;
    for (bool k : keep) any = any || k;
    if (!any) tear = false;   // nothing kept: nothing to tear
    if (seen.insert({keep, tear}).second) losses.push_back({std::move(keep), tear});
  };
  add(std::vector<bool>(n, false), false);
  add(std::vector<bool>(n, true), false);
  add(std::vector<bool>(n, true), true);
  if (n <= kExhaustive) {
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      std::vector<bool> keep(n);
      for (size_t i = 0; i < n; ++i) keep[i] = (mask >> i) & 1;
      add(keep, false);
      add(keep, true);
    }
  } else {
    std::mt19937 rng(seed);
    std::vector<std::vector<bool>> picks;
    for (size_t i = 1; i < n; ++i) {
      std::vector<bool> keep(n, false);
      for (size_t j = 0; j < i; ++j) keep[j] = true;
      picks.push_back(keep);
    }
    for (size_t j = 0; j < n; ++j) {
      std::vector<bool> keep(n, true);
      keep[j] = false;
      picks.push_back(keep);
    }
    for (int r = 0; r < 4; ++r) {
      std::vector<bool> keep(n);
      for (size_t i = 0; i < n; ++i) keep[i] = rng() & 1;
      picks.push_back(keep);
    }
    // Within the budget, an even spread over the candidates, each torn or
    // not in turn.
    const size_t room = budget > losses.size() ? budget - losses.size() : 0;
    const size_t step = picks.size() > room && room > 0 ? (picks.size() + room - 1) / room : 1;
    for (size_t i = 0; i < picks.size() && losses.size() < budget; i += step) add(picks[i], (i / step) % 2 == 1);
  }
  if (n > kExhaustive && losses.size() > budget && budget >= 3) losses.resize(budget);
  std::vector<LossCase> out;
  for (auto& l : losses) out.push_back({l, DescribeLoss(l, n)});
  return out;
}

}  // namespace kel::test
