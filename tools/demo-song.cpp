// demo-song: writes the built-in demo audition's music, a short piece of the project's own,
// as a Standard MIDI File.
//
//   demo-song OUT.mid
//
// The piece: 13 bars in C major at 100 BPM (about 32 s), slowing down in its last two bars;
// a piano melody over a string pad, a fingered bass and, from bar 5, a light drum kit. The
// melody is written below in a small note language: a note name with its octave (C4 is
// middle C, a '#' after the letter raises it) or 'r' for a rest, then ':' and its length in
// beats; '|' separates bars and is only there for the reader.
//
// Exit status: 0 when the file was written, 1 when it could not be, 2 for a usage error.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int Division = 480;  // ticks per beat
constexpr int BeatsPerBar = 4;

const char* const Melody =
    "E5:1 G5:1 C6:1 B5:.5 A5:.5 | A5:2 E5:1 C5:1 | F5:1.5 E5:.5 D5:1 C5:1 | D5:3 G4:1 |"
    "E5:.5 F5:.5 G5:1 G5:1 A5:.5 G5:.5 | E5:2 C5:1 E5:1 | A5:1 G5:1 F5:1 A5:1 | G5:4 |"
    "A5:1 C6:1 A5:1 F5:1 | G5:1 B5:1 D6:1 B5:1 | C6:1.5 B5:.5 A5:1 E5:1 | F5:1 E5:1 D5:1 B4:1 |"
    "C5:4";

// One chord per bar: the pad's voicing (low to high) and the bass's root.
struct Chord {
    std::vector<int> pad;
    int root;
};
const Chord C{{60, 64, 67}, 36}, Am{{57, 60, 64}, 33}, F{{57, 60, 65}, 29}, G{{55, 59, 62}, 31};
const Chord FinalC{{60, 64, 67, 72}, 36};
const std::vector<Chord> Chords = {C, Am, F, G, C, Am, F, G, F, G, Am, G, FinalC};

// The last two bars slow down: beat at which a tempo starts, and the tempo.
const std::vector<std::pair<double, int>> Tempi = {{0, 100}, {46, 92}, {47, 84}, {48, 76}};

enum Channel { MelodyChannel = 0, PadChannel = 1, BassChannel = 2, DrumChannel = 9 };

struct Event {
    int tick;
    int order;  // at one tick: set-up first, note-offs before note-ons
    QByteArray bytes;
};

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray data;
    for (int value : values)
        data += char(value);
    return data;
}

class Track {
public:
    void add(double beat, int order, QByteArray data) { events_.push_back({ticks(beat), order, std::move(data)}); }
    void controller(int channel, int number, int value) { add(0, 0, bytes({0xB0 | channel, number, value})); }
    void program(int channel, int number) { add(0, 0, bytes({0xC0 | channel, number})); }
    void note(int channel, double beat, double length, int key, int velocity)
    {
        add(beat, 2, bytes({0x90 | channel, key, velocity}));
        add(beat + length, 1, bytes({0x80 | channel, key, 0}));
    }
    void meta(double beat, int type, const QByteArray& data)
    {
        add(beat, 0, bytes({0xFF, type}) + variableLength(int(data.size())) + data);
    }

    // The track chunk: events in time order, each with its delta time, and the end of track.
    QByteArray chunk()
    {
        std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        QByteArray data;
        int last = 0;
        for (const Event& event : events_) {
            data += variableLength(event.tick - last) + event.bytes;
            last = event.tick;
        }
        data += variableLength(0) + QByteArray("\xFF\x2F\x00", 3);
        return QByteArray("MTrk") + bigEndian(uint32_t(data.size()), 4) + data;
    }

    static int ticks(double beat) { return int(beat * Division + 0.5); }
    static QByteArray variableLength(int value)
    {
        QByteArray encoded(1, char(value & 0x7F));
        while ((value >>= 7) > 0)
            encoded.prepend(char(0x80 | (value & 0x7F)));
        return encoded;
    }
    static QByteArray bigEndian(uint32_t value, int size)
    {
        QByteArray encoded;
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
            encoded += char((value >> shift) & 0xFF);
        return encoded;
    }

private:
    std::vector<Event> events_;
};

// "C#5" -> 73; -1 for a rest or a name that is not a note.
int keyOf(const QString& name)
{
    static const int steps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.isEmpty() || name.at(0) < QLatin1Char('A') || name.at(0) > QLatin1Char('G'))
        return -1;
    int key = steps[name.at(0).unicode() - 'A'];
    qsizetype i = 1;
    if (i < name.size() && name.at(i) == QLatin1Char('#')) {
        ++key;
        ++i;
    }
    bool ok = false;
    const int octave = name.mid(i).toInt(&ok);
    return ok ? (octave + 1) * 12 + key : -1;
}

