// zentrik-host.exe's calls, many in one Windows process: the test suites make
// hundreds of them, and every Windows process started under Wine and qemu
// costs about a second of processor time. It is the program's own code, all of
// it but its entry (tools/windows_main.cpp), which it replaces:
//
//   zentrik_tool_calls.exe PROGRAM
//
// It stands in for PROGRAM, the zentrik-host.exe whose folder holds the
// default plug-in and the release's SHA256SUMS. Each line on standard input is
// one call, {"args": [...], "cwd": DIR, "in": FILE, "out": FILE, "err": FILE}:
// the tool's arguments (without the program's name) in UTF-8, its current
// folder, and the files that are its standard input, output and error, opened
// in text mode as the program's own are. The reply on standard output is
// {"status": N}, the program's exit status, once the files are written and
// closed. A fault inside a plug-in ends this process as it ends the program:
// exit status 1, its message in the call's error file. Whatever depends on the
// process itself (the command line's UTF-16, the console, a closed pipe, the
// C runtime's state after a failed write) is for the program, run alone;
// and each call starts from what the last one left of the C runtime's state,
// which is why the input stream is emptied between them.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugin_file.h"
#include "windows_text.h"

namespace zentrik_host {
namespace {

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
  full.resize(GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  return full;
}

std::wstring program;  // the zentrik-host.exe stood in for, as a full path

bool Redirect(const std::string& path, const wchar_t* mode, FILE* stream) {
  return _wfreopen(Utf16(path).c_str(), mode, stream) != nullptr;
}

int Call(const nlohmann::json& request) {
  std::vector<std::string> words{Utf8(program)};
  for (const auto& arg : request.at("args")) words.push_back(arg.get<std::string>());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // What the last call left unread in the C++ input stream's own buffer (a
  // batch refused at its first line, say) is the last call's, and goes.
  std::cin.clear();
  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  if (!SetCurrentDirectoryW(Utf16(request.at("cwd").get<std::string>()).c_str()) ||
      !Redirect(request.at("in"), L"r", stdin) || !Redirect(request.at("out"), L"w", stdout) ||
      !Redirect(request.at("err"), L"w", stderr))
    return -1;
  std::cin.clear();
  const int status = Main(static_cast<int>(argv.size() - 1), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  Redirect("NUL", L"r", stdin);
  Redirect("NUL", L"w", stdout);
  Redirect("NUL", L"w", stderr);
  return status;
}

}  // namespace

std::string ExeFolder() { return Utf8(program.substr(0, program.find_last_of(L"\\/"))); }

}  // namespace zentrik_host

int wmain(int argc, wchar_t** wargv) {
  using namespace zentrik_host;
  if (argc != 2) {
    std::fputs("usage: zentrik_tool_calls.exe PROGRAM (then one call per line on standard input)\n", stderr);
    return 64;
  }
  program = FullPath(wargv[1]);
  // The calls' own standard streams are files; the requests and replies keep
  // the ones this process was given.
  FILE* requests = _fdopen(_dup(0), "rb");
  FILE* replies = _fdopen(_dup(1), "wb");
  if (requests == nullptr || replies == nullptr || !Redirect("NUL", L"r", stdin)) return 70;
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
