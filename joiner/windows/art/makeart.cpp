// Draws the joiner's pictures into a folder: the header banner, the About strip, the
// button and menu glyphs and the clip list's two row marks. Run at build time; the files
// are bundled as Qt resources under ":/art/".
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdio>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&)>;

// Runs a drawing function on a new image and returns the result. The function gets an antialiasing
// painter whose origin is the top left corner.
QImage render(int w, int h, const Draw& draw, QColor fill = Qt::transparent) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it has to be filled before anything is painted.
    // The transparent default keeps the area around a glyph clear.
    img.fill(fill);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return img;
}

// The size is in pixels, not points, so the text fits its picture whatever the resolution of the
// screen. The style hint asks for another sans-serif face where Verdana is not installed.
QFont sans(int px, bool bold = false, bool italic = false) {
    QFont f("Verdana");
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(px);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

void roundIcon(QPainter& p, QPointF centre, QColor colour, const Draw& sign) {
    // The light spot lies 4 pixels up and left of the centre, which makes the disc look lit from
    // that corner. The gradient reaches the plain colour 16 pixels from the spot, just inside the
    // disc's lower right edge.
    QRadialGradient g(centre - QPointF(4, 4), 16);
    g.setColorAt(0, colour.lighter(160));
    g.setColorAt(1, colour);
    p.setPen(QPen(QColor(255, 255, 255), 1.5));
    p.setBrush(g);
    p.drawEllipse(centre, 12.5, 12.5);
    p.save();
    // The sign is drawn around the origin, so the same function works at any centre. The save and
    // restore keep the shift, and the sign's pen and brush, away from the next icon.
    p.translate(centre);
    sign(p);
    p.restore();
}

void letter(QPainter& p, const QString& text, int px) {
    p.setPen(Qt::white);
    p.setFont(sans(px, true));
    // The box is centred on the origin, so this relies on the caller having moved the origin to
    // the icon's centre.
    p.drawText(QRectF(-12, -13, 24, 26), Qt::AlignCenter, text);
}

void smile(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(-4, -3), 1.8, 1.8);
    p.drawEllipse(QPointF(4, -3), 1.8, 1.8);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. From 200 to 340
    // degrees is the lower part of the ellipse, hence an upturned mouth.
    p.drawArc(QRectF(-6, -4, 12, 11), 200 * 16, 140 * 16);
}

// The header: the product's name on the left and, under the three click spots of the
// main window's header (28 x 27 at 405,11; 439,29; 518,7), help, About and web icons.
QImage banner() {
    return render(566, 57, [](QPainter& p) {
        QLinearGradient g(0, 0, 566, 57);
        g.setColorAt(0, QColor(48, 48, 112));
        g.setColorAt(0.55, QColor(128, 128, 192));
        g.setColorAt(1, QColor(88, 88, 160));
        p.fillRect(0, 0, 566, 57, g);
        p.setFont(sans(30, true, true));
        // The dark copy goes first, 2 pixels right of and below the yellow one, so that it shows
        // as a shadow.
        p.setPen(QColor(20, 20, 60));
        p.drawText(QRect(18, 2, 300, 46), Qt::AlignVCenter | Qt::AlignLeft, "Tessaroy");
        p.setPen(QColor(255, 236, 120));
        p.drawText(QRect(16, 0, 300, 46), Qt::AlignVCenter | Qt::AlignLeft, "Tessaroy");
        p.setFont(sans(11, false, true));
        p.setPen(Qt::white);
        p.drawText(QRect(20, 40, 300, 14), Qt::AlignLeft, "MPEG video & audio joiner");
        // Each centre is the middle of its click spot: 405 + 28 / 2 = 419 and 11 + 27 / 2 = 24.5.
        // If a spot moves in the main window, its icon has to move here too.
        roundIcon(p, {419, 24.5}, QColor(40, 110, 200), [](QPainter& q) { letter(q, "?", 17); });
        roundIcon(p, {453, 42.5}, QColor(230, 150, 20), smile);
        roundIcon(p, {532, 20.5}, QColor(40, 150, 60), [](QPainter& q) { letter(q, "e", 18); });
    });
}

QImage aboutStrip() {
    return render(121, 291, [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 291);
        g.setColorAt(0, QColor(48, 48, 112));
        g.setColorAt(1, QColor(128, 128, 192));
        p.fillRect(0, 0, 121, 291, g);
        // Film perforations along both edges, each column 4 pixels in. The 13 rows start at 6 and
        // the last, at 270, ends at 282, so none is cut off by the bottom edge.
        for (int y = 6; y < 291; y += 22) {
            p.fillRect(4, y, 8, 12, QColor(20, 20, 40));
            p.fillRect(109, y, 8, 12, QColor(20, 20, 40));
        }
        p.save();
        // After the turn the text's x axis points up the strip, so the name reads from bottom to
        // top. The 280-wide box then covers heights 10 to 290, and its 40 pixels of height lie
        // across the strip from 50 to 90.
        p.translate(70, 150);
        p.rotate(-90);
        p.setFont(sans(26, true, true));
        p.setPen(QColor(255, 236, 120));
        p.drawText(QRect(-140, -20, 280, 40), Qt::AlignCenter, "Tessaroy");
        p.restore();
    });
}

// A closed outline filled with one colour, the shape of most glyphs.
void outlined(QPainter& p, const QPolygonF& corners, QColor line, QColor fill) {
    p.setPen(QPen(line, 1));
    p.setBrush(fill);
    p.drawPolygon(corners);
}

void arrow(QPainter& p, bool up, QColor colour) {
    // Swapping tip and tail mirrors the arrow about y = 8, where the head meets the shaft, so one
    // list of corners serves both directions.
    const double tip = up ? 2 : 14;
    const double tail = up ? 14 : 2;
    outlined(p, {{8, tip}, {14, 8}, {10.5, 8}, {10.5, tail}, {5.5, tail}, {5.5, 8}, {2, 8}},
             colour.darker(150), colour);
}

