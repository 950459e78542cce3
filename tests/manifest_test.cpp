// The bundle's declarations agree with the shipped DLL's dispatcher: calling
// each declared command by its position in the manifest (the host's selector)
// with the types its syntax declares gives the named command's result.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "command_table.h"
#include "plugin_under_test.h"
#include "reference_model.h"

namespace {

using namespace standin;

TEST(BundleManifest, DeclarationsAgreeWithTheDispatcher) {
  std::ifstream in(ZENTRIK_BUNDLE_MANIFEST);
  ASSERT_TRUE(in) << ZENTRIK_BUNDLE_MANIFEST;
  nlohmann::json manifest = nlohmann::json::parse(in);
  ASSERT_EQ(manifest["commands"].size(), 20u);

  // Name(&R;&I):R, or Name:R: the host's type letters.
  const std::regex syntax(R"(([A-Za-z][A-Za-z0-9]*)(?:\(&([RILT])(?:;&([RILT]))?(?:;&([RILT]))?\))?:([RILT]))");
  const std::map<std::string, Kind> kinds = {
      {"R", Kind::Real}, {"I", Kind::Int16}, {"L", Kind::Int32}, {"T", Kind::Text}};
  Host host(testing_plugin::Entry());
  host.Initialise();
  int selector = 0;
  for (const auto& declared : manifest["commands"]) {
    ++selector;
    const std::string text = declared["syntax"];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, syntax)) << text;
    const std::string name = m[1];
    const zentrik::CommandInfo* command = zentrik::FindCommand(name);
    ASSERT_NE(command, nullptr) << name;
    const Samples samples{name == "Operate64" ? "-" : "-12", 3, -7, static_cast<std::uint64_t>(-100),
                          ~std::uint64_t{0}};
    std::vector<Arg> args;
    for (int i = 2; i <= 4 && m[i].matched; ++i)
      args.push_back(SampleArg(kinds.at(m[i]), static_cast<int>(args.size()), samples));
    EXPECT_EQ(host.Call(selector, args, kinds.at(m[5])), model::Expected(*command, args)) << text;
  }
}

}  // namespace
