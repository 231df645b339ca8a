/*
 * Builds the tab once and afterwards only refreshes it. The constructor lays out a settings box
 * and a change log inside one scroll area, and render() brings both up to date from a WindowState.
 * The setting labels are kept in lines_, where index i is also grid row i, and are reused from one
 * render to the next.
 */
#include "app/shell/widgets/info_view.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/widgets/text_styles.h"

namespace lumivane::shell {

namespace {

// Names the Active group, so the colour read does not depend on whether the window has focus.
QColor primaryText(const QWidget& widget) { return widget.palette().color(QPalette::Active, QPalette::Text); }

}  // namespace

InfoView::InfoView(const WindowTexts& texts, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The content takes the viewport's width, so long values wrap instead of needing the
    // horizontal bar switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(12);

    settingsBox_ = new QGroupBox(QString::fromStdString(texts.settingsTitle), content);
    auto* settingsLayout = new QVBoxLayout(settingsBox_);
    settingsLayout->setContentsMargins(4, 4, 4, 4);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(4);
    grid_->setColumnStretch(1, 1);
    settingsLayout->addLayout(grid_);
    noSettings_ = new QLabel(QStringLiteral("Choose a camera to see its settings."), settingsBox_);
    makeSecondary(noSettings_);
    settingsLayout->addWidget(noSettings_);
    stack->addWidget(settingsBox_);

    auto* changesBox = new QGroupBox(QStringLiteral("Changes seen while running"), content);
    auto* changesLayout = new QVBoxLayout(changesBox);
    changesLayout->setContentsMargins(4, 4, 4, 4);
    changeLog_ = new QPlainTextEdit(changesBox);
    changeLog_->setReadOnly(true);
    changeLog_->setFixedHeight(110);
    // captionFont() sets a pixel size, so pixelSize() gives 11 here and not the -1 of a font sized
    // in points.
    changeLog_->setFont(monospacedFont(captionFont(font()).pixelSize()));
    changeLog_->setFrameShape(QFrame::NoFrame);
    changeLog_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    changesLayout->addWidget(changeLog_);
    stack->addWidget(changesBox);
    stack->addStretch(1);
    // Comes last because QScrollArea needs the content's layout in place before the widget is
    // handed over.
    scroll->setWidget(content);
}

void InfoView::render(const WindowState& state) {
    // Drops surplus lines from the end, so the remaining indexes still match their grid rows:
    // going from 5 settings to 3 deletes rows 4 and 3. Deleting a label also takes it out of the
    // grid.
    while (lines_.size() > state.settings.size()) {
        delete lines_.back().first;
        delete lines_.back().second;
        lines_.pop_back();
    }
    for (size_t i = 0; i < state.settings.size(); ++i) {
        // A label pair is made only when the list outgrows lines_; the texts are then set for new
        // and reused lines alike.
        if (i == lines_.size()) {
            auto* name = new QLabel(settingsBox_);
            makeSecondary(name);
            auto* value = new QLabel(settingsBox_);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setWordWrap(true);
            const int row = static_cast<int>(i);
            grid_->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
            grid_->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignTop);
            lines_.emplace_back(name, value);
        }
        lines_[i].first->setText(QString::fromStdString(state.settings[i].first));
        lines_[i].second->setText(QString::fromStdString(state.settings[i].second));
    }
    noSettings_->setVisible(state.settings.empty());

    QString log;
    for (const auto& entry : state.changeLog) {
        if (!log.isEmpty()) log += '\n';
        log += QString::fromStdString(entry);
    }
    const bool empty = state.changeLog.empty();
    const QString shown = empty ? QStringLiteral("None so far.") : log;
    // Setting the text again would reset the reader's scroll position and selection, so an
    // unchanged log is left alone.
    if (changeLog_->toPlainText() != shown) changeLog_->setPlainText(shown);
    QPalette palette = changeLog_->palette();
    // Taken from this view, not from the log, whose own palette may still hold the dimmed colour
    // of an earlier empty render.
    QColor colour = primaryText(*this);
    if (empty) colour.setAlphaF(0.6f);
    palette.setColor(QPalette::Text, colour);
    changeLog_->setPalette(palette);
}

}  // namespace lumivane::shell
