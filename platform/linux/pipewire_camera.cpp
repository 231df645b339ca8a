/*
 * Publishes a video node on PipeWire and feeds it pictures, with the connection, its state and the
 * buffers kept in Impl. `create` makes the loop, context and timer, connects once and only then
 * starts the thread. From then on the daemon's callbacks and the timer move the link between
 * waiting, connecting and connected, and a lost connection is torn down and built anew from the
 * timer. The registry's links, matched with the stream's node id, give the reader count; the
 * negotiated format gives the stride. `send` passes each picture to `deliver`, which needs a
 * connected link, a streaming stream and a known format.
 */
#include "platform/linux/pipewire_camera.h"

#include <libyuv.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/base/four_cc.h"

// PipeWire's method calls are macros built on statement expressions, which ISO C++ lacks and GCC
// accepts; they expand in this file, so the pedantic warning is off here alone.
#pragma GCC diagnostic ignored "-Wpedantic"

namespace lumivane::linux_os {

namespace {

// Bounds and default of the buffer count offered in `buffersParam`. The count agreed on also
// limits how many times an unchanged picture is copied, since `holds` remembers one picture per
// buffer.
constexpr uint32_t minimumBuffers = 2;
constexpr uint32_t defaultBuffers = 4;
constexpr uint32_t maximumBuffers = 8;

// Every `create` comes through here, from whichever thread, so the once flag keeps `pw_init` to a
// single call per process.
void initialisePipewire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Splits the time because `tv_nsec` must stay below one second: 1500 becomes 1 s and 500,000,000
// ns, 500 becomes 0 s and 500,000,000 ns. Zero gives an all-zero timespec, which `armTimer` relies
// on to disarm.
timespec afterMilliseconds(int milliseconds) {
    return timespec{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
}

// Builds one format offer with a fixed size and rate, so a reader can choose between the pixel
// formats but not between sizes. The returned pod lies in the builder's storage and is valid only
// as long as that storage is.
const spa_pod* videoFormat(spa_pod_builder& builder, spa_video_format format, const PipewireCamera::Settings& settings) {
    spa_video_info_raw info{};
    info.format = format;
    info.size = spa_rectangle{static_cast<uint32_t>(settings.width), static_cast<uint32_t>(settings.height)};
    info.framerate = spa_fraction{static_cast<uint32_t>(settings.framesPerSecond), 1};
    return spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

// Describes the buffers the stream wants once a format is set: a single block of `size` bytes,
// which is why `deliver` looks at `datas[0]` alone. A range choice lists its default first, then
// the minimum and the maximum, so the order of the three ints matters. The data type is a bit mask
// of the accepted memory kinds, not one kind.
const spa_pod* buffersParam(spa_pod_builder& builder, uint32_t stride, uint32_t size) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&builder, defaultBuffers);
    spa_pod_builder_int(&builder, minimumBuffers);
    spa_pod_builder_int(&builder, maximumBuffers);
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_blocks, 0);
    spa_pod_builder_int(&builder, 1);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_size, 0);
    spa_pod_builder_int(&builder, static_cast<int32_t>(size));
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_stride, 0);
    spa_pod_builder_int(&builder, static_cast<int32_t>(stride));
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_int(&builder, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Asks for room for a header beside each buffer, where `deliver` writes the time stamp and the
// sequence number.
const spa_pod* headerMetaParam(spa_pod_builder& builder) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&builder, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&builder, SPA_META_Header);
    spa_pod_builder_prop(&builder, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(&builder, sizeof(spa_meta_header));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

}  // namespace

// PipeWire's objects and what its thread shares with `send`. Everything but the counters is
// touched with the thread loop locked: on PipeWire's thread, or by `send` holding the lock.
struct PipewireCamera::Impl {
    // Where the link to the daemon stands.
    enum class Link {
        waiting,     // no daemon; the timer tries again
        connecting,  // connected, waiting for the daemon's first answer until the timer fires
        connected,
    };

    Settings settings;
    Events events;

    // Made by `create` and kept until destruction, together with the context and the timer. The
    // core, registry and stream below belong to one connection: `connect` makes them, `disconnect`
    // destroys them and sets them back to null.
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    spa_source* timer = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    // PipeWire keeps pointers to the hooks and to the event tables rather than copies, so both are
    // members that outlive each connection, not locals of `connect`.
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_stream_events streamEvents{};

