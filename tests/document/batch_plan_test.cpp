#include "document/batch_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace lq {
namespace {

namespace fs = std::filesystem;

// Every output gets a name of its own that is never an input's; the rest keep
// the usual name_LQ.ext.
TEST(BatchPlan, CollisionsGetNumberedNamesAndNeverHitAnInput) {
  const fs::path dir = fs::temp_directory_path() / ("lq_plan_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    std::string input, output;
  };
  const std::vector<Case> cases = {
      {"a.png", "a_LQ.png"},   {"a.bmp", "a_LQ_2.png"},      // BMP is written as PNG
      {"b.jpg", "b_LQ.jpg"},   {"b.JPG", "b_LQ_2.jpg"},      // case of the extension
      {"c.png", "c_LQ_2.png"}, {"c_LQ.png", "c_LQ_LQ.png"},  // an input holds the usual name
      {"d.jpeg", "d_LQ.jpeg"},
  };
  std::vector<std::string> inputs;
  for (const Case& c : cases) {
    std::ofstream((dir / c.input).string()) << "x";
    inputs.push_back((dir / c.input).string());
  }
  const std::vector<TBatchItem> plan = PlanOutputs(inputs);
  ASSERT_EQ(plan.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(fs::path(plan[i].output).filename().string(), cases[i].output) << cases[i].input;
    EXPECT_EQ(fs::path(plan[i].output).parent_path(), dir);
    EXPECT_EQ(plan[i].renamed, cases[i].output.find("_LQ_2") != std::string::npos) << cases[i].input;
  }
  // The same inputs always give the same names.
  const std::vector<TBatchItem> again = PlanOutputs(inputs);
  for (size_t i = 0; i < plan.size(); ++i) EXPECT_EQ(again[i].output, plan[i].output);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lq
