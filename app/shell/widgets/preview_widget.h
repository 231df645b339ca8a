#pragma once

#include <QWidget>
#include <memory>

#include "app/shell/widgets/widget_display_surface.h"

namespace lumivane::shell {

// The live preview (`PreviewView`): draws the newest frame of its display surface aspect-fitted on
// black inside a rounded box, mirrored when the surface's transform says so, with an optional
// message centred over it in white. GUI thread only; the surface may be fed from any thread.
class PreviewWidget final : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    const std::shared_ptr<WidgetDisplaySurface>& surface() const { return surface_; }
    // The text over the picture; empty for none.
    void setMessage(const QString& message);
    QString message() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const std::shared_ptr<WidgetDisplaySurface> surface_;
    QString message_;
};

}  // namespace lumivane::shell
