// SETUP: the installation program of the door.
#include "platform/exit.h"
#include "setup/installation.h"

int main(int argc, char** argv) { return zelk::platform::RunProgram(zelk::setup::RunSetup, argc, argv); }
