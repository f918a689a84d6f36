// Keeping every match as a replay, and playing one back as a held match on the real game.
#include <algorithm>
#include <cstdio>

#include "game/app/game.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// Sixteen hex digits and the closing zero fill the 17 bytes exactly. Zero padding keeps checksums
// the same width in a report: 255 gives 00000000000000ff.
std::string hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}
}  // namespace

// The flag is cleared first and set again only at the end, so a match that is not to be kept
// (replays switched off, a playback running, the computer driving the player) leaves
// finishReplayRecording with nothing to do.
void Game::startReplayRecording() {
    _recordingReplay = false;
    if (!_keepReplays || _playing || _aiDrivesPlayer) return;
    Replay& r = _replay;
    // Inputs and checksums are stored by index, so entries of the previous match would survive in
    // a longer list if the old record were not dropped here.
    r = Replay{};
    r.gameVersion = _versionLabel;
    r.rules = kBattleRules;
    r.duel = _isMultiplayMode;
    r.stage = static_cast<int>(_currentStage);
    r.fps = _targetFrameRate;
    r.interval = _actionInterval;
    r.timeMagic = _timeMagicOn;
    r.seed = _battleSeed;
    r.slots = _isMultiplayMode ? 2 : 1;
    // Positions are read as they are now, so the fighters must already stand where the fight
    // begins. startReplay puts them back by the same index.
    for (const auto& f : _players)
        r.fighters.push_back({f->charaID, f->weaponID, f->nickname, f->x(), f->z(), f->rotationY()});
    // Ten minutes of frames, so that recording a match never grows a list mid-fight.
    r.inputs.reserve(static_cast<size_t>(r.fps) * 600 * static_cast<size_t>(r.slots));
    // One checksum per 60 frames: 600 of them cover ten minutes at 60 frames a second.
    r.checksums.reserve(600);
    _recordingReplay = true;
}

// Written at the frame's own place: a rollback that runs frames again writes them again.
void Game::recordReplayInputs(const BattleInput* in, int n) {
    const size_t slots = static_cast<size_t>(_replay.slots);
    // In a duel, frame 5 owns entries 10 and 11. A list that is too short grows with default
    // inputs, and a player slot beyond n is stored as a default input too.
    const size_t at = static_cast<size_t>(std::max<int64_t>(0, _currentFrame)) * slots;
    if (_replay.inputs.size() < at + slots) _replay.inputs.resize(at + slots);
    for (size_t s = 0; s < slots; ++s) _replay.inputs[at + s] = static_cast<int>(s) < n ? in[s] : BattleInput{};
}

// Frame 60 writes entry 0 and frame 120 entry 1; before frame 60 there is nothing to store. The
// division rounds down, so the caller has to pick the multiples of 60: a call at frame 61 would
// write entry 0 again.
void Game::recordReplayChecksum() {
    const size_t k = static_cast<size_t>(_currentFrame / Replay::kChecksumEvery);
    if (k == 0) return;
    if (_replay.checksums.size() < k) _replay.checksums.resize(k);
    _replay.checksums[k - 1] = battleChecksum();
}

// Must run while the battle still stands as the last frame left it, because the frame count and
// the final checksum are taken from the live state. Clearing the flag makes a second call for the
// same match do nothing.
void Game::finishReplayRecording(const std::string& result) {
    if (!_recordingReplay) return;
    _recordingReplay = false;
    Replay& r = _replay;
    r.frames = _currentFrame;
    // Sets the list to exactly one entry per frame and slot, cutting off inputs written past the
    // frame the match ended on.
    r.inputs.resize(static_cast<size_t>(r.frames) * static_cast<size_t>(r.slots));
    // A match of 150 frames keeps 2 checksums; the last 30 frames are covered by finalChecksum
    // alone.
    r.checksums.resize(static_cast<size_t>(r.frames / Replay::kChecksumEvery));
    r.finalChecksum = battleChecksum();
    r.result = result;
    const std::string text = encodeReplay(r);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    const auto t = platform_.device->localTime(rt().clock().epochMs());
    char name[64];
    const std::string kind = r.duel ? "duel" : "stage" + std::to_string(r.stage);
    std::snprintf(name, sizeof name, "replays/%04d%02d%02d-%02d%02d%02d-%s.zrp", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, kind.c_str());
    _lastReplayName = name;
    auto log = [](const runtime::FileResult& res) {
        if (!res.ok) runtime::logWarn("replay not kept: " + res.error);
    };
    // The bytes are moved away by the second write, so this one has to come first. A failed write
    // is only logged, and _lastReplayName is set before the outcome is known.
    files().writeDataAsync("replays/latest.zrp", bytes, log);
    files().writeDataAsync(_lastReplayName, std::move(bytes), log);
}

// Meant to be asked again until it says true: each call starts the loads still needed and reports
// whether every model is in.
bool Game::replayModelsReady(const Replay& r) {
    auto lib = battleLibrary();
    if (!lib) return false;
    bool ready = true;
    for (const auto& f : r.fighters) {
        for (const std::string& file : {"assets/awd/chara" + sanitizeCharaID(f.chara) + ".awd",
                                        "assets/awd/weapon" + sanitizeWeaponID(f.weapon) + ".awd"}) {
            if (lib->fileLoaded(file)) continue;
            // The loop goes on after a missing file, so that one call starts all the loads.
            // _replayLoads remembers the names, and a file already asked for is not requested
            // twice.
            ready = false;
            if (std::find(_replayLoads.begin(), _replayLoads.end(), file) != _replayLoads.end()) continue;
            _replayLoads.push_back(file);
            lib->load(file);
        }
    }
    return ready;
}

