#include "platform/secret_service_vault.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "common/try.hpp"
#include "platform/blocking_check.hpp"

namespace yelt::platform {
namespace {

const SecretSchema* schema() {
    static const SecretSchema definition = {
        SecretServiceVault::schema_name,
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &definition;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Collects a GError so that it is freed whatever path the caller takes.
class ErrorSlot {
  public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    GError** out() { return &raw_; }
    bool failed() const { return raw_ != nullptr; }
    ~ErrorSlot() {
        if (raw_ != nullptr) {
            g_error_free(raw_);
        }
    }

  private:
    GError* raw_ = nullptr;
};

AttributesPtr attributes(std::string_view target_name, const std::string* user_name = nullptr) {
    AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("target"),
                        g_strndup(target_name.data(), target_name.size()));
    if (user_name != nullptr) {
        g_hash_table_insert(table.get(), g_strdup("user"), g_strdup(user_name->c_str()));
    }
    return table;
}

// The session's Secret Service with an open session, or none when it cannot be reached.
// libsecret shares one service object per process and reconnects as needed.
ServicePtr open_service() {
    ErrorSlot error;
    SecretService* service = secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION), nullptr, error.out());
    if (error.failed() || service == nullptr) {
        if (service != nullptr) {
            g_object_unref(service);
        }
        return nullptr;
    }
    return ServicePtr(service);
}

// Removes items that share the target name but were filed with another user name, so that the
// target name alone keeps naming one entry.
bool remove_other_users(SecretService* service, const VaultItemName& name) {
    const AttributesPtr query = attributes(name.target_name);
    ErrorSlot error;
    ItemListPtr items(secret_service_search_sync(service, schema(), query.get(), SECRET_SEARCH_ALL,
                                                 nullptr, error.out()));
    if (error.failed()) {
        return false;
    }
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        const AttributesPtr found(secret_item_get_attributes(item));
        const auto* user = static_cast<const char*>(g_hash_table_lookup(found.get(), "user"));
        if (user != nullptr && name.user_name == user) {
            continue;
        }
        ErrorSlot delete_error;
        if (!secret_item_delete_sync(item, nullptr, delete_error.out())) {
            return false;
        }
    }
    return true;
}

// Our items filed under the target name, once the Secret Service has been asked to unlock them
// (which may show the desktop's unlock prompt). not_found only when no item matches at all; a
// match that stays locked (the prompt was dismissed, or none could be shown) makes the store
// unavailable, so that a locked keyring never passes for an empty one. The list is never empty
// and holds only unlocked items; `extra` adds search flags such as loading the secrets.
std::expected<ItemListPtr, VaultError> unlocked_matches(SecretService* service,
                                                        std::string_view target_name,
                                                        SecretSearchFlags extra) {
    const AttributesPtr query = attributes(target_name);
    ErrorSlot error;
    ItemListPtr items(secret_service_search_sync(
        service, schema(), query.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra), nullptr,
        error.out()));
    if (error.failed()) {
        return std::unexpected(VaultError::unavailable);
    }
    if (!items) {
        return std::unexpected(VaultError::not_found);
    }
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
            return std::unexpected(VaultError::unavailable);
        }
    }
    return items;
}

}  // namespace

std::expected<void, VaultError> SecretServiceVault::connect() {
    assert_blocking_allowed("SecretServiceVault::connect");
    if (!open_service()) {
        return std::unexpected(VaultError::unavailable);
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, VaultError> SecretServiceVault::read_blob(
    std::string_view target_name) {
    assert_blocking_allowed("SecretServiceVault::read_blob");
    const ServicePtr service = open_service();
    if (!service) {
        return std::unexpected(VaultError::unavailable);
    }
    const auto items =
        YELT_TRY(unlocked_matches(service.get(), target_name, SECRET_SEARCH_LOAD_SECRETS));
    const ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(items.get()->data)));
    if (!value) {
        return std::unexpected(VaultError::unavailable);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    return std::vector<std::uint8_t>(begin, begin + length);
}

std::expected<void, VaultError> SecretServiceVault::write_blob(const VaultItemName& name,
                                                               std::span<const std::uint8_t> blob) {
    assert_blocking_allowed("SecretServiceVault::write_blob");
    const ServicePtr service = open_service();
    if (!service) {
        return std::unexpected(VaultError::unavailable);
    }
    const AttributesPtr item_attributes = attributes(name.target_name, &name.user_name);
    const ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(blob.data()),
                                          static_cast<gssize>(blob.size()),
                                          "application/octet-stream"));
    const std::string label = "Yelt credential " + name.target_name;
    ErrorSlot error;
    // Storing replaces the item with the same attributes; no other item is touched first, so a
    // failure leaves the old value in place.
    if (!secret_service_store_sync(service.get(), schema(), item_attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   error.out())) {
        return std::unexpected(VaultError::unavailable);
    }
    if (!remove_other_users(service.get(), name)) {
        return std::unexpected(VaultError::unavailable);
    }
    return {};
}

std::expected<void, VaultError> SecretServiceVault::delete_blob(std::string_view target_name) {
    assert_blocking_allowed("SecretServiceVault::delete_blob");
    const ServicePtr service = open_service();
    if (!service) {
        return std::unexpected(VaultError::unavailable);
    }
    const auto items = YELT_TRY(unlocked_matches(service.get(), target_name, SECRET_SEARCH_NONE));
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        ErrorSlot error;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out())) {
            return std::unexpected(VaultError::unavailable);
        }
    }
    return {};
}

}  // namespace yelt::platform
