/*
 * Shows one camera control as a title, an input and a reset button. `build` runs once and picks
 * the input widgets from the control's kind; `update` then runs after each change of inputs and
 * writes the new values into those same widgets, which lets a slider keep its drag. Edits leave as
 * a complete list of values through `onSet`, and the row shows the result when it is given new
 * inputs. All later inputs must therefore have the kind, and for a pair the names, that the row
 * was built with.
 */
#include "app/shell/widgets/control_row.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/controls/control_catalogue.h"
#include "app/shell/widgets/component_slider.h"
#include "app/shell/widgets/picker_options.h"
#include "app/shell/widgets/text_styles.h"
#include "app/shell/widgets/wheel_when_focused.h"
#include "platform/base/overloaded.h"

namespace lumivane::shell {

namespace {

constexpr int pairNameWidth = 30;

// Yields nothing when the camera gave no list or the list is too short: index 1 of a list with one
// entry is missing, as 1 <= 1.
std::optional<int64_t> entry(const std::optional<controls::ControlValues>& values, size_t index) {
    if (!values || values->size() <= index) return std::nullopt;
    return (*values)[index];
}

int64_t firstOrZero(const controls::ControlValues& values) { return values.empty() ? 0 : values.front(); }

}  // namespace

// The order matters: `build` casts the layout made here, and `update` casts the graphics effect
// and uses the input that `build` creates.
ControlRow::ControlRow(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), title_(new QLabel(this)), reset_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    title_->setFixedWidth(titleWidth);
    title_->setWordWrap(true);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    reset_->setAutoRaise(true);
    reset_->setText(QStringLiteral("\u21BA"));
    reset_->setToolTip(QStringLiteral("Put this control back to the camera's default"));
    connect(reset_, &QToolButton::clicked, this, [this] {
        const auto reset = inputs_.onReset;  // the reset may give this row new inputs
        if (reset) reset();
    });
    // The widget takes ownership of the effect. `update` looks it up again through
    // `graphicsEffect()`, so it must not be replaced by one of another type.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    build();
    update();
}

bool ControlRow::isEnabled(const controls::ControlState& state, const controls::ControlValueMap& values) {
    return state.canSet && controls::manualAllowed(state.def.id, values);
}

// Static, and working only from `row`, so it can also fill a slider that belongs to no
// `ControlRow`. Limits the camera did not give fall back to 0 and the step to 1.
void ControlRow::configureSlider(ComponentSlider& slider, const Inputs& row, size_t index, const QString& title) {
    const auto& state = row.state;
    ComponentSlider::Inputs inputs;
    inputs.title = title;
    inputs.lowest = entry(state.minimum, index).value_or(0);
    // Keeps the range from being inverted. With a minimum of 10 and no maximum this gives max(10,
    // 0) = 10, a single value, for which `ComponentSlider` has no range.
    inputs.highest = std::max(inputs.lowest, entry(state.maximum, index).value_or(0));
    inputs.step = entry(state.resolution, index).value_or(1);
    inputs.value = index < state.current.size() ? state.current[index] : inputs.lowest;
    inputs.revision = state.revision;
    inputs.enabled = row.enabled;
    inputs.format = [id = state.def.id](int64_t value) { return controls::componentText(value, id); };
    // The control is written as a whole, so the commit takes the values as they were when the
    // inputs were set and replaces one of them: {100, 200} with index 1 and a commit of 250
    // becomes {100, 250}. The captures are copies and do not depend on `row` outliving this call.
    inputs.onCommit = [current = state.current, index, onSet = row.onSet](int64_t value) {
        auto values = current;
        // A list that is too short is filled with zeros: an empty one with index 1 and a value of
        // 5 becomes {0, 5}.
        if (values.size() <= index) values.resize(index + 1, 0);
        values[index] = value;
        if (onSet) onSet(values);
    };
    slider.setInputs(std::move(inputs));
}

// Keeps the widgets and does not call `build` again, so the caller must make a new row when the
// control's definition changes.
void ControlRow::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    update();
}

