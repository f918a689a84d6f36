#pragma once
// What happened in the battle, as plain data for the presentation (hit effects, trails, sounds,
// camera) to read each frame: it hooks here instead of into the rules.
#include <array>
#include <cstdint>

namespace game {

enum class BattleEventKind : uint8_t {
    SwingStarted,  // fighter started a swing (other: -1)
    BlowLanded,    // fighter's blow landed on other; x, y, z: where blade and body met
    KnockedDown,   // fighter knocked down by other
    GotUp,         // fighter back on its feet (protected for a moment)
    FellOff,       // fighter went over the edge; other: its last attacker or -1
    KnockedOut,    // fighter is out of the match (after FellOff too); other: last attacker or -1
};

struct BattleEvent {
    BattleEventKind kind = BattleEventKind::SwingStarted;
    int8_t fighter = -1;  // fighter number, 0..7
    int8_t other = -1;
    int64_t frame = 0;    // match frame it happened on
    float x = 0, y = 0, z = 0;  // world position: the contact point of a blow, else the fighter's
};

// A ring of the latest events, numbered from the start of the match. A reader keeps the number
// of the next event it wants and catches up each frame; whatever the ring has overwritten
// meanwhile is lost to it (a frame makes a few events, the ring holds many frames' worth).
struct BattleEvents {
    static constexpr int kCapacity = 128;
    std::array<BattleEvent, kCapacity> ring{};
    uint64_t next = 0;  // number the next event gets

    void push(const BattleEvent& e) { ring[next++ % kCapacity] = e; }
    void clear() { next = 0; }
    uint64_t oldest() const { return next > kCapacity ? next - kCapacity : 0; }
    // Event number n, if the ring still holds it.
    const BattleEvent* at(uint64_t n) const {
        return n >= oldest() && n < next ? &ring[n % kCapacity] : nullptr;
    }
    // Calls fn for every event from `from` on and returns the number to read from next time.
    template <class Fn>
    uint64_t readFrom(uint64_t from, Fn&& fn) const {
        for (uint64_t n = from < oldest() ? oldest() : from; n < next; ++n) fn(ring[n % kCapacity]);
        return next;
    }
};

}  // namespace game
