// The sixteen limit slots: the limits block of ZELKCFG.TXT and, copied from
// it, the limits of each caller's door user record.
#pragma once

namespace zelk::hostdata {

enum LimitSlot : int {
  kLimitMessage = 0,  // MESSAGELIMIT; the caller's LIMIT MSG
  kLimitGrab = 1,     // GRABLIMIT; the caller's LIMIT MSGS: bytes of messages in a packet
  kLimitObject = 2,   // no key (a new caller gets MESSAGELIMIT); LIMIT OBJ
  kLimitObjects = 3,  // OBJECTLIMIT; LIMIT OBJS
  kLimitList = 4,     // LISTLIMIT (a new caller gets FILELIMIT)
  kLimitFile = 5,     // FILELIMIT: bytes of requested files in a packet
  kLimitAuto = 8,     // no key; LIMIT AUTO: largest file stacked for automatic download
  kLimitSlots = 16
};

}  // namespace zelk::hostdata
