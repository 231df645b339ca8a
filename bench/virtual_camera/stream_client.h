#pragma once

#include <pipewire/pipewire.h>

#include "bench/virtual_camera/bench_frame.h"

// PipeWire's method calls are macros built on statement expressions, which ISO C++ lacks.
#pragma GCC diagnostic ignored "-Wpedantic"

namespace lumivane::bench {

// One libpipewire stream of the bench's frames on a thread loop of its own, with the context and
// connection it needs, torn down in order. `events` get `owner` as their data; they run on the
// loop's thread (or, with PW_STREAM_FLAG_RT_PROCESS, `process` on PipeWire's data thread).
class StreamClient {
public:
    StreamClient(const char* name, pw_properties* properties, const pw_stream_events& events, void* owner,
                 pw_direction direction, pw_stream_flags flags)
        : events_(events) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new(name, nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ == nullptr) {
            pw_properties_free(properties);
        } else {
            stream_ = pw_stream_new(core_, name, properties);
            pw_stream_add_listener(stream_, &listener_, &events_, owner);
            uint8_t storage[512];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
            const spa_pod* format = frameFormat(builder);
            pw_stream_connect(stream_, direction, PW_ID_ANY, flags, &format, 1);
        }
        pw_thread_loop_start(loop_);
    }
    ~StreamClient() {
        pw_thread_loop_lock(loop_);
        if (stream_) pw_stream_destroy(stream_);
        if (core_) pw_core_disconnect(core_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // None when PipeWire did not answer the connection.
    pw_stream* stream() const { return stream_; }
    pw_thread_loop* loop() const { return loop_; }

private:
    const pw_stream_events events_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
};

}  // namespace lumivane::bench