    // Moves to connecting at the end of a successful `connect`, to connected in `answered` and
    // back to waiting in `lost`. A `connect` that fails leaves it at waiting.
    Link link = Link::waiting;
    // Number of the sync sent at the end of `connect`; only the reply carrying it counts as the
    // daemon's answer.
    int syncSequence = 0;
    bool published = false;     // the node was published on a daemon before
    bool saidWaiting = false;   // the wait for the daemon was logged
    // Holds the links of the whole graph, not just this node's, because a link can be announced
    // before the stream knows its own node id. `recountReaders` picks out the ones that matter.
    std::map<uint32_t, uint32_t> links;  // link id → output node id
    // Readers reported so far through `linked` and `unlinked`; changed only in `recountReaders`,
    // one step per callback.
    size_t readerCount = 0;
    // Set together with the stride in `formatChanged`. A stride of 0 means that no usable format
    // is agreed, and `deliver` then refuses pictures.
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    uint32_t stride = 0;
    bool streaming = false;
    uint64_t sequence = 0;
    // The picture each of the stream's buffers holds a copy of.
    std::map<pw_buffer*, std::weak_ptr<platform::PixelBuffer>> holds;

    // Atomic because `send` raises two of them after releasing the lock and the getters read them
    // without it.
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> copied{0};
    std::atomic<uint64_t> dropped{0};

