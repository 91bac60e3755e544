// make_reply QWKID FILE: writes a small reply packet message file <FILE>
// as an offline reader would, from lines on standard input:
//   CONF|REFERENCE|TO|SUBJECT|text line 1|text line 2|...
// one message a line. The demo uses it to answer its own packet.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/files.h"
#include "tests/support/rep_packet.h"

using namespace zelk;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_reply QWKID FILE < messages\n");
    return 2;
  }
  std::vector<testing::RepMessage> messages;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
      parts.push_back(line.substr(start, bar - start));
    parts.push_back(line.substr(start));
    if (parts.size() < 5) continue;
    testing::RepMessage m;
    m.conference = static_cast<uint16_t>(common::TextToLong(parts[0]));
    m.reference = parts[1];
    m.to = parts[2];
    m.subject = parts[3];
    m.text = testing::RepText(std::vector<std::string>(parts.begin() + 4, parts.end()));
    messages.push_back(m);
  }
  return platform::WriteWholeFile(argv[2], testing::RepPacketBytes(argv[1], messages)) ? 0 : 1;
}
