// The nine sound effects, synthesised: 22.05 kHz, mono, 16-bit PCM WAV.
#include <cmath>
#include <functional>
#include <memory>
#include <algorithm>

#include "assetgen.h"

namespace assetgen {

namespace {

constexpr int kRate = 22050;
constexpr float kTwoPi = 6.2831853f;

struct Noise {
    uint32_t s;
    float next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<float>(s) / 2147483648.f - 1.f;
    }
};

std::vector<uint8_t> wav(const std::vector<float>& x, uint32_t rate = kRate) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { out.push_back(static_cast<uint8_t>(v)); out.push_back(static_cast<uint8_t>(v >> 8)); };
    auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i])); };
    const auto bytes = static_cast<uint32_t>(x.size() * 2);
    out.reserve(44 + bytes);
    tag("RIFF");
    u32(36 + bytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    tag("data");
    u32(bytes);
    for (float v : x) {
        const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.f, 1.f) * 32000.f));
        u16(static_cast<uint16_t>(s));
    }
    return out;
}

std::vector<float> render(float seconds, const std::function<float(float, int)>& f) {
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i) x[i] = f(static_cast<float>(i) / kRate, static_cast<int>(i));
    // Short fades so nothing clicks at the ends.
    const size_t fade = std::min<size_t>(x.size() / 4, 64);
    for (size_t i = 0; i < fade; ++i) {
        const float g = static_cast<float>(i) / static_cast<float>(fade);
        x[i] *= g;
        x[x.size() - 1 - i] *= g;
    }
    return x;
}

// One-pole low-pass, run over a buffer in place, cutoff changing with time.
void lowpass(std::vector<float>& x, const std::function<float(float)>& cutoffHz) {
    float y = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const float fc = cutoffHz(static_cast<float>(i) / kRate);
        const float a = 1.f - std::exp(-kTwoPi * fc / kRate);
        y += a * (x[i] - y);
        x[i] = y;
    }
}

// Background music: loops that run on for as long as a screen shows. Each is a whole number of
// bars long and every note that rings past the end carries on at the start, so the seam
// cannot be heard. Half the effects' rate keeps the files small; the tunes sit low enough.
constexpr int kMusicRate = 11025;

struct Loop {
    explicit Loop(float seconds) : x(static_cast<size_t>(seconds * kMusicRate), 0.f) {}
    // Adds a voice from time t (seconds) for dur seconds; f(local time) gives the sample.
    void add(float t, float dur, const std::function<float(float)>& f) {
        const size_t start = static_cast<size_t>(t * kMusicRate), n = static_cast<size_t>(dur * kMusicRate);
        for (size_t i = 0; i < n; ++i) x[(start + i) % x.size()] += f(static_cast<float>(i) / kMusicRate);
    }
    std::vector<float> done(float peak) {
        float m = 1e-6f;
        for (float v : x) m = std::max(m, std::fabs(v));
        for (float& v : x) v *= peak / m;
        return x;
    }
    std::vector<float> x;
};

float midi(int note) { return 440.f * std::pow(2.f, static_cast<float>(note - 69) / 12.f); }

// A plucked string: bright at the attack, its upper partials dying first.
std::function<float(float)> pluck(float f, float decay) {
    return [f, decay](float t) {
        const float a = std::min(1.f, t * 400);
        return a * (std::sin(kTwoPi * f * t) * std::exp(-t * decay) + 0.5f * std::sin(kTwoPi * 2 * f * t) * std::exp(-t * decay * 2.2f) +
                    0.25f * std::sin(kTwoPi * 3.01f * f * t) * std::exp(-t * decay * 3.5f));
    };
}

// A breathy flute: a soft rise, a little vibrato, a touch of air.
std::function<float(float)> flute(float f, float dur, uint32_t seed) {
    auto n = std::make_shared<Noise>(Noise{seed});
    return [f, dur, n](float t) {
        const float env = std::min(1.f, t * 12) * std::min(1.f, std::max(0.f, (dur - t) * 10));
        const float vib = 1 + 0.006f * std::sin(kTwoPi * 5.5f * t) * std::min(1.f, t * 2);
        return env * (std::sin(kTwoPi * f * vib * t) + 0.18f * std::sin(kTwoPi * 2 * f * vib * t) + 0.04f * n->next());
    };
}

// A held chord with slow swells, under everything else.
std::function<float(float)> pad(std::vector<float> fs, float dur) {
    return [fs, dur](float t) {
        const float env = std::min(1.f, t * 1.5f) * std::min(1.f, std::max(0.f, (dur - t) * 1.5f));
        float v = 0;
        for (float f : fs) v += std::sin(kTwoPi * f * t) + 0.3f * std::sin(kTwoPi * 2.003f * f * t);
        return env * v / static_cast<float>(fs.size());
    };
}

