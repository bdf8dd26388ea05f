// Small pieces the benchmarks' fixtures share: a scratch directory, the
// rows of a screen, a field's slot by label and UTF-8 text in code page
// 1251, as records store it.
#pragma once

#include <cstdlib>
#include <string>

#include "app/dictionary/tables.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"

namespace kel::bench {

inline constexpr int kScreenRows = 30;

// A new directory under $TMPDIR (or /tmp) named after `what`.
inline std::string TempDir(const char* what) {
  const char* t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + what + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  return tmpl;
}

inline FieldSlot Slot(dict::TableId table, const char* field) {
  const TableDecl& d = dict::Decl(table);
  return SlotOf(d.fields[size_t(d.FieldIndex(field))]);
}

inline std::string Ansi(const std::string& utf8) {
  std::string ansi, error;
  Utf8ToAnsi(utf8, &ansi, &error);
  return ansi;
}

}  // namespace kel::bench
