// The tool's calls, many in one process: every process started under qemu
// spends most of its time translating the same start-up code again, and under
// Wine each costs about a second of processor time, while the suites make
// hundreds of calls. It is the tool's own code, all of it but its entry
// (tools/posix_main.cpp, tools/windows_main.cpp), which it replaces:
//
//   zentrik_tool_calls PROGRAM
//
// It stands in for PROGRAM: bin/zentrik-host, or the zentrik-host.exe whose
// folder holds the default plug-in and the release's SHA256SUMS. Each line on
// standard input is one call, {"args": [...], "cwd": DIR, "in": FILE, "out":
// FILE, "err": FILE}: the tool's arguments (without the program's name) in
// UTF-8, its current folder, and the files that are its standard input,
// output and error ("NUL" for none), opened in the mode the program's own
// have (text mode on Windows). The reply on standard output is {"status":
// N}, the tool's exit status, once the files are written and closed. A fault
// inside a plug-in ends this process as it ends the tool: exit status 1, its
// message in the call's error file. Whatever depends on the process itself
// (the command line's UTF-16, the console, a closed pipe, the C runtime's
// state after a failed write) is for the program, run alone; and each call
// starts from what the last one left of the C runtime's state, which is why
// the input stream is emptied between them. tests/tool_calls.py drives it.
#include <cstdio>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugin_file.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "windows_text.h"
#else
#include <unistd.h>
#endif

namespace zentrik_host {
namespace {

std::string program;  // the program stood in for (on Windows as a full path), in UTF-8

#if defined(_WIN32)
bool Redirect(const std::string& path, const char* mode, FILE* stream) {
  return _wfreopen(Utf16(path).c_str(), Utf16(mode).c_str(), stream) != nullptr;
}
bool ChangeFolder(const std::string& folder) { return SetCurrentDirectoryW(Utf16(folder).c_str()); }
#else
// The C library keeps each standard stream on its descriptor when it opens it
// again, where a plug-in's fault is written.
bool Redirect(const std::string& path, const char* mode, FILE* stream) {
  return std::freopen(path == "NUL" ? "/dev/null" : path.c_str(), mode, stream) != nullptr;
}
bool ChangeFolder(const std::string& folder) { return chdir(folder.c_str()) == 0; }
#endif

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
  if (!ChangeFolder(request.at("cwd")) || !Redirect(request.at("in"), "r", stdin) ||
      !Redirect(request.at("out"), "w", stdout) || !Redirect(request.at("err"), "w", stderr))
    return -1;
  std::cin.clear();
  const int status = Main(static_cast<int>(argv.size() - 1), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  Redirect("NUL", "r", stdin);
  Redirect("NUL", "w", stdout);
  Redirect("NUL", "w", stderr);
  return status;
}

// The calls, one per line of the requests, until they end; the calls' own
// standard streams are files, and the requests and replies keep the ones
// this process was given.
int Serve(const std::string& stoodFor) {
  program = stoodFor;
  FILE* requests = fdopen(dup(0), "rb");
  FILE* replies = fdopen(dup(1), "wb");
  if (requests == nullptr || replies == nullptr || !Redirect("NUL", "r", stdin)) return 70;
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

const char* const kUsage = "usage: zentrik_tool_calls PROGRAM (then one call per line on standard input)\n";

}  // namespace

#if defined(_WIN32)
std::string ExeFolder() { return program.substr(0, program.find_last_of("\\/")); }
#endif

}  // namespace zentrik_host

#if defined(_WIN32)
int wmain(int argc, wchar_t** wargv) {
  if (argc != 2) return std::fputs(zentrik_host::kUsage, stderr), 64;
  std::wstring full(GetFullPathNameW(wargv[1], 0, nullptr, nullptr), L'\0');
  full.resize(GetFullPathNameW(wargv[1], static_cast<DWORD>(full.size()), full.data(), nullptr));
  return zentrik_host::Serve(zentrik_host::Utf8(full));
}
#else
int main(int argc, char** argv) {
  if (argc != 2) return std::fputs(zentrik_host::kUsage, stderr), 64;
  return zentrik_host::Serve(argv[1]);
}
#endif
