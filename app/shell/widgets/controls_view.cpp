/*
 * Fills the Controls tab: the picture section and one `ControlRow` for each control in a scrolling
 * area, with the saved-settings switch and buttons fixed below it. The constructor makes all but
 * the rows, which `render` creates, reuses, reorders or drops to match the state's list. `rows_`
 * finds a row by control id and `rowsLayout_` holds the order on screen, so the two must be
 * changed together. The user's changes go out through `actions_` and are shown when the next state
 * is rendered.
 */
#include "app/shell/widgets/controls_view.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/shell/widgets/control_row.h"
#include "app/shell/widgets/picture_section.h"
#include "app/shell/widgets/text_styles.h"

namespace lumivane::shell {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(captionFont(label->font()));
    label->setWordWrap(true);
    makeSecondary(label);
    return label;
}

}  // namespace

// No rows exist until the first `render`, so `rows()` is empty before that.
ControlsView::ControlsView(const WindowActions& actions, QWidget* parent) : QWidget(parent), actions_(actions) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(10);

    stack->addWidget(caption(QStringLiteral("Only this window can change the camera. Apps that use “Lumivane” can't."), this));
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    makeSecondary(message_);
    stack->addWidget(message_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that is always there keeps the width of the rows the same however many controls
    // a camera has.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 4, 6, 4);
    contentLayout->setSpacing(8);
    picture_ = new PictureSection(actions_, content);
    contentLayout->addWidget(picture_);
    contentLayout->addWidget(divider(content));
    // The rows have a layout of their own, so the positions used in `renderRows` start at 0 and do
    // not count the picture section and the divider above.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(8);
    contentLayout->addLayout(rowsLayout_);
    // Takes up the spare height, so that a few rows stay together at the top.
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    stack->addWidget(scroll, 1);

    stack->addWidget(divider(this));
    applyOnConnect_ = new QCheckBox(QStringLiteral("Apply saved settings when the camera connects or starts"), this);
    connect(applyOnConnect_, &QCheckBox::clicked, this, [this](bool on) {
        if (actions_.setApplyOnConnect) actions_.setApplyOnConnect(on);
    });
    stack->addWidget(applyOnConnect_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    applyNow_ = new QPushButton(QStringLiteral("Apply saved settings now"), this);
    forget_ = new QPushButton(QStringLiteral("Forget saved settings"), this);
    resetAll_ = new QPushButton(QStringLiteral("Reset all to defaults"), this);
    resetAll_->setToolTip(
        QStringLiteral("Puts every control and the digital zoom back to their defaults, and forgets the saved settings."));
    buttons->addWidget(applyNow_);
    buttons->addWidget(forget_);
    buttons->addStretch(1);
    buttons->addWidget(resetAll_);
    stack->addLayout(buttons);
    connect(applyNow_, &QPushButton::clicked, this, [this] {
        if (actions_.applySavedSettings) actions_.applySavedSettings();
    });
    connect(forget_, &QPushButton::clicked, this, [this] {
        if (actions_.forgetSavedSettings) actions_.forgetSavedSettings();
    });
    connect(resetAll_, &QPushButton::clicked, this, [this] {
        if (actions_.resetAllToDefaults) actions_.resetAllToDefaults();
    });

    savedNote_ = caption(QString(), this);
    stack->addWidget(savedNote_);
}

// Reads the layout and not `rows_`, because the map is sorted by id while the layout has the order
// on screen.
std::vector<ControlRow*> ControlsView::rows() const {
    std::vector<ControlRow*> shown;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        if (auto* row = qobject_cast<ControlRow*>(rowsLayout_->itemAt(i)->widget())) shown.push_back(row);
    }
    return shown;
}

// Shows a whole state and may be called again at any time, also from within a signal of one of the
// rows.
void ControlsView::render(const WindowState& state) {
    message_->setText(QString::fromStdString(state.controlsMessage));
    message_->setVisible(!state.controlsMessage.empty());
    picture_->render(state);
    renderRows(state);
    {
        // Holds back the signals of the box while it takes on the state's value.
        const QSignalBlocker blocker(applyOnConnect_);
        applyOnConnect_->setChecked(state.applyOnConnect);
    }
    applyNow_->setEnabled(state.hasProfile);
    forget_->setEnabled(state.hasProfile);
    // Needs controls but no saved profile, unlike the two buttons above.
    resetAll_->setEnabled(!state.controls.empty());
    savedNote_->setText(state.hasProfile
                            ? QStringLiteral("Changes you make here are saved for this camera.")
                            : QStringLiteral("Changes you make here are saved for this camera once you make one."));
}

// Matches the rows to the state's controls. Rows taken over move from `rows_` to `kept`, so what
// is left in `rows_` after the loop is no longer wanted.
void ControlsView::renderRows(const WindowState& state) {
    // Worked out once from all controls, since whether one may be changed can depend on the mode
    // another is in.
    const auto values = controls::currentValues(state.controls);
    std::map<std::string, ControlRow*> kept;
    int index = 0;
    for (const auto& control : state.controls) {
        const std::string id = control.def.id;
        // The callbacks hold copies of the control and its id, because `state` belongs to the
        // caller and they run long after this call. A kept row gets new ones each time, so its
        // description goes by the latest control.
        ControlRow::Inputs inputs{
            control, ControlRow::isEnabled(control, values),
            [control](const controls::ControlValues& v) { return controls::valueText(v, control); },
            [this, id](controls::ControlValues v) {
                if (actions_.setControl) actions_.setControl(id, std::move(v));
            },
            [this, id] {
                if (actions_.resetControl) actions_.resetControl(id);
            }};
        ControlRow* row;
        // The same id is not enough: a row chooses its widgets once from the definition, so a
        // changed definition needs a new row. The old one stays in `rows_` and is removed below.
        if (auto it = rows_.find(id); it != rows_.end() && it->second->inputs().state.def == control.def) {
            row = it->second;
            rows_.erase(it);
            // Leaving the layout first lets the row go in again at its new place; the widget
            // itself, and a drag in progress, live on.
            rowsLayout_->removeWidget(row);
            row->setInputs(std::move(inputs));
        } else {
            row = new ControlRow(std::move(inputs), this);
        }
        // Inserting in the order of the state pushes unwanted rows to the end. With A, B, C on
        // screen and controls C, A, the layout becomes C, A, B, and B is then removed. A new row
        // also gets the scrolling content as its parent here.
        rowsLayout_->insertWidget(index++, row);
        kept.emplace(id, row);
    }
    // A row may be the one whose signal led here: it goes once that signal has returned.
    for (auto& [id, row] : rows_) {
        // Deletion waits for the event loop, so the row is taken out of the layout and hidden now;
        // otherwise `rows()` would still return it and it would stay visible for a while.
        rowsLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_ = std::move(kept);
}

}  // namespace lumivane::shell
