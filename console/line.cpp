#include "console/line.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/serial_line.h"

namespace zelk::console {
namespace {

constexpr uint16_t kLastSlot = kLineBufferSize - 1;

// Driver state. The receiver is the only writer of buffer and writeIndex,
// the program the only writer of readIndex; equal indexes mean empty.
struct LineState {
  bool open = false;
  bool carrierEndsRun = true;
  uint16_t base = 0;
  uint8_t irq = 0;
  int32_t speed = 0;
  std::array<std::atomic<uint8_t>, kLineBufferSize> buffer{};
  std::atomic<uint16_t> writeIndex{0};
  std::atomic<uint16_t> readIndex{0};
  std::thread receiver;

  ~LineState();
};
LineState line;

uint16_t NextSlot(uint16_t i) { return i == kLastSlot ? 0 : static_cast<uint16_t>(i + 1); }

// The receiver: one store and one index step per received byte, no
// overflow test (more than 1024 unread bytes overwrite the oldest).
void Receive() {
  uint8_t chunk[256];
  for (;;) {
    int n = platform::LinePortReceive(chunk, static_cast<int>(sizeof chunk));
    if (n <= 0) return;  // closing, or the line hung up
    for (int i = 0; i < n; ++i) {
      uint16_t w = line.writeIndex.load(std::memory_order_relaxed);
      line.buffer[w].store(chunk[i], std::memory_order_relaxed);
      line.writeIndex.store(NextSlot(w), std::memory_order_release);
    }
    platform::LinePortStored();
  }
}

void StopReceiver() {
  if (!line.receiver.joinable()) return;
  platform::LinePortWakeReceiver();
  if (line.receiver.get_id() == std::this_thread::get_id())
    line.receiver.detach();  // a fatal signal taken on the receiver itself
  else
    line.receiver.join();
}

LineState::~LineState() { CloseLine(); }

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

bool OpenLine(uint16_t base, uint8_t irq, int32_t speed) {
  if (line.open) CloseLine();
  line.writeIndex.store(0);
  line.readIndex.store(0);
  if (!platform::LinePortOpen(platform::LineDeviceName(base))) return false;
  line.open = true;
  line.base = base;
  line.irq = irq;
  SetLineSpeed(speed);
  line.receiver = std::thread(Receive);
  return true;
}

void CloseLine() {
  if (!line.open) return;
  StopReceiver();
  platform::LinePortClose();
  line.open = false;
}

bool LineIsOpen() { return line.open; }

void SetLineSpeed(int32_t speed) {
  line.speed = speed;
  if (line.open) platform::LinePortSetSpeed(speed);
}

bool CarrierPresent() {
  if (!line.open) return true;
  return platform::LinePortStatus().carrier;
}

void SetCarrierEndsRun(bool ends) { line.carrierEndsRun = ends; }

bool CarrierLostEndsRun() { return line.carrierEndsRun && line.open && !CarrierPresent(); }

bool CharAvailable() {
  if (!line.open) return false;
  auto waiting = [] {
    return line.writeIndex.load(std::memory_order_acquire) != line.readIndex.load(std::memory_order_relaxed);
  };
  // Bytes that have reached the line but not yet the buffer (a busy machine
  // may not have run the receiver since they came, or stopped it between
  // taking them and storing them) count as waiting, as they would behind a
  // receive interrupt: give the receiver a moment to store them.
  for (int i = 0; !waiting() && i < 50 && platform::LinePortPending(); ++i) Pause();
  return waiting();
}

int WaitingChars() {
  if (!line.open) return 0;
  int w = line.writeIndex.load(std::memory_order_acquire);
  int r = line.readIndex.load(std::memory_order_relaxed);
  return (w - r + kLineBufferSize) % kLineBufferSize;
}

uint8_t ReadChar() {
  if (!line.open) return 0;
  uint16_t r = line.readIndex.load(std::memory_order_relaxed);
  while (line.writeIndex.load(std::memory_order_acquire) == r) {
    // What came before the carrier went is still read: bytes on their way
    // to the buffer are waited for, and the buffer is looked at once more.
    if (!CarrierPresent() && !platform::LinePortPending() &&
        line.writeIndex.load(std::memory_order_acquire) == r)
      return 0;
    Pause();
  }
  uint8_t b = line.buffer[r].load(std::memory_order_relaxed);
  line.readIndex.store(NextSlot(r), std::memory_order_release);
  return b;
}

void SendText(std::string_view text) {
  if (!line.open) return;
  for (char c : text) {
    // The line must be able to take the byte, then the peer must be ready:
    // both waits end when the carrier goes, and so does the rest of the text.
    for (;;) {
      if (!CarrierPresent()) return;
      int ready = platform::LinePortWaitWritable(20);
      if (ready < 0) return;
      if (ready == 0) continue;
      platform::ModemStatus s = platform::LinePortStatus();
      if (!s.carrier) return;
      if (!s.clearToSend || !s.dataSetReady) {
        Pause();
        continue;
      }
      int written = platform::LinePortWriteByte(static_cast<uint8_t>(c));
      if (written < 0) return;
      if (written > 0) break;
    }
  }
}

void SendLine(std::string_view text) {
  SendText(text);
  SendText("\r\n");
}

}  // namespace zelk::console
