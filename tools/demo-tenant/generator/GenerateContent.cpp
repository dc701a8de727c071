// Makes the demo school's binary content at build time, so none of it is
// kept in the source tree: cover pictures, a PDF field guide, a short song
// (MP3) and a short film (motion JPEG in AVI).
//
//   tavrix-demo-content <output folder>
#include "../DemoContent.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextStream>
#include <QtEndian>

#include <lame/lame.h>

#include <cmath>
#include <vector>

namespace {

// Returns true only when the file opened, took the whole array and flushed. QFile buffers, so
// write() can accept bytes that a full disk later refuses, and flush() is what brings that failure
// out. An older file at the path is emptied first.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

// ---- covers ----

void drawWaves(QPainter &p, const QRectF &area, const QColor &colour, int rows)
{
    p.setPen(QPen(colour, area.width() / 60.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int row = 0; row < rows; ++row) {
        QPainterPath wave;
        // Dividing by rows + 1 keeps the waves off the edges of the area: three rows lie at a
        // quarter, a half and three quarters of its height.
        const double y = area.top() + area.height() * (row + 1) / (rows + 1);
        wave.moveTo(area.left(), y);
        // Counting to 40 inclusive gives 41 points, so the line reaches the right edge. The sine
        // runs through two periods, and adding the row number shifts each wave by one radian
        // against the one above.
        for (int x = 0; x <= 40; ++x) {
            const double px = area.left() + area.width() * x / 40.0;
            wave.lineTo(px, y + std::sin(x / 40.0 * 6.283 * 2 + row) * area.height() / 30.0);
        }
        p.drawPath(wave);
    }
}

QImage cover(const demo::content::Cover &c)
{
    const QSize size(300, 400);
    QImage image(size, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The top byte of the colour is its alpha, and the gradient keeps it. QImage leaves new pixels
    // uninitialised, so this first fill must cover the whole picture with an opaque colour;
    // 0xRRGGBB with a zero top byte would paint nothing.
    const QColor base = QColor::fromRgba(c.colour);
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, base.lighter(130));
    fill.setColorAt(1, base.darker(140));
    p.fillRect(image.rect(), fill);

    // A picture in the middle: waves with a sun, the same family for every cover.
    const QRectF art(30, 150, 240, 150);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(art, 18, 18);
    p.setBrush(QColor(255, 236, 160));
    p.drawEllipse(QPointF(art.right() - 50, art.top() + 40), 24, 24);
    drawWaves(p, art.adjusted(12, 40, -12, -10), QColor(255, 255, 255, 200), 3);

    // Pixel sizes, not points, keep the text in proportion to the 300 by 400 picture whatever the
    // resolution of the screen platform.
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(28);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    // The title wraps inside a box that ends at y 144, just above the picture, which starts at
    // 150.
    p.drawText(QRectF(20, 24, 260, 120), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromUtf8(c.title));

    QFont label(QStringLiteral("DejaVu Sans"));
    label.setPixelSize(16);
    p.setFont(label);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRectF(20, 330, 260, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(c.kind).toUpper());
    p.drawText(QRectF(20, 356, 260, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Demo School Press"));
    return image;
}

// ---- the field guide ----

bool writeGuide(const QString &path)
{
    // The PDF is built in memory because its bytes are changed before they go to disk.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setTitle(QStringLiteral("Field Guide to Shore Birds"));
    pdf.setCreator(QStringLiteral("Demo School Press"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots an inch one painter unit is one point, so the coordinates below are in points. It
    // must be set before painting begins.
    pdf.setResolution(72);
    QPainter p;
    if (!p.begin(&pdf))
        return false;
    p.setRenderHint(QPainter::Antialiasing);
    struct Bird
    {
        const char *name;
        const char *text;
        QColor colour;
    };
    const Bird birds[] = {
        {"Oystercatcher", "A black and white wader with a long orange bill. It opens mussels and limpets on the rocks at low tide.",
         QColor(30, 30, 30)},
        {"Turnstone", "A small, busy bird that flips pebbles and seaweed with its short bill to find the sand hoppers beneath.",
         QColor(150, 100, 60)},
        {"Herring gull", "A large grey and white gull. It follows the tide line and eats almost anything it finds.",
         QColor(170, 180, 190)},
    };
    const QRect page = p.viewport();
    QFont heading(QStringLiteral("DejaVu Sans"), 26, QFont::Bold);
    QFont body(QStringLiteral("DejaVu Sans"), 13);
    bool first = true;
    for (const Bird &bird : birds) {
        // The writer already has a page open when painting begins, so a new one is asked for only
        // between birds; otherwise the guide would start with a blank page.
        if (!first)
            pdf.newPage();
        first = false;
        p.setFont(heading);
        p.setPen(QColor(40, 90, 60));
        p.drawText(QRect(50, 50, page.width() - 100, 50), Qt::AlignLeft, QString::fromLatin1(bird.name));
        // The bird: a body, a head, a bill and legs.
        const QPointF centre(page.width() / 2.0, 300);
        p.setPen(Qt::NoPen);
        p.setBrush(bird.colour);
        // The two numbers are radii, so the body is 220 wide and 120 high. The head, bill and legs
        // are placed from the same centre and start inside the shape they join, which leaves no
        // gaps.
        p.drawEllipse(centre, 110, 60);
        p.drawEllipse(centre + QPointF(100, -70), 40, 36);
        p.setBrush(QColor(230, 120, 40));
        p.drawPolygon(QPolygonF{centre + QPointF(135, -80), centre + QPointF(200, -65), centre + QPointF(135, -60)});
        p.setPen(QPen(QColor(230, 120, 40), 6));
        p.drawLine(centre + QPointF(-20, 55), centre + QPointF(-30, 150));
        p.drawLine(centre + QPointF(20, 55), centre + QPointF(30, 150));
        p.setFont(body);
        p.setPen(Qt::black);
        p.drawText(QRect(50, 500, page.width() - 100, 200), Qt::AlignLeft | Qt::TextWordWrap, QString::fromLatin1(bird.text));
    }
    // Ending the painter makes the writer put out the rest of the document, with its
    // cross-reference table. The buffer is complete only after this.
    if (!p.end())
        return false;
    // The writer stamps the time of writing; a fixed stamp of the same length
    // (the cross-reference offsets stay right) makes every build's file, and
    // the resources compiled from it, the same, so they hit the compiler cache.
    QByteArray bytes = buffer.data();
    const QByteArray stamp("/CreationDate (D:");
    const qsizetype at = bytes.indexOf(stamp);
    // Fourteen digits are year, month, day, hour, minute and second. If the stamp is absent or cut
    // short, the document is written unchanged and that is no failure.
    if (at >= 0 && at + stamp.size() + 14 <= bytes.size())
        bytes.replace(at + stamp.size(), 14, QByteArray("20240101000000"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// ---- the song ----

bool writeSong(const QString &path)
{
    constexpr int rate = 22050;
    // A sea shanty's first bars: (MIDI note, eighths).
    const std::pair<int, int> tune[] = {{62, 2}, {67, 2}, {67, 1}, {67, 1}, {67, 2}, {71, 2}, {74, 4}, {72, 2}, {71, 2},
                                        {69, 2}, {67, 2}, {69, 4}, {62, 2}, {66, 2}, {69, 2}, {67, 6}};
    std::vector<short> pcm;
    for (const auto &[note, eighths] : tune) {
        // Equal temperament around A, note 69, at 440 Hz: note 62 is seven semitones lower, 440 *
        // 2^(-7/12), about 293.7 Hz.
        const double frequency = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        // An eighth lasts a quarter of a second. Multiplying before the integer division matters:
        // one eighth gives 22050 / 4 = 5512 samples, whereas 1 / 4 first would give none.
        const int samples = rate * eighths / 4;
        for (int i = 0; i < samples; ++i) {
            const double t = double(i) / rate;
            // The note rises linearly over its first 25 ms, which avoids a click, while it decays
            // exponentially; after half a second about 22 percent is left.
            const double envelope = std::min(1.0, t * 40) * std::exp(-3.0 * t);
            const double wave = std::sin(6.283185 * frequency * t) + 0.3 * std::sin(6.283185 * 2 * frequency * t);
            // The two sines together stay within 1.3, so a sample is at most 11700 in size and
            // fits a short.
            pcm.push_back(short(wave * envelope * 9000));
        }
    }
    lame_global_flags *lame = lame_init();
    if (!lame)
        return false;
    // The settings must be in place before lame_init_params, which checks and applies them. From
    // here on each way out closes the encoder.
    lame_set_in_samplerate(lame, rate);
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_set_brate(lame, 64);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return false;
    }
    // LAME's worst case for one call is 1.25 bytes a sample plus 7200; the second 7200 leaves room
    // for the flush.
    std::vector<unsigned char> mp3(pcm.size() * 5 / 4 + 7200 + 7200);
    int written = lame_encode_buffer(lame, pcm.data(), pcm.data(), int(pcm.size()), mp3.data(), int(mp3.size()));
    if (written >= 0) {
        // The encoder holds back the last samples until it is flushed, so the end of the tune
        // would be lost without this. A negative result replaces the count, and the return below
        // then reports failure.
        const int tail = lame_encode_flush(lame, mp3.data() + written, int(mp3.size()) - written);
        written = tail < 0 ? tail : written + tail;
    }
    lame_close(lame);
    return written > 0 && writeFile(path, QByteArray(reinterpret_cast<const char *>(mp3.data()), written));
}

// ---- the film ----

class Riff
{
public:
    // Chunks are remembered as offsets into this array, not as pointers, because appending can
    // move the data.
    QByteArray bytes;

    // Exactly four bytes are taken with no terminator, so shorter codes must be padded with
    // spaces, as in "AVI ".
    void fourcc(const char *code) { bytes.append(code, 4); }
    void u32(quint32 value)
    {
        char le[4];
        qToLittleEndian(value, le);
        bytes.append(le, 4);
    }
    void u16(quint16 value)
    {
        char le[2];
        qToLittleEndian(value, le);
        bytes.append(le, 2);
    }
    // Starts a chunk; returns where its size goes.
    qsizetype open(const char *code)
    {
        fourcc(code);
        const qsizetype at = bytes.size();
        // The size is unknown until the contents are written; this zero holds its place for
        // close().
        u32(0);
        return at;
    }
    void close(qsizetype sizeAt)
    {
        // The size leaves out the code and the size field itself. A chunk opened in an empty array
        // has its size at 4; with five bytes of content the array is 13 long, and 13 - 4 - 4 = 5.
        qToLittleEndian(quint32(bytes.size() - sizeAt - 4), bytes.data() + sizeAt);
        // RIFF chunks start at even offsets. The padding byte comes after the size is set, so this
        // chunk doesn't count it but the enclosing one does. Inner chunks must therefore be closed
        // before outer ones.
        if (bytes.size() % 2)
            bytes.append('\0');
    }
};

// Draws one frame from its number alone. The crab's centre goes from x 40 at index 0 to 40 short
// of the right edge at frames - 1, so frames must be at least 2, or the division is by zero.
QImage filmFrame(int index, int frames, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sea(0, 0, 0, size.height());
    sea.setColorAt(0, QColor(120, 190, 220));
    sea.setColorAt(0.6, QColor(40, 110, 160));
    // Two stops almost at the same place make a sharp shoreline instead of a blend, at y 144 in a
    // frame 240 high.
    sea.setColorAt(0.6001, QColor(225, 200, 150));
    sea.setColorAt(1, QColor(200, 170, 120));
    p.fillRect(image.rect(), sea);
    // A crab walks sideways across the sand, its legs moving.
    const double x = 40 + (size.width() - 80) * double(index) / (frames - 1);
    const QPointF body(x, size.height() * 0.78);
    p.setPen(QPen(QColor(170, 40, 30), 4, Qt::SolidLine, Qt::RoundCap));
    for (int leg = 0; leg < 3; ++leg) {
        // The parity flips with each frame and from one leg to the next, and the right side uses
        // the opposite sign, so neighbouring and facing legs move against each other.
        const double swing = ((index + leg) % 2 ? 6 : -6);
        p.drawLine(body + QPointF(-18, leg * 6 - 4), body + QPointF(-40, 14 + leg * 6 + swing));
        p.drawLine(body + QPointF(18, leg * 6 - 4), body + QPointF(40, 14 + leg * 6 - swing));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 60, 40));
    p.drawEllipse(body, 30, 20);
    p.drawEllipse(body + QPointF(-34, -22), 10, 8);
    p.drawEllipse(body + QPointF(34, -22), 10, 8);
    p.setBrush(Qt::black);
    p.drawEllipse(body + QPointF(-8, -16), 3, 3);
    p.drawEllipse(body + QPointF(8, -16), 3, 3);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 12, size.width(), 30), Qt::AlignHCenter, QStringLiteral("How a Crab Walks"));
    return image;
}

bool writeFilm(const QString &path)
{
    const QSize size(320, 240);
    constexpr int fps = 12;
    constexpr int frames = fps * 4;
    // The frames are compressed before any header is written, since the headers carry the size of
    // the largest one.
    QList<QByteArray> jpegs;
    quint32 largest = 0;
    for (int i = 0; i < frames; ++i) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!filmFrame(i, frames, size).save(&buffer, "JPEG", 80))
            return false;
        largest = std::max(largest, quint32(jpeg.size()));
        jpegs << jpeg;
    }

    Riff avi;
    const qsizetype riff = avi.open("RIFF");
    avi.fourcc("AVI ");
    const qsizetype headers = avi.open("LIST");
    avi.fourcc("hdrl");
    const qsizetype main = avi.open("avih");
    // Microseconds a frame, rounded down to 83333; the stream header below gives the exact rate as
    // 12 / 1.
    avi.u32(1000000 / fps);
    // An upper bound on the bytes a second, as if each frame were as big as the largest.
    avi.u32(largest * fps);
    avi.u32(0);
    avi.u32(0x10); // has an index
    avi.u32(frames);
    avi.u32(0);
    avi.u32(1);
    avi.u32(largest);
    avi.u32(size.width());
    avi.u32(size.height());
    for (int i = 0; i < 4; ++i)
        avi.u32(0);
    avi.close(main);
    const qsizetype streamList = avi.open("LIST");
    avi.fourcc("strl");
    const qsizetype stream = avi.open("strh");
    avi.fourcc("vids");
    avi.fourcc("MJPG");
    avi.u32(0);
    avi.u16(0);
    avi.u16(0);
    avi.u32(0);
    avi.u32(1);   // scale
    avi.u32(fps); // rate
    avi.u32(0);
    avi.u32(frames);
    avi.u32(largest);
    // All bits set means the default quality.
    avi.u32(quint32(-1));
    avi.u32(0);
    avi.u16(0);
    avi.u16(0);
    avi.u16(quint16(size.width()));
    avi.u16(quint16(size.height()));
    avi.close(stream);
    const qsizetype format = avi.open("strf");
    // The length of this format header, counting this field: the values up to the close add up to
    // 40 bytes.
    avi.u32(40);
    avi.u32(size.width());
    avi.u32(size.height());
    avi.u16(1);
    avi.u16(24);
    avi.fourcc("MJPG");
    // The size of a frame once decoded, at three bytes a pixel: 230400.
    avi.u32(size.width() * size.height() * 3);
    for (int i = 0; i < 4; ++i)
        avi.u32(0);
    avi.close(format);
    avi.close(streamList);
    avi.close(headers);

    const qsizetype movie = avi.open("LIST");
    const qsizetype movieStart = avi.bytes.size();
    avi.fourcc("movi");
    QList<QPair<quint32, quint32>> index; // offset from "movi", size
    for (const QByteArray &jpeg : jpegs) {
        // Taken before the chunk is opened, so the offset points at its code. The first is 4, just
        // past "movi"; after a JPEG of 1001 bytes the next is 4 + 8 + 1001 + 1 = 1014. The size
        // stored is the JPEG's own, without header or padding.
        index.append({quint32(avi.bytes.size() - movieStart), quint32(jpeg.size())});
        const qsizetype chunk = avi.open("00dc");
        avi.bytes.append(jpeg);
        avi.close(chunk);
    }
    avi.close(movie);
    const qsizetype idx = avi.open("idx1");
    for (const auto &[offset, bytes] : index) {
        avi.fourcc("00dc");
        avi.u32(0x10); // a key frame
        avi.u32(offset);
        avi.u32(bytes);
    }
    avi.close(idx);
    // Closed last, so that the outermost size takes in the headers, the frames and the index.
    avi.close(riff);
    return writeFile(path, avi.bytes);
}

} // namespace

// Ends with 2 for wrong arguments, 1 at the first thing that can't be made and 0 when all is
// written. Files finished before a failure stay in the folder.
int main(int argc, char *argv[])
{
    // Fonts and painting need a GUI application, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen while this object is constructed, so the variable has to be set
    // before it. It also removes Qt's own options from argc, which is why the arguments are
    // counted afterwards.
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: tavrix-demo-content <output folder>\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Makes missing parent folders too, and succeeds when the folder already exists.
    if (!QDir().mkpath(out.path())) {
        err << "cannot make " << out.path() << '\n';
        return 1;
    }
    for (const auto &c : demo::content::kCovers) {
        if (!cover(c).save(out.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png")), "PNG")) {
            err << "cannot write the cover " << c.name << '\n';
            return 1;
        }
    }
    if (!writeGuide(out.filePath(QString::fromLatin1(demo::content::kDocument)))
        || !writeSong(out.filePath(QString::fromLatin1(demo::content::kSong)))
        || !writeFilm(out.filePath(QString::fromLatin1(demo::content::kFilm)))) {
        err << "cannot write the demo media into " << out.path() << '\n';
        return 1;
    }
    return 0;
}
