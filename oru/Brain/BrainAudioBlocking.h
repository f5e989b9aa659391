// The blocking bridge's template body; include BrainAudioTranscription.h.
#pragma once

#include <future>
#include <thread>

namespace BrainAudioBlocking {

// Runs the operation on a detached thread and waits in slices of 250 ms, asking alive() after
// each. The limit is noticed only at the end of a slice: 600 ms ends at about 750. The operation
// may outlive this call, so it must own whatever it uses and watch its stop token.
template<class T>
T run(std::chrono::milliseconds limit, const std::function<bool()> &alive,
      std::function<T(std::stop_token)> operation)
{
    // Shared with the thread, which may still deliver its result after the caller has given up.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    std::stop_source stop;
    std::thread([promise, operation = std::move(operation), token = stop.get_token()] {
        try {
            if constexpr (std::is_void_v<T>) {
                operation(token);
                promise->set_value();
            } else {
                promise->set_value(operation(token));
            }
        } catch (...) {
            // An exception leaving the thread would end the program; get() below rethrows it to
            // the caller instead.
            promise->set_exception(std::current_exception());
        }
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (result.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
        if (alive && !alive()) {
            stop.request_stop();
            throw BrainAudioError(BrainAudioError::Kind::interrupted);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop.request_stop();
            throw BrainAudioError(BrainAudioError::Kind::timedOut);
        }
    }
    return result.get();
}

} // namespace BrainAudioBlocking