    // Also cleans up after a `create` that failed halfway, hence the null checks. The connection
    // and the timer go under the lock, since the thread may still be running. The lock is released
    // before the stop, which waits for the thread and would hang if the thread needed the lock to
    // finish. The context uses the loop, so it goes first.
    ~Impl() {
        if (loop) pw_thread_loop_lock(loop);
        // Going away is not readers leaving.
        events = {};
        disconnect();
        if (timer) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
        if (loop) {
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    void notice(const std::string& text) {
        if (events.notice) events.notice(text);
    }

    // Fires once, `milliseconds` from now, because the interval is zero. Arming again replaces the
    // earlier deadline, and 0 disarms the timer, so an immediate firing has to be asked for with
    // 1.
    void armTimer(int milliseconds) {
        timespec value = afterMilliseconds(milliseconds);
        timespec interval{0, 0};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, &interval, false);
    }

    // Publishes the node on the daemon; the reason when there is none to connect to.
    std::optional<std::string> connect() {
        // A failure from here on may leave some of the objects made. The caller clears them:
        // `timerFired` through `disconnect`, `create` by destroying the Impl.
        core = pw_context_connect(context, nullptr, 0);
        if (core == nullptr) {
            const int error = errno;
            // Nothing listens at PipeWire's socket: the reason a person can act on.
            if (error == EHOSTDOWN || error == ECONNREFUSED || error == ENOENT) return std::string("PipeWire is not running");
            return std::string("cannot connect to PipeWire: ") + std::strerror(error);
        }
        coreEvents.version = PW_VERSION_CORE_EVENTS;
        // The daemon handles requests in order, so the reply to the sync also shows that it has
        // worked through the requests sent before it.
        coreEvents.done = [](void* data, uint32_t id, int seq) {
            auto* self = static_cast<Impl*>(data);
            if (id == PW_ID_CORE && seq == self->syncSequence) self->answered();
        };
        // Only a broken connection counts as a loss; errors on single objects leave the link as it
        // is.
        coreEvents.error = [](void* data, uint32_t id, int, int res, const char*) {
            if (id == PW_ID_CORE && res == -EPIPE) static_cast<Impl*>(data)->lost("PipeWire went away");
        };
        pw_core_add_listener(core, &coreListener, &coreEvents, this);

        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        // Announces every object in the daemon, those that exist already as well as later ones.
        // Only links with an output node are kept; the id comes as decimal text.
        registryEvents.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
            auto* self = static_cast<Impl*>(data);
            if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || props == nullptr) return;
            const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            if (output == nullptr) return;
            self->links[id] = static_cast<uint32_t>(std::strtoul(output, nullptr, 10));
            self->recountReaders();
        };
        // Removed ids can belong to any kind of object, and `erase` returns 0 for those that were
        // never stored as links.
        registryEvents.global_remove = [](void* data, uint32_t id) {
            auto* self = static_cast<Impl*>(data);
            if (self->links.erase(id) != 0) self->recountReaders();
        };
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);

        // The stream takes ownership of these properties, so they are not freed here.
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
            PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, settings.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
            settings.description.c_str(), nullptr);
        stream = pw_stream_new(core, settings.nodeName.c_str(), props);
        if (stream == nullptr) return std::string("cannot make a PipeWire stream: ") + std::strerror(errno);
        streamEvents.version = PW_VERSION_STREAM_EVENTS;
        // A state change is also a moment at which the node id may have become known, so links
        // stored earlier are counted again.
        streamEvents.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
            auto* self = static_cast<Impl*>(data);
            self->streaming = state == PW_STREAM_STATE_STREAMING;
            self->recountReaders();
        };
        streamEvents.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
            if (id == SPA_PARAM_Format) static_cast<Impl*>(data)->formatChanged(param);
        };
        streamEvents.add_buffer = [](void* data, pw_buffer* buffer) { static_cast<Impl*>(data)->holds[buffer]; };
        streamEvents.remove_buffer = [](void* data, pw_buffer* buffer) { static_cast<Impl*>(data)->holds.erase(buffer); };
        pw_stream_add_listener(stream, &streamListener, &streamEvents, this);

        // The format pods point into this array, which therefore has to live until
        // `pw_stream_connect` has taken them. BGRx comes first as the preferred offer.
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* formats[2] = {videoFormat(builder, SPA_VIDEO_FORMAT_BGRx, settings),
                                     videoFormat(builder, SPA_VIDEO_FORMAT_YUY2, settings)};
        // As a driver, the stream starts graph cycles itself through `pw_stream_trigger_process`.
        // Mapping the buffers gives `deliver` a plain pointer for file-descriptor memory too.
        // There is no autoconnect flag, so links are left to others to make.
        const int connected = pw_stream_connect(
            stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), formats, 2);
        if (connected < 0) return std::string("cannot publish the camera on PipeWire: ") + std::strerror(-connected);
        // Sent last so that its answer covers the registry and the stream. The reply cannot arrive
        // before the sequence is stored: callbacks run on the loop, which is either not started
        // yet or busy in `timerFired`.
        syncSequence = pw_core_sync(core, PW_ID_CORE, 0);
        link = Link::connecting;
        armTimer(settings.answerTimeoutMs);
        return std::nullopt;
    }

    // Drops everything of the daemon; the readers it had are gone with it.
    void disconnect() {
        // The stream and the registry hang on the core, so the core goes last. Clearing the
        // pointers and links before the recount brings the count to 0, and `unlinked` is called
        // once for each reader still reported.
        if (stream) pw_stream_destroy(stream);
        if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core) pw_core_disconnect(core);
        stream = nullptr;
        registry = nullptr;
        core = nullptr;
        links.clear();
        holds.clear();
        streaming = false;
        format = SPA_VIDEO_FORMAT_UNKNOWN;
        stride = 0;
        recountReaders();
    }

    // Stops the answer timeout. The return is only announced if the node was published before, so
    // the first connection stays silent.
    void answered() {
        if (link != Link::connecting) return;
        link = Link::connected;
        armTimer(0);
        if (published) notice("PipeWire is back: the camera \"" + settings.nodeName + "\" is published again");
        published = true;
        saidWaiting = false;
    }

    // The daemon is gone or does not answer: the node goes, and the timer tries again.
    void lost(const std::string& why) {
        // One loss can be reported more than once; the later reports change nothing while the link
        // is already waiting.
        if (link == Link::waiting) return;
        link = Link::waiting;
        // The objects go on the timer, outside the callback of the core that reported it.
        armTimer(1);
        // The flag is reset only by `answered`, so a daemon that accepts connections but never
        // replies gives one line, not one per attempt.
        if (!saidWaiting) notice(why + "; waiting for it to come back");
        saidWaiting = true;
    }

    // One timer serves two purposes, told apart by the link. While connecting, it means that the
    // answer is overdue: `lost` sets waiting and arms 1 ms, and the next firing tears down and
    // reconnects. While waiting, it is the next attempt.
    void timerFired() {
        if (link == Link::connecting) {
            lost("PipeWire does not answer");
            return;
        }
        if (link != Link::waiting) return;
        disconnect();
        // `connect` returns a reason only on failure, so an empty result is success, and it has
        // armed the answer timeout by then. After a failure, the partly made objects are dropped
        // before the retry is armed.
        if (!connect()) return;
        disconnect();
        armTimer(settings.retryIntervalMs);
    }

    // Works out the count afresh and reports the difference one reader at a time: going from 1 to
    // 3 calls `linked` twice, from 2 to 0 calls `unlinked` twice. Without a stream or a node id
    // the count is 0.
    void recountReaders() {
        const uint32_t node = stream ? pw_stream_get_node_id(stream) : SPA_ID_INVALID;
        size_t count = 0;
        if (node != SPA_ID_INVALID) {
            for (const auto& [link, output] : links) count += output == node ? 1 : 0;
        }
        while (readerCount < count) {
            ++readerCount;
            if (events.linked) events.linked();
        }
        while (readerCount > count) {
            --readerCount;
            if (events.unlinked) events.unlinked();
        }
    }

    // Clears the old format first, so that a null parameter or any early return below leaves the
    // stream without one and `deliver` drops pictures until a usable format arrives.
    void formatChanged(const spa_pod* param) {
        format = SPA_VIDEO_FORMAT_UNKNOWN;
        stride = 0;
        if (param == nullptr) return;
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        // Bytes per row follow from the pixel size: at a width of 1920, BGRx takes 4 bytes a pixel
        // and 7680 a row, YUY2 takes 2 and 3840.
        if (info.format == SPA_VIDEO_FORMAT_BGRx) {
            stride = static_cast<uint32_t>(settings.width) * 4;
        } else if (info.format == SPA_VIDEO_FORMAT_YUY2) {
            stride = static_cast<uint32_t>(settings.width) * 2;
        } else {
            return;
        }
        format = info.format;
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        // Completes the negotiation with the buffer size for this format: at 1920x1080, 8,294,400
        // bytes for BGRx and 4,147,200 for YUY2.
        const spa_pod* params[2] = {buffersParam(builder, stride, stride * static_cast<uint32_t>(settings.height)),
                                    headerMetaParam(builder)};
        pw_stream_update_params(stream, params, 2);
    }

    // Puts the picture into a free buffer, queues it and drives one cycle of the graph for it.
    // With the thread loop locked.
    bool deliver(const std::shared_ptr<platform::PixelBuffer>& picture, uint64_t hostTimeNs) {
        // Checked before a buffer is taken, because a dequeued buffer has to be queued again. The
        // size must match exactly, as `copy` does not scale.
        if (!streaming || stride == 0 || !picture || picture->width() != settings.width ||
            picture->height() != settings.height || picture->pixelFormat() != platform::pixel_format::bgra) {
            return false;
        }
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (buffer == nullptr) return false;
        spa_buffer* spaBuffer = buffer->buffer;
        spa_data& data = spaBuffer->datas[0];
        const uint32_t size = stride * static_cast<uint32_t>(settings.height);
        auto& held = holds[buffer];
        // A weak pointer neither keeps the picture alive nor confuses it with a later one at the
        // same address: once the picture is gone, `lock` gives null, which never equals the
        // non-null `picture`.
        const bool holdsIt = held.lock() == picture;
        bool filled = data.data != nullptr && data.maxsize >= size;
        if (filled && !holdsIt) {
            // Forgotten before the copy starts, so that a copy that fails partway cannot leave the
            // buffer marked as holding a picture.
            held.reset();
            filled = copy(*picture, static_cast<uint8_t*>(data.data));
            if (filled) {
                held = picture;
                ++copied;
            }
        }
        // The buffer goes back in either case, and the graph runs for it, so that no cycle ever
        // carries an older buffer than the last one queued; an empty one is skipped by the readers.
        data.chunk->offset = 0;
        data.chunk->size = filled ? size : 0;
        data.chunk->stride = static_cast<int32_t>(stride);
        data.chunk->flags = filled ? 0 : SPA_CHUNK_FLAG_CORRUPTED;
        // The header is there only if it was negotiated, so its absence is no error. Empty buffers
        // take a sequence number too.
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->flags = 0;
            header->offset = 0;
            header->pts = static_cast<int64_t>(hostTimeNs);
            header->dts_offset = 0;
            header->seq = sequence++;
        }
        pw_stream_queue_buffer(stream, buffer);
        pw_stream_trigger_process(stream);
        return filled;
    }

    // Writes the picture in the agreed format, holding the pixel buffer's lock while it reads.
    // False if there is no base address or the conversion fails.
    bool copy(platform::PixelBuffer& picture, uint8_t* destination) {
        platform::PixelBufferLock pictureLock(picture);
        const uint8_t* source = picture.baseAddress();
        if (source == nullptr) return false;
        const int sourceStride = static_cast<int>(picture.bytesPerRow());
        if (format == SPA_VIDEO_FORMAT_BGRx) {
            const size_t rowBytes = static_cast<size_t>(settings.width) * 4;
            // A single block is possible only if neither side pads its rows; otherwise the padding
            // would shift every row after the first.
            if (static_cast<size_t>(sourceStride) == rowBytes && stride == rowBytes) {
                // One block: the C library copies a block this large without passing it through
                // the cache, which a row-by-row copy does not.
                std::memcpy(destination, source, rowBytes * static_cast<size_t>(settings.height));
            } else {
                libyuv::CopyPlane(source, sourceStride, destination, static_cast<int>(stride), static_cast<int>(rowBytes),
                                  settings.height);
            }
            return true;
        }
        // libyuv names formats by word order, so its ARGB is B, G, R, A in memory, the same as the
        // picture's layout. It returns 0 on success.
        return libyuv::ARGBToYUY2(source, sourceStride, destination, static_cast<int>(stride), settings.width,
                                  settings.height) == 0;
    }
};

