// The state a fault handler reads, the same in every build: the plug-in call
// under way and what --check does with a fault's description.
#include "plugin_load.h"

namespace zentrik_host {
namespace {

const char* volatile callUnderWay = nullptr;

std::function<void(const std::string&)>& Report() {
  static std::function<void(const std::string&)> report;
  return report;
}

}  // namespace

void SetCallUnderWay(const char* during) { callUnderWay = during; }
const char* CallUnderWay() { return callUnderWay; }

void SetCrashReport(std::function<void(const std::string&)> report) { Report() = std::move(report); }
const std::function<void(const std::string&)>& CrashReport() { return Report(); }

}  // namespace zentrik_host
