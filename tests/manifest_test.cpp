// The bundle's declarations agree with the shipped DLL's dispatcher: calling
// each declared selector with the declared types gives the named command's
// result.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "command_table.h"
#include "plugin_under_test.h"
#include "reference_model.h"

namespace {

using namespace standin;

TEST(BundleManifest, DeclarationsAgreeWithTheDispatcher) {
  std::ifstream in(ZENTRIK_BUNDLE_MANIFEST);
  ASSERT_TRUE(in) << ZENTRIK_BUNDLE_MANIFEST;
  nlohmann::json manifest = nlohmann::json::parse(in);
  EXPECT_EQ(manifest["library"], "Windows/Zentrik.4DX");
  ASSERT_EQ(manifest["commands"].size(), 20u);

  const std::map<std::string, Kind> kinds = {
      {"Real", Kind::Slot}, {"Integer", Kind::Int16}, {"Longint", Kind::Int32}, {"Text", Kind::Text}};
  Host host(testing_plugin::Entry());
  host.Initialise();
  std::set<int> selectors;
  for (const auto& declared : manifest["commands"]) {
    const std::string name = declared["name"];
    const zentrik::CommandInfo* command = zentrik::FindCommand(name);
    ASSERT_NE(command, nullptr) << name;
    const int selector = declared["selector"];
    EXPECT_TRUE(selectors.insert(selector).second) << name;
    const Samples samples{name == "Operate64" ? "-" : "-12", 3, -7, static_cast<std::uint64_t>(-100), ~std::uint64_t{0}};
    std::vector<Arg> args;
    for (const auto& p : declared["parameters"])
      args.push_back(SampleArg(kinds.at(p["type"]), static_cast<int>(args.size()), samples));
    Kind result = kinds.at(declared["result"]);
    EXPECT_EQ(host.Call(selector, args, result), model::Expected(*command, args)) << name;
    EXPECT_EQ(declared["syntax"].get<std::string>().rfind(name + "(", 0), 0u) << name;
  }
}

}  // namespace
