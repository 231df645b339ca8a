#include "app/shell/widgets/app_actions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenuBar>
#include <QWidget>

namespace lumivane::shell {

namespace {

QAction* makeAction(QObject* parent, const char* title, QKeySequence key = {}) {
    auto* action = new QAction(QString::fromUtf8(title), parent);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    return action;
}

// Sends an editing command to the focused widget when it has a slot for it.
void editFocused(const char* slot) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return;
    const QByteArray signature = QByteArray(slot) + "()";
    if (focused->metaObject()->indexOfSlot(signature.constData()) >= 0) {
        QMetaObject::invokeMethod(focused, slot, Qt::DirectConnection);
    }
}

// Copies what the focused widget has selected: through its own copy command, or, for a selectable
// label (which has none), its selected text.
void copyFocused() {
    if (const auto* label = qobject_cast<const QLabel*>(QApplication::focusWidget())) {
        if (label->hasSelectedText()) QGuiApplication::clipboard()->setText(label->selectedText());
        return;
    }
    editFocused("copy");
}

}  // namespace

AppActions::AppActions(QObject* parent)
    : QObject(parent),
      showWindow(makeAction(this, "Show Lumivane…")),
      about(makeAction(this, "About Lumivane")),
      license(makeAction(this, "License…")),
      uninstall(makeAction(this, "Uninstall Lumivane…")),
      quit(makeAction(this, "Quit Lumivane", QKeySequence(Qt::CTRL | Qt::Key_Q))),
      cut(makeAction(this, "Cut", QKeySequence(Qt::CTRL | Qt::Key_X))),
      copy(makeAction(this, "Copy", QKeySequence(Qt::CTRL | Qt::Key_C))),
      paste(makeAction(this, "Paste", QKeySequence(Qt::CTRL | Qt::Key_V))),
      selectAll(makeAction(this, "Select All", QKeySequence(Qt::CTRL | Qt::Key_A))),
      close(makeAction(this, "Close", QKeySequence(Qt::CTRL | Qt::Key_W))),
      minimize(makeAction(this, "Minimize", QKeySequence(Qt::CTRL | Qt::Key_M))) {
    // The status menu names no key for quitting; the window's menu bar does.
    quit->setShortcutVisibleInContextMenu(false);
    // Editing keys belong to the focused text first; the menu items only forward them.
    for (QAction* action : {cut, copy, paste, selectAll}) action->setShortcutContext(Qt::WidgetShortcut);
    connect(cut, &QAction::triggered, this, [] { editFocused("cut"); });
    connect(copy, &QAction::triggered, this, [] { copyFocused(); });
    connect(paste, &QAction::triggered, this, [] { editFocused("paste"); });
    connect(selectAll, &QAction::triggered, this, [] { editFocused("selectAll"); });
    connect(close, &QAction::triggered, this, [] {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    });
    connect(minimize, &QAction::triggered, this, [] {
        if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
    });
}

QMenuBar* AppActions::makeMenuBar(QWidget* parent) const {
    auto* bar = new QMenuBar(parent);
    QMenu* app = bar->addMenu(QStringLiteral("Lumivane"));
    app->addAction(about);
    app->addAction(license);
    app->addSeparator();
    app->addAction(quit);
    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    edit->addActions({cut, copy, paste, selectAll});
    QMenu* window = bar->addMenu(QStringLiteral("Window"));
    window->addActions({close, minimize});
    return bar;
}

}  // namespace lumivane::shell
