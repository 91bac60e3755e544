// The caller's line as the host side uses it around the door: for the
// lines it tells the caller and for the transfer programs. A terminal line
// is raw for as long as it is open (no echo, no line editing, so nothing the
// caller's side sends early is echoed back or changed); its settings come
// back when it closes.
#pragma once

#include <string>
#include <string_view>

namespace zelk::platform {

class TransferLine {
 public:
  TransferLine() = default;
  ~TransferLine();
  TransferLine(const TransferLine&) = delete;
  TransferLine& operator=(const TransferLine&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Writes all bytes; false once the line has gone.
  bool Write(std::string_view bytes);
  void Close();

 private:
  friend bool OpenTransferLine(TransferLine&, const std::string&);
  int fd_ = -1;
  bool owned_ = false;
  bool restore_ = false;
  unsigned char saved_[128] = {};
};

// Opens the line by name: a device path, or "fd:N" for a descriptor handed
// over (used as it is, never closed here).
bool OpenTransferLine(TransferLine& line, const std::string& name);

}  // namespace zelk::platform
