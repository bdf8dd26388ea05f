/*
 * Reopens a finished XLSX package as a ZIP archive and counts the row elements of each worksheet.
 * ReadDirectory finds the end record in the file's tail, follows the zip64 records when present,
 * and lists each entry's name, method, compressed size and local offset. ScanSheet inflates one
 * entry through 64 KiB buffers, counting "<row " and checking the closing tag. CheckWorkbookRows
 * compares the count for sheet1.xml, sheet2.xml and so on with the rows written.
 */
#include "framework/export/xlsx_check.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace kel::exporting {
namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// These read little-endian fields, as ZIP stores all its integers that way.
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const unsigned char* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

bool ReadAt(FILE* f, uint64_t pos, void* buf, size_t len) {
  return ::fseeko(f, off_t(pos), SEEK_SET) == 0 && std::fread(buf, 1, len, f) == len;
}

struct Entry {
  std::string name;
  uint16_t method = 0;
  uint64_t compressed = 0;
  uint64_t local_offset = 0;
};

// The central directory of the package.
bool ReadDirectory(FILE* f, std::vector<Entry>* entries, std::string* problem) {
  if (::fseeko(f, 0, SEEK_END) != 0) return false;
  const uint64_t size = uint64_t(::ftello(f));
  // The end record is 22 bytes and may be followed by a comment of up to 65535 bytes, so the last
  // 65557 bytes always hold it.
  const uint64_t tail_len = size < 65557 ? size : 65557;
  std::vector<unsigned char> tail(tail_len);
  if (!ReadAt(f, size - tail_len, tail.data(), tail.size())) {
    *problem = "cannot read the end of the package";
    return false;
  }
  size_t eocd = std::string::npos;
  // Scans backwards from the last offset where a 22-byte record fits, so the match nearest the end
  // wins and every field read below stays inside the tail. A file of exactly 22 bytes is checked
  // only at offset 0.
  for (size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;) {
    if (Le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) {
    *problem = "no end of central directory";
    return false;
  }
  // These are the entry count, directory size and directory offset of the 32-bit end record; the
  // zip64 record replaces them when present.
  uint64_t count = Le16(&tail[eocd + 10]);
  uint64_t dir_size = Le32(&tail[eocd + 12]);
  uint64_t dir_offset = Le32(&tail[eocd + 16]);
  // The zip64 locator lies 20 bytes before the end record, and its field at offset 8 gives the
  // position of the zip64 end record.
  if (eocd >= 20 && Le32(&tail[eocd - 20]) == 0x07064b50) {
    unsigned char z[56];
    if (!ReadAt(f, Le64(&tail[eocd - 20 + 8]), z, sizeof z) || Le32(z) != 0x06064b50) {
      *problem = "bad zip64 end of central directory";
      return false;
    }
    count = Le64(z + 32);
    dir_size = Le64(z + 40);
    dir_offset = Le64(z + 48);
  }
  std::vector<unsigned char> dir(dir_size);
  if (dir_offset + dir_size > size || !ReadAt(f, dir_offset, dir.data(), dir.size())) {
    *problem = "cannot read the central directory";
    return false;
  }
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Each central entry has 46 fixed bytes before its name, extra field and comment.
    if (at + 46 > dir.size() || Le32(&dir[at]) != 0x02014b50) {
      *problem = "bad central directory entry";
      return false;
    }
    Entry e;
    e.method = Le16(&dir[at + 10]);
    e.compressed = Le32(&dir[at + 20]);
    // The uncompressed size is read only to be skipped: in the zip64 extra field it comes before
    // the compressed size.
    uint64_t uncompressed = Le32(&dir[at + 24]);
    const size_t name_len = Le16(&dir[at + 28]), extra_len = Le16(&dir[at + 30]), comment_len = Le16(&dir[at + 32]);
    e.local_offset = Le32(&dir[at + 42]);
    if (at + 46 + name_len + extra_len + comment_len > dir.size()) {
      *problem = "bad central directory entry";
      return false;
    }
    e.name.assign(reinterpret_cast<const char*>(&dir[at + 46]), name_len);
    // Zip64: the sizes and the offset that did not fit come in this order.
    for (size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len;) {
      const uint16_t id = Le16(&dir[x]), len = Le16(&dir[x + 2]);
      if (id == 0x0001) {
        size_t p = x + 4;
        // A field is present only when its 32-bit value is saturated, and it is read only if it
        // still fits in the block's length.
        if (uncompressed == 0xFFFFFFFF && p + 8 <= x + 4 + len) uncompressed = Le64(&dir[p]), p += 8;
        if (e.compressed == 0xFFFFFFFF && p + 8 <= x + 4 + len) e.compressed = Le64(&dir[p]), p += 8;
        if (e.local_offset == 0xFFFFFFFF && p + 8 <= x + 4 + len) e.local_offset = Le64(&dir[p]);
      }
      x += 4 + len;
    }
    entries->push_back(std::move(e));
    at += 46 + name_len + extra_len + comment_len;
  }
  return true;
}

