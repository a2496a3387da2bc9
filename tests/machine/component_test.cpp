/*
 * Tests the order in which a component list drives its members, using RecordingComponent, which
 * writes each call as "name.Method" into one shared Journal. Appending attaches each component,
 * and StartAll then starts them in the order they were added. StopAll stops them in reverse and
 * does nothing when called a second time. A Start that fails stops the components already started,
 * in reverse, and StartAll returns that failure's code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/component.h"

namespace tarvel {
namespace {

// Records every call in one shared journal so that the order across components shows.
struct Journal {
  std::vector<std::string> calls;
};

// Start returns start_error_, so giving a nonzero value makes this component's start fail with
// that code.
class RecordingComponent : public IComponent {
 public:
  RecordingComponent(Journal& journal, std::string name, int32_t start_error = 0)
      : journal_(journal), name_(std::move(name)), start_error_(start_error) {}
  void Attach(CComponentList&) override { journal_.calls.push_back(name_ + ".Attach"); }
  void Connect(const ServiceRecord& r) override { journal_.calls.push_back(name_ + ".Connect " + r.name); }
  void Shutdown() override { journal_.calls.push_back(name_ + ".Shutdown"); }
  int32_t Start() override {
    journal_.calls.push_back(name_ + ".Start");
    return start_error_;
  }
  int32_t Stop() override {
    journal_.calls.push_back(name_ + ".Stop");
    return 0;
  }
  int32_t Reset() override {
    journal_.calls.push_back(name_ + ".Reset");
    return 0;
  }

 private:
  Journal& journal_;
  std::string name_;
  int32_t start_error_;
};

TEST(ComponentList, StartsInOrderAndStopsInReverse) {
  Journal j;
  CComponentList list;
  list.Append(std::make_unique<RecordingComponent>(j, "a"));
  list.Append(std::make_unique<RecordingComponent>(j, "b"));
  ASSERT_EQ(list.StartAll(), 0);
  list.ResetAll();
  list.StopAll();
  // No further entries appear, so the list keeps track of having already stopped.
  list.StopAll();  // a second stop does nothing
  EXPECT_EQ(j.calls, (std::vector<std::string>{"a.Attach", "b.Attach", "a.Start", "b.Start", "a.Reset",
                                               "b.Reset", "b.Stop", "a.Stop"}));
}

TEST(ComponentList, FailingStartRollsBackTheStartedOnesAndKeepsItsError) {
  Journal j;
  CComponentList list;
  list.Append(std::make_unique<RecordingComponent>(j, "a"));
  list.Append(std::make_unique<RecordingComponent>(j, "b"));
  list.Append(std::make_unique<RecordingComponent>(j, "c", -9501));
  list.Append(std::make_unique<RecordingComponent>(j, "d"));
  // Clearing the journal drops the four Attach entries that Append wrote, leaving only the start
  // sequence to compare.
  j.calls.clear();
  EXPECT_EQ(list.StartAll(), -9501);
  EXPECT_FALSE(list.Started());
  // c, whose Start failed, is not stopped, and d is never started.
  EXPECT_EQ(j.calls, (std::vector<std::string>{"a.Start", "b.Start", "c.Start", "b.Stop", "a.Stop"}));
  j.calls.clear();
  list.StopAll();
  EXPECT_TRUE(j.calls.empty());
}

TEST(ComponentList, PublishedServicesReachEveryComponentAndShutdownRunsLastFirst) {
  Journal j;
  CComponentList list;
  list.Append(std::make_unique<RecordingComponent>(j, "a"));
  list.Append(std::make_unique<RecordingComponent>(j, "b"));
  j.calls.clear();
  list.Publish({"sound", nullptr});
  ASSERT_EQ(list.StartAll(), 0);
  // The expected journal shows ShutdownAll stopping the running components before it shuts them
  // down, last one first.
  list.ShutdownAll();
  EXPECT_EQ(j.calls, (std::vector<std::string>{"a.Connect sound", "b.Connect sound", "a.Start", "b.Start",
                                               "b.Stop", "a.Stop", "b.Shutdown", "a.Shutdown"}));
}

}  // namespace
}  // namespace tarvel
