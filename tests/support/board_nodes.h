// A board of several nodes: one data directory and one door directory, and
// a configuration record BBSCFG<n>.DAT for every node n, each with its own
// node number. Runs of the door on any node of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/board.h"

namespace zelk::testing {

// InitBoard for node 1 and WriteNodeBoard.
void MakeNodeBoard(Board& board, int nodes);
// Writes what MakeBoard writes for a board already set up (InitBoard and
// any changes), then the records, hold directories and activity logs of
// nodes 1..nodes.
void WriteNodeBoard(Board& board, int nodes);
std::string NodeConfigName(int node);
std::string NodeQwkDir(const Board& board, int node);
std::string NodeRepDir(const Board& board, int node);
// The fourteen parameters of a run of the caller on the node.
std::vector<std::string> NodeArguments(const Board& board, int node, const std::string& kind, const Caller& caller);

// Starts a program with the arguments, its standard output and error going
// to outputPath (opened in the child only, so that runs started at once
// from several threads never hold each other's files). The process id, or
// -1 when it could not be started.
int StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
                 const std::map<std::string, std::string>& extraEnv = {});
// Waits for it: the exit code, or 128 + the signal that ended it.
int WaitProgram(int pid);

// A run of the door program on a node, to its end; the output is read back
// from outputPath.
RunResult RunNode(const Board& board, int node, const std::string& kind, const Caller& caller,
                  const std::string& outputPath);

}  // namespace zelk::testing
