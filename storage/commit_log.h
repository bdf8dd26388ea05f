// The walk of a pending commit log (see store_impl.h for its format), the
// one check of a log that recovery and the tools share: what it calls
// complete is exactly what the next writer rolls forward.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "storage/container.h"

namespace kel {

struct LogWalk {
  bool complete = false;
  std::string problem;                   // why it is broken ("" when complete)
  std::map<uint64_t, uint64_t> remap;    // page home -> its block in the log
  uint64_t header_pos = 0;               // the logged header's block
  Header logged;                         // valid when complete
  uint8_t logged_bytes[kHeaderSize] = {};
};

// Walks the log `disk` points at (log start != log end). Broken: log start
// below 512, log end not after it or reaching the lock area; a block that
// cannot be read in full, of length 0 or over 15104, whose own position
// lies inside the log or is no page home (below 512 or not 256-aligned); a
// header block that is not 512 bytes or not the last block; blocks that do
// not end exactly at log end; a logged header that does not decode or names
// another log. Read errors raise as the container's reads do.
LogWalk WalkCommitLog(BlockFile& io, const Header& disk);

}  // namespace kel
