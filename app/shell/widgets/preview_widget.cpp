/*
 * Paints the current frame of a shared display surface. The surface asks for a repaint through a
 * callback, which queues an update() on the GUI thread, and paintEvent() then fetches whatever
 * frame is current. Several requests may therefore end in one paint.
 */
#include "app/shell/widgets/preview_widget.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "platform/base/four_cc.h"
#include "platform/media/pixel_buffer.h"

namespace lumivane::shell {

namespace {

constexpr double cornerRadius = 6;

// The largest rectangle of the picture's aspect that fits in `bounds`, centred.
QRectF aspectFit(QSizeF picture, const QRectF& bounds) {
    // A 1920 × 1080 picture in 640 × 480 bounds becomes 640 × 360, placed 60 below the top.
    if (picture.isEmpty()) return {};
    const QSizeF size = picture.scaled(bounds.size(), Qt::KeepAspectRatio);
    return {bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
            size.height()};
}

}  // namespace

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent), surface_(std::make_shared<WidgetDisplaySurface>()) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName(QStringLiteral("Preview"));
    // The request may come from a feeding thread, while update() belongs to the GUI thread, hence
    // the queued call. The inner check covers a widget destroyed before the call runs.
    surface_->setRepaintRequest([widget = QPointer<PreviewWidget>(this)] {
        QMetaObject::invokeMethod(
            widget.data(),
            [widget] {
                if (widget) widget->update();
            },
            Qt::QueuedConnection);
    });
}

// Others may still share the surface, so it must not keep a callback into this widget.
PreviewWidget::~PreviewWidget() { surface_->setRepaintRequest(nullptr); }

void PreviewWidget::setMessage(const QString& message) {
    if (message_ == message) return;
    message_ = message;
    update();
}

void PreviewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(box, Qt::black);
    painter.setClipPath(box);

    const auto sample = surface_->current();
    const auto& buffer = sample ? sample->imageBuffer() : nullptr;
    // With no frame, or one in another format, the box stays black.
    if (buffer && buffer->pixelFormat() == platform::pixel_format::bgra) {
        // The image below borrows the pixels, so the lock must last until drawing is done.
        platform::PixelBufferLock locked(*buffer);
        if (const uint8_t* pixels = buffer->baseAddress()) {
            // BGRA bytes are a little-endian 0xAARRGGBB word: Qt's RGB32 without a copy.
            const QImage image(pixels, buffer->width(), buffer->height(), static_cast<qsizetype>(buffer->bytesPerRow()),
                               QImage::Format_RGB32);
            const QRectF target = aspectFit(QSizeF(image.size()), QRectF(rect()));
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            if (surface_->mirrored()) {
                // Maps x to 2 * centre - x, flipping the picture in place: with a target from 100
                // to 500, 100 becomes 500. The surrounding save and restore keep the message
                // unflipped.
                painter.translate(target.center().x() * 2, 0);
                painter.scale(-1, 1);
            }
            painter.drawImage(target, image);
            painter.restore();
        }
    }

    if (!message_.isEmpty()) {
        QColor text(Qt::white);
        text.setAlphaF(0.7f);
        painter.setPen(text);
        painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap, message_);
    }
}

}  // namespace lumivane::shell