std::variant<std::unique_ptr<PipewireCamera>, std::string> PipewireCamera::create(const Settings& settings,
                                                                                  Events events) {
    initialisePipewire();
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->events = std::move(events);
    impl->loop = pw_thread_loop_new("lumivane.pipewire", nullptr);
    if (impl->loop == nullptr) return std::string("cannot make PipeWire's thread loop");
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
    if (impl->context == nullptr) return std::string("cannot make a PipeWire context");
    // The timer keeps the raw Impl pointer. That stays valid when `impl` is moved into the camera,
    // because only the owner changes, not the object's address.
    impl->timer = pw_loop_add_timer(
        pw_thread_loop_get_loop(impl->loop), [](void* data, uint64_t) { static_cast<Impl*>(data)->timerFired(); },
        impl.get());
    if (impl->timer == nullptr) return std::string("cannot make a timer on PipeWire's loop");
    // PipeWire not running at all is the reason a person can act on: the start fails with it. Once
    // published, the camera waits for a PipeWire that goes away to come back.
    if (auto failure = impl->connect()) return *failure;
    // Started last: until here no other thread touches the Impl, so the setup above needs no lock.
    if (pw_thread_loop_start(impl->loop) < 0) return std::string("cannot start PipeWire's thread");
    return std::unique_ptr<PipewireCamera>(new PipewireCamera(std::move(impl)));
}

PipewireCamera::PipewireCamera(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is complete, because the `unique_ptr` has to be able to delete it.
PipewireCamera::~PipewireCamera() = default;

// A null sample, a link that is not connected and every refusal in `deliver` count as dropped, so
// each call raises exactly one of the two counters.
void PipewireCamera::send(std::shared_ptr<platform::SampleBuffer> sample, uint64_t hostTimeNs) {
    auto picture = sample ? sample->imageBuffer() : nullptr;
    pw_thread_loop_lock(impl_->loop);
    const bool delivered = impl_->link == Impl::Link::connected && impl_->deliver(picture, hostTimeNs);
    pw_thread_loop_unlock(impl_->loop);
    ++(delivered ? impl_->delivered : impl_->dropped);
}

uint64_t PipewireCamera::framesDelivered() const { return impl_->delivered; }
uint64_t PipewireCamera::framesCopied() const { return impl_->copied; }
uint64_t PipewireCamera::framesDropped() const { return impl_->dropped; }

}  // namespace lumivane::linux_os
