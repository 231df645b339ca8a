// libFuzzer target for the bytes a USB camera hands the app: its configuration descriptor and its
// answers to control requests, transfer counts included. Built and run by scripts/fuzz-descriptors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "app/controls/configuration_walk.h"
#include "app/controls/uvc_device.h"

namespace {

using namespace lumivane;

// Reads the fuzz input front to back; an exhausted input reads as zeros.
class Input {
public:
    explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return bytes_.empty(); }
    uint8_t byte() {
        if (bytes_.empty()) return 0;
        const uint8_t b = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return b;
    }
    std::span<const uint8_t> take(size_t n) {
        const auto taken = bytes_.first(std::min(n, bytes_.size()));
        bytes_ = bytes_.subspan(taken.size());
        return taken;
    }

private:
    std::span<const uint8_t> bytes_;
};

// A device whose descriptor and answers come from the input, sized exactly so that the sanitizer
// sees any read past them.
class FuzzDevice final : public platform::UsbDevice {
public:
    explicit FuzzDevice(std::shared_ptr<Input> input) : input_(std::move(input)) {}

    std::optional<std::vector<uint8_t>> configurationDescriptor() override {
        const size_t length = input_->byte() | size_t{input_->byte()} << 8;
        const auto bytes = input_->take(length);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    std::variant<size_t, platform::Error> sendDeviceRequest(const platform::UsbDeviceRequest&, std::span<uint8_t> data,
                                                            std::chrono::milliseconds) override {
        if (input_->empty()) return platform::Error{"fuzz", 1, "no more answers"};
        const size_t claimed = input_->byte();
        const auto answer = input_->take(data.size());
        std::copy(answer.begin(), answer.end(), data.begin());
        return claimed;
    }

private:
    std::shared_ptr<Input> input_;
};

class FuzzHost final : public platform::UsbHost {
public:
    explicit FuzzHost(std::shared_ptr<Input> input) : input_(std::move(input)) {}
    std::vector<platform::UsbDeviceEntry> devices() override { return {{1, 0x1234, 0x5678, 0x14200000, std::nullopt}}; }
    std::variant<std::unique_ptr<platform::UsbDevice>, platform::Error> open(uint64_t) override {
        return std::make_unique<FuzzDevice>(input_);
    }

private:
    std::shared_ptr<Input> input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto exact = std::make_unique<uint8_t[]>(size);
    std::copy(data, data + size, exact.get());
    const std::span<const uint8_t> bytes(exact.get(), size);

    const auto walk = controls::walkConfiguration(bytes);
    controls::declaredControls(walk.cameraTerminal, walk.processingUnit);

    auto made = controls::UVCDevice::create(std::make_shared<FuzzHost>(std::make_shared<Input>(bytes)), "0x1420000012345678");
    if (auto* device = std::get_if<std::shared_ptr<controls::UVCDevice>>(&made)) {
        (*device)->withOpenDevice([&] {
            (*device)->readAllControls();
            return std::optional<controls::UVCError>();
        });
    }
    return 0;
}
