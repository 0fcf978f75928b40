// A relay in the test's process in front of a scripted HTTPS provider of its
// own: a CA made for the test, the relay's client told to trust it, a log
// folder of the test's own, and the provider registered under one local URL.
#pragma once

#include "relay_client.h"
#include "relay_proxy/registration.h"
#include "relay_proxy/relay_state.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace zendrik::relay_proxy::test_support {

class RelayWithProvider : public ::testing::Test {
 protected:
  // Starts the provider with `handler` and registers it (with /v1) as local_.
  void start_provider(test::Handler handler) {
    clear_proxy_settings();
    ca_ = test::make_test_ca(dir_.path() / "ca");
    extra_ca_.emplace("ZENDRIK_EXTRA_CA_FILE", ca_.ca_cert.string());
    data_.emplace("XDG_DATA_HOME", (dir_.path() / "data").string());
    provider_ = std::make_unique<test::LoopbackServer>(
        std::move(handler),
        test::LoopbackServerOptions{.tls_cert = ca_.server_cert, .tls_key = ca_.server_key});
    local_ = relay_proxy_url(provider_->origin() + "/v1", relay_).value_or("");
    ASSERT_FALSE(local_.empty());
  }
  void TearDown() override { provider_.reset(); }

  // The log's "finished" line for the local URL, once it is written.
  std::string finished_line() const {
    std::string found;
    test::eventually([&] {
      auto lines = masked_lines(path_of(local_).substr(1, 16));
      if (lines.size() >= 2) found = lines[1];
      return !found.empty();
    });
    return found;
  }

  test::TempDir dir_;
  test::TestCa ca_;
  std::optional<test::ScopedEnv> extra_ca_, data_;
  std::unique_ptr<test::LoopbackServer> provider_;
  std::shared_ptr<RelayState> relay_ = std::make_shared<RelayState>();
  std::string local_;
};

}  // namespace zendrik::relay_proxy::test_support