void writeMelody(Track& track)
{
    double beat = 0;
    for (const QString& word : QString::fromLatin1(Melody).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("|"))
            continue;
        const QStringList parts = QString(word).remove(QLatin1Char('|')).split(QLatin1Char(':'));
        const double length = parts.value(1).toDouble();
        const int key = keyOf(parts.value(0));
        if (key >= 0) {
            // A little life: the first beat of a bar is leaned on, notes are held a bit short.
            const bool downbeat = std::fmod(beat, BeatsPerBar) == 0;
            track.note(MelodyChannel, beat, length * 0.92, key, downbeat ? 100 : 86);
        }
        beat += length;
    }
}

void writeAccompaniment(Track& pad, Track& bass, Track& drums)
{
    const int bars = int(Chords.size());
    for (int bar = 0; bar < bars; ++bar) {
        const Chord& chord = Chords[size_t(bar)];
        const double start = bar * BeatsPerBar;
        const bool last = bar == bars - 1;
        const double hold = last ? BeatsPerBar + 2 : BeatsPerBar;  // the final chord rings on
        for (int key : chord.pad)
            pad.note(PadChannel, start, hold, key, 58);

        if (last) {
            bass.note(BassChannel, start, hold, chord.root, 96);
        } else {
            bass.note(BassChannel, start, 1, chord.root, 100);
            bass.note(BassChannel, start + 1.5, 0.5, chord.root, 80);
            bass.note(BassChannel, start + 2, 1, chord.root + 7, 90);
            bass.note(BassChannel, start + 3, 1, chord.root + 12, 84);
        }

        if (bar < 4) {
            for (int eighth = 0; eighth < 8; ++eighth)  // a soft shaker leads in
                drums.note(DrumChannel, start + eighth * 0.5, 0.25, 70, eighth % 2 ? 38 : 54);
            continue;
        }
        if (bar == 4 || bar == 8 || last)
            drums.note(DrumChannel, start, 2, 49, 96);  // crash
        if (last) {
            drums.note(DrumChannel, start, 1, 36, 110);
            continue;
        }
        for (int eighth = 0; eighth < 8; ++eighth)
            drums.note(DrumChannel, start + eighth * 0.5, 0.25, 42, eighth % 2 ? 52 : 74);  // closed hi-hat
        drums.note(DrumChannel, start, 0.5, 36, 108);
        drums.note(DrumChannel, start + 2, 0.5, 36, 100);
        if (bar % 4 == 3)
            drums.note(DrumChannel, start + 2.5, 0.5, 36, 84);
        drums.note(DrumChannel, start + 1, 0.5, 37, 92);  // side stick
        drums.note(DrumChannel, start + 3, 0.5, 37, 92);
    }
}

QByteArray song()
{
    Track conductor, melody, pad, bass, drums;
    conductor.meta(0, 0x03, "Lumo demo");
    conductor.meta(0, 0x58, QByteArray("\x04\x02\x18\x08", 4));  // 4/4
    for (const auto& [beat, bpm] : Tempi)
        conductor.meta(beat, 0x51, Track::bigEndian(uint32_t(60000000 / bpm), 3));

    // Sounds, volumes (the fade-out steps them down), pan and a touch of reverb.
    const struct {
        Track* track;
        int channel, program, volume, pan;
    } parts[] = {{&melody, MelodyChannel, 0, 104, 60},
                 {&pad, PadChannel, 49, 76, 70},
                 {&bass, BassChannel, 33, 100, 60},
                 {&drums, DrumChannel, 0, 88, 64}};
    for (const auto& part : parts) {
        if (part.channel != DrumChannel)
            part.track->program(part.channel, part.program);
        part.track->controller(part.channel, 7, part.volume);
        part.track->controller(part.channel, 10, part.pan);
        part.track->controller(part.channel, 91, 40);
    }
    writeMelody(melody);
    writeAccompaniment(pad, bass, drums);

    QByteArray file = QByteArray("MThd") + Track::bigEndian(6, 4) + Track::bigEndian(1, 2) + Track::bigEndian(5, 2)
                      + Track::bigEndian(Division, 2);
    for (Track* track : {&conductor, &melody, &pad, &bass, &drums})
        file += track->chunk();
    return file;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1 || args.first().startsWith(QLatin1Char('-'))) {
        std::fputs("usage: demo-song OUT.mid\n", stderr);
        return 2;
    }
    QSaveFile out(args.first());
    if (!out.open(QIODevice::WriteOnly) || out.write(song()) < 0 || !out.commit()) {
        std::fprintf(stderr, "demo-song: %s: %s\n", qPrintable(args.first()), qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
