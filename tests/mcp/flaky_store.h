// A secure store that passes everything to another one, except writes
// while it is told to fail them: a keyring that is locked or full.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "mcp/oauth_sessions.h"

namespace zendrik::test {

inline constexpr std::string_view kStoreFull = "Platform secure storage failure: full";

class FlakyStore final : public mcp_oauth::SecretStore {
 public:
  explicit FlakyStore(std::shared_ptr<mcp_oauth::SecretStore> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> fail_writes{false};
  std::atomic<int> refused_writes{0};

  std::expected<std::optional<std::string>, std::string> read(std::string_view account,
                                                              std::string_view key) override {
    return inner_->read(account, key);
  }
  std::expected<void, std::string> write(std::string_view account, std::string_view key,
                                         std::string_view text) override {
    if (fail_writes) {
      ++refused_writes;
      return std::unexpected(std::string(kStoreFull));
    }
    return inner_->write(account, key, text);
  }
  std::expected<void, std::string> remove(std::string_view account, std::string_view key) override {
    return inner_->remove(account, key);
  }

 private:
  std::shared_ptr<mcp_oauth::SecretStore> inner_;
};

}  // namespace zendrik::test
