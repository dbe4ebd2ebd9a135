#include "tests/wine/WineSuiteEnvironment.h"

namespace talven::test {

namespace {

class TWineEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { suite.reset(); }
  std::unique_ptr<TWineSuite> suite;
};

TWineEnvironment* const environment =
    static_cast<TWineEnvironment*>(::testing::AddGlobalTestEnvironment(new TWineEnvironment));

}  // namespace

TWineSuite* SharedWineSuite() {
  if (!environment->suite) environment->suite = std::make_unique<TWineSuite>();
  return environment->suite.get();
}

}  // namespace talven::test
