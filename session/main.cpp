// ZELK: the offline-mail door. One run for one caller on one node.
#include "platform/exit.h"
#include "session/flow.h"

int main(int argc, char** argv) { return zelk::platform::RunProgram(zelk::session::RunZelk, argc, argv); }
