#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "app/model/proxy_model.h"
#include "app/shell/flows/extension_installer.h"
#include "app/shell/widgets/window_state.h"

namespace lumivane::shell {

class ContentView;
class LoginItem;
class VisibilityOffer;

// The one place where the model meets the window: it reads the model's published fields into a
// `WindowState`, renders the content with it after every change (once per turn of the event loop,
// however many fields changed), and turns the window's controls into the model's operations.
// Main queue only (the GUI thread).
class WindowBinding final : public QObject {
    Q_OBJECT
public:
    // Everything the window shows, as the model and installer have it now.
    static WindowState read(const model::ProxyModel& model, const ExtensionInstaller& installer);
    // The model's operations behind the window's controls; they do nothing once the model is gone.
    static WindowActions actions(const std::shared_ptr<model::ProxyModel>& model,
                                 const std::shared_ptr<ExtensionInstaller>& installer);

    // `noStatusItemNote` is shown under the window's buttons; empty for none. `loginItem` is the
    // window's login switch; none where the app cannot open at login. `visibility` is the offer to
    // make the virtual camera visible to apps that read only V4L2 devices; none where there is none.
    WindowBinding(std::shared_ptr<model::ProxyModel> model, std::shared_ptr<ExtensionInstaller> installer,
                  ContentView* content, std::string noStatusItemNote, std::shared_ptr<LoginItem> loginItem = nullptr,
                  std::shared_ptr<VisibilityOffer> visibility = nullptr);
    ~WindowBinding() override;

    // Renders now instead of at the next turn of the event loop.
    void renderNow();
    // Shows `note` under the window's buttons from now on; empty for none.
    void setNoStatusItemNote(std::string note);

private:
    void scheduleRender();

    const std::shared_ptr<model::ProxyModel> model_;
    const std::shared_ptr<ExtensionInstaller> installer_;
    const QPointer<ContentView> content_;
    std::string noStatusItemNote_;
    const std::shared_ptr<LoginItem> loginItem_;
    const std::shared_ptr<VisibilityOffer> visibility_;
    std::vector<std::function<void()>> stopObserving_;
    bool renderPending_ = false;
};

}  // namespace lumivane::shell
