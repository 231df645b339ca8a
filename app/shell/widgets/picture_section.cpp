/*
 * Keeps three sliders, their labels and the highest-zoom picker in step with the model. User input
 * goes through moved(), which updates picture_ and passes it to setPicture, with savePicture
 * following once the change is complete. render() goes the other way, overwriting picture_ with
 * the model's state and blocking slider signals so that its own updates do not come back as input.
 * Each callback in actions_ may be empty and is tested before use.
 */
#include "app/shell/widgets/picture_section.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "app/shell/widgets/picker_options.h"
#include "app/shell/widgets/text_styles.h"
#include "app/shell/widgets/wheel_when_focused.h"

namespace lumivane::shell {

namespace {

constexpr int titleWidth = 200;
constexpr int valueWidth = 72;
// Zoom change per slider position; position 0 stands for a zoom of 100.
constexpr int zoomStep = 5;

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

PictureSection::PictureSection(const WindowActions& actions, QWidget* parent) : QWidget(parent), actions_(actions) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    auto* heading = new QLabel(QStringLiteral("Picture zoom"), this);
    heading->setFont(headlineFont(heading->font()));
    stack->addWidget(heading);

    zoom_ = makeRow(QStringLiteral("Zoom"), Field::zoom);
    pan_ = makeRow(QStringLiteral("Pan (left / right)"), Field::panX);
    tilt_ = makeRow(QStringLiteral("Tilt (down / up)"), Field::panY);
    for (const Row& row : {zoom_, pan_, tilt_}) stack->addWidget(row.row);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    auto* pickerLabel = new QLabel(QStringLiteral("Highest zoom"), this);
    maxZoom_ = new WheelWhenFocused<QComboBox>(this);
    maxZoom_->setAccessibleName(QStringLiteral("Highest zoom"));
    auto* picker = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(8);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addWidget(maxZoom_, 1);
    picker->setFixedWidth(210);
    bottom->addWidget(picker);
    bottom->addStretch(1);
    reset_ = new QPushButton(QStringLiteral("Reset zoom"), this);
    bottom->addWidget(reset_);
    stack->addLayout(bottom);
    // activated fires only for a choice made by the user, so filling the picker from render() does
    // not call setMaxZoom.
    connect(maxZoom_, &QComboBox::activated, this, [this](int index) {
        if (actions_.setMaxZoom) actions_.setMaxZoom(maxZoom_->itemData(index).toInt());
    });
    connect(reset_, &QPushButton::clicked, this, [this] {
        if (actions_.resetPicture) actions_.resetPicture();
    });

    auto* note = new QLabel(
        QStringLiteral("Zoom crops the picture inside Lumivane, so it works with any camera. Higher zooms look softer."),
        this);
    note->setFont(captionFont(note->font()));
    note->setWordWrap(true);
    makeSecondary(note);
    stack->addWidget(note);
}

PictureSection::Row PictureSection::makeRow(const QString& title, Field field) {
    Row row;
    row.row = new QWidget(this);
    auto* layout = new QHBoxLayout(row.row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(title, row.row);
    label->setFixedWidth(titleWidth);
    layout->addWidget(label);
    row.slider = new WheelWhenFocused<QSlider>(Qt::Horizontal, row.row);
    row.slider->setAccessibleName(title);
    layout->addWidget(row.slider, 1);
    row.value = new QLabel(row.row);
    row.value->setFixedWidth(valueWidth);
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(row.value);
    // setOpacity() casts the row's graphics effect to this type, so each row needs one before the
    // first render.
    auto* effect = new QGraphicsOpacityEffect(row.row);
    row.row->setGraphicsEffect(effect);

    QSlider* slider = row.slider;
    connect(slider, &QSlider::valueChanged, this, [this, field](int position) { moved(field, position); });
    // During a drag moved() does not save, so the release does it once.
    connect(slider, &QSlider::sliderReleased, this, [this] {
        if (actions_.savePicture) actions_.savePicture();
    });
    return row;
}

void PictureSection::moved(Field field, int position) {
    // Starts from the last known picture, so the fields of the other two sliders are kept. Zoom
    // position 30 becomes 100 + 30 * 5 = 250, while pan and tilt positions are used as they are.
    auto picture = picture_;
    switch (field) {
        case Field::zoom: picture.zoom = 100 + position * zoomStep; break;
        case Field::panX: picture.panX = position; break;
        case Field::panY: picture.panY = position; break;
    }
    // Stored before the callback, so a second move arriving before the next render builds on this
    // one.
    picture_ = picture;
    zoom_.value->setText(text(framepath::zoomLabel(picture.zoom)));
    pan_.value->setText(QString::number(picture.panX));
    tilt_.value->setText(QString::number(picture.panY));
    if (actions_.setPicture) actions_.setPicture(picture);
    // A change that is not a drag (keys, wheel) is saved at once, as a released drag is.
    const Row& row = field == Field::zoom ? zoom_ : field == Field::panX ? pan_ : tilt_;
    // Runs after setPicture, so the model already has the new values when it is told to save.
    if (!row.slider->isSliderDown() && actions_.savePicture) actions_.savePicture();
}

void PictureSection::setOpacity(QWidget* row, bool full) {
    static_cast<QGraphicsOpacityEffect*>(row->graphicsEffect())->setOpacity(full ? 1.0 : 0.5);
}

void PictureSection::render(const WindowState& state) {
    picture_ = state.picture;
    const auto& picture = state.picture;
    const bool selected = !state.selectedID.empty();
    const bool zoomed = picture.zoom > 100;
    // Never below 100, which keeps the slider range from going negative and gives std::clamp valid
    // bounds. A maximum of 0 yields the single position 0.
    const int maxZoom = std::max(picture.maxZoom, 100);
    {
        // Set up before setRange(), which can itself move the value and emit valueChanged.
        const QSignalBlocker blocker(zoom_.slider);
        zoom_.slider->setRange(0, (maxZoom - 100) / zoomStep);
        // The inverse of moved(): with a maximum of 400 the range is 0 to 60, and a zoom of 250
        // lands on 30. Division rounds down, so 103 shows as position 0 while the label and
        // picture_ keep 103.
        zoom_.slider->setValue((std::clamp(picture.zoom, 100, maxZoom) - 100) / zoomStep);
    }
    for (auto [row, value] : {std::pair{&pan_, picture.panX}, std::pair{&tilt_, picture.panY}}) {
        const QSignalBlocker blocker(row->slider);
        row->slider->setRange(-framepath::PictureSettings::panLimit, framepath::PictureSettings::panLimit);
        row->slider->setValue(value);
        // Pan and tilt are usable only above a zoom of 100; otherwise they are disabled and dimmed
        // but still show their stored values.
        row->slider->setEnabled(zoomed);
        setOpacity(row->row, zoomed);
    }
    zoom_.slider->setEnabled(selected);
    setOpacity(zoom_.row, selected);
    zoom_.value->setText(text(framepath::zoomLabel(picture.zoom)));
    pan_.value->setText(QString::number(picture.panX));
    tilt_.value->setText(QString::number(picture.panY));

    PickerOptions options;
    for (int choice : framepath::maxZoomChoices(picture.maxZoom)) {
        options.emplace_back(text(framepath::zoomLabel(choice)), choice);
    }
    // Uses the unadjusted maximum, so the picker shows no choice if that value is not among the
    // options.
    showOptions(*maxZoom_, options, picture.maxZoom);
    // Enabled as soon as zoom, pan or tilt is off its default; the highest zoom does not count.
    reset_->setEnabled(!(picture.zoom == 100 && picture.panX == 0 && picture.panY == 0));
}

}  // namespace lumivane::shell