// A big drum: a pitch that drops fast over a short rush of noise.
std::function<float(float)> drum(float base, uint32_t seed) {
    auto n = std::make_shared<Noise>(Noise{seed});
    return [base, n](float t) {
        const float f = base * (1 + 1.5f * std::exp(-t * 30));
        return std::sin(kTwoPi * f * t) * std::exp(-t * 9) + 0.25f * n->next() * std::exp(-t * 40);
    };
}

// Menus: an unhurried pentatonic tune on plucked strings and flute over soft chords.
std::vector<float> menuMusic() {
    const float beat = 60.f / 92, bar = 4 * beat;
    Loop L(8 * bar);
    const std::vector<std::vector<int>> chords = {{57, 64, 69}, {53, 60, 65}, {55, 62, 67}, {52, 59, 64},
                                                  {57, 64, 69}, {53, 60, 65}, {50, 57, 62}, {52, 59, 64}};
    for (int b = 0; b < 8; ++b) {
        std::vector<float> fs;
        for (int n : chords[static_cast<size_t>(b)]) fs.push_back(midi(n));
        L.add(static_cast<float>(b) * bar, bar + 0.6f, [p = pad(fs, bar + 0.6f)](float t) { return 0.16f * p(t); });
        // Broken chord on the strings, one note a half beat.
        for (int k = 0; k < 8; ++k) {
            const int n = chords[static_cast<size_t>(b)][static_cast<size_t>(k % 3)] + (k % 4 == 3 ? 12 : 0);
            L.add(static_cast<float>(b) * bar + static_cast<float>(k) * beat / 2, 1.6f, [p = pluck(midi(n), 3.5f)](float t) { return 0.13f * p(t); });
        }
        L.add(static_cast<float>(b) * bar, 1.2f, [d = drum(70, 11u + static_cast<uint32_t>(b))](float t) { return 0.35f * d(t); });
        L.add(static_cast<float>(b) * bar + 2 * beat, 1.2f, [d = drum(82, 31u + static_cast<uint32_t>(b))](float t) { return 0.2f * d(t); });
    }
    // The tune: A minor pentatonic, notes as (midi, beats), 32 beats in all.
    const int tune[][2] = {{76, 2}, {74, 1}, {72, 1}, {69, 3}, {72, 1}, {74, 2}, {76, 2}, {79, 2}, {76, 2},
                           {81, 3}, {79, 1}, {76, 2}, {74, 2}, {72, 1}, {74, 1}, {76, 2}, {69, 4}};
    float at = 0;
    uint32_t seed = 5;
    for (const auto& n : tune) {
        const float dur = static_cast<float>(n[1]) * beat;
        L.add(at, dur, [f = flute(midi(n[0]), dur, seed++)](float t) { return 0.2f * f(t); });
        at += dur;
    }
    return L.done(0.7f);
}

// Battle: a driving drum pattern, a running bass and a sharp flute line, faster.
std::vector<float> battleMusic() {
    const float beat = 60.f / 144, bar = 4 * beat;
    Loop L(4 * bar);
    const int bass[] = {45, 45, 57, 45, 43, 45, 48, 50};
    const int roots[] = {0, 0, -4, -2};
    for (int b = 0; b < 4; ++b) {
        for (int k = 0; k < 8; ++k) {
            const float t = static_cast<float>(b) * bar + static_cast<float>(k) * beat / 2;
            L.add(t, 0.5f, [p = pluck(midi(bass[k] + roots[b]), 7)](float u) { return 0.32f * p(u); });
            const bool accent = k == 0 || k == 3 || k == 6;
            const float gain = k == 0 ? 0.5f : 0.22f;
            L.add(t, 0.6f, [gain, d = drum(accent ? 62.f : 95.f, 100u + static_cast<uint32_t>(b * 8 + k))](float u) { return gain * d(u); });
        }
        std::vector<float> fs = {midi(57 + roots[b]), midi(64 + roots[b]), midi(69 + roots[b])};
        L.add(static_cast<float>(b) * bar, bar, [p = pad(fs, bar)](float u) { return 0.08f * p(u); });
    }
    const int line[][2] = {{81, 1}, {79, 1}, {76, 2}, {74, 1}, {76, 1}, {79, 2}, {81, 1}, {84, 1}, {81, 2},
                           {79, 1}, {76, 1}, {74, 2}};
    float at = 0;
    uint32_t seed = 40;
    for (const auto& n : line) {
        const float dur = static_cast<float>(n[1]) * beat;
        L.add(at, dur, [f = flute(midi(n[0]), dur, seed++)](float u) { return 0.16f * f(u); });
        at += dur;
    }
    return L.done(0.72f);
}

}  // namespace

