/*
 * Joins a UVC control device on the USB bus and a picture source in the capture system into one
 * webcam. Each plugIn builds a fresh pair, links them with an observer and starts a timer for the
 * automatic modes; unplug takes all of this apart. A control change, whether from a bus request,
 * changeControl or the timer, is stored by the UVC camera, whose observer then has applyControls
 * recompute the whole picture adjustment.
 */
#include "platform/sim/sim_usb_webcam.h"

#include "platform/sim/webcam_descriptor_fixture.h"

namespace lumivane::sim {

namespace {

// Reads one component of a control, or the fallback when the control or component does not exist.
// Callers pass the neutral value, so a model without that control leaves the picture unaltered.
double value(const SimUvcCamera& uvc, uint8_t unit, uint8_t selector, size_t component, double fallback) {
    const auto current = uvc.currentValue(unit, selector);
    return current && current->size() > component ? static_cast<double>((*current)[component]) : fallback;
}

}  // namespace

std::shared_ptr<SimUsbWebcam> SimUsbWebcam::create(std::shared_ptr<SimCaptureSystem> capture,
                                                   std::shared_ptr<SimUsbBus> usb, Model model, uint32_t location) {
    auto webcam = std::shared_ptr<SimUsbWebcam>(new SimUsbWebcam(std::move(capture), std::move(usb), std::move(model)));
    // Has to follow the construction: plugIn uses weak_from_this, which works only once a
    // shared_ptr owns the webcam.
    webcam->plugIn(location);
    return webcam;
}

SimUsbWebcam::~SimUsbWebcam() {
    // The bus shares ownership of the UVC camera, which can therefore outlive the webcam.
    if (uvc_) uvc_->setObserver(nullptr);
    if (automaticModes_) automaticModes_->cancel();
}

void SimUsbWebcam::plugIn(uint32_t location) {
    // Replugging replaces the earlier pair. On a webcam that is not plugged in, this finds nothing
    // to remove.
    unplug();
    const SimUvcCamera::Identity identity{model_.vendor, model_.product, location, model_.serialNumber};
    auto uvc = model_.controls.empty() ? webcam::makeCamera(identity) : webcam::makeCamera(identity, model_.controls);
    auto capture = captureSystem_->addCamera(
        {SyntheticCamera::usbUniqueID(location, model_.vendor, model_.product), model_.name, model_.formats, 0,
         SyntheticCamera::usbModelID(model_.vendor, model_.product), platform::fourCC("usb ")});
    if (!uvc || !capture) return;
    // Weak references, because the UVC camera owns this observer: a strong one to itself would be
    // a cycle that keeps it alive forever.
    uvc->setObserver([weakUvc = std::weak_ptr<SimUvcCamera>(uvc), weakCapture = std::weak_ptr<SyntheticCamera>(capture)](
                         uint8_t, uint8_t, const std::vector<uint8_t>&) {
        auto uvc = weakUvc.lock();
        auto capture = weakCapture.lock();
        if (uvc && capture) applyControls(*uvc, *capture);
    });
    // The observer fires only on changes, so the defaults have to be laid on the picture once by
    // hand.
    applyControls(*uvc, *capture);
    usb_->plugIn(uvc);
    // Auto exposure, autofocus and auto white balance follow the picture, so they run while the
    // camera films.
    auto automaticModes = automaticQueue_->makeTimer();
    automaticModes->setEventHandler([weakSelf = weak_from_this(), weakUvc = std::weak_ptr<SimUvcCamera>(uvc),
                                     weakCapture = std::weak_ptr<SyntheticCamera>(capture)] {
        auto self = weakSelf.lock();
        auto uvc = weakUvc.lock();
        auto capture = weakCapture.lock();
        if (self && uvc && capture && (capture->isStreaming() || self->streamedByDriver_)) uvc->runAutomaticModes();
    });
    automaticModes->schedule(automaticModesInterval, automaticModesInterval, platform::Nanoseconds::zero());
    automaticModes->resume();
    // Locked only now, since unplug above takes the same mutex, which is not recursive.
    std::lock_guard guard(lock);
    uvc_ = std::move(uvc);
    capture_ = std::move(capture);
    automaticModes_ = std::move(automaticModes);
}

void SimUsbWebcam::unplug() {
    std::shared_ptr<SimUvcCamera> uvc;
    std::shared_ptr<SyntheticCamera> capture;
    std::shared_ptr<platform::TimerSource> automaticModes;
    {
        std::lock_guard guard(lock);
        // Moving the pointers out under the lock leaves the members null, so a second unplug does
        // nothing and the teardown below runs unlocked.
        uvc = std::move(uvc_);
        capture = std::move(capture_);
        automaticModes = std::move(automaticModes_);
    }
    if (automaticModes) automaticModes->cancel();
    if (uvc) {
        uvc->setObserver(nullptr);
        usb_->pullOut(uvc);
    }
    if (capture) captureSystem_->removeCamera(capture->uniqueID());
}

bool SimUsbWebcam::isPluggedIn() const {
    std::lock_guard guard(lock);
    return capture_ != nullptr;
}

std::string SimUsbWebcam::uniqueID() const {
    std::lock_guard guard(lock);
    return capture_ ? capture_->uniqueID() : std::string();
}

std::shared_ptr<SyntheticCamera> SimUsbWebcam::capture() const {
    std::lock_guard guard(lock);
    return capture_;
}

std::shared_ptr<SimUvcCamera> SimUsbWebcam::uvc() const {
    std::lock_guard guard(lock);
    return uvc_;
}

bool SimUsbWebcam::changeControl(uint8_t unitID, uint8_t selector, const std::vector<int64_t>& values) {
    // The local shared_ptr keeps the camera alive through the call even if another thread unplugs
    // it meanwhile.
    auto camera = uvc();
    return camera && camera->changeCurrentValue(unitID, selector, values);
}

// The webcam's units: brightness −64 … 64, contrast 0 … 100 (50 neutral), saturation 0 … 128
// (64 neutral), hue in degrees, gain 0 … 255 (0 neutral), white balance in kelvin (the automatic
// mode corrects fully), zoom 100 … 500 (100 = 1×), pan and tilt in 1/3600 degree.
void SimUsbWebcam::applyControls(SimUvcCamera& uvc, SyntheticCamera& capture) {
    using namespace webcam;
    const auto unit = processingUnitID;
    PictureAdjustments adjustments;
    // Worked values: brightness 32 gives 0.5, contrast 75 gives 1.5, saturation 32 gives 0.5 and
    // gain 255 gives a factor of 2.
    adjustments.brightness = value(uvc, unit, pu::brightness, 0, 0) / 64;
    adjustments.contrast = value(uvc, unit, pu::contrast, 0, 50) / 50;
    adjustments.saturation = value(uvc, unit, pu::saturation, 0, 64) / 64;
    adjustments.hue = value(uvc, unit, pu::hue, 0, 0);
    adjustments.gain = 1 + value(uvc, unit, pu::gain, 0, 0) / 255;
    const bool autoWhiteBalance = value(uvc, unit, pu::whiteBalanceTemperatureAuto, 0, 1) != 0;
    adjustments.whiteBalanceKelvin = autoWhiteBalance ? 6500 : value(uvc, unit, pu::whiteBalanceTemperature, 0, 6500);
    // Zoom 250 gives 2.5, and anything under 100 is held at 1. Pan and tilt are components 0 and 1
    // of one control: 36000 gives 10 degrees.
    adjustments.zoom = std::max(1.0, value(uvc, cameraTerminalID, ct::zoomAbsolute, 0, 100) / 100);
    adjustments.panDegrees = value(uvc, cameraTerminalID, ct::panTiltAbsolute, 0, 0) / 3600;
    adjustments.tiltDegrees = value(uvc, cameraTerminalID, ct::panTiltAbsolute, 1, 0) / 3600;
    capture.setPictureAdjustments(adjustments);
}

}  // namespace lumivane::sim
