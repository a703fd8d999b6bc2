/*
 * Tests screen colour picking from rounding up to real pointer grabs. A ColorPicker passes each
 * pick to a platform sampler and reports a PickOutcome through a callback: an error, a colour, or
 * an empty optional when the user gives up. The logic is tested with HeldSampler, which answers on
 * demand, and the X11 sampler against a private Xvfb server driven by xdotool. Answers may come
 * from outside the test's thread, so the X11 tests collect them through promises and futures.
 */
#include "kelvo/color_sampler/color_sampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "pointer_grabs.h"
#include "private_xvfb.h"
#include "quiet_child.h"

namespace kelvo::color_sampler {
namespace {

using kelvo::testing::foreign_grab_status;

TEST(PickedColorTest, ComponentsRoundHalfAwayAndClamp) {
  struct Case {
    double component;
    std::uint8_t byte;
  };
  // Components scale by 255 and round to the nearest byte: 0.5 gives 127.5 and so 128, and 0.2
  // gives 51. Values outside 0 to 1 clamp to the ends, and NaN becomes 0.
  const Case cases[] = {{0.5, 128},        {0.2, 51}, {-0.1, 0},  {1.5, 255},
                        {std::nan(""), 0}, {0.0, 0},  {1.0, 255}, {10.0 / 255.0, 10}};
  for (const auto& c : cases) {
    const auto picked = to_picked({c.component, c.component, c.component});
    EXPECT_EQ(picked.r, c.byte) << c.component;
    EXPECT_EQ(picked.b, c.byte) << c.component;
  }
  const auto picked = to_picked({10.0 / 255.0, 1.0, 0.0});
  // Each byte takes two lower-case digits, so 10 is written as 0a.
  EXPECT_EQ(picked.hex, "#0aff00");
  EXPECT_EQ(kelvo::Json(picked).dump(), R"({"r":10,"g":255,"b":0,"hex":"#0aff00"})");
}

// A sampler that holds its pick until the test answers it.
class HeldSampler final : public platform::ColorSampler {
 public:
  void show(std::function<void(platform::SampleOutcome)> done) override { held_ = std::move(done); }
  // Does nothing once the pick has been answered, so a late cancel cannot produce a second answer.
  void cancel() override {
    if (held_) answer(std::optional<platform::SampledColor>{});
  }
  // Lets the held pick go before answering it, as a real sampler does, so the
  // picker it holds is not kept alive by its own callback.
  void answer(platform::SampleOutcome outcome) {
    // Needs a held pick: calling an empty std::function throws std::bad_function_call.
    std::exchange(held_, nullptr)(std::move(outcome));
  }

 private:
  std::function<void(platform::SampleOutcome)> held_;
};

TEST(ColorPickerTest, OnePickAtATimeAndEachAnswersOnce) {
  auto sampler = std::make_shared<HeldSampler>();
  auto picker = std::make_shared<ColorPicker>(sampler);
  std::vector<PickOutcome> answers;
  picker->pick([&](PickOutcome got) { answers.push_back(std::move(got)); });
  picker->pick([&](PickOutcome got) { answers.push_back(std::move(got)); });
  // The one answer so far belongs to the second pick, refused at once; the first is still held by
  // the sampler.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error().message(),
            "Platform error: a screen color pick is already in progress");
  sampler->answer(std::optional<platform::SampledColor>{});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].value(), std::nullopt) << "a cancel is no colour, not an error";
  // Any answer, a cancel included, must free the picker, or this pick would be refused as already
  // in progress.
  picker->pick([&](PickOutcome got) { answers.push_back(std::move(got)); });
  sampler->answer(kelvo::Unexpected(std::string("color sampler show failed unexpectedly")));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].error().message(), "Platform error: color sampler show failed unexpectedly");
}

class ColorSamplerX11Test : public ::testing::Test {
 protected:
  // One server serves the whole suite. If a tool is missing, xvfb_ stays null and SetUp skips each
  // test instead of failing it.
  static void SetUpTestSuite() {
    if (kelvo::testing::on_path("Xvfb") && kelvo::testing::on_path("xsetroot") &&
        kelvo::testing::on_path("xdotool"))
      xvfb_ = new kelvo::testing::PrivateXvfb("320x240x24");
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_ || xvfb_->display().empty()) GTEST_SKIP() << "Xvfb, xsetroot or xdotool is missing";
    picker_ = std::make_shared<ColorPicker>(platform::make_x11_color_sampler(xvfb_->display()));
  }

  // Starts a pick, then has `peer` act on the display until the pick answers.
  PickOutcome pick_while(const std::string& peer) {
    // Shared with the callback, so the promise lives as long as whichever side needs it last.
    auto answer = std::make_shared<std::promise<PickOutcome>>();
    auto future = answer->get_future();
    picker_->pick([answer](PickOutcome got) { answer->set_value(std::move(got)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The peer's command is repeated about every 50 ms until the answer comes, because input sent
    // before the sampler has taken the pointer would be lost.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no answer to " << peer;
        // Gives up the pick so that the get below can return; the test has already been marked as
        // failed.
        xvfb_->run("xdotool key Escape");
        return future.get();
      }
      xvfb_->run(peer);
    }
    return future.get();
  }

  static inline kelvo::testing::PrivateXvfb* xvfb_ = nullptr;
  std::shared_ptr<ColorPicker> picker_;
};

