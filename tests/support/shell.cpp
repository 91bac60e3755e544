/*
 * Runs shell commands for tests and collects their output and exit code, with helpers for quoting
 * and for dropping root rights.
 */
#include "tests/support/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace zelk::testing {

ShellResult RunShell(const std::string& command) {
  ShellResult r;
  // The parentheses make the redirection cover each part of a compound command.
  FILE* p = popen(("(" + command + ") 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A prefix for a command, empty unless root runs the tests.
std::string Unprivileged() { return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : ""; }

void OpenToAll(const std::string& directory) {
  if (geteuid() == 0) RunShell("chmod -R a+rwX " + ShellQuote(directory));
}

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace zelk::testing