// Inflates an entry and counts its rows; *ends_well when it ends as a
// worksheet ends.
bool ScanSheet(FILE* f, const Entry& e, uint64_t* rows, bool* ends_well, std::string* problem) {
  unsigned char local[30];
  if (!ReadAt(f, e.local_offset, local, sizeof local) || Le32(local) != 0x04034b50) {
    *problem = e.name + ": bad local header";
    return false;
  }
  // The data starts after the local header's own name and extra lengths, which may differ from
  // those in the central entry.
  uint64_t pos = e.local_offset + 30 + Le16(local + 26) + Le16(local + 28);
  if (::fseeko(f, off_t(pos), SEEK_SET) != 0) return false;
  if (e.method != 0 && e.method != 8) {
    *problem = e.name + ": unknown compression";
    return false;
  }
  z_stream z{};
  // ZIP stores raw deflate with no zlib header, hence the negative window bits.
  if (e.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  std::vector<unsigned char> in(1 << 16), out(1 << 16);
  static const char kRow[] = "<row ";
  const size_t kRowLen = sizeof kRow - 1;
  std::string carry;  // the last bytes of the previous output chunk
  uint64_t left = e.compressed;
  bool done = false;
  int zrc = Z_OK;
  while (!done) {
    const size_t want = left < in.size() ? size_t(left) : in.size();
    const size_t got = want ? std::fread(in.data(), 1, want, f) : 0;
    if (got != want) {
      *problem = e.name + ": short read";
      if (e.method == 8) inflateEnd(&z);
      return false;
    }
    left -= got;
    // Prepends the last 32 bytes of earlier output so that "<row " split across two chunks is
    // still found. A match counts only when it reaches past the carried bytes, because one lying
    // wholly inside them was counted before. Example: a carry ending in "<ro" and a chunk starting
    // "w r=" match at carry.size()-3, which ends 2 bytes past the carry, so it counts once.
    auto consume = [&](const unsigned char* p, size_t n) {
      std::string chunk = carry;
      chunk.append(reinterpret_cast<const char*>(p), n);
      for (size_t i = chunk.find(kRow); i != std::string::npos; i = chunk.find(kRow, i + 1))
        if (i + kRowLen > carry.size()) ++*rows;  // not counted with the previous chunk
      carry = chunk.size() > 32 ? chunk.substr(chunk.size() - 32) : chunk;
    };
    if (e.method == 0) {
      consume(in.data(), got);
      done = left == 0;
      continue;
    }
    z.next_in = in.data();
    z.avail_in = uInt(got);
    // Inflating repeats while the output buffer comes back full, since more output may be waiting
    // for the same input.
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      zrc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that no progress was possible with this input, not that the data is
      // damaged.
      if (zrc != Z_OK && zrc != Z_STREAM_END && zrc != Z_BUF_ERROR) {
        inflateEnd(&z);
        *problem = e.name + ": damaged compressed data";
        return false;
      }
      consume(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0 && zrc != Z_STREAM_END);
    // If all the input has been read without the stream's end marker, the entry was cut short.
    if (zrc == Z_STREAM_END) done = true;
    else if (left == 0) {
      inflateEnd(&z);
      *problem = e.name + ": compressed data ends early";
      return false;
    }
  }
  if (e.method == 8) inflateEnd(&z);
  while (!carry.empty() && (carry.back() == '\n' || carry.back() == '\r' || carry.back() == ' ')) carry.pop_back();
  // Trailing spaces and line breaks have already been trimmed from the carried bytes before the
  // closing tag is compared.
  static const char kEnd[] = "</worksheet>";
  *ends_well = carry.size() >= sizeof kEnd - 1 && carry.compare(carry.size() - (sizeof kEnd - 1), sizeof kEnd - 1, kEnd) == 0;
  return true;
}

}  // namespace

bool CheckWorkbookRows(const std::string& path, const std::vector<uint64_t>& rows, std::string* problem) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *problem = "cannot open the package";
    return false;
  }
  std::vector<Entry> entries;
  if (!ReadDirectory(f.get(), &entries, problem)) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    const Entry* entry = nullptr;
    // Every entry is scanned for the name; if a name appears twice, the last entry is used.
    for (const Entry& e : entries)
      if (e.name == name) entry = &e;
    if (!entry) {
      *problem = name + " is missing";
      return false;
    }
    uint64_t found = 0;
    bool ends_well = false;
    if (!ScanSheet(f.get(), *entry, &found, &ends_well, problem)) return false;
    // Both a wrong count and a missing closing tag fail, and the problem names the sheet, the
    // count found and the count expected.
    if (!ends_well || found != rows[i]) {
      *problem = name + ": " + std::to_string(found) + " of " + std::to_string(rows[i]) + " rows" +
                 (ends_well ? "" : ", cut short");
      return false;
    }
  }
  return true;
}

}  // namespace kel::exporting
