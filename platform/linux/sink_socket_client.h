#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/linux/sink_socket.h"
#include "platform/media/simple_queue.h"

namespace lumivane::linux_os {

// The app's end of the sink link: one connection to the extension. It answers the extension's
// requests for the next buffer from the sink queue it was given: each picture's memfd is handed
// over once, then named by number, and the sample is kept until the extension releases it, so
// that its memory is not written while the extension reads it. A picture not in memfd memory is
// copied into one first. A request that finds the queue empty waits here for the next picture
// (`queueAltered`), so that a picture leaves as soon as it is queued; a newer request answers the
// older one with no picture.
//
// It talks only to the extension it expects: the process listening on the socket must run as this
// user and run the extension's executable, or nothing is sent to it at all.
//
// Threads: one reader thread answers the extension; the other operations any thread. `lock`
// guards the queue, the buffers, the waiting request and the samples in flight; no blocking call
// is made with it held.
class SinkSocketClient {
public:
    static constexpr std::chrono::milliseconds answerTimeout{2000};

    // Connects (within `connectTimeout`), checks who listens and greets the extension; none when
    // nobody answers in time or the listener is not `extensionExecutable` run by this user.
    static std::unique_ptr<SinkSocketClient> connect(const std::filesystem::path& socketPath,
                                                     const std::filesystem::path& extensionExecutable);
    ~SinkSocketClient();
    SinkSocketClient(const SinkSocketClient&) = delete;
    SinkSocketClient& operator=(const SinkSocketClient&) = delete;

    const std::string& deviceID() const { return deviceID_; }
    int32_t sinkQueueCapacity() const { return sinkQueueCapacity_; }
    // False once the extension went away.
    bool isConnected() const;

    // Starts the sink with `queue` as the queue whose buffers the extension takes. The status the
    // extension answers (0 when it admits this process), or `timeoutStatus` without an answer.
    int32_t startSink(std::shared_ptr<platform::SimpleQueue> queue);
    void stopSink();
    // A picture was added to the sink queue: a request waiting for one is answered. Any thread;
    // never blocks.
    void queueAltered();

    // Pictures the extension has not released yet; pictures copied into memfd memory first.
    size_t picturesInFlight() const;
    uint64_t picturesCopied() const;

    static constexpr int32_t timeoutStatus = -1;

private:
    struct Registered {
        std::weak_ptr<platform::PixelMemory> memory;
        uint32_t bufferID;
    };

    struct Answer;

    SinkSocketClient(UniqueFd fd, UniqueFd wake, std::string deviceID, int32_t capacity);
    void run();
    void answerConsume(uint64_t requestID);
    void answerWaiting();
    // Takes the next picture of the queue for the answer to `requestID`. With `lock` held.
    void prepare(uint64_t requestID, Answer& answer);
    // Reader thread, without `lock`.
    void send(const Answer& answer);
    // The memfd memory of a picture, a copy when it has none; none when the copy fails.
    std::shared_ptr<platform::PixelBuffer> shareable(const std::shared_ptr<platform::PixelBuffer>& picture);

    const UniqueFd fd_;
    const UniqueFd wake_;
    const std::string deviceID_;
    const int32_t sinkQueueCapacity_;
    MemfdPixelBufferAllocator copies_;

    mutable std::mutex lock;
    std::condition_variable answered;
    bool connected = true;
    std::optional<int32_t> startStatus;
    std::shared_ptr<platform::SimpleQueue> queue_;
    std::optional<uint64_t> waiting;  // a request that found the queue empty
    std::map<platform::PixelMemory*, Registered> registered;
    uint32_t nextBufferID = 1;
    std::map<uint64_t, std::shared_ptr<platform::SampleBuffer>> inFlight;
    uint64_t nextToken = 1;
    uint64_t copied = 0;
    std::thread thread_;
};

}  // namespace lumivane::linux_os
