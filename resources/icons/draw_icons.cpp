// Paints the plugin's own icons. The PNGs are kept in the repository; run this again after changing a
// drawing:  cmake --build <dir> --target tandrel_draw_icons && <dir>/tandrel_draw_icons resources/icons
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cstdio>
#include <functional>

namespace {

// Drawn on a 16-unit canvas and scaled, so one drawing serves every size.
QImage paint(int size, const std::function<void(QPainter&)>& draw) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw(p);
    p.end();
    return image;
}

// A handheld radio: antenna, dark body with a small green display and a speaker grille.
void walkieTalkie(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x33, 0x3a));
    p.drawRoundedRect(QRectF(9.6, 0.5, 1.8, 5.0), 0.8, 0.8);  // antenna
    p.setBrush(QColor(0x55, 0x5b, 0x66));
    p.drawRoundedRect(QRectF(5.0, 2.2, 2.0, 2.4), 0.6, 0.6);  // knob
    p.setPen(QPen(QColor(0x1c, 0x1e, 0x23), 0.8));
    p.setBrush(QColor(0x3d, 0x42, 0x4c));
    p.drawRoundedRect(QRectF(3.9, 4.2, 8.2, 11.3), 1.6, 1.6);  // body
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8b, 0xe3, 0x9b));
    p.drawRoundedRect(QRectF(5.5, 5.8, 5.0, 2.6), 0.5, 0.5);  // display
    p.setPen(QPen(QColor(0xb8, 0xbe, 0xc8), 0.9, Qt::SolidLine, Qt::RoundCap));
    for (double y : {10.2, 11.9, 13.6}) p.drawLine(QPointF(5.9, y), QPointF(10.1, y));  // grille
}

// The plugin's own badge: a teal tile with a broadcast sign, a source and two waves.
void pluginBadge(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1b, 0x6f, 0x80));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15.0, 15.0), 3.2, 3.2);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(4.4, 11.6), 1.7, 1.7);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap));
    for (double r : {5.0, 8.6}) {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(4.4 - r, 11.6 - r, 2 * r, 2 * r), 0);
        arc.arcTo(QRectF(4.4 - r, 11.6 - r, 2 * r, 2 * r), 0, 90);
        p.drawPath(arc);
    }
}

// Delete: a white cross on a red disc.
void deleteMark(QPainter& p) {
    p.setPen(QPen(QColor(0x8e, 0x1b, 0x1b), 0.8));
    p.setBrush(QColor(0xd6, 0x3a, 0x3a));
    p.drawEllipse(QRectF(1.0, 1.0, 14.0, 14.0));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.3, 5.3), QPointF(10.7, 10.7));
    p.drawLine(QPointF(10.7, 5.3), QPointF(5.3, 10.7));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists()) {
        std::fprintf(stderr, "%s: no such folder\n", argv[1]);
        return 1;
    }
    const struct {
        const char* file;
        int size;
        void (*draw)(QPainter&);
    } icons[] = {
        {"walkie_talkie_16.png", 16, walkieTalkie},
        {"vel_16x16.png", 16, pluginBadge},
        {"delete.png", 16, deleteMark},
    };
    for (const auto& icon : icons) {
        const QString path = out.filePath(QString::fromLatin1(icon.file));
        if (!paint(icon.size, icon.draw).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
