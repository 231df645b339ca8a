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

#include "platform/base/four_cc.h"

// PipeWire's method calls are macros built on statement expressions, which ISO C++ lacks and GCC
// accepts; they expand in this file, so the pedantic warning is off here alone.
#pragma GCC diagnostic ignored "-Wpedantic"

namespace lumivane::linux_os {

namespace {

constexpr uint32_t minimumBuffers = 2;
constexpr uint32_t defaultBuffers = 4;
constexpr uint32_t maximumBuffers = 8;

void initialisePipewire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

const spa_pod* videoFormat(spa_pod_builder& builder, spa_video_format format, const PipewireCamera::Settings& settings) {
    spa_video_info_raw info{};
    info.format = format;
    info.size = spa_rectangle{static_cast<uint32_t>(settings.width), static_cast<uint32_t>(settings.height)};
    info.framerate = spa_fraction{static_cast<uint32_t>(settings.framesPerSecond), 1};
    return spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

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

// PipeWire's objects and the state its thread shares with `send`. PipeWire's calls run with the
// thread loop locked; `lock` guards `pending`.
struct PipewireCamera::Impl {
    Settings settings;
    Readers readers;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook registryListener{};
    spa_hook streamListener{};
    pw_registry_events registryEvents{};
    pw_stream_events streamEvents{};

    // PipeWire's thread only.
    std::map<uint32_t, uint32_t> links;  // link id → output node id
    size_t readerCount = 0;
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    uint32_t stride = 0;
    bool streaming = false;
    uint64_t sequence = 0;

    std::mutex lock;
    std::shared_ptr<platform::SampleBuffer> pending;
    uint64_t pendingHostTimeNs = 0;

    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> dropped{0};

    ~Impl() {
        if (loop) pw_thread_loop_lock(loop);
        if (stream) pw_stream_destroy(stream);
        if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core) pw_core_disconnect(core);
        if (loop) {
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    void recountReaders() {
        const uint32_t node = stream ? pw_stream_get_node_id(stream) : SPA_ID_INVALID;
        size_t count = 0;
        if (node != SPA_ID_INVALID) {
            for (const auto& [link, output] : links) count += output == node ? 1 : 0;
        }
        while (readerCount < count) {
            ++readerCount;
            if (readers.linked) readers.linked();
        }
        while (readerCount > count) {
            --readerCount;
            if (readers.unlinked) readers.unlinked();
        }
    }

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
        const spa_pod* params[2] = {buffersParam(builder, stride, stride * static_cast<uint32_t>(settings.height)),
                                    headerMetaParam(builder)};
        pw_stream_update_params(stream, params, 2);
    }

    // Copies the waiting picture into a free buffer of the stream and hands it on.
    void process() {
        std::shared_ptr<platform::SampleBuffer> sample;
        uint64_t hostTimeNs;
        {
            std::lock_guard guard(lock);
            sample = std::move(pending);
            hostTimeNs = pendingHostTimeNs;
        }
        if (!sample) return;
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (buffer == nullptr) {
            ++dropped;
            return;
        }
        spa_buffer* spaBuffer = buffer->buffer;
        spa_data& data = spaBuffer->datas[0];
        const uint32_t size = stride * static_cast<uint32_t>(settings.height);
        if (data.data != nullptr && stride != 0 && data.maxsize >= size && copy(*sample, static_cast<uint8_t*>(data.data))) {
            data.chunk->offset = 0;
            data.chunk->size = size;
            data.chunk->stride = static_cast<int32_t>(stride);
            data.chunk->flags = 0;
            if (auto* header = static_cast<spa_meta_header*>(
                    spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
                header->flags = 0;
                header->offset = 0;
                header->pts = static_cast<int64_t>(hostTimeNs);
                header->dts_offset = 0;
                header->seq = sequence++;
            }
            ++delivered;
        } else {
            data.chunk->size = 0;
            ++dropped;
        }
        pw_stream_queue_buffer(stream, buffer);
    }

    bool copy(platform::SampleBuffer& sample, uint8_t* destination) {
        auto picture = sample.imageBuffer();
        if (!picture || picture->width() != settings.width || picture->height() != settings.height ||
            picture->pixelFormat() != platform::pixel_format::bgra) {
            return false;
        }
        platform::PixelBufferLock pictureLock(*picture);
        const uint8_t* source = picture->baseAddress();
        if (source == nullptr) return false;
        const int sourceStride = static_cast<int>(picture->bytesPerRow());
        if (format == SPA_VIDEO_FORMAT_BGRx) {
            libyuv::CopyPlane(source, sourceStride, destination, static_cast<int>(stride), settings.width * 4,
                              settings.height);
            return true;
        }
        return libyuv::ARGBToYUY2(source, sourceStride, destination, static_cast<int>(stride), settings.width,
                                  settings.height) == 0;
    }
};

std::variant<std::unique_ptr<PipewireCamera>, std::string> PipewireCamera::create(const Settings& settings,
                                                                                  Readers readers) {
    initialisePipewire();
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->readers = std::move(readers);
    impl->loop = pw_thread_loop_new("lumivane.pipewire", nullptr);
    if (impl->loop == nullptr) return std::string("cannot make PipeWire's thread loop");
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
    if (impl->context == nullptr) return std::string("cannot make a PipeWire context");
    impl->core = pw_context_connect(impl->context, nullptr, 0);
    if (impl->core == nullptr) {
        const int error = errno;
        // Nothing listens at PipeWire's socket: the reason a person can act on.
        if (error == EHOSTDOWN || error == ECONNREFUSED || error == ENOENT) return std::string("PipeWire is not running");
        return std::string("cannot connect to PipeWire: ") + std::strerror(error);
    }

    Impl* raw = impl.get();
    impl->registry = pw_core_get_registry(impl->core, PW_VERSION_REGISTRY, 0);
    impl->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    impl->registryEvents.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                     const spa_dict* props) {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || props == nullptr) return;
        const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
        if (output == nullptr) return;
        self->links[id] = static_cast<uint32_t>(std::strtoul(output, nullptr, 10));
        self->recountReaders();
    };
    impl->registryEvents.global_remove = [](void* data, uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        if (self->links.erase(id) != 0) self->recountReaders();
    };
    pw_registry_add_listener(impl->registry, &impl->registryListener, &impl->registryEvents, raw);

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                             PW_KEY_NODE_NAME, settings.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
                                             settings.description.c_str(), nullptr);
    impl->stream = pw_stream_new(impl->core, settings.nodeName.c_str(), props);
    if (impl->stream == nullptr) return std::string("cannot make a PipeWire stream: ") + std::strerror(errno);
    impl->streamEvents.version = PW_VERSION_STREAM_EVENTS;
    impl->streamEvents.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Impl*>(data);
        self->streaming = state == PW_STREAM_STATE_STREAMING;
        self->recountReaders();
    };
    impl->streamEvents.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format) static_cast<Impl*>(data)->formatChanged(param);
    };
    impl->streamEvents.process = [](void* data) { static_cast<Impl*>(data)->process(); };
    pw_stream_add_listener(impl->stream, &impl->streamListener, &impl->streamEvents, raw);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* formats[2] = {videoFormat(builder, SPA_VIDEO_FORMAT_BGRx, settings),
                                 videoFormat(builder, SPA_VIDEO_FORMAT_YUY2, settings)};
    const int connected = pw_stream_connect(impl->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                            formats, 2);
    if (connected < 0) return std::string("cannot publish the camera on PipeWire: ") + std::strerror(-connected);
    if (pw_thread_loop_start(impl->loop) < 0) return std::string("cannot start PipeWire's thread");
    return std::unique_ptr<PipewireCamera>(new PipewireCamera(std::move(impl)));
}

PipewireCamera::PipewireCamera(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipewireCamera::~PipewireCamera() = default;

void PipewireCamera::send(std::shared_ptr<platform::SampleBuffer> sample, uint64_t hostTimeNs) {
    {
        std::lock_guard guard(impl_->lock);
        if (impl_->pending) ++impl_->dropped;
        impl_->pending = std::move(sample);
        impl_->pendingHostTimeNs = hostTimeNs;
    }
    pw_thread_loop_lock(impl_->loop);
    if (impl_->streaming) {
        pw_stream_trigger_process(impl_->stream);
    } else {
        std::lock_guard guard(impl_->lock);
        if (impl_->pending) ++impl_->dropped;
        impl_->pending.reset();
    }
    pw_thread_loop_unlock(impl_->loop);
}

uint64_t PipewireCamera::framesDelivered() const { return impl_->delivered; }
uint64_t PipewireCamera::framesDropped() const { return impl_->dropped; }

}  // namespace lumivane::linux_os
