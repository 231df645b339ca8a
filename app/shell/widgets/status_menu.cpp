#include "app/shell/widgets/status_menu.h"

#include "app/shell/widgets/app_actions.h"
#include "app/shell/widgets/app_icon.h"

namespace lumivane::shell {

StatusMenu::StatusMenu(const AppActions& actions, std::function<QString()> status, QObject* parent)
    : QObject(parent), status_(std::move(status)) {
    statusLine_ = menu_.addAction(status_());
    statusLine_->setEnabled(false);
    menu_.addSeparator();
    menu_.addAction(actions.showWindow);
    menu_.addAction(actions.about);
    menu_.addAction(actions.license);
    menu_.addSeparator();
    menu_.addAction(actions.uninstall);
    menu_.addAction(actions.quit);
    connect(&menu_, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(); });

    tray_.setIcon(appIcon());
    tray_.setToolTip(QStringLiteral("Lumivane"));
    tray_.setContextMenu(&menu_);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit iconClicked();
    });
    // Shown whether or not a tray is there yet: a tray that starts later (a panel starting with the
    // session's autostart entries) embeds an icon already shown.
    tray_.show();
}

void StatusMenu::menuNeedsUpdate() { statusLine_->setText(status_()); }

}  // namespace lumivane::shell
