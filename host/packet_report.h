// zelk-session inspect: a look inside a QWK or REP packet for a sysop
// answering a caller's complaint.
#pragma once

namespace zelk::host {

// argv holds the arguments after the word "inspect": one FILE, a QWK or REP
// packet (a ZIP archive) or an unpacked MESSAGES.DAT or <ID>.MSG. Lists the
// messages (conference, number, from, to, subject, size) and every fault of
// the packet's structure on standard output. The exit status is 0 when no
// fault was found, 1 when one was or the file is no packet at all, 2 when the
// file cannot be read or the command line is not understood.
int RunPacketReport(int argc, char** argv);

}  // namespace zelk::host
