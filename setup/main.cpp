// SETUP: the installation program of the door.
#include "platform/exit.h"
#include "setup/installation.h"

int main(int argc, char** argv) {
  if (int answered = zelk::setup::AnswerSetupInfoRequest(argc, argv); answered >= 0) return answered;
  return zelk::platform::RunProgram(zelk::setup::RunSetup, argc, argv);
}
