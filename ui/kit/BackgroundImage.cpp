/*
 * Handles the window's background picture. BackgroundSpec round-trips the picture's settings
 * through JSON, and the percentages are clamped on the way in. read() loads a file with a size
 * cap, checks the picture's pixel count before decoding, and returns RGBA8888 no larger than 4096
 * on a side. importFile() stores such a picture as a PNG named by its content hash under
 * `backgrounds/`, beside the settings file, and returns that relative path. set() and paint()
 * share a pixmap cache fitted to the last target size and pixel ratio; opacity is applied only
 * when drawing, so changing it does not rebuild the cache.
 */
#include "ui/kit/BackgroundImage.h"

#include "platform/BoundedFile.h"
#include "platform/WholeFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vn {

namespace {

constexpr qint64 maximumPixels = 64'000'000;
constexpr int maximumSide = 4096;

// Only an integral number is used; anything else gives `fallback`. The result is clamped to
// 0..100, so 150 gives 100, -3 gives 0, and 25.5 gives the fallback. The ±1e9 clamp keeps the cast
// to int within range.
int percent(const QJsonObject& object, const char* key, int fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    int result = fallback;
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::floor(number)) {
            result = static_cast<int>(std::clamp(number, -1e9, 1e9));
        }
    }
    return std::clamp(result, 0, 100);
}

// A null `error` is allowed, for callers that want no message.
void fail(QString* error, const QString& message)
{
    if (error) {
        *error = message;
    }
}

} // namespace

QJsonObject BackgroundSpec::json() const
{
    return QJsonObject{
        {QStringLiteral("file"), file},
        {QStringLiteral("name"), name},
        {QStringLiteral("fit"), fit},
        {QStringLiteral("opacity"), opacity},
        {QStringLiteral("position_x"), position_x},
        {QStringLiteral("position_y"), position_y},
    };
}

// A missing name falls back to the file name of `file`, and any fit other than contain or tile
// becomes cover.
BackgroundSpec BackgroundSpec::fromJson(const QJsonObject& object)
{
    BackgroundSpec settings;
    settings.file = object.value(QStringLiteral("file")).toString();
    const QJsonValue name = object.value(QStringLiteral("name"));
    settings.name = name.isString() ? name.toString() : QFileInfo(settings.file).fileName();
    const QString fit = object.value(QStringLiteral("fit")).toString(QStringLiteral("cover"));
    settings.fit = fit == QLatin1String("contain") || fit == QLatin1String("tile") ? fit : QStringLiteral("cover");
    settings.opacity = percent(object, "opacity", 25);
    settings.position_x = percent(object, "position_x", 50);
    settings.position_y = percent(object, "position_y", 50);
    return settings;
}

