// A model provider's key from the credential store, as the executor's model
// calls read it. The key itself never leaves this path except into the
// request's Authorization header: no log, error text or snapshot holds it.
#include <fmt/core.h>

#include "agent_kernel/native_executor.h"
#include "auth/secure_store.h"

namespace zendrik::agent_kernel {

[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_provider_key(
    auth::AuthState& auth, std::string_view provider) {
  // Scoped to the remembered account; without one the store's refusal
  // sentence is the answer.
  auto entry = auth::keyring_entry_for(auth.secret_account,
                                       fmt::format("modelProviders.{}.apiKey", provider));
  if (!entry) return std::unexpected(entry.error());
  auto stored = entry->read();
  if (!stored) return std::unexpected(std::string("provider_credentials_missing"));
  return std::move(*stored);
}

}  // namespace zendrik::agent_kernel
