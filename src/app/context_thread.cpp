/*
 * Runs a builder function on a dedicated thread with a chosen stack size and turns each way it can
 * fail into a ContextFailure. The caller's stack holds the Job that both threads use: the new
 * thread writes its result and the caller reads it only after the join, so no lock is needed.
 * Thread creation errors and builder errors are reported as different kinds.
 */
#include "app/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>
#include "common/text_format.hpp"

namespace yelt::app {
namespace {

struct Job {
    std::function<std::expected<window::Context, std::string>()> build;
    // Empty until run_job stores a value or an error.
    std::optional<std::expected<window::Context, std::string>> result;
};

void* run_job(void* argument) {
    auto* job = static_cast<Job*>(argument);
    pthread_setname_np(pthread_self(), context_thread_name);
    // An exception leaving a thread's start function would end the whole process, so it becomes an
    // error result here.
    try {
        job->result = job->build();
    } catch (const std::exception& error) {
        job->result = std::unexpected(std::string(error.what()));
    } catch (...) {
        job->result = std::unexpected(std::string("unknown failure"));
    }
    return nullptr;
}

// Owns the attribute object for the life of one thread creation.
class ThreadAttributes {
  public:
    ThreadAttributes() { pthread_attr_init(&attributes_); }
    ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* get() { return &attributes_; }

  private:
    pthread_attr_t attributes_{};
};

}  // namespace

std::expected<window::Context, ContextFailure> build_context_on_thread(
    std::function<std::expected<window::Context, std::string>()> build) {
    Job job{std::move(build), std::nullopt};
    ThreadAttributes attributes;
    // pthread calls return their error number instead of setting errno, so it is kept for
    // strerror.
    int error = pthread_attr_setstacksize(attributes.get(), context_thread_stack_bytes);
    pthread_t thread{};
    if (error == 0) {
        error = pthread_create(&thread, attributes.get(), run_job, &job);
    }
    if (error != 0) {
        return std::unexpected(ContextFailure{
            ContextFailure::Kind::ThreadNotCreated,
            format_text("unable to create thread with 8MiB stack: {}", std::strerror(error))});
    }
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        return std::unexpected(ContextFailure{
            ContextFailure::Kind::BuilderFailed,
            job.result ? job.result->error() : std::string("the context thread gave no result")});
    }
    return std::move(**job.result);
}

}  // namespace yelt::app
