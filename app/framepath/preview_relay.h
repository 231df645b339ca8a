#pragma once

#include <memory>
#include <mutex>

#include "platform/media/display_surface.h"
#include "platform/media/sample_buffer.h"

namespace lumivane::framepath {

// Passes canvas frames to the preview's surface while a preview is visible. `show` runs on the
// capture queue, `attach` on the main queue; `lock` guards `layer` and is held across each whole
// call, so a surface that was detached never receives another frame.
class PreviewRelay {
public:
    // Makes `surface` the one that receives frames (none: no preview). A surface that is replaced
    // is told to flush and remove its picture; attaching the current one again changes nothing.
    void attach(std::shared_ptr<platform::DisplaySurface> surface);
    // Enqueues a display copy of the frame to the attached surface, flushing a failed one first.
    void show(const std::shared_ptr<platform::SampleBuffer>& frame);
    // Blanks the attached surface, when there is one: the camera stopped.
    void removeImage();

    // The copy shown: the same picture, description, duration and presentation time, no decode
    // time, marked to be displayed at once. None without a picture or description.
    static std::shared_ptr<platform::SampleBuffer> displayCopy(const platform::SampleBuffer& frame);

private:
    std::mutex lock;
    std::shared_ptr<platform::DisplaySurface> layer;
};

}  // namespace lumivane::framepath
