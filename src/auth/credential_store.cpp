/*
 * Reads, writes and deletes one secret over libsecret. Each operation connects, searches by the
 * two attributes, refuses when several items match, unlocks a locked match, and only then works on
 * the item through its D-Bus path. No connection or path is kept in CredentialStore between calls;
 * libsecret's own cached connection is reused until a bus failure drops it. GLib results sit in
 * small owning pointers, so early returns free them.
 */
#include "auth/credential_store.h"

#include "platform/text.h"

// Must stand before the include: libsecret counts its D-Bus path functions as unstable and
// declares them only for code that defines this.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <vector>

namespace zendrik::auth {
namespace {

// The attribute list ends at the entry with the null name, and the zero and nulls after it fill
// the struct's reserved fields. The schema is static, so the returned pointer stays valid for the
// whole run.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"com.zendrik.desktop.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
// Gives back one reference to a GObject, here the service proxy or an item; the object itself may
// live on if libsecret still holds it.
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// The pointer from secret_value_get belongs to the value, so the bytes must be copied before the
// last reference goes.
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Frees the array and every string in it, so paths have to be copied out first.
struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

std::string access_failure(std::string_view message) {
  return fmt::format("Couldn't access platform secure storage: {}", message);
}

// The store's failure text for a GLib error. Errors of the bus itself, of
// the connection, and a missing or locked collection or object mean the
// store cannot be reached; the rest are failures of the store.
std::string failure_text(const GError* error) {
  // A null error still gets a text, so a failed call that set no error can be reported.
  const std::string_view message = error != nullptr ? error->message : "unknown error";
  // A code is compared only together with its domain, because the same number means something else
  // in another domain. A locked item thus gives the "Couldn't access" text, while another
  // SECRET_ERROR code, such as a protocol error, falls through to the "failure" text.
  if (error != nullptr &&
      (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
       (error->domain == SECRET_ERROR &&
        (error->code == SECRET_ERROR_NO_SUCH_OBJECT || error->code == SECRET_ERROR_IS_LOCKED)))) {
    return access_failure(message);
  }
  return fmt::format("Platform secure storage failure: {}", message);
}

// A bus-level failure may mean the service went away and came back (a
// restarted keyring daemon): drop libsecret's cached connection and session
// so the next call starts afresh.
std::string failed(ErrorPtr error) {
  if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
    secret_service_disconnect();
  }
  // The message is copied into the result here, before the error is freed on return.
  return failure_text(error.get());
}

[[nodiscard]] std::expected<ObjectPtr<SecretService>, std::string> connect() {
  GError* error = nullptr;
  // SECRET_SERVICE_NONE asks for the proxy alone, without opening a session or loading collections
  // up front. The caller gets its own reference, which ObjectPtr gives back.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    ErrorPtr owned(error);
    // Any failure at this point counts as an unreachable store, whatever its domain, so
    // failure_text is bypassed.
    return std::unexpected(access_failure(owned ? owned->message : "no Secret Service"));
  }
  return ObjectPtr<SecretService>(service);
}

// The table has no destroy functions and borrows both strings without copying, so they must
// outlive it. Passing the entry's own members meets this; a temporary would leave dangling
// pointers.
std::unique_ptr<GHashTable, HashUnref> attributes_for(const std::string& service,
                                                      const std::string& user) {
  std::unique_ptr<GHashTable, HashUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  return table;
}

// The object paths of every item with the entry's attributes, in every
// collection, and whether any of them is locked.
struct Matches {
  std::vector<std::string> paths;
  // A subset of `paths`, so the size of `paths` alone tells whether there is no match, one or
  // several.
  std::vector<std::string> locked;
};

[[nodiscard]] std::expected<Matches, std::string> find(SecretService* service,
                                                       const std::string& name,
                                                       const std::string& user) {
  auto attributes = attributes_for(name, user);
  gchar** unlocked_raw = nullptr;
  gchar** locked_raw = nullptr;
  GError* error = nullptr;
  if (!secret_service_search_for_dbus_paths_sync(service, credential_schema(), attributes.get(),
                                                 nullptr, &unlocked_raw, &locked_raw, &error)) {
    return std::unexpected(failed(ErrorPtr(error)));
  }
  // Both arrays are owned before the first copy, so an exception from the vectors cannot leak
  // them.
  StrvPtr unlocked(unlocked_raw), locked(locked_raw);
  Matches out;
  for (gchar** p = unlocked.get(); p != nullptr && *p != nullptr; ++p) out.paths.emplace_back(*p);
  for (gchar** p = locked.get(); p != nullptr && *p != nullptr; ++p) {
    out.paths.emplace_back(*p);
    out.locked.emplace_back(*p);
  }
  return out;
}