TEST_F(ColorSamplerX11Test, AClickTakesTheRootsColourAndEscapeGivesUp) {
  // The root is painted before each pick, once with a hex value and once with a colour name, which
  // the server resolves to #ff0000.
  for (const auto& [solid, hex] : {std::pair{"#1a2b3c", "#1a2b3c"}, {"red", "#ff0000"}}) {
    ASSERT_EQ(xvfb_->run(std::string("xsetroot -solid '") + solid + "'"), 0);
    const auto picked = pick_while("xdotool mousemove 100 80 click 1");
    ASSERT_TRUE(picked) << picked.error().message();
    ASSERT_TRUE(picked->has_value());
    EXPECT_EQ((*picked)->hex, hex);
  }
  const auto cancelled = pick_while("xdotool key Escape");
  // Giving up counts as success: the outcome holds no error, and the optional inside it is empty.
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(*cancelled, std::nullopt);
}

TEST_F(ColorSamplerX11Test, APointerGrabOfAnotherClientStopsThePick) {
  // An optional, so that reset can release the foreign grab in the middle of the test.
  std::optional<kelvo::testing::PointerGrabHolder> holder(std::in_place, xvfb_->display());
  ASSERT_EQ(holder->status(), 0) << "the holder did not get the grab (is python3-xlib missing?)";
  std::promise<PickOutcome> answer;
  auto future = answer.get_future();
  picker_->pick([&answer](PickOutcome got) { answer.set_value(std::move(got)); });
  // A bounded wait turns a pick that never answers into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto refused = future.get();
  holder.reset();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Platform error: color sampler show failed unexpectedly");
  // Once the grab is gone, a pick shows again.
  const auto after = pick_while("xdotool key Escape");
  ASSERT_TRUE(after) << after.error().message();
}

// A pick nobody waits for any more, as when the application quits under it:
// the application's state goes while the pick's answer still holds the
// picker, and the grabs go with the state.
TEST_F(ColorSamplerX11Test, APickLeftOpenAtShutdownLetsTheGrabsGo) {
  // Status 0 means the pointer is free and 1 means another client holds it. Starting from 0
  // ensures that the later 1 comes from this pick.
  ASSERT_EQ(foreign_grab_status(xvfb_->display()), 0) << "python3-xlib is missing";
  auto answer = std::make_shared<std::promise<PickOutcome>>();
  auto future = answer->get_future();
  {
    host::ManagedState state;
    host::AsyncRuntime runtime{
        host::AsyncRuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
    const host::AppPaths paths;
    const std::map<std::string, std::string> variables{{"DISPLAY", xvfb_->display()}};
    const host::InstallEnv env{paths,   variables,          nullptr,
                               runtime, runtime.blocking(), runtime.coroutines()};
    install(state, env);
    auto picker = state.try_get<ColorPicker>();
    ASSERT_NE(picker, nullptr);
    // The callback owns the picker that is waiting to call it, so dropping the other references
    // would not free it. Something in the teardown has to end the pick.
    picker->pick([picker, answer](PickOutcome got) { answer->set_value(std::move(got)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The grab happens asynchronously. Leaving the block earlier could let the final check pass
    // without a grab ever having been taken.
    while (foreign_grab_status(xvfb_->display()) != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pick never took the pointer";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto got = future.get();
  ASSERT_TRUE(got) << got.error().message();
  // The abandoned pick is answered like a cancel, with no colour and no error.
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_EQ(foreign_grab_status(xvfb_->display()), 0) << "the grab outlived the pick";
}

TEST(ColorSamplerWithoutDisplay, FailsToShow) {
  auto picker = std::make_shared<ColorPicker>(platform::make_x11_color_sampler(""));
  std::promise<PickOutcome> answer;
  auto future = answer.get_future();
  picker->pick([&answer](PickOutcome got) { answer.set_value(std::move(got)); });
  // Waits without a limit, so it relies on the sampler answering through the callback even when it
  // cannot show.
  const auto got = future.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), "platform_failure");
}

}  // namespace
}  // namespace kelvo::color_sampler
