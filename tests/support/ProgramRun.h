// Runs a built program as a user would from a shell, with a given environment only, and collects
// what it printed: for tests of command lines. Test thread only.
#pragma once

#include <string>
#include <vector>

namespace velto_test {

struct ProgramRun {
  int status = -1;  // exit status; -1 when killed by a signal, over time, or not started
  std::string out, err;
};

// program with args, standard input from /dev/null, env the whole environment ("NAME=value"), in
// folder workDir (empty: this process's). Killed after timeoutS seconds. With mergeErr, standard
// error goes to out as well. With endWhenErrHas, a program that waits for ever (a window, a box no
// one can answer) gets SIGTERM once its standard error holds that text, and is waited for.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& workDir = {}, int timeoutS = 30,
                      bool mergeErr = false, const std::string& endWhenErrHas = {});

}  // namespace velto_test
