/*
 * Keeps the window in step with the model and sends the user's input back to it. Observers set up
 * in the constructor do no drawing themselves: they call `scheduleRender`, which queues one
 * `renderNow`, and that reads a whole new `WindowState` and hands it to the content. The other
 * direction runs through the closures from `actions`, which hold the model and the installer
 * weakly. The observers capture this object, so the destructor has to remove them.
 */
#include "app/shell/widgets/window_binding.h"

#include <QTimer>

#include "app/shell/widgets/content_view.h"
#include "app/shell/flows/login_item.h"
#include "app/shell/flows/visibility_offer.h"

namespace lumivane::shell {

namespace {

// Runs `operation` on the model when it still exists.
template <typename Operation>
auto onModel(std::weak_ptr<model::ProxyModel> weak, Operation operation) {
    // The lock holds the model for the length of the call, so it cannot vanish halfway, while the
    // stored closure does not keep it alive. The generic argument pack lets one wrapper fit
    // actions with no argument, with one, or with two as in `setControl`.
    return [weak = std::move(weak), operation](auto&&... arguments) {
        if (auto model = weak.lock()) operation(*model, std::forward<decltype(arguments)>(arguments)...);
    };
}

}  // namespace

// The login, visibility and status item fields keep their defaults here, since neither argument
// knows them; `renderNow` fills them in afterwards.
WindowState WindowBinding::read(const model::ProxyModel& model, const ExtensionInstaller& installer) {
    WindowState state;
    state.cameras = model.cameras.get();
    state.selectedID = model.selectedID.get();
    state.cameraStatus = model.cameraStatus.get();
    state.outputConnected = model.outputConnected.get();
    state.cameraAccessDenied = model.cameraAccessDenied.get();
    state.showPreview = model.showPreview.get();
    state.mirrorPreview = model.mirrorPreview.get();
    state.isCapturing = model.isCapturing.get();
    state.previewMessage = model.previewMessage();
    state.controls = model.controls.get();
    state.controlsMessage = model.controlsMessage();
    state.hasProfile = model.hasProfile.get();
    state.applyOnConnect = model.applyOnConnect.get();
    state.picture = model.picture.get();
    for (const auto& setting : model.settings.get()) state.settings.emplace_back(setting.name, setting.value);
    state.changeLog = model.changeLog.get();
    state.installerStatus = installer.status();
    state.installerState = installer.state();
    return state;
}

WindowActions WindowBinding::actions(const std::shared_ptr<model::ProxyModel>& model,
                                     const std::shared_ptr<ExtensionInstaller>& installer) {
    using model::ProxyModel;
    // `setLoginOn`, `installApp`, `makeVisibleToAllApps` and `uninstall` stay empty here, as they
    // are not operations of the model or the installer; the caller has to set those it wants.
    WindowActions actions;
    actions.selectCamera = onModel(model, [](ProxyModel& m, const std::string& id) { m.setSelectedID(id); });
    actions.setShowPreview = onModel(model, [](ProxyModel& m, bool on) { m.setShowPreview(on); });
    actions.setMirrorPreview = onModel(model, [](ProxyModel& m, bool on) { m.setMirrorPreview(on); });
    actions.setApplyOnConnect = onModel(model, [](ProxyModel& m, bool on) { m.setApplyOnConnect(on); });
    actions.setPicture = onModel(model, [](ProxyModel& m, const framepath::PictureSettings& p) { m.setPicture(p); });
    actions.savePicture = onModel(model, [](ProxyModel& m) { m.savePicture(); });
    actions.setMaxZoom = onModel(model, [](ProxyModel& m, int maxZoom) { m.setMaxZoom(maxZoom); });
    actions.resetPicture = onModel(model, [](ProxyModel& m) { m.resetPicture(); });
    actions.setControl = onModel(model, [](ProxyModel& m, const std::string& id, controls::ControlValues values) {
        m.setControl(id, values, true);
    });
    actions.resetControl = onModel(model, [](ProxyModel& m, const std::string& id) { m.resetControl(id); });
    actions.applySavedSettings = onModel(model, [](ProxyModel& m) { m.applyProfile(); });
    actions.forgetSavedSettings = onModel(model, [](ProxyModel& m) { m.forgetSavedSettings(); });
    actions.resetAllToDefaults = onModel(model, [](ProxyModel& m) { m.resetAllToDefaults(); });
    actions.installVirtualCamera = [weak = std::weak_ptr(installer)] {
        if (auto installer = weak.lock()) installer->activate();
    };
    return actions;
}

WindowBinding::WindowBinding(std::shared_ptr<model::ProxyModel> model, std::shared_ptr<ExtensionInstaller> installer,
                             ContentView* content, std::string noStatusItemNote, std::shared_ptr<LoginItem> loginItem,
                             std::shared_ptr<VisibilityOffer> visibility)
    : model_(std::move(model)),
      installer_(std::move(installer)),
      content_(content),
      noStatusItemNote_(std::move(noStatusItemNote)),
      loginItem_(std::move(loginItem)),
      visibility_(std::move(visibility)) {
    auto& m = *model_;
    auto watch = [this](auto& field) {
        const auto token = field.observe([this](const auto&) { scheduleRender(); });
        // `field` is held by reference, which is sound because `model_` owns it and members are
        // destroyed only after the destructor's body has run these closures.
        stopObserving_.push_back([&field, token] { field.stopObserving(token); });
    };
    // Each field that `read` copies needs a line in this list. Without one, its change would stay
    // unseen until something else set off a render.
    watch(m.cameras);
    watch(m.settings);
    watch(m.changeLog);
    watch(m.cameraStatus);
    watch(m.outputConnected);
    watch(m.controls);
    watch(m.controlStatus);
    watch(m.saveProblem);
    watch(m.hasProfile);
    watch(m.cameraAccessDenied);
    watch(m.isCapturing);
    watch(m.mirrorPreview);
    watch(m.showPreview);
    watch(m.applyOnConnect);
    watch(m.selectedID);
    watch(m.picture);
    // The installer announces a change before it makes it: render once it is made.
    const auto token = m.installerChanged().observe([this] { scheduleRender(); });
    stopObserving_.push_back([&m, token] { m.installerChanged().stopObserving(token); });
    if (loginItem_) {
        const auto loginToken = loginItem_->willChange().observe([this] { scheduleRender(); });
        // The closure holds its own reference to the item, so the item is still there when the
        // observer is removed.
        stopObserving_.push_back([item = loginItem_, loginToken] { item->willChange().stopObserving(loginToken); });
    }
    if (visibility_) {
        const auto offerToken = visibility_->willChange().observe([this] { scheduleRender(); });
        stopObserving_.push_back([offer = visibility_, offerToken] { offer->willChange().stopObserving(offerToken); });
    }
    // Fills the content before the constructor returns, without waiting for the event loop.
    renderNow();
}

WindowBinding::~WindowBinding() {
    for (auto& stop : stopObserving_) stop();
}

void WindowBinding::setNoStatusItemNote(std::string note) {
    noStatusItemNote_ = std::move(note);
    scheduleRender();
}

void WindowBinding::scheduleRender() {
    if (renderPending_) return;
    renderPending_ = true;
    // A zero timer fires once control is back in the event loop, when the code that changed the
    // fields has finished. With `this` as its context, Qt drops the call if the binding is
    // destroyed first.
    QTimer::singleShot(0, this, [this] { renderNow(); });
}

void WindowBinding::renderNow() {
    // Cleared before the work, so that a change made during the render schedules another one.
    // After a direct call, a timer already queued still fires and renders once more.
    renderPending_ = false;
    // The `QPointer` turns null when the content is destroyed, so the binding may outlive it.
    if (!content_) return;
    WindowState state = read(*model_, *installer_);
    state.noStatusItemNote = noStatusItemNote_;
    if (loginItem_) {
        state.loginOn = loginItem_->isOn();
        state.loginMessage = loginItem_->message();
    }
    if (visibility_) {
        // Without an offer `deviceMissing` stays false, whatever devices exist.
        state.deviceMissing = visibility_->deviceMissing();
        state.makingVisible = visibility_->making();
        state.visibilityMessage = visibility_->message();
    }
    content_->render(state);
}

}  // namespace lumivane::shell
