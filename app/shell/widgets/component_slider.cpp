/*
 * Maps a range of 64-bit values onto the int positions of a slider and reports a change once the
 * user has finished it. The draft is the value on show: user moves write it, and new inputs
 * replace it only while no drag is going on. During a drag only the label follows; dragEnded()
 * then hands the draft to the commit callback.
 */
#include "app/shell/widgets/component_slider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <climits>
#include <cmath>
#include "app/shell/widgets/wheel_when_focused.h"

namespace lumivane::shell {

ComponentSlider::ComponentSlider(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    slider_ = new WheelWhenFocused<QSlider>(Qt::Horizontal, this);
    layout->addWidget(slider_, 1);
    label_->setFixedWidth(labelWidth);
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(label_);

    connect(slider_, &QSlider::sliderPressed, this, [this] { editing_ = true; });
    connect(slider_, &QSlider::sliderReleased, this, [this] { dragEnded(); });
    connect(slider_, &QSlider::valueChanged, this, [this](int position) { userMoved(position); });
}

void ComponentSlider::setInputs(Inputs inputs) {
    const bool valueChanged = inputs.value != inputs_.value;
    const bool revisionChanged = inputs.revision != inputs_.revision;
    inputs_ = std::move(inputs);

    // After a commit of 115 over an input of 100, inputs that still say 100 leave the draft at
    // 115; a new revision puts it back to 100.
    if (!shown_ || (!editing_ && (valueChanged || revisionChanged))) draft_ = static_cast<double>(inputs_.value);
    shown_ = true;

    slider_->setVisible(hasRange());
    slider_->setEnabled(inputs_.enabled);
    slider_->setAccessibleName(inputs_.title);
    if (hasRange()) {
        // A changed range can move the slider's value, and the signal would pass through
        // userMoved() as if the user had done it.
        const QSignalBlocker blocker(slider_);
        const int64_t positions = std::min<int64_t>((inputs_.highest - inputs_.lowest) / step(), INT_MAX);
        slider_->setRange(0, static_cast<int>(positions));
        slider_->setSingleStep(1);
        slider_->setPageStep(std::max<int>(1, static_cast<int>(positions / 10)));
        if (!editing_) moveThumb();
    }
    showDraft();
}

// With a lowest value of 100 and a step of 5, position 3 stands for 115; positionOf(117) rounds
// 3.4 back to 3.
int64_t ComponentSlider::valueAt(int position) const {
    return std::min(inputs_.lowest + static_cast<int64_t>(position) * step(), inputs_.highest);
}

int ComponentSlider::positionOf(double value) const {
    const double position = std::round((value - static_cast<double>(inputs_.lowest)) / static_cast<double>(step()));
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(slider_->maximum())));
}

void ComponentSlider::showDraft() {
    const auto shown = static_cast<int64_t>(std::trunc(draft_));
    label_->setText(inputs_.format ? QString::fromStdString(inputs_.format(shown)) : QString::number(shown));
}

void ComponentSlider::moveThumb() {
    // Unblocked, placing the thumb for 117 on that grid would reach userMoved(), turn the draft
    // into 115 and commit it.
    const QSignalBlocker blocker(slider_);
    slider_->setValue(positionOf(draft_));
}

void ComponentSlider::userMoved(int position) {
    draft_ = static_cast<double>(valueAt(position));
    showDraft();
    // A change that is not a drag (keys, wheel, a click beside the thumb) begins and ends at once.
    if (!slider_->isSliderDown()) dragEnded();
}

void ComponentSlider::dragEnded() {
    // Cleared before the commit, so that inputs set from within the callback can already replace
    // the draft and move the thumb.
    editing_ = false;
    const auto value = static_cast<int64_t>(std::trunc(draft_));
    if (value == inputs_.value || !inputs_.onCommit) return;
    const auto commit = inputs_.onCommit;  // the write may give this slider new inputs
    commit(value);
}

}  // namespace lumivane::shell
