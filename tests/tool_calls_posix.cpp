// The Linux tool's calls, many in one process: the 32-bit tool runs under
// qemu, and every process started there spends most of its time translating
// the same start-up code again. It is the tool's own code, all of it but its
// entry (tools/posix_main.cpp), which it replaces:
//
//   qemu-i386-static zentrik_tool_calls PROGRAM
//
// It stands in for PROGRAM (bin/zentrik-host, the name the tool is called by).
// Each line on standard input is one call, {"args": [...], "cwd": DIR, "in":
// FILE, "out": FILE, "err": FILE}: the tool's arguments, its current folder,
// and the files that are its standard input, output and error ("NUL" for
// none, as the Windows program of many calls takes it). The reply on standard
// output is {"status": N}, the tool's exit status, once the files are written
// and closed. A fault inside a plug-in ends this process as it ends the tool:
// exit status 1, its message in the call's error file. tests/tool_calls.py
// drives it, and the Windows program of many calls (tests/wine/tool_calls.cpp)
// the same way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugin_file.h"

namespace {

std::string program;  // the tool stood in for

// Puts `path` (or /dev/null for "NUL") on descriptor `fd`, as a shell's redirection would.
bool Redirect(std::string path, int fd, int flags) {
  if (path == "NUL") path = "/dev/null";
  const int opened = open(path.c_str(), flags, 0666);
  if (opened < 0) return false;
  const bool done = dup2(opened, fd) == fd;
  close(opened);
  return done;
}

int Call(const nlohmann::json& request) {
  std::vector<std::string> words{program};
  for (const auto& arg : request.at("args")) words.push_back(arg.get<std::string>());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // What the last call left unread in the C++ input stream's own buffer (a
  // batch refused at its first line, say) is the last call's, and goes.
  std::cin.clear();
  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  std::clearerr(stdin);
  if (chdir(request.at("cwd").get<std::string>().c_str()) != 0 || !Redirect(request.at("in"), STDIN_FILENO, O_RDONLY) ||
      !Redirect(request.at("out"), STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC) ||
      !Redirect(request.at("err"), STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC))
    return -1;
  std::cin.clear();
  const int status = zentrik_host::Main(static_cast<int>(argv.size() - 1), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  Redirect("NUL", STDIN_FILENO, O_RDONLY);
  Redirect("NUL", STDOUT_FILENO, O_WRONLY);
  Redirect("NUL", STDERR_FILENO, O_WRONLY);
  std::clearerr(stdin);
  std::clearerr(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zentrik_tool_calls PROGRAM (then one call per line on standard input)\n", stderr);
    return 64;
  }
  program = argv[1];
  // The calls' own standard streams are files; the requests and replies keep
  // the ones this process was given.
  FILE* requests = fdopen(dup(STDIN_FILENO), "rb");
  FILE* replies = fdopen(dup(STDOUT_FILENO), "wb");
  if (requests == nullptr || replies == nullptr || !Redirect("NUL", STDIN_FILENO, O_RDONLY)) return 70;
  std::string line;
  for (int c; (c = std::fgetc(requests)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    int status;
    try {
      status = Call(nlohmann::json::parse(line));
    } catch (const std::exception&) {
      status = -1;  // a request this program cannot read: the test's own fault
    }
    line.clear();
    std::fprintf(replies, "{\"status\": %d}\n", status);
    std::fflush(replies);
  }
  return 0;
}
