/*
 * Works out which of two kinds of saved sign-in is in use, and records or clears that choice in
 * the vault. read_account_state and choose_account take both session locks before touching the
 * vault and hold them until they return, so what they read and write cannot shift under another
 * holder of those locks. The choice is written through encode_account_choice and read back through
 * decode_account_choice, with require_hex64 applied to the key on both paths. Failures travel as
 * message texts, while a missing entry or selection is an empty optional and no failure.
 */
#include "account_storage/account_choice.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "account_storage/session_lock.hpp"
#include "account_storage/storage_messages.hpp"
#include "account_storage/vault_entries.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "common/try.hpp"

namespace yelt::account_storage {
namespace {

// Both lock files of the account operations. Members close in reverse order of declaration,
// so oidc-session.lock closes before account-session.lock.
struct AccountLocks {
    platform::LockFile account;
    platform::LockFile oidc;
};

// Takes the first lock file by value: when the second cannot be opened or locked, the first is
// closed as well, so no caller is left holding one lock of the two.
std::expected<AccountLocks, std::string> take_account_locks(platform::LockFile account_lock,
                                                            const StorageContext& context) {
    YELT_TRY(try_lock_session(account_lock));
    auto oidc_lock = YELT_TRY(open_session_lock(context, oidc_session_lock_name));
    YELT_TRY(try_lock_session(oidc_lock));
    return AccountLocks{std::move(account_lock), std::move(oidc_lock)};
}

// Whether an entry exists, with the open and read failures of its kind.
std::expected<bool, std::string> entry_saved(
    std::expected<platform::VaultEntry, std::string> opened) {
    const auto entry = YELT_TRY(std::move(opened));
    const auto value = YELT_TRY(read_vault_entry(entry));
    // Presence alone counts; the stored text is not examined here, so a malformed session still
    // reads as saved.
    return value.has_value();
}

}  // namespace

std::optional<std::string> require_hex64(std::optional<std::string_view> text) {
    // The missing text is tested first because the later tests dereference it. Upper case is
    // refused, not folded: 63 digits and one "A" give none.
    if (!text || text->size() != 64 || !std::all_of(text->begin(), text->end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
        return std::nullopt;
    }
    return std::string(*text);
}

std::expected<std::string, std::string> encode_account_choice(const StoredAccountChoice& choice) {
    Json object = Json::object();
    object["provider"] = choice.provider;
    object["accountKey"] = choice.account_key;
    try {
        // dump() throws when a string is not valid UTF-8, and the catch turns that into an
        // ordinary failure.
        return object.dump();
    } catch (const Json::exception&) {
        return fail(account_not_saved_message);
    }
}

std::expected<StoredAccountChoice, std::string> decode_account_choice(std::string_view text) {
    // The reader keeps only the last of duplicate members, so members are counted while parsing.
    std::set<std::string> members;
    bool repeated = false;
    const auto count_members = [&](int depth, nlohmann::json::parse_event_t event,
                                   nlohmann::json& parsed) {
        // Depth 1 is a key of the outermost object. Deeper keys need no counting, since a nested
        // value fails the string checks below.
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            repeated = repeated || !members.insert(parsed.get<std::string>()).second;
        }
        // True keeps the element; false would drop it from the parsed value and change what is
        // checked below.
        return true;
    };
    const nlohmann::json value = parse_json_text<nlohmann::json>(text, count_members);
    // The order matters: value is const, so indexing it is valid only once contains() has shown
    // the member is there. Size 2 with both names present rules out a third member. It cannot
    // reveal a duplicate: provider given twice plus accountKey also ends with size 2, which is why
    // repeated is tested separately.
    if (value.is_discarded() || !value.is_object() || repeated || value.size() != 2 ||
        !value.contains("provider") || !value.contains("accountKey") ||
        !value["provider"].is_string() || !value["accountKey"].is_string()) {
        return fail(account_choice_unreadable_message);
    }
    auto key = require_hex64(value["accountKey"].get_ref<const std::string&>());
    if (!key) {
        return fail(account_choice_unreadable_message);
    }
    return StoredAccountChoice{value["provider"].get<std::string>(), std::move(*key)};
}

std::expected<std::optional<std::string>, std::string> select_default_account(
    std::optional<std::string_view> stored_provider, bool broker_saved, bool microsoft_saved) {
    if (stored_provider) {
        if (*stored_provider == workforce_account_kind ||
            *stored_provider == microsoft_account_kind) {
            return std::optional(std::string(*stored_provider));
        }
        return fail(account_choice_unreadable_message);
    }
    if (broker_saved && !microsoft_saved) {
        return std::optional(std::string(workforce_account_kind));
    }
    if (microsoft_saved && !broker_saved) {
        return std::optional(std::string(microsoft_account_kind));
    }
    // Having no selection is a successful result that holds an empty optional, distinct from the
    // unreadable choice above.
    return std::optional<std::string>();
}

Json account_state_json(const WorkforceAccountState& state) {
    Json object = Json::object();
    object["selected"] = state.selected ? Json(*state.selected) : Json(nullptr);
    // Set before the loop so that an empty list is written as [] and the member is not missing.
    object["available"] = Json::array();
    for (const auto& kind : state.available) {
        object["available"].push_back(kind);
    }
    object["accountKey"] = state.account_key ? Json(*state.account_key) : Json(nullptr);
    return object;
}

std::string write_account_state(const WorkforceAccountState& state) {
    return account_state_json(state).dump();
}

std::expected<WorkforceAccountState, std::string> read_account_state(
    platform::LockFile account_lock, const StorageContext& context, const NativeOidcConfig& config,
    std::string_view credential_namespace) {
    // Not used again, but the name keeps both locks held until the function returns; they must
    // cover all the reads below.
    const auto locks = YELT_TRY(take_account_locks(std::move(account_lock), context));
    const auto broker_saved = YELT_TRY(entry_saved(open_broker_session_entry(context)));
    const auto microsoft_saved =
        YELT_TRY(entry_saved(open_oidc_account_entry(context.vault, config, credential_namespace)));

    const auto choice_entry = YELT_TRY(open_account_choice_entry(context));
    const auto stored_text = YELT_TRY(read_vault_entry(choice_entry));
    std::optional<StoredAccountChoice> stored;
    if (stored_text) {
        // An unreadable choice fails the whole reading instead of counting as no choice, even when
        // the saved sessions alone would settle the selection.
        stored = YELT_TRY(decode_account_choice(*stored_text));
    }

    // The view points into stored, which outlives the call; the result is a string of its own, so
    // nothing refers to stored afterwards.
    auto selected = YELT_TRY(select_default_account(
        stored ? std::optional<std::string_view>(stored->provider) : std::nullopt, broker_saved,
        microsoft_saved));
    WorkforceAccountState state;
    state.selected = std::move(selected);
    // Filled from the saved entries, not from the selection, so the two can differ: a stored
    // choice of microsoft with just the broker session saved gives selected microsoft and
    // available [workforce].
    if (broker_saved) {
        state.available.emplace_back(workforce_account_kind);
    }
    if (microsoft_saved) {
        state.available.emplace_back(microsoft_account_kind);
    }
    // The key comes from the stored choice alone. A kind selected by default, because it is the
    // one saved, has no key.
    if (stored) {
        state.account_key = std::move(stored->account_key);
    }
    return state;
}

std::expected<void, std::string> choose_account(platform::LockFile account_lock,
                                                std::optional<std::string_view> account_kind,
                                                std::optional<std::string_view> account_key,
                                                const StorageContext& context,
                                                const NativeOidcConfig& config,
                                                std::string_view credential_namespace) {
    const auto locks = YELT_TRY(take_account_locks(std::move(account_lock), context));
    const auto choice_entry = YELT_TRY(open_account_choice_entry(context));
    if (!account_kind) {
        // Clearing twice succeeds both times: not_found means the entry is already gone, which is
        // the state asked for.
        if (auto removed = choice_entry.remove();
            !removed && removed.error() != platform::VaultError::not_found) {
            return fail(storage_unavailable_message);
        }
        return {};
    }

    bool saved = false;
    if (*account_kind == workforce_account_kind) {
        saved = YELT_TRY(entry_saved(open_broker_session_entry(context)));
    } else if (*account_kind == microsoft_account_kind) {
        saved = YELT_TRY(
            entry_saved(open_oidc_account_entry(context.vault, config, credential_namespace)));
    } else {
        return fail(choose_valid_account_message);
    }
    if (!saved) {
        return fail(selected_sign_in_not_saved_message);
    }
    // The same form check as in decode_account_choice, made before writing, so that a key which
    // could not be read back never replaces the earlier choice.
    auto key = require_hex64(account_key);
    if (!key) {
        return fail(account_not_verified_message);
    }
    const auto text =
        YELT_TRY(encode_account_choice({std::string(*account_kind), std::move(*key)}));
    if (auto written = choice_entry.write(text); !written) {
        return std::unexpected(vault_write_error(written.error()));
    }
    return {};
}

}  // namespace yelt::account_storage