// Called once, from the constructor. It sets `input_` and exactly one of `sliders_`, `toggle_` and
// `picker_`, and `update` relies on the same choice by kind.
void ControlRow::build() {
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    const auto& kind = inputs_.state.def.kind.value;
    if (const auto* pair = std::get_if<controls::UVCControlKind::Pair>(&kind)) {
        input_ = new QWidget(this);
        auto* stack = new QVBoxLayout(input_);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        for (const auto& name : pair->names) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            auto* label = new QLabel(QString::fromStdString(name), input_);
            label->setFont(captionFont(label->font()));
            label->setFixedWidth(pairNameWidth);
            line->addWidget(label);
            auto* slider = new ComponentSlider(input_);
            line->addWidget(slider, 1);
            stack->addLayout(line);
            // The position in `sliders_` is the component's index in the control's values, so the
            // sliders must be added in the order of the names.
            sliders_.push_back(slider);
        }
    } else if (std::holds_alternative<controls::UVCControlKind::Number>(kind)) {
        auto* slider = new ComponentSlider(this);
        sliders_.push_back(slider);
        input_ = slider;
    } else if (std::holds_alternative<controls::UVCControlKind::Toggle>(kind)) {
        toggle_ = new QCheckBox(this);
        connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
            // Copied before the call, as for the reset: the write may lead to `setInputs`, which
            // would destroy `inputs_.onSet` while it is still running.
            const auto set = inputs_.onSet;
            if (set) set({on ? 1 : 0});
        });
        input_ = toggle_;
    } else {
        // Both remaining kinds, `Choice` and `ExposureMode`, use a picker and differ only in the
        // options `update` gives it.
        picker_ = new WheelWhenFocused<QComboBox>(this);
        picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        connect(picker_, &QComboBox::activated, this, [this](int index) { choose(index); });
        input_ = picker_;
    }
    // Sliders fill the remaining width; pickers and switches keep their size at its leading edge.
    if (sliders_.empty()) {
        // The stretch of 1 gives the cell all the spare width, which keeps the reset button at the
        // far edge, while the alignment stops the input from growing with its cell.
        layout->addWidget(input_, 1, Qt::AlignVCenter | Qt::AlignLeft);
    } else {
        layout->addWidget(input_, 1);
    }
    layout->addWidget(reset_, 0, Qt::AlignVCenter);
}

// Writes `inputs_` into the existing widgets. The name hides `QWidget::update`, so a call inside
// this class does this and does not ask for a repaint.
void ControlRow::update() {
    const auto& state = inputs_.state;
    const QString title = QString::fromStdString(state.def.title);
    title_->setText(title);
    reset_->setAccessibleName(QStringLiteral("Reset ") + title + QStringLiteral(" to default"));
    // Without a known default there is nothing to go back to, so the button is off even in an
    // enabled row.
    reset_->setEnabled(inputs_.enabled && state.defaultValue.has_value());
    static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->setOpacity(inputs_.enabled ? 1.0 : 0.5);
    if (inputs_.describe) input_->setToolTip(QString::fromStdString(inputs_.describe(state.current)));

    // Each branch uses the widgets `build` made for that kind without checking them; a kind that
    // changed after construction would reach an empty `sliders_` or a null pointer.
    std::visit(platform::Overloaded{
                   [&](const controls::UVCControlKind::Number&) { configureSlider(*sliders_[0], inputs_, 0, title); },
                   [&](const controls::UVCControlKind::Pair& pair) {
                       for (size_t i = 0; i < sliders_.size() && i < pair.names.size(); ++i) {
                           configureSlider(*sliders_[i], inputs_, i,
                                           title + QStringLiteral(" ") + QString::fromStdString(pair.names[i]));
                       }
                   },
                   [&](const controls::UVCControlKind::Toggle&) {
                       const QSignalBlocker blocker(toggle_);
                       // Any value other than 0 shows as on, and a missing value as off. A click
                       // writes only 1 or 0.
                       toggle_->setChecked(!state.current.empty() && state.current.front() != 0);
                       toggle_->setEnabled(inputs_.enabled);
                       toggle_->setAccessibleName(title);
                   },
                   [&](const controls::UVCControlKind::Choice& choice) {
                       PickerOptions options;
                       for (int64_t value : controls::choiceOptions(choice.labels, state)) {
                           // Values are stored as `qlonglong`, the type `showPicker` uses for the
                           // current value and `choose` reads back.
                           options.emplace_back(QString::fromStdString(controls::choiceOptionText(choice.labels, value)),
                                                QVariant::fromValue<qlonglong>(value));
                       }
                       showPicker(options, title);
                   },
                   [&](const controls::UVCControlKind::ExposureMode&) {
                       PickerOptions options;
                       for (int64_t value : controls::exposureModeOptions(state)) {
                           options.emplace_back(QString::fromStdString(controls::exposureModeOptionText(value)),
                                                QVariant::fromValue<qlonglong>(value));
                       }
                       showPicker(options, title);
                   },
               },
               state.def.kind.value);
}

// Shared by the two picker kinds. A control without a current value is shown as if it were 0.
void ControlRow::showPicker(const PickerOptions& options, const QString& title) {
    showOptions(*picker_, options, QVariant::fromValue<qlonglong>(firstOrZero(inputs_.state.current)));
    picker_->setEnabled(inputs_.enabled);
    picker_->setAccessibleName(title);
}

// An index below 0 means no item, and its data would read as 0 and be written to the camera.
// Otherwise the item's value is sent as a list of one entry.
void ControlRow::choose(int index) {
    if (index < 0) return;
    const auto set = inputs_.onSet;
    if (set) set({picker_->itemData(index).toLongLong()});
}

}  // namespace lumivane::shell
