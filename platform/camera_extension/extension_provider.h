#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/camera_extension/camera_extension.h"
#include "platform/base/error.h"

namespace lumivane::platform {

// A provider as a camera-extension host publishes it: the extension's source, held weakly, and
// the devices added to it, in order. A host that may refuse devices answers through `admission`.
//
// Any thread: guarded by `lock`; `admission` is called outside it.
class ExtensionProvider final : public camext::Provider {
public:
    // Asked before each device is added: the refusal, or none to add it.
    using Admission = std::function<Status()>;

    explicit ExtensionProvider(std::weak_ptr<camext::ProviderSource> source, Admission admission = {})
        : source_(std::move(source)), admission_(std::move(admission)) {}

    std::shared_ptr<camext::ProviderSource> source() const override { return source_.lock(); }
    std::vector<std::shared_ptr<camext::Device>> devices() const override;
    Status addDevice(std::shared_ptr<camext::Device> device) override;

private:
    const std::weak_ptr<camext::ProviderSource> source_;
    const Admission admission_;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<camext::Device>> devices_;
};

}  // namespace lumivane::platform
