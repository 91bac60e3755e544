// Placeholder until the line driver lands: no line is ever open, so a
// remote caller gets the local screen only.
#include "console/line.h"

namespace zelk::console {

void OpenLine(uint16_t, uint8_t, int32_t) {}
void CloseLine() {}
bool LineIsOpen() { return false; }
void SetLineSpeed(int32_t) {}
bool CarrierPresent() { return true; }
bool CharAvailable() { return false; }
uint8_t ReadChar() { return 0; }
void SendText(std::string_view) {}
void SendLine(std::string_view) {}

}  // namespace zelk::console