QImage BackgroundImage::read(const QString& path, QString* error)
{
    // Read whole and bounded before decoding: a FIFO or a device in the
    // picture's place must not stall the window, at start or on import.
    const BoundedRead file = readBounded(path, PictureFileCap);
    if (file.outcome == BoundedRead::Outcome::Missing) {
        // A picture that is not there has no size to tell.
        fail(error, QStringLiteral("图片无法识别或尺寸过大，请选择不超过 6400 万像素的图片。"));
        return {};
    }
    if (!file.ok()) {
        fail(error, QStringLiteral("无法读取图片：") + file.error);
        return {};
    }
    QBuffer source;
    source.setData(file.bytes);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoTransform(true);
    // The format is taken from the bytes, not from the file name's extension.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // A negative side means the header could not be read. The product is computed in qint64, so
    // 10000×10000 = 100,000,000 is rejected without int overflow, while 8000×8000 = 64,000,000
    // passes.
    if (size.width() < 0 || size.height() < 0 || qint64(size.width()) * size.height() > maximumPixels) {
        fail(error, QStringLiteral("图片无法识别或尺寸过大，请选择不超过 6400 万像素的图片。"));
        return {};
    }
    if (size.width() > maximumSide || size.height() > maximumSide) {
        // Scaling is done during decode. For example, 8000×6000 decodes straight to 4096×3072.
        reader.setScaledSize(size.scaled(maximumSide, maximumSide, Qt::KeepAspectRatio));
    }
    // Qt's default decode budget is smaller than the largest picture we accept
    // (64,000,000 pixels at 4 bytes); widen it for this read only.
    const int budget = QImageReader::allocationLimit();
    // The limit is in megabytes, and 64,000,000 × 4 bytes is 256 MB. The old value is restored
    // before the null check, so a failed decode restores it too.
    QImageReader::setAllocationLimit(std::max(budget, 256));
    QImage image = reader.read();
    QImageReader::setAllocationLimit(budget);
    if (image.isNull()) {
        fail(error, QStringLiteral("无法读取图片：") + reader.errorString());
        return {};
    }
    // An orientation tag can swap the sides after the scaled decode.
    if (image.width() > maximumSide || image.height() > maximumSide) {
        image = image.scaled(maximumSide, maximumSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Fixing the pixel format makes the hash in importFile depend only on the pixels.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

QString BackgroundImage::importFile(const QString& sourcePath, const QString& settingsPath, QString* error)
{
    const QImage image = read(sourcePath, error);
    if (image.isNull()) {
        return {};
    }
    // Hashing the size and the decoded pixels, not the file bytes, means the same picture imported
    // twice, even from another format, maps to the same file.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QStringLiteral("%1x%2").arg(image.width()).arg(image.height()).toLatin1());
    hash.addData(QByteArrayView(image.constBits(), image.sizeInBytes()));
    const QString relative =
        QStringLiteral("backgrounds/") + QString::fromLatin1(hash.result().toHex()) + QStringLiteral(".png");

    const QDir folder = QFileInfo(settingsPath).absoluteDir();
    if (!folder.mkpath(QStringLiteral("backgrounds"))) {
        fail(error, QStringLiteral("无法创建背景图片保存目录。"));
        return {};
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        fail(error, QStringLiteral("无法保存背景图片：图片编码失败"));
        return {};
    }
    if (const QString failure = saveWhole(folder.filePath(relative), png); !failure.isEmpty()) {
        fail(error, QStringLiteral("无法保存背景图片：") + failure);
        return {};
    }
    return relative;
}

// Comparing cacheKey tells whether the image data changed, without comparing pixels.
void BackgroundImage::set(const BackgroundSpec& settings, const QImage& newImage)
{
    // Opacity is applied when the cache is drawn; everything else reshapes it.
    if (newImage.cacheKey() != image.cacheKey() || settings.fit != current.fit
        || settings.position_x != current.position_x || settings.position_y != current.position_y) {
        cache = QPixmap();
        cacheSize = QSize(-1, -1);
    }
    current = settings;
    image = newImage;
}

void BackgroundImage::paint(QPainter& painter, const QRect& target) const
{
    if (image.isNull() || current.opacity == 0 || !target.isValid()) {
        return;
    }
    // Without a paint device the ratio is taken as 1.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize size = target.size();
    if (cache.isNull() || cacheSize != size || !qFuzzyCompare(cacheRatio, ratio)) {
        cacheRatio = ratio;
        cacheSize = size;
        // The size is in device pixels, rounded up. For example, 301×200 at ratio 1.5 gives
        // 452×300.
        QPixmap fitted(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
        fitted.setDevicePixelRatio(ratio);
        fitted.fill(Qt::transparent);
        {
            QPainter into(&fitted);
            into.setRenderHint(QPainter::SmoothPixmapTransform);
            const double width = size.width();
            const double height = size.height();
            // 0 aligns the picture to the left or top, 50 centres it, and 100 aligns it to the
            // right or bottom.
            const double px = std::clamp(current.position_x, 0, 100) / 100.0;
            const double py = std::clamp(current.position_y, 0, 100) / 100.0;
            const double w = image.width();
            const double h = image.height();
            const QRectF whole(0, 0, width, height);
            if (current.fit == QLatin1String("tile")) {
                // The tile offset is zero at 50%, and shifts half the picture at 0 or 100.
                into.drawTiledPixmap(whole, QPixmap::fromImage(image), QPointF(w * (0.5 - px), h * (0.5 - py)));
            } else if (current.fit == QLatin1String("contain")) {
                // Example: a 400×200 picture in a 300×300 target scales to 300×150 and at py 0.5
                // sits at y = 75.
                const QSizeF s = QSizeF(w, h).scaled(width, height, Qt::KeepAspectRatio);
                into.drawImage(QRectF(QPointF((width - s.width()) * px, (height - s.height()) * py), s), image);
            } else {
                // Cover scales by the larger ratio and crops the rest. Example: 400×200 in 300×300
                // gives k = 1.5, a 200×200 source, and x = 100 at px 0.5.
                const double k = std::max(height / h, width / w);
                const QRectF source(QPointF((w - width / k) * px, (h - height / k) * py),
                                    QSizeF(width / k, height / k));
                into.drawImage(whole, image, source);
            }
        }
        cache = fitted;
    }
    painter.save();
    // The stored percentage is multiplied by the painter's own opacity, so the background also
    // fades inside a faded parent.
    painter.setOpacity(current.opacity * painter.opacity() / 100.0);
    painter.drawPixmap(target.topLeft(), cache);
    painter.restore();
}

} // namespace vn
