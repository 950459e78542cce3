// Timings of each piece, then ratios measured side by side:
//  - the decimal formatting behind ToText64 against std::to_chars,
//  - the parsing behind FromText64 against std::from_chars,
//  - every command through FourDPack with the stand-in host against a direct
//    call of the command's own routine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "command_table.h"
#include "commands.h"
#include "decimal.h"
#include "host.h"

namespace {

using zentrik::CommandInfo;
using zentrik::Kind;

// Values of every decimal length from 1 to 20 characters, both signs, and the extremes.
std::vector<std::int64_t> MixedValues() {
  std::mt19937_64 rng(42);
  std::vector<std::int64_t> values = {INT64_MIN, INT64_MAX, 0, -1};
  for (int round = 0; round < 27; ++round) {
    std::uint64_t low = 1;
    for (int digits = 1; digits <= 19; ++digits, low *= 10) {
      std::uint64_t span = digits == 19 ? 9223372036854775807ULL - low : low * 9;
      auto v = static_cast<std::int64_t>(low + rng() % span);
      values.push_back(round % 2 ? -v : v);
    }
  }
  std::shuffle(values.begin(), values.end(), rng);
  return values;
}

const std::vector<std::int64_t> kValues = MixedValues();

std::vector<std::string> MixedTexts() {
  std::vector<std::string> texts;
  for (std::int64_t v : kValues) texts.push_back(std::to_string(v));
  return texts;
}
const std::vector<std::string> kTexts = MixedTexts();

// The workloads: each covers the whole set of values once.
void FormatAll() {
  char buffer[32];
  for (std::int64_t v : kValues) {
    benchmark::DoNotOptimize(zentrik::decimal::Format(buffer, static_cast<std::uint64_t>(v)));
    benchmark::ClobberMemory();
  }
}
void ToCharsAll() {
  char buffer[32];
  for (std::int64_t v : kValues) {
    char* end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    *end = '\0';
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
}
void ParseAll() {
  for (const std::string& t : kTexts) benchmark::DoNotOptimize(zentrik::decimal::Parse(t.c_str()));
}
void FromCharsAll() {
  for (const std::string& t : kTexts) {
    std::int64_t v;
    std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(v);
  }
}

template <void (*Work)()>
void WholeSet(benchmark::State& state) {
  for (auto _ : state) Work();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kValues.size()));
}

// Direct routines: each command's own routine, called through a pointer so
// it stays out of line, with no entry point and no dispatch.
using Direct = void (*)(const zentrik::CommandRecord&);
using zentrik::CommandRecord;

#define ZENTRIK_DIRECT(sel, name, ...) {#name, zentrik::commands::name},
const std::map<std::string, Direct> kDirect = {ZENTRIK_COMMANDS(ZENTRIK_DIRECT)};
#undef ZENTRIK_DIRECT

// A large negative first operand and a small second one.
std::vector<standin::Arg> TypicalArgs(const CommandInfo& c) {
  const auto first = static_cast<std::uint64_t>(-98765432109876LL);
  return standin::SampleArgs(c, {c.selector == 17 ? "*" : "-1234567890123", 13, 7, first, 12345 - first});
}

// One command's arguments laid out by the stand-in host, called either way.
class CommandCall {
 public:
  explicit CommandCall(const CommandInfo& c) : command_(c), direct_(kDirect.at(c.name)) {
    static standin::Host host(&FourDPack);
    static bool ready = (host.Initialise(), true);
    (void)ready;
    host.ClearRequests();
    host.SetArgs(TypicalArgs(c));
    host.PrepareResult(c.result);
    record_ = {static_cast<void**>(host.ParameterArray()), &host.ResultSlot(), host.Data()};
    benchmark::DoNotOptimize(entry_);
    benchmark::DoNotOptimize(direct_);
  }
  void ThroughEntry() const { entry_(command_.selector, record_.parameters, record_.data, record_.result); }
  void DirectlyCalled() const { direct_(record_); }

 private:
  const CommandInfo& command_;
  zentrik::EntryPoint entry_ = &FourDPack;
  ::Direct direct_;
  CommandRecord record_{};
};

void ThroughEntry(benchmark::State& state, const CommandInfo* c) {
  CommandCall call(*c);
  for (auto _ : state) {
    call.ThroughEntry();
    benchmark::ClobberMemory();
  }
}

void DirectCall(benchmark::State& state, const CommandInfo* c) {
  CommandCall call(*c);
  for (auto _ : state) {
    call.DirectlyCalled();
    benchmark::ClobberMemory();
  }
}

// A ratio measured side by side: each round times ours and the reference
// back to back, in alternating order, and the median of the rounds' ratios is
// kept. A shared machine's speed drifts; within one round it barely does.
template <class Ours, class Theirs>
double PairedRatio(Ours ours, Theirs theirs, int rounds = 301) {
  using Clock = std::chrono::steady_clock;
  auto time = [](auto& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = time(ours), b = time(theirs);
    } else {
      b = time(theirs), a = time(ours);
    }
    ratios.push_back(a / b);
  }
  std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
  return ratios[rounds / 2];
}

double CommandRatio(const CommandInfo& c) {
  CommandCall call(c);
  auto repeat = [](auto once) {
    return [once] {
      for (int i = 0; i < 500; ++i) {
        once();
        benchmark::ClobberMemory();
      }
    };
  };
  return PairedRatio(repeat([&] { call.ThroughEntry(); }), repeat([&] { call.DirectlyCalled(); }));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Format/zentrik", WholeSet<FormatAll>);
  benchmark::RegisterBenchmark("Format/std::to_chars", WholeSet<ToCharsAll>);
  benchmark::RegisterBenchmark("Parse/zentrik", WholeSet<ParseAll>);
  benchmark::RegisterBenchmark("Parse/std::from_chars", WholeSet<FromCharsAll>);
  for (const CommandInfo& c : zentrik::kCommands) {
    benchmark::RegisterBenchmark(("Command/" + std::string(c.name) + "/FourDPack").c_str(), ThroughEntry, &c);
    benchmark::RegisterBenchmark(("Command/" + std::string(c.name) + "/direct").c_str(), DirectCall, &c);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\nRatios, each measured side by side over 301 alternating rounds (median):\n");
  std::printf("time of ours / time of the reference; lower is better\n");
  std::printf("  %-44s %5.2fx   goal <= 0.60\n", "ToText64 formatting vs std::to_chars",
              PairedRatio(FormatAll, ToCharsAll));
  std::printf("  %-44s %5.2fx   goal <= 0.80\n", "FromText64 parsing vs std::from_chars",
              PairedRatio(ParseAll, FromCharsAll));
  for (const CommandInfo& c : zentrik::kCommands)
    std::printf("  %-44s %5.2fx%s\n", (std::string(c.name) + " through FourDPack vs direct").c_str(), CommandRatio(c),
                c.UsesText() ? "" : "   goal <= 2.00");
  benchmark::Shutdown();
}
