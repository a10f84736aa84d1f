/*
 * Adds a chunk to a staged save by taking its session out of the store, writing, and putting it
 * back only on success. Every early return after the taking therefore drops the session, which is
 * why a refused chunk also cleans up the staging file.
 */
#include "original_save/save_chunk.hpp"

#include "common/failure.hpp"
#include "common/try.hpp"
#include "original_save/store/save_cleanup.hpp"
#include "platform/write_all.hpp"

namespace yelt::original_save {
namespace {

// Why the chunk cannot be written, or nothing when it can.
std::optional<std::string_view> chunk_refusal(const StagedSave& staged,
                                              std::span<const std::uint8_t> chunk) {
    // Since a chunk may at most fill what remains, appending keeps bytes_written within
    // expected_length and the subtraction cannot wrap. With 10 bytes expected and 8 written, a
    // chunk of 2 passes and one of 3 is refused.
    if (chunk.empty() || chunk.size() > largest_chunk ||
        chunk.size() > staged.expected_length - staged.bytes_written) {
        return chunk_length_invalid;
    }
    if (!staged.staging_file) {
        return staging_unavailable;
    }
    // The write is the last check, so a chunk refused for its length has put nothing into the
    // file.
    if (!platform::write_all(staged.staging_file.get(), chunk)) {
        return could_not_write;
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> append_save_chunk(SaveStore& store, std::string_view owner,
                                                   const std::string& id,
                                                   std::span<const std::uint8_t> chunk) {
    auto session = YELT_TRY(take_save_session(store, owner, id));
    StagedSave* staged = session.staged();
    if (staged == nullptr) {
        return fail(choose_destination_first);
    }
    if (auto refusal = chunk_refusal(*staged, chunk)) {
        std::string text(*refusal);
        if (auto message = cleanup_partial_save(*staged)) {
            store.pending_messages.push_back(*message);
            text += " " + *message;
        }
        return std::unexpected(std::move(text));
    }
    // Digest and count advance only after the whole chunk is written, so both describe the same
    // accepted bytes. These updates go through a pointer into the session and must precede the
    // move that puts it back.
    staged->digest.update(chunk);
    staged->bytes_written += chunk.size();
    session.last_activity = MonotonicClock::now();
    put_save_session(store, id, std::move(session));
    return {};
}

std::expected<void, std::string> write_original_save(const window::Window& window,
                                                     const OriginalSaves& saves,
                                                     const std::string& session_id,
                                                     const std::vector<std::uint8_t>& bytes) {
    // The byte vector is passed on as a span, a view that stays valid because the operation
    // finishes before this call returns.
    return with_main_window_store(window, saves, [&](SaveStore& store, const std::string& owner) {
        return append_save_chunk(store, owner, session_id, bytes);
    });
}

std::expected<void, std::string> write_export_save(const window::Window& window,
                                                   const ExportSaves& saves,
                                                   const std::string& session_id,
                                                   const std::vector<std::uint8_t>& bytes) {
    return with_main_window_store(window, saves, [&](SaveStore& store, const std::string& owner) {
        return append_save_chunk(store, owner, session_id, bytes);
    });
}

}  // namespace yelt::original_save