// Two matches give "Entry is matched by 2 credentials: [first, second]" with their object paths.
// Callers stop with this text rather than pick one, as nothing tells which item is meant.
std::string ambiguous(const Matches& matches) {
  return fmt::format("Entry is matched by {} credentials: [{}]", matches.paths.size(),
                     fmt::join(matches.paths, ", "));
}

// Asks the service to unlock the locked matches (on a desktop this shows the
// keyring's unlock prompt).
[[nodiscard]] std::expected<void, std::string> unlock(SecretService* service,
                                                      const Matches& matches) {
  if (matches.locked.empty()) return {};
  std::vector<const gchar*> paths;
  for (const auto& p : matches.locked) paths.push_back(p.c_str());
  // The C function finds the end of the list by this null. The other pointers borrow from
  // `matches`, which must stay unchanged until the call returns.
  paths.push_back(nullptr);
  GError* error = nullptr;
  const gint count =
      secret_service_unlock_dbus_paths_sync(service, paths.data(), nullptr, nullptr, &error);
  if (error != nullptr) return std::unexpected(failed(ErrorPtr(error)));
  // A call without an error may still have unlocked too little: 0 of 1 locked item is reported as
  // a locked keyring.
  if (count < static_cast<gint>(matches.locked.size()))
    return std::unexpected(access_failure("the keyring is locked"));
  return {};
}

}  // namespace

[[nodiscard]] std::expected<std::optional<std::string>, std::string> CredentialStore::read() const {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto matches = find(service->get(), service_, user_);
  if (!matches) return std::unexpected(matches.error());
  if (matches->paths.empty()) return std::optional<std::string>();
  if (matches->paths.size() > 1) return std::unexpected(ambiguous(*matches));
  // Exactly one path is left by now, so `locked` is either empty or holds that same path.
  if (auto unlocked = unlock(service->get(), *matches); !unlocked)
    return std::unexpected(unlocked.error());

  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_service_get_secret_for_dbus_path_sync(
      service->get(), matches->paths.front().c_str(), nullptr, &error));
  // The error is tested before the value, because a null value on its own is taken as a missing
  // entry.
  if (error != nullptr) return std::unexpected(failed(ErrorPtr(error)));
  if (!value) return std::optional<std::string>();  // deleted meanwhile
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The explicit length keeps zero bytes inside the secret, which a plain C string copy would cut
  // off.
  std::string secret(bytes, length);
  if (!platform::is_valid_utf8(secret)) return std::unexpected(std::string(kNotUtf8Text));
  return std::optional<std::string>(std::move(secret));
}

// Changes the secret of an existing item in place, so its label and any further attributes stay as
// they are; a new item is created only when the search finds none.
[[nodiscard]] std::expected<void, std::string> CredentialStore::write(
    std::string_view secret) const {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto matches = find(service->get(), service_, user_);
  if (!matches) return std::unexpected(matches.error());
  if (matches->paths.size() > 1) return std::unexpected(ambiguous(*matches));
  // With no match there is nothing to unlock and this succeeds; the state of the default
  // collection is then left to the store call.
  if (auto unlocked = unlock(service->get(), *matches); !unlocked)
    return std::unexpected(unlocked.error());

  // The size is passed because a string_view need not end in a null byte. The value holds its own
  // copy of the bytes.
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  if (matches->paths.empty()) {
    const std::string label = fmt::format("{}: {}", service_, user_);
    auto attributes = attributes_for(service_, user_);
    if (!secret_service_store_sync(service->get(), credential_schema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   &error)) {
      return std::unexpected(failed(ErrorPtr(error)));
    }
    return {};
  }
  // Setting a secret works on an item proxy rather than a bare path, so one is made for the single
  // match first.
  ObjectPtr<SecretItem> item(secret_item_new_for_dbus_path_sync(
      service->get(), matches->paths.front().c_str(), SECRET_ITEM_NONE, nullptr, &error));
  if (!item) return std::unexpected(failed(ErrorPtr(error)));
  if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, &error))
    return std::unexpected(failed(ErrorPtr(error)));
  return {};
}

[[nodiscard]] std::expected<bool, std::string> CredentialStore::remove() const {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto matches = find(service->get(), service_, user_);
  if (!matches) return std::unexpected(matches.error());
  // Checked before unlocking, so removing an entry that does not exist brings up no unlock prompt.
  if (matches->paths.empty()) return false;
  if (matches->paths.size() > 1) return std::unexpected(ambiguous(*matches));
  if (auto unlocked = unlock(service->get(), *matches); !unlocked)
    return std::unexpected(unlocked.error());
  GError* error = nullptr;
  if (!secret_service_delete_item_dbus_path_sync(service->get(), matches->paths.front().c_str(),
                                                 nullptr, &error)) {
    return std::unexpected(failed(ErrorPtr(error)));
  }
  return true;
}

}  // namespace zendrik::auth
