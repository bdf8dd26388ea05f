// The rows an export writes: a stream of record images in the order the
// list shows them, read a part at a time, so that no export holds more than
// one part of a list however long it is.
#pragma once

#include <cstdint>
#include <string>

namespace kel::exporting {

class ExportRows {
 public:
  virtual ~ExportRows() = default;

  // The next row's record image in *record, or null at the end. The image
  // stays valid until the next call. Answers 0, or a code that
  // ErrorText() describes (reading stops there).
  virtual int Next(const uint8_t** record) = 0;
  // How many rows are to come in all, as far as is known beforehand (for
  // the progress shown); 0 when unknown. Rows may be fewer (a filter) or
  // more (other stations add).
  virtual uint64_t Expected() const { return 0; }
  // The text of a code Next answered (Russian, for the user).
  virtual std::string ErrorText(int code) const = 0;
};

}  // namespace kel::exporting
