/*
 * Walks a pending commit log block by block from log start to log end, checking each block's own
 * position and length, and records which page home each logged block replaces. The last block must
 * be the 512-byte header block, which is read again, decoded and checked to name this same log.
 * Every failure returns through `broken`, so a caller gets either a complete walk or a reason with
 * an empty remap.
 */
#include "storage/commit_log.h"

#include <cstring>

namespace kel {
namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

LogWalk WalkCommitLog(BlockFile& io, const Header& disk) {
  LogWalk w;
  const uint64_t start = disk.log_start, end = disk.log_end;
  // Clearing remap keeps a partial page mapping from leaking out of a broken walk; `complete`
  // stays false.
  auto broken = [&](std::string why) {
    w.problem = std::move(why);
    w.remap.clear();
    return w;
  };
  if (start < kHeaderSize) return broken("log start " + std::to_string(start) + " lies inside the header");
  if (end <= start) return broken("log end " + std::to_string(end) + " is not after log start " + std::to_string(start));
  if (end >= kLockAreaStart) return broken("log end " + std::to_string(end) + " reaches the lock area");
  bool have_header = false;
  uint64_t pos = start;
  uint8_t buf[kHeaderSize];
  while (pos < end) {
    const std::string at = "log block at " + std::to_string(pos);
    if (io.ReadBlocks(pos, buf, kHeaderSize) < kHeaderSize) return broken(at + " cannot be read in full");
    const uint32_t own = Le32(buf);
    const uint32_t len = Le16(buf + 4);
    // A length of 0 would also stall the walk, since Ceil256(0) leaves pos where it is.
    if (len == 0 || len > kMaxImage) return broken(at + " has an impossible length");
    if (own >= start) return broken(at + " belongs at " + std::to_string(own) + ", inside the log");
    if (have_header) return broken(at + " follows the header block");
    if (own == 0) {
      if (len != kHeaderSize) return broken(at + " is a header block of " + std::to_string(len) + " bytes");
      have_header = true;
      w.header_pos = pos;
    } else if (own < kHeaderSize || (own - kHeaderSize) % kUnit != 0) {
      return broken(at + " belongs at " + std::to_string(own) + ", which is no page home");
    } else {
      w.remap[own] = pos;
    }
    // Blocks are packed on 256-byte boundaries: a length of 300 advances pos by 512.
    pos += Ceil256(len);
  }
  if (pos != end) return broken("log blocks end at " + std::to_string(pos) + ", not at log end " + std::to_string(end));
  if (!have_header) return broken("the log holds no header");
  if (io.ReadBlocks(w.header_pos, w.logged_bytes, kHeaderSize) < kHeaderSize ||
      !Header::Decode(w.logged_bytes, &w.logged))
    return broken("the logged header cannot be read");
  if (w.logged.log_start != start || w.logged.log_end != end) return broken("the logged header names another log");
  w.complete = true;
  return w;
}

}  // namespace kel
