// This test process is the running instance, with a real AuthState; the
// product binary is the second launch and hands its deep links over.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <mutex>

#include "auth/desktop_callback.h"
#include "lib/headless_app.h"
#include "platform/process.h"
#include "single_instance/deep_links.h"
#include "single_instance/instance.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#ifndef ZENDRIK_DESKTOP_BINARY
#error "ZENDRIK_DESKTOP_BINARY names the product binary"
#endif

namespace zendrik::test {
namespace {

using namespace std::chrono_literals;

TEST(SecondLaunch, ProductHandsDeepLinksToTheWaitingSignIns) {
  TempDir home;
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string());
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv shell("SHELL", "/bin/sh");  // a quick login-shell PATH step

  StateRegistry states;
  auto auth = std::make_shared<auth::AuthState>();
  states.manage(auth);
  std::mutex mutex;
  std::vector<std::string> events;
  int shown = 0;
  HeadlessApp app(states, [&](std::string_view name, const boost::json::value& payload) {
    std::lock_guard lock(mutex);
    events.push_back(std::string(name) + " " + boost::json::serialize(payload));
  });
  auto primary = single_instance::acquire_or_hand_over({"test"});
  ASSERT_TRUE(primary && primary->primary);
  primary->primary->serve([&](std::vector<std::string> argv) {
    single_instance::handle_second_launch(app, argv, [&] {
      std::lock_guard lock(mutex);
      ++shown;
    });
  });
  auto s = auth::register_desktop_auth_callback(*auth, "S");
  auto t = auth::register_desktop_auth_callback(*auth, "T");
  ASSERT_TRUE(s && t);

  const std::vector<std::string> links = {
      "zendrik-desktop://auth/callback?code=1&state=S", "zendrik-kavorent://auth/callback?state=T",
      "ZENDRIK-DESKTOP://auth/callback?state=S", "zendrik-desktop:/x"};
  std::vector<std::string> argv = {ZENDRIK_DESKTOP_BINARY};
  argv.insert(argv.end(), links.begin(), links.end());
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  // Bounded: the launch ends once acknowledged (or gives up after 30 s).
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(WIFEXITED(status)) << "the second launch did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto got_s = s->recv_until(std::chrono::steady_clock::now() + 30s);
  auto got_t = t->recv_until(std::chrono::steady_clock::now() + 30s);
  ASSERT_TRUE(got_s && *got_s);
  ASSERT_TRUE(got_t && *got_t);
  EXPECT_EQ(**got_s, links[0]);
  EXPECT_EQ(**got_t, links[1]);
  std::lock_guard lock(mutex);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(deep-link://new-url ["zendrik-desktop://auth/callback?code=1&state=S"])",
                        R"(deep-link://new-url ["zendrik-kavorent://auth/callback?state=T"])"}));
}

}  // namespace
}  // namespace zendrik::test