std::vector<SoundFile> buildSounds() {
    std::vector<SoundFile> out;
    {   // A short bright tick.
        auto x = render(0.06f, [](float t, int) { return 0.6f * std::sin(kTwoPi * 1500 * t) * std::exp(-t * 70); });
        out.push_back({"ClickSE", wav(x)});
    }
    {   // Swing: a band of air that rises and falls.
        Noise n{7};
        auto x = render(0.32f, [&](float t, int) { return n.next() * std::sin(3.14159f * std::min(1.f, t / 0.3f)); });
        lowpass(x, [](float t) { return 400 + 3800 * std::sin(3.14159f * std::min(1.f, t / 0.3f)); });
        for (auto& v : x) v *= 1.6f;
        out.push_back({"StrikeSE1", wav(x)});
    }
    {   // The blade bites: a metallic ring of inharmonic partials.
        Noise n{3};
        auto x = render(0.45f, [&](float t, int) {
            const float ring = 0.35f * std::sin(kTwoPi * 2210 * t) + 0.25f * std::sin(kTwoPi * 3370 * t) +
                               0.18f * std::sin(kTwoPi * 4930 * t) + 0.12f * std::sin(kTwoPi * 1530 * t);
            return ring * std::exp(-t * 9) + 0.3f * n.next() * std::exp(-t * 80);
        });
        out.push_back({"StrikeSE2", wav(x)});
    }
    {   // Hit: a low thump with a crack on top.
        Noise n{5};
        auto x = render(0.35f, [&](float t, int) {
            const float f = 140 * std::exp(-t * 12) + 45;
            return 0.9f * std::sin(kTwoPi * f * t) * std::exp(-t * 10) + 0.6f * n.next() * std::exp(-t * 45);
        });
        out.push_back({"HitSE", wav(x)});
    }
    {   // Victory: a rising major arpeggio with a held top note.
        const float notes[] = {523.25f, 659.25f, 783.99f, 1046.5f};
        auto x = render(1.3f, [&](float t, int) {
            const int k = std::min(3, static_cast<int>(t / 0.14f));
            const float local = t - static_cast<float>(k) * 0.14f;
            const float f = notes[k];
            const float env = k < 3 ? std::exp(-local * 6) : std::exp(-local * 1.8f);
            const float tone = std::sin(kTwoPi * f * t) + 0.35f * std::sin(kTwoPi * 2 * f * t) + 0.15f * std::sin(kTwoPi * 3 * f * t);
            return 0.38f * tone * env;
        });
        out.push_back({"VictorySE", wav(x)});
    }
    {   // Confetti: a scatter of little pops.
        Noise n{9};
        const float pops[] = {0.0f, 0.05f, 0.09f, 0.16f, 0.2f, 0.27f, 0.33f, 0.41f, 0.5f};
        auto x = render(0.65f, [&](float t, int) {
            float v = 0;
            for (float p : pops)
                if (t >= p) v += n.next() * std::exp(-(t - p) * 90) * 0.5f;
            return v;
        });
        out.push_back({"ConfettiSE", wav(x)});
    }
    {   // Whistle with a little vibrato.
        auto x = render(0.55f, [](float t, int) {
            const float f = 2300 + 60 * std::sin(kTwoPi * 28 * t);
            return 0.45f * std::sin(kTwoPi * f * t) * std::min(1.f, t * 30) * std::min(1.f, (0.55f - t) * 12);
        });
        out.push_back({"WhistleSE", wav(x)});
    }
    {   // Coin: two quick bright notes.
        auto x = render(0.25f, [](float t, int) {
            const float f = t < 0.07f ? 1975.5f : 2637.f;
            const float local = t < 0.07f ? t : t - 0.07f;
            return 0.4f * (std::sin(kTwoPi * f * t) + 0.3f * std::sin(kTwoPi * 2 * f * t)) * std::exp(-local * 14);
        });
        out.push_back({"CoinSE", wav(x)});
    }
    {   // Slow motion: a deep falling sweep under a dull rush.
        Noise n{13};
        float phase = 0;
        auto x = render(1.1f, [&](float t, int) {
            const float f = 380 * std::exp(-t * 1.8f) + 55;
            phase += kTwoPi * f / kRate;
            return 0.6f * std::sin(phase) * std::exp(-t * 1.5f) + 0.25f * n.next() * std::exp(-t * 3);
        });
        lowpass(x, [](float t) { return 1800 * std::exp(-t * 2) + 200; });
        for (auto& v : x) v *= 1.4f;
        out.push_back({"SlowSE", wav(x)});
    }
    out.push_back({"MenuBGM", wav(menuMusic(), kMusicRate)});
    out.push_back({"BattleBGM", wav(battleMusic(), kMusicRate)});
    return out;
}

}  // namespace assetgen
