#include "original_save/begin_save.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "common/failure.hpp"
#include "common/try.hpp"
#include "original_save/records/save_request.hpp"
#include "original_save/records/windows_file_name.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/save_staging.hpp"
#include "window/runtime/runtime.hpp"

namespace yelt::original_save {
namespace {

enum class BeginKind { original, import_original, export_save };

// What one begin-save command differs in.
struct BeginSaveFamily {
    BeginKind kind;
    std::uint64_t limit;
    std::string_view unavailable;
    std::string_view dialog_incomplete;
    std::string_view dialog_closed;
};

constexpr BeginSaveFamily original_family{BeginKind::original, original_save_limit,
                                          OriginalSaves::unavailable, original_dialog_incomplete,
                                          original_dialog_closed};
constexpr BeginSaveFamily import_family{BeginKind::import_original, import_original_save_limit,
                                        OriginalSaves::unavailable, original_dialog_incomplete,
                                        original_dialog_closed};
constexpr BeginSaveFamily export_family{BeginKind::export_save, export_save_limit,
                                        ExportSaves::unavailable, export_dialog_incomplete,
                                        export_dialog_closed};

bool is_dialog_refused_byte(unsigned char c) {
    return c <= 0x1F || c == 0x7F ||
           windows_reserved_characters.find(static_cast<char>(c)) != std::string_view::npos;
}

// Steps 1 to 4 of a begin: the checks and the reservation, with the store locked only for the
// reservation (and the recovery scan, when the last one failed). Gives the owner label and the
// new session id.
//
// The page is looked at once the reservation is in the store (and so in its ledger): a load that
// starts later ends the reservation with the page's other sessions, and one that started before
// has drawn the window a new page load, which the look sees. Either way the reservation of a
// page that is gone never outlives it.
std::expected<std::pair<std::string, std::string>, std::string> reserve_for(
    const BeginSaveFamily& family, Guarded<SaveStore>& store, const window::CallingPage& page,
    std::string_view name, std::string_view sha256, std::uint64_t byte_length) {
    YELT_TRY(validate_save_request(name, sha256, byte_length, family.limit));
    auto owner = YELT_TRY(require_main_window(page.window.label()));
    auto locked = store.lock();
    if (!locked) {
        return fail(family.unavailable);
    }
    scan_again_after_failure(**locked);
    auto id = YELT_TRY(reserve_save_session(**locked, owner, family.unavailable));
    if (page.replaced()) {
        (void)abandon_save_session(**locked, owner, id);
        return fail(session_unavailable);
    }
    return std::pair{std::move(owner), std::move(id)};
}

// Removes the reservation, unless the store is poisoned (then nothing can be done with it).
void release_save_reservation(Guarded<SaveStore>& store, std::string_view owner,
                              std::string_view id) {
    if (auto locked = store.lock()) {
        (void)abandon_save_session(**locked, owner, id);
    }
}

// Step 8: what a chosen destination leads to, with the store locked. A page replaced while the
// dialog was open gets nothing staged for it.
BeginSaveResult use_chosen_destination(const BeginSaveFamily& family, Guarded<SaveStore>& store,
                                       const window::CallingPage& page, const std::string& owner,
                                       const std::string& id, const std::filesystem::path& chosen,
                                       std::string_view sha256, std::uint64_t byte_length) {
    auto locked = store.lock();
    if (!locked) {
        return fail(family.unavailable);
    }
    if (page.replaced()) {
        (void)abandon_save_session(**locked, owner, id);
        return fail(session_unavailable);
    }
    if (family.kind != BeginKind::original) {
        (void)abandon_save_session(**locked, owner, id);
        return fail(family.kind == BeginKind::import_original ? import_not_qualified
                                                              : export_not_qualified);
    }
    YELT_TRY(prepare_original_save(**locked, owner, id, chosen, sha256, byte_length));
    return std::optional<std::string>(id);
}

// The closure handed to the window thread. It must be copyable; the sending end travels in a
// slot that the first run empties, and a closure that never runs releases it when destroyed. No
// dialog opens for a page that has been replaced since the reservation.
std::function<void()> dialog_closure(const BeginSaveFamily& family, window::AppHandle app,
                                     window::CallingPage page, std::string owner, std::string name,
                                     window::OneShotSender<DialogAnswer> sender) {
    auto slot =
        std::make_shared<std::optional<window::OneShotSender<DialogAnswer>>>(std::move(sender));
    return [kind = family.kind, app = std::move(app), page = std::move(page),
            owner = std::move(owner), name = std::move(name), slot] {
        if (!*slot) {
            return;
        }
        window::OneShotSender<DialogAnswer> answer = std::move(**slot);
        slot->reset();
        try {
            if (page.replaced()) {
                answer.send(fail(session_unavailable));
            } else if (kind == BeginKind::export_save) {
                run_export_save_dialog(app, owner, std::move(answer));
            } else {
                auto dialog = app.states().try_get<platform::SaveDialog>();
                run_original_save_dialog(app, dialog.get(), owner, name, std::move(answer));
            }
        } catch (...) {
            // The dialog failed without an answer; the released channel tells the waiting side.
        }
    };
}

window::Task<BeginSaveResult> begin_save(const BeginSaveFamily& family, window::CallingPage page,
                                         SharedSaveStore store, std::string name,
                                         std::string sha256, std::uint64_t byte_length) {
    auto reserved = YELT_CO_TRY(reserve_for(family, *store, page, name, sha256, byte_length));
    const std::string owner = std::move(reserved.first);
    const std::string id = std::move(reserved.second);

    auto app = page.window.app_handle();
    if (!app) {
        release_save_reservation(*store, owner, id);
        co_return fail(window_thread_unavailable);
    }
    auto channel = window::oneshot<DialogAnswer>();
    window::OneShotReceiver<DialogAnswer> receiver = std::move(channel.second);
    if (!app->post_to_window_thread(
            dialog_closure(family, *app, page, owner, name, std::move(channel.first)))) {
        release_save_reservation(*store, owner, id);
        co_return fail(window_thread_unavailable);
    }

    // Named before it is awaited: GCC 12 destroys temporaries of a co_await operand twice.
    std::function<std::expected<DialogAnswer, window::ChannelClosed>()> wait = [receiver] {
        auto waiting = receiver;
        return waiting.receive();
    };
    auto outcome = co_await app->runtime().blocking(wait);

    DialogAnswer answer = !outcome    ? DialogAnswer(fail(family.dialog_incomplete))
                          : !*outcome ? DialogAnswer(fail(family.dialog_closed))
                                      : std::move(**outcome);
    if (!answer || !*answer) {
        release_save_reservation(*store, owner, id);
        if (!answer) {
            co_return std::unexpected(std::move(answer.error()));
        }
        co_return std::optional<std::string>();
    }
    co_return use_chosen_destination(family, *store, page, owner, id, **answer, sha256,
                                     byte_length);
}

}  // namespace

std::string sanitize_dialog_filename(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8: one character, one "_".
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            out.push_back('_');
            ++i;
        } else if (is_dialog_refused_byte(c)) {
            out.push_back('_');
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

std::string default_dialog_name(std::string_view name) {
    std::string offered = sanitize_dialog_filename(name);
    while (!offered.empty() && (offered.back() == '.' || offered.back() == ' ')) {
        offered.pop_back();
    }
    if (!validate_windows_filename(offered)) {
        return std::string(fallback_dialog_name);
    }
    return offered;
}

DialogAnswer show_save_dialog(platform::SaveDialog& dialog, std::string_view name) {
    using Outcome = platform::SaveDialogAnswer::Outcome;
    auto answer = dialog.choose(save_dialog_title, default_dialog_name(name));
    switch (answer.outcome) {
        case Outcome::chosen:
            return std::optional<std::filesystem::path>(std::move(answer.path));
        case Outcome::cancelled:
            return std::optional<std::filesystem::path>();
        case Outcome::unusable:
            return fail(invalid_save_destination);
        case Outcome::could_not_open:
            break;
    }
    return fail(dialog_could_not_open);
}

void run_original_save_dialog(const window::AppHandle& app, platform::SaveDialog* dialog,
                              const std::string& owner, const std::string& name,
                              window::OneShotSender<DialogAnswer> answer) {
    if (!app.get_window(owner)) {
        answer.send(fail(original_window_closed));
        return;
    }
    if (dialog == nullptr) {
        answer.send(fail(dialog_could_not_open));
        return;
    }
    answer.send(show_save_dialog(*dialog, name));
}

void run_export_save_dialog(const window::AppHandle& app, const std::string& owner,
                            window::OneShotSender<DialogAnswer> answer) {
    answer.send(fail(app.get_window(owner) ? export_not_qualified : export_window_closed));
}

window::Task<BeginSaveResult> begin_original_save(window::CallingPage page,
                                                  const OriginalSaves& saves, std::string name,
                                                  std::string sha256, std::uint64_t byte_length) {
    return begin_save(original_family, std::move(page), saves.store, std::move(name),
                      std::move(sha256), byte_length);
}

window::Task<BeginSaveResult> begin_import_original_save(window::CallingPage page,
                                                         const OriginalSaves& saves,
                                                         std::string name, std::string sha256,
                                                         std::uint64_t byte_length) {
    return begin_save(import_family, std::move(page), saves.store, std::move(name),
                      std::move(sha256), byte_length);
}

window::Task<BeginSaveResult> begin_export_save(window::CallingPage page, const ExportSaves& saves,
                                                std::string name, std::string sha256,
                                                std::uint64_t byte_length) {
    return begin_save(export_family, std::move(page), saves.store, std::move(name),
                      std::move(sha256), byte_length);
}

}  // namespace yelt::original_save
