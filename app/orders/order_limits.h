// What a number typed into an order may be: one table for the order form
// and the archive's in-place editor, so that the archive refuses what the
// form refuses, with the same message. Limits are as stored: a field with
// decimal places counts in hundredths.
#pragma once

#include <string_view>
#include <vector>

namespace kel {

struct OrderLimit {
  const char* field;
  long long low, high;
};

// A requirement is never negative: at most what a field of seven digits
// holds (whole tonnes; hundredths of a cubic metre).
inline constexpr long long kMostRequirement = 9999999;

inline constexpr OrderLimit kOrderLimits[] = {
    {"RAB:TN", 0, kMostRequirement},
    {"RAB:V", 0, kMostRequirement},
};

// Field or column declarations with the limits of kOrderLimits put on the
// fields it names.
template <typename Decl>
std::vector<Decl> WithOrderLimits(std::vector<Decl> decls) {
  for (Decl& d : decls)
    for (const OrderLimit& limit : kOrderLimits)
      if (std::string_view(d.field) == limit.field) {
        d.low = limit.low;
        d.high = limit.high;
      }
  return decls;
}

}  // namespace kel
