// The caller's line as the host side uses it around the door: for the
// lines it tells the caller and for the transfer programs. A terminal line
// is raw while the host uses it (no echo, no line editing, so nothing the
// caller's side sends early is echoed back or changed); its settings come
// back when it closes. A device line can be held from before the door's
// run with HUPCL cleared: the door closing the port then does not drop DTR
// (a modem would hang up on the caller).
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
  friend bool HoldTransferLine(TransferLine&, const std::string&);
  // Opens a device line as this one, a terminal's settings saved for Close.
  bool OpenDevice(const std::string& name);
  int fd_ = -1;
  bool owned_ = false;
  bool raw_ = false;
  std::string name_;
  bool restore_ = false;
  unsigned char saved_[128] = {};
};

// Opens the line by name: a device path, or "fd:N" for a descriptor handed
// over (never closed here; a terminal is made raw and put back as a device
// line is).
// A line held by HoldTransferLine under that name is made raw.
bool OpenTransferLine(TransferLine& line, const std::string& name);

// Opens a device line (not "fd:N": false, nothing done) and keeps it open
// with HUPCL cleared and the other settings as they are.
bool HoldTransferLine(TransferLine& line, const std::string& name);

}  // namespace zelk::platform
