/*
 * Runs the app's side of a request and answer exchange. `connect` does the handshake and starts
 * the reader thread, whose loop in `run` turns a Consume into an `Answer`. `prepare` fills the
 * answer under `lock` and `send` writes it after the lock is let go, so a slow socket does not
 * hold up the other threads. A request meets its picture either at once in `answerConsume` or
 * later in `answerWaiting`, after `queueAltered` woke the loop. `startSink` blocks its caller
 * until the loop stores the status, the connection ends or the time runs out.
 */
#include "platform/linux/sink_socket_client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/overloaded.h"
#include "platform/media/sample_buffer.h"

namespace lumivane::linux_os {

namespace sp = sink_protocol;

namespace {

sp::WireTime toWire(const platform::MediaTime& time) { return {time.value, time.timescale, time.flags}; }

}  // namespace

// What one answer sends, in this order: buffers forgotten, a request that waited answered
// without a picture, a buffer handed over, the frame.
struct SinkSocketClient::Answer {
    std::vector<sp::ForgetBuffer> forgets;
    std::optional<sp::Frame> superseded;
    std::optional<sp::RegisterBuffer> registration;
    // Borrowed from the memory in `sending`, which goes on owning it; -1 when no buffer is handed
    // over.
    int registrationFd = -1;
    // Stays empty when the request goes on waiting, so that `send` writes no frame for it.
    std::optional<sp::Frame> frame;
    // Keeps a handed-over memory alive until its descriptor is sent.
    std::shared_ptr<platform::PixelMemory> sending;
};

std::unique_ptr<SinkSocketClient> SinkSocketClient::connect(const std::filesystem::path& socketPath,
                                                            const std::filesystem::path& extensionExecutable) {
    UniqueFd fd = connectSinkSocket(socketPath);
    if (!fd) return nullptr;
    // The frames go to the extension only: whoever else listens there hears nothing.
    const auto listener = peerIdentity(fd.get());
    if (!listener || listener->uid != getuid() || !listener->runs(extensionExecutable)) return nullptr;
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return nullptr;
    // Both limits keep a silent or stuck extension from holding a thread for longer than
    // `answerTimeout` in one receive or send.
    setTimeout(fd.get(), SO_RCVTIMEO, answerTimeout);
    setTimeout(fd.get(), SO_SNDTIMEO, answerTimeout);
    if (!sendMessage(fd.get(), sp::Hello{}, true)) return nullptr;
    Received received = receivePacket(fd.get(), true);
    if (received.status != ReceiveStatus::packet || received.packet.truncated) return nullptr;
    auto message = sp::decode(received.packet.bytes.data(), received.packet.bytes.size());
    const auto* welcome = message ? std::get_if<sp::Welcome>(&*message) : nullptr;
    if (welcome == nullptr || welcome->version != sp::version || welcome->sinkQueueCapacity <= 0) return nullptr;
    // The ID is a field of fixed size, so its whole length is taken and no terminating zero is
    // needed.
    auto client = std::unique_ptr<SinkSocketClient>(new SinkSocketClient(
        std::move(fd), std::move(wake), std::string(welcome->deviceID, sizeof welcome->deviceID),
        welcome->sinkQueueCapacity));
    // The thread starts only once the object is complete, because `run` uses its descriptors and
    // state straight away.
    client->thread_ = std::thread([raw = client.get()] { raw->run(); });
    return client;
}

SinkSocketClient::SinkSocketClient(UniqueFd fd, UniqueFd wake, std::string deviceID, int32_t capacity)
    : fd_(std::move(fd)), wake_(std::move(wake)), deviceID_(std::move(deviceID)), sinkQueueCapacity_(capacity) {}

SinkSocketClient::~SinkSocketClient() {
    // Shutting the socket down makes the reader's poll return and its receive fail, which ends the
    // loop. The descriptor itself is closed after the join, so the reader cannot meet a number
    // that was given out again.
    shutdown(fd_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

bool SinkSocketClient::isConnected() const {
    std::lock_guard guard(lock);
    return connected;
}

int32_t SinkSocketClient::startSink(std::shared_ptr<platform::SimpleQueue> queue) {
    {
        std::lock_guard guard(lock);
        if (!connected) return timeoutStatus;
        // The queue is in place before the request goes out, since the extension may ask for a
        // picture as soon as it has admitted the app. Clearing the old status keeps the wait below
        // from taking an earlier answer for this one.
        queue_ = std::move(queue);
        startStatus.reset();
    }
    if (!sendMessage(fd_.get(), sp::StartSink{}, true)) return timeoutStatus;
    std::unique_lock guard(lock);
    answered.wait_for(guard, answerTimeout, [this] { return startStatus.has_value() || !connected; });
    const int32_t status = startStatus.value_or(timeoutStatus);
    // A refused or unanswered start leaves no queue behind, so later requests get an empty frame.
    if (status != 0) queue_.reset();
    return status;
}

void SinkSocketClient::stopSink() {
    sendMessage(fd_.get(), sp::StopSink{}, true);
    std::lock_guard guard(lock);
    queue_.reset();
    // The waiting request needs no answer: on StopSink the server completes its open requests
    // itself.
    waiting.reset();
}

void SinkSocketClient::queueAltered() {
    const uint64_t one = 1;
    // A write to this non-blocking eventfd can fail only when its counter is full, and then the
    // reader has a wake-up due anyway.
    [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
}

size_t SinkSocketClient::picturesInFlight() const {
    std::lock_guard guard(lock);
    return inFlight.size();
}

uint64_t SinkSocketClient::picturesCopied() const {
    std::lock_guard guard(lock);
    return copied;
}

void SinkSocketClient::run() {
    for (;;) {
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            uint64_t count;
            // One read takes the whole counter back to zero, so three pictures queued in a row may
            // cause a single wake-up. That is enough, as at most one request waits; the other
            // pictures are taken by later requests.
            [[maybe_unused]] const ssize_t read = ::read(wake_.get(), &count, sizeof count);
            answerWaiting();
        }
        // Tests for more than POLLIN, so that a hang-up or an error also reaches the receive below
        // and ends the loop.
        if (fds[0].revents == 0) continue;
        Received received = receivePacket(fd_.get(), false);
        if (received.status == ReceiveStatus::wouldBlock) continue;
        std::optional<sp::Message> message;
        if (received.status == ReceiveStatus::packet && !received.packet.truncated && received.packet.fds.empty()) {
            message = sp::decode(received.packet.bytes.data(), received.packet.bytes.size());
        }
        // A closed socket, a truncated or undecodable packet and one that carries descriptors all
        // end the connection here.
        if (!message) break;
        std::visit(platform::Overloaded{
                       [&](const sp::Consume& consume) { answerConsume(consume.requestID); },
                       [&](const sp::StartAnswer& answer) {
                           std::lock_guard guard(lock);
                           startStatus = answer.status;
                           answered.notify_all();
                       },
                       [&](const sp::Release& release) {
                           std::lock_guard guard(lock);
                           inFlight.erase(release.token);
                       },
                       [&](const auto&) {},
                   },
                   *message);
    }
    // Declared before the guard and so destroyed after it: the samples are let go when `lock` is
    // free again.
    std::map<uint64_t, std::shared_ptr<platform::SampleBuffer>> released;
    std::lock_guard guard(lock);
    connected = false;
    released.swap(inFlight);
    queue_.reset();
    waiting.reset();
    // Wakes a `startSink` that still waits; it sees `connected` false and returns without using up
    // its timeout.
    answered.notify_all();
}

std::shared_ptr<platform::PixelBuffer> SinkSocketClient::shareable(const std::shared_ptr<platform::PixelBuffer>& picture) {
    auto* memory = dynamic_cast<MemfdPixelMemory*>(picture->memory().get());
    if (memory != nullptr && memory->writable()) return picture;
    auto copy = copies_.create(picture->spec());
    const auto size = platform::PixelBuffer::requiredBytes(picture->spec());
    if (!copy || !size) return nullptr;
    platform::PixelBufferLock sourceLock(*picture);
    platform::PixelBufferLock copyLock(*copy);
    const uint8_t* from = picture->baseAddress();
    uint8_t* to = copy->baseAddress();
    if (from == nullptr || to == nullptr) return nullptr;
    // Both buffers have the same spec, so one copy of the required bytes keeps the row layout.
    std::memcpy(to, from, *size);
    return copy;
}

void SinkSocketClient::answerConsume(uint64_t requestID) {
    Answer answer;
    {
        std::lock_guard guard(lock);
        // Without a queue no picture can come, so that case goes to `prepare` and is answered at
        // once with an empty frame.
        if (queue_ && queue_->count() == 0) {
            // Nothing to hand over yet: this request waits for the next picture, and one that waited
            // before it gets its answer now, without a picture.
            if (waiting) {
                answer.superseded.emplace();
                answer.superseded->requestID = *waiting;
            }
            waiting = requestID;
        } else {
            prepare(requestID, answer);
        }
    }
    send(answer);
}

void SinkSocketClient::answerWaiting() {
    Answer answer;
    {
        std::lock_guard guard(lock);
        // A wake-up may find no request, or a queue that was emptied meanwhile. The picture or the
        // request then stays where it is for the next call.
        if (!waiting || !queue_ || queue_->count() == 0) return;
        const uint64_t requestID = *waiting;
        waiting.reset();
        prepare(requestID, answer);
    }
    send(answer);
}

void SinkSocketClient::prepare(uint64_t requestID, Answer& answer) {
    // Memory that is gone must leave the map before the lookup below. The key is a bare address,
    // and new memory at the same address would otherwise be taken for the old buffer.
    for (auto it = registered.begin(); it != registered.end();) {
        if (it->second.memory.expired()) {
            sp::ForgetBuffer forget;
            forget.bufferID = it->second.bufferID;
            answer.forgets.push_back(forget);
            it = registered.erase(it);
        } else {
            ++it;
        }
    }
    auto& frame = answer.frame.emplace();
    frame.requestID = requestID;
    auto sample = queue_ ? queue_->dequeue() : nullptr;
    // Counted after the dequeue: with three queued, two remain and the flag is set; with one, it
    // is not. It is also set when the sample taken turns out to be unusable.
    if (queue_ && queue_->count() > 0) frame.flags |= sp::Frame::hasMore;
    std::shared_ptr<platform::PixelBuffer> picture;
    if (sample && sample->imageBuffer()) picture = shareable(sample->imageBuffer());
    if (picture && picture != sample->imageBuffer()) {
        ++copied;
        sample = platform::SampleBuffer::createReadyWithImageBuffer(
            picture, platform::FormatDescription::createForImageBuffer(*picture),
            {sample->duration(), sample->presentationTimeStamp(), sample->decodeTimeStamp()});
    }
    // The frame is still sent, without an image, so the request does not stay open.
    if (!picture || !sample) return;
    answer.sending = picture->memory();
    auto found = registered.find(answer.sending.get());
    if (found == registered.end()) {
        // The first picture in a memory gets, say, ID 1 and a registration; the next one in the
        // same memory sends only ID 1.
        const uint32_t id = nextBufferID++;
        registered[answer.sending.get()] = Registered{answer.sending, id};
        sp::RegisterBuffer reg;
        reg.bufferID = id;
        reg.width = picture->width();
        reg.height = picture->height();
        reg.pixelFormat = picture->pixelFormat();
        reg.extraBytesPerRow = static_cast<uint32_t>(picture->spec().extraBytesPerRow);
        reg.size = answer.sending->size();
        answer.registration = reg;
        // The cast holds because `shareable` returns either memory it has checked for this type or
        // a buffer from `copies_`.
        answer.registrationFd = static_cast<MemfdPixelMemory*>(answer.sending.get())->fd();
        frame.bufferID = id;
    } else {
        frame.bufferID = found->second.bufferID;
    }
    frame.flags |= sp::Frame::hasImage;
    frame.token = nextToken++;
    frame.presentationTime = toWire(sample->presentationTimeStamp());
    frame.duration = toWire(sample->duration());
    // Entered before the frame is sent, so the Release that follows it always finds its token.
    inFlight[frame.token] = std::move(sample);
}

void SinkSocketClient::send(const Answer& answer) {
    for (const auto& forget : answer.forgets) sendMessage(fd_.get(), forget, true);
    if (answer.superseded) sendMessage(fd_.get(), *answer.superseded, true);
    // The registration goes ahead of the frame, because the server drops a client whose frame
    // names a buffer it does not know.
    if (answer.registration) sendMessage(fd_.get(), *answer.registration, true, answer.registrationFd);
    if (answer.frame) sendMessage(fd_.get(), *answer.frame, true);
}

}  // namespace lumivane::linux_os
