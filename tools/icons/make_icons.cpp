// Draws the program's icons into the folder given as the only argument:
// logo.png, search.png, down_arrow.png and refresh.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

namespace {

// The fill is needed because a new QImage holds uninitialised pixels, which would show wherever a
// drawing leaves the background bare.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A blue disc holding a white stepper-motor flange: a toothed ring and a shaft.
QImage draw_logo() {
    QImage image = canvas(128, 128);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1a, 0x73, 0xe8));
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
    // With the origin at the centre, rotate() turns the teeth about the middle and the circles can
    // be given at (0, 0).
    p.translate(64, 64);
    p.setBrush(Qt::white);
    // Twelve steps of 30 degrees close the circle. Without save and restore the turns would add
    // up: the third tooth would stand at 0+30+60 = 90 degrees, not 60.
    for (int tooth = 0; tooth < 12; ++tooth) {
        p.save();
        p.rotate(tooth * 30.0);
        p.drawRoundedRect(QRectF(-7, -46, 14, 16), 3, 3);
        p.restore();
    }
    // Order matters, as each circle covers part of the one before: white to 34, blue to 20, white
    // to 8. The first also hides the inner ends of the teeth, which reach in to 30.
    p.drawEllipse(QPointF(0, 0), 34, 34);
    p.setBrush(QColor(0x1a, 0x73, 0xe8));
    p.drawEllipse(QPointF(0, 0), 20, 20);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0, 0), 8, 8);
    return image;
}

QImage draw_search() {
    QImage image = canvas(128, 128);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x21, 0x96, 0xf3);
    p.setPen(QPen(ink, 12, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(0xe3, 0xf2, 0xfd));
    p.drawEllipse(QPointF(52, 52), 34, 34);
    // The handle starts about 37 from the lens centre, inside the band from 28 to 40 that the
    // 12-wide outline covers, so no gap shows.
    p.setPen(QPen(ink, 18, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(78, 78), QPointF(112, 112));
    return image;
}

QImage draw_down_arrow() {
    QImage image = canvas(24, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x54, 0x6e, 0x7a), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // With a brush set, drawPath would also fill the open chevron as a triangle.
    p.setBrush(Qt::NoBrush);
    QPainterPath chevron;
    chevron.moveTo(4, 15);
    chevron.lineTo(12, 24);
    chevron.lineTo(20, 15);
    p.drawPath(chevron);
    return image;
}

QImage draw_refresh() {
    QImage image = canvas(128, 128);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x43, 0xa0, 0x47);
    p.setPen(QPen(ink, 12, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(24, 24, 80, 80);
    // Qt angles are in 1/16 degree, counter-clockwise from three o'clock.
    p.drawArc(ring, 40 * 16, 300 * 16);
    // Arrow head at the arc's open end, pointing along the turn.
    const double end = qDegreesToRadians(40.0);
    // Y is subtracted because image rows grow downwards while the angle turns counter-clockwise.
    // At 40 degrees the tip is near (94.6, 38.3), on the ring of radius 40 about (64, 64).
    const QPointF tip(64 + 40 * qCos(end), 64 - 40 * qSin(end));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    QPainterPath head;
    head.moveTo(tip + QPointF(-20, -6));
    head.lineTo(tip + QPointF(16, -14));
    head.lineTo(tip + QPointF(6, 22));
    head.closeSubpath();
    p.drawPath(head);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Qt has already taken its own options out of argc, so only the folder should be left.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const struct {
        const char* name;
        QImage image;
    } icons[] = {{"logo.png", draw_logo()},
                 {"search.png", draw_search()},
                 {"down_arrow.png", draw_down_arrow()},
                 {"refresh.png", draw_refresh()}};
    for (const auto& icon : icons) {
        const QString path = out.filePath(QString::fromLatin1(icon.name));
        // The suffix of the name selects the PNG format. The folder must exist, since save does
        // not create it; a failure ends the run and leaves the icons written so far.
        if (!icon.image.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