bool Game::startReplay(const Replay& r, std::string& why) {
    // _playing will point at this member, so the playback does not depend on how long the caller
    // keeps its replay.
    _playingReplay = r;
    const Replay& p = _playingReplay;
    std::vector<BattleEntry> entries;
    for (const auto& f : p.fighters) entries.push_back({f.chara, f.weapon, f.nickname});
    _targetFrameRate = p.fps;
    // The rate is relative to 60 frames a second: a replay recorded at 30 gets 0.5.
    _timeRate = p.fps / 60.0;
    _actionInterval = p.interval;
    _tutorialDone = true;
    _aiDrivesPlayer = false;
    _isMultiplayMode = p.duel;
    const bool ok = p.duel ? setUpDuel(entries) : setUpBattle(p.stage, entries, false);
    if (!ok) {
        why = "the replay's fighters could not be built (a character or weapon model is missing)";
        return false;
    }
    // The set-up chose its own places; the recorded ones replace them before beginFight, since the
    // first checksum already depends on them.
    for (size_t i = 0; i < _players.size() && i < p.fighters.size(); ++i) {
        Fighter& f = *_players[i];
        f.setX(p.fighters[i].x);
        f.setZ(p.fighters[i].z);
        f.setRotationY(p.fighters[i].rotationY);
        // The target heading is set to the actual one, so that no turn left over from the set-up
        // is pending on the first frame.
        f.targetRY = f.rotationY();
    }
    _timeMagicOn = p.timeMagic;
    _holdMatchEnd = true;
    beginFight(p.seed);
    _playing = &_playingReplay;
    _replayFrame = 0;
    _replayChecks = 0;
    _replayDesync = false;
    _replayReport.clear();
    for (auto& f : _players) updateInnerObjectPos(*f);
    // Whatever screen was up gives way to the arena.
    playMusic("BattleBGM");
    show(_gameUI);
    for (const char* n : {"mc_victory", "tf_countdown", "tf_revive", "tf_hp50", "btn_revive", "btn_quit", "mc_handTrail",
                          "mc_hand", "mc_pad", "mc_stages", "mc_home", "mc_header", "mc_multiplay", "tf_tutorial",
                          "tf_tutorialDone", "btn_tutorialDone"})
        hide({item(n)});
    for (auto& f : _players)
        if (f->statusLabel) setVisible(f->statusLabel, true);
    hideCover(0.3);
    enterScreen(p.duel ? Screen::MultiplayGame : Screen::Game);
    return true;
}

// After each played step: the recorded checksums, then the end.
void Game::checkReplayStep() {
    const Replay& p = *_playing;
    ++_replayFrame;
    // The count of finished frames: 60 means frames 0 to 59 are done, which matches entry 0 of the
    // checksums.
    const int64_t f = _currentFrame;
    if (f % Replay::kChecksumEvery == 0) {
        const size_t k = static_cast<size_t>(f / Replay::kChecksumEvery) - 1;
        if (k < p.checksums.size()) {
            const uint64_t got = battleChecksum();
            // The first mismatch ends the playback, so the drift began after the last checksum
            // that agreed, at most 60 frames back.
            if (got != p.checksums[k])
                return endReplay("desync at frame " + std::to_string(f) + ": recorded " + hex(p.checksums[k]) +
                                     ", played " + hex(got),
                                 true);
            ++_replayChecks;
        }
    }
    const std::string result = battleResultName(_battleResult);
    // A dead player in a single-player match counts as an end even while the battle has no result
    // yet. In a duel only the result or the frame count ends it.
    if (f < p.frames && _battleResult == BattleResult::None && !(_chara && _chara->dead && !p.duel)) return;
    if (f < p.frames)
        return endReplay("desync: the match ended at frame " + std::to_string(f) + " (" + result +
                             "), the recording at frame " + std::to_string(p.frames),
                         true);
    const uint64_t got = battleChecksum();
    if (got != p.finalChecksum)
        return endReplay("desync at the last frame " + std::to_string(f) + ": recorded " + hex(p.finalChecksum) +
                             ", played " + hex(got),
                         true);
    // The final checksum counts as well: a clean run of 150 frames reports 3.
    ++_replayChecks;
    const std::string shown = result.empty() && _chara && _chara->dead ? "lose" : result;
    if (shown != p.result)
        return endReplay("desync: the match ended as \"" + shown + "\", recorded as \"" + p.result + "\"", true);
    endReplay("played back exactly: " + std::to_string(f) + " frames, " + std::to_string(_replayChecks) +
                  " checksums agree, result \"" + p.result + "\"",
              false);
}

// Every caller returns straight after this, as _playing is now null and checkReplayStep reads
// through it. The replay itself stays in _playingReplay.
void Game::endReplay(const std::string& report, bool desync) {
    _replayReport = report;
    _replayDesync = desync;
    _playing = nullptr;
    _holdMatchEnd = false;
    _battleResult = BattleResult::None;
    _duringGame = false;
    (desync ? runtime::logWarn : runtime::logInfo)("replay: " + report);
}

}  // namespace game
