// The nine sound effects, synthesised: 22.05 kHz, mono, 16-bit PCM WAV.
#include <cmath>
#include <functional>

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

std::vector<uint8_t> wav(const std::vector<float>& x) {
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
    u32(kRate);
    u32(kRate * 2);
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
    return out;
}

}  // namespace assetgen
