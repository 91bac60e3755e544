// ZELK: the offline-mail door. One run for one caller on one node.
#include "platform/exit.h"
#include "session/flow.h"
#include "session/start.h"

int main(int argc, char** argv) {
  if (int answered = zelk::session::AnswerInfoRequest(argc, argv); answered >= 0) return answered;
  return zelk::platform::RunProgram(zelk::session::RunZelk, argc, argv);
}