void film(QPainter& p) {
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(90, 90, 110));
    p.drawRect(QRectF(1.5, 2.5, 10, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Gives three holes on each side, at 4, 7 and 10.
    for (int y = 4; y < 13; y += 3) {
        p.drawRect(QRectF(2.5, y, 1.5, 1.5));
        p.drawRect(QRectF(9, y, 1.5, 1.5));
    }
}

void plus(QPainter& p, QColor colour) {
    // The sign is centred on 12, 11.75, the lower right corner of the 16 x 16 glyph, where it
    // marks the film or folder drawn before it.
    p.setPen(QPen(colour, 2.5));
    p.drawLine(QPointF(12, 8.5), QPointF(12, 15));
    p.drawLine(QPointF(8.75, 11.75), QPointF(15.25, 11.75));
}

void folder(QPainter& p) {
    outlined(p, {{1.5, 4}, {6, 4}, {7.5, 5.5}, {14.5, 5.5}, {14.5, 13.5}, {1.5, 13.5}},
             QColor(150, 110, 20), QColor(250, 210, 90));
}

// The point is the upper left corner of the cross, not its centre. At 9, 9 with size 5 the round
// line ends reach about 15.25, still inside a 16-pixel glyph.
void cross(QPainter& p, QPointF at, double size) {
    p.setPen(QPen(QColor(210, 30, 30), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at, at + QPointF(size, size));
    p.drawLine(at + QPointF(size, 0), at + QPointF(0, size));
}

void chevron(QPainter& p) {
    outlined(p, {{4, 2}, {9, 2}, {14, 8}, {9, 14}, {4, 14}, {9, 8}}, QColor(0, 40, 140),
             QColor(30, 100, 230));
}

void check(QPainter& p) {
    p.setPen(QPen(QColor(0, 150, 30), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(2.5, 8.5);
    path.lineTo(6.5, 12.5);
    path.lineTo(13.5, 3.5);
    p.drawPath(path);
}

void playTriangle(QPainter& p) {
    outlined(p, {{4, 2}, {14, 8}, {4, 14}}, QColor(0, 100, 0), QColor(40, 190, 60));
}

void join(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(120, 170, 230));
    p.drawRect(QRectF(1.5, 4.5, 5, 7));
    p.setBrush(QColor(230, 170, 80));
    p.drawRect(QRectF(9.5, 4.5, 5, 7));
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.drawLine(QPointF(6.5, 8), QPointF(9.5, 8));
}

void help(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 110, 200));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(Qt::white);
    p.setFont(sans(12, true));
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "?");
}

void about(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 150, 20));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.save();
    // smile() draws around the origin at the size of the banner's icons, so it is moved to the
    // glyph's middle and shrunk: the mouth goes from 12 pixels wide to 7.2.
    p.translate(8, 8);
    p.scale(0.6, 0.6);
    smile(p);
    p.restore();
}

bool save(const QImage& img, const QString& path, const char* format) {
    const QImage out =
        qstrcmp(format, "JPG") == 0 ? img.convertToFormat(QImage::Format_RGB32) : img;
    if (out.save(path, format, 95)) return true;
    std::fprintf(stderr, "makeart: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing text needs Qt's font system, which exists only once the application object does,
    // although no window is opened.
    QGuiApplication app(argc, argv);
    // Checked after the application is built, because Qt removes the options it knows, such as
    // -platform, from argc and argv. What must remain is the folder alone.
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeart <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates the folder with any missing parents, and also succeeds if it is already there.
    if (!out.mkpath(".")) return 1;
    const auto glyph = [](const Draw& d) { return render(16, 16, d); };
    // All the pictures are painted while this table is built, before the first file is written.
    // The names are part of the resource paths: the About dialog loads ":/art/aboutstrip.png", so
    // a rename has to be made there too.
    const struct {
        const char* name;
        QImage image;
        const char* format;
    } pictures[] = {
        {"banner.jpg", banner(), "JPG"},
        {"aboutstrip.png", aboutStrip(), "PNG"},
        {"chevron.png", glyph(chevron), "PNG"},
        {"check.png", glyph(check), "PNG"},
        {"addmovie.png", glyph([](QPainter& p) {
             // Painted in order, so the sign covers the film's corner.
             film(p);
             plus(p, QColor(0, 160, 0));
         }),
         "PNG"},
        {"addfolder.png", glyph([](QPainter& p) {
             folder(p);
             plus(p, QColor(0, 160, 0));
         }),
         "PNG"},
        {"moveup.png", glyph([](QPainter& p) { arrow(p, true, QColor(30, 100, 230)); }), "PNG"},
        {"movedown.png", glyph([](QPainter& p) { arrow(p, false, QColor(30, 100, 230)); }), "PNG"},
        {"delete.png", glyph([](QPainter& p) {
             film(p);
             cross(p, {9, 9}, 5);
         }),
         "PNG"},
        {"deleteall.png", glyph([](QPainter& p) {
             cross(p, {2, 2}, 5);
             cross(p, {9, 9}, 5);
         }),
         "PNG"},
        {"join.png", glyph(join), "PNG"},
        {"play.png", glyph(playTriangle), "PNG"},
        {"help.png", glyph(help), "PNG"},
        {"about.png", glyph(about), "PNG"},
    };
    bool ok = true;
    // save() stands before "&& ok" so that it runs for every picture: one failure is remembered
    // but does not stop the rest from being written.
    for (const auto& pic : pictures) ok = save(pic.image, out.filePath(pic.name), pic.format) && ok;
    return ok ? 0 : 1;
}
