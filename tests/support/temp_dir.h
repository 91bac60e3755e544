// A fresh directory for one test, removed again at its end.
#pragma once

#include <string>
#include <vector>

namespace zelk::testing {

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;  // native, no trailing slash
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// Whole-file helpers for test fixtures (native paths, raw bytes).
std::string ReadFile(const std::string& nativePath);
void WriteFile(const std::string& nativePath, const std::string& bytes);
bool Exists(const std::string& nativePath);

// The lines of a DOS text, without their CR LF ends.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace zelk::testing
