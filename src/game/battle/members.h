// Battle members of game::Game: included inside the class body (battle block of game/app/game.h).
// No include guard on purpose.

public:
// ---- catalogue
int charaCount() const { return static_cast<int>(_charaMaster.size()); }
int weaponCount() const { return static_cast<int>(_weaponMaster.size()); }

// ---- match lists
// What happened, for the presentation to read each frame (numbered from the match start).
BattleEvents _battleEvents;
void pushBattleEvent(BattleEventKind kind, const Fighter& f, const Fighter* other, const Vec3& where);
std::vector<std::shared_ptr<Fighter>> _players;
std::vector<Fighter*> _deadPlayers;
std::vector<Collidable> _collisionList;
std::vector<Obstacle> _obstacles;
std::shared_ptr<Fighter> _chara, _charaA, _charaB;

// ---- arena
struct Ground {
    double width = 3600;
    double edge = 1260;
    double x = 0, z = 0;
} _ground;
std::shared_ptr<engine::DirectionalLight> _light;
std::shared_ptr<engine::ShadowMethod> _softShadow;
std::shared_ptr<engine::FogMethod> _fogMethod;
ObjectPtr _sky, _landscape;
std::shared_ptr<engine::Object3D> _groundDisc;
std::shared_ptr<engine::ParticleSystem> _rainParticle, _weapon5Particle, _weapon6Particle;
std::vector<std::shared_ptr<engine::ParticleSystem>> _runningParticles;
int _weatherLook = 0;  // 0 sunny, 1 rain, 2 sunset

// ---- frame simulation
int _targetFrameRate = 60;
double _timeRate = 1;
double _timeScale = 1;
double _lastFrameTime = 0;
int64_t _currentFrame = 0;
static constexpr double PAD_RADIUS = 120;
static constexpr double RANGE = 500;

// ---- camera
std::shared_ptr<engine::HoverCamera> _cameraController;
bool _isCameraFree = false;

// ---- pads
bool _touched = false;
Point2 _padCenterPoint{};
int _touchID_A = -1, _touchID_B = -1;
Point2 _padCenterPoint_A{}, _padCenterPoint_B{};
Point2 _pointer{};  // latest pointer position on the stage
int _padDownListener = -1, _padMoveListener = -1, _padUpListener = -1, _padOutListener = -1;
void listenPad();
void unlistenPad();

// ---- the fixed step (step.cpp): the battle's own clock, moves, timers and inputs
int64_t _battleSteps = 0;    // steps since the match was set up (its ready phase included)
int64_t _battleClockMs = 0;  // the battle's clock: steps x 1000 / frame rate, in whole ms
double _motionTimeScale = 1;  // game speed of the moves, as the tween facility's
std::array<int64_t, 4> _speedRestores{};  // battle times at which a slow motion ends
size_t _speedRestoreCount = 0;
std::array<uint8_t, kMaxInputs> _padEdges{};  // touch down / up since the latest step
Point2 _pointer_A{}, _pointer_B{};
// Set by a caller that may take steps back (rollback, replays): see battle_state.h.
bool _holdMatchEnd = false;
BattleResult _battleResult = BattleResult::None;
void stepBattle(const BattleInput* inputs, int count);
// After a step: the end of the match, a revive offer, the replay's last frame.
void settleBattleStep();
bool _reviveOfferPending = false;
// Frame 0 of a fight: the battle's clock, the fighters' animation clocks and the random
// numbers start from known values, so a replay starts where the recorded fight did.
void beginFight(uint64_t seed);
uint64_t drawFightSeed();  // from the game's generator, so --seed still fixes every fight
uint64_t _battleSeed = 0;

// ---- replays (replay_game.cpp)
bool _keepReplays = true;  // each single-player match and local duel is kept in replays/
bool _recordingReplay = false;
Replay _replay;  // the one being recorded
void startReplayRecording();
void recordReplayInputs(const BattleInput* in, int n);
void recordReplayChecksum();
void finishReplayRecording(const std::string& result);
std::string _lastReplayName;  // storage name of the latest replay written
// Asks for the models the replay's fighters wear; true once all of them are loaded.
bool replayModelsReady(const Replay& r);
std::vector<std::string> _replayLoads;  // model files asked for
// Plays a replay as a held match; false (with why) when it cannot be set up.
bool startReplay(const Replay& r, std::string& why);
void checkReplayStep();
const Replay* _playing = nullptr;
Replay _playingReplay;
int64_t _replayFrame = 0;
size_t _replayChecks = 0;
bool _replayDesync = false;
std::string _replayReport;
void endReplay(const std::string& report, bool desync);
bool saveBattle(BattleSnapshot& out) const;
bool restoreBattle(const BattleSnapshot& in);
uint64_t battleChecksum() const;
void finishHeldMatch();
bool battleRunning() const;
void decideMatch(const char* result);
void startBattleClock();
void adoptAnimator(Fighter& f);
int64_t advanceBattleClock();
void stepFighterAnimators();
void stepFighterMotions(Fighter& f, double gameMs);
void beginBattleStep();
void endBattleStep();
void restoreSpeedLater(int64_t ms);
void matchRules();
void tutorialRules();
void multiplayRules();
// What the pads hold now, as this frame's inputs (and the stick drawn where the finger is).
std::array<BattleInput, kMaxInputs> takeLocalInputs();
BattleInput padInput(Point2 q, Point2 c, double scale, bool touching, uint8_t edges, const char* padName);
void applyBattleInputs(const BattleInput* in, int n);
void applyBattleInput(Fighter& f, const BattleInput& in);

// ---- operations: arenas
void initGround();
void initLandscape(int stage);
void removeLandscape(int stage);
void initParticles();
void addRunningParticle(const std::shared_ptr<engine::ParticleSystem>& effect);
void removeRunningParticle(const engine::ParticleSystem* effect);
void pauseParticles();
void resumeParticles();
void showSunny();
void showRain();
void showSunset();
void applyWeatherAfterMatch();
void applyWeather(int look);
void resetGameParams();
void randomizeStartPos();
void setTutorialStartPos();
void testFallOutside(Fighter& f);

// ---- operations: frame simulation
void gameLoop();
void readyLoop();
void moveChara(Fighter& f);
void updateDistanceFromCenter(Fighter& f);
void setTimeScale(double factor);
void pauseFighterAnimators();
void resumeFighterAnimators();
void applyPlaybackSpeed(Fighter& f);

// ---- operations: AI
void updateTargetAndTargetRY(Fighter& f);
void selectAction(Fighter& f);
void avoidFalling(Fighter& f);
void evade(Fighter& f, Fighter& attacker);
void readyToAttack(Fighter& f, Fighter& victim);
void wander(Fighter& f, Fighter* t);
// A computer fighter held at an obstacle for a while goes round it along its side.
void detourMovement(Fighter& f, double& ax, double& az);

// ---- operations: animation states
void playIdle(Fighter& f);
void playWalk(Fighter& f);
void playRun(Fighter& f);
void playAttack(Fighter& f);
void playVictory(Fighter& f);
void playDown(Fighter& f);
void playFall(Fighter& f);
void playGetUp(Fighter& f);
void updateCharaState(Fighter& f);
void endSafeTime(Fighter& f);

// ---- operations: combat
void manageCollision();
void testAttackHit(Collidable& a, Collidable& b);
void letAttackHit(Fighter& attacker, Fighter& victim);
void keepDistance(Collidable& a, Collidable& b);
void fallOutside(Fighter& f);
void onElimination(Fighter& f);
void testEndGame();
void fadeWhite(Fighter& f);
void blinkRed(Fighter& f);
void blinkGreen(Fighter& f);

// ---- operations: camera
void setupHomeCamera();
void setupGameCamera();
void setupMultiplaySelectCamera(bool fresh);
void setupMultiplayGameCamera();
void manageCamera();
void manageCamera_Multi();
void moveCameraForAttack();
void moveCameraForVictory();
void stopCameraFree();
void turnSky();
void slowMotion(double scale, int64_t restoreMs);
std::shared_ptr<engine::Camera3D> battleCamera();

// ---- operations: pads
void onTouchBegin(double stageX, double stageY);
void onTouchEnd();
void onTouchBegin_Multi(int id, double stageX, double stageY);
void onTouchMove_Multi(int id, double stageX, double stageY);
void onTouchEnd_Multi(int id, double stageX, double stageY);
// Where a two-player pad rests, kept whole inside the landscape screen.
Point2 multiplayPadHome(bool isA) const;

// ---- operations: assembly
std::shared_ptr<Fighter> createChara(const std::string& id, const std::string& charaID,
                                     const std::string& weaponID);
// The player's own fighter ("0") disposed and built again from the equipped character and weapon.
void rebuildOwnFighter();
void createStatusLabel(Fighter& f);
MeshPtr createNameLabel(Fighter& f);
MeshPtr createLvLabel(Fighter& f);
ObjectPtr createHpGauge(Fighter& f);
void applyLightEtc(const MaterialPtr& m);
std::array<MaterialPtr, 10> _lvMaterials{};
std::string enemyNickname(const std::string& id) const;
void logBattle(const std::string& line);
void updateHpGauge(Fighter& f, double hp);
void updateInnerObjectPos(Fighter& f);
// Puts body and blade on the skeleton when updateInnerObjectPos left that for later.
static void attachParts(const Fighter& f);
void disposeFighter(const std::shared_ptr<Fighter>& f);
void disposeChildrenWithRelatedAssets(const ObjectPtr& group);
static ObjectPtr fetchChildByName(const std::string& name, const ObjectPtr& parent);
Fighter* fighterByName(std::string_view name);
void registerBattleState();
std::optional<nlohmann::json> fighterState(const std::string& name) const;

// Sim and tests run without sound or vibration.
bool _silentBattle = false;
// The simulator lets the decision maker drive the player's slot too.
bool _aiDrivesPlayer = false;
// Pose only the joints the rules read (head and right hand chains), for the simulator's speed.
bool _ruleJointsOnly = false;
// There, a fighter that is out is not posed any more: no rule reads its joints.
void stopPosingIfUnseen(Fighter& f);
bool isHumanDriven(const Fighter& f) const;
struct BattleEntry {
    std::string chara, weapon, nickname;
};
// Builds and places a whole match and starts it at once (no fly-in); false when a model is missing.
bool setUpBattle(int stage, const std::vector<BattleEntry>& entries, bool randomStart);
// The local duel's two fighters on its arena, started at once (replays, the online duel).
bool setUpDuel(const std::vector<BattleEntry>& entries);
void releaseBattle();
void warmTweenPool();

// ---- helpers through which the rules reach the engine, tweens and the interface
static void setPosition(const ObjectPtr& o, char axis, double v);
static void setRotation(const ObjectPtr& o, char axis, double v);
static double getRotation(const ObjectPtr& o, char axis);
static void setVisible(const ObjectPtr& o, bool v);
static Vec3 worldPosition(const ObjectPtr& o);
static Box worldBox(const ObjectPtr& o);
static Box colliderBox(const Fighter& f);
static Box bladeBox(const Fighter& f);
static Box obstacleBox(const Obstacle& o);
static Vec3 colliderPosition(const Fighter& f);
// The obstacle's box and positions for this frame's pair pass.
static void measureObstacle(Obstacle& o);
static void animPlay(Fighter& f, std::string_view clipName, bool loop, bool manual, double speed, double fadeSec);
static double animClock(const Fighter& f);
static void animAdvance(Fighter& f, double ms);
static bool animIsManual(const Fighter& f);
static double clipDuration(const Fighter& f, std::string_view clipName);
static void setAnimatorSpeed(Fighter& f, double s);
static void setMaterial(const MeshPtr& mesh, const MaterialPtr& m);

void resetColorTransform(const MeshPtr& mesh);
TweenTargets _tweenTargets;
TweenPtr tweenRaw(const std::shared_ptr<runtime::Tweenable>& target, Props props, double secs, Ease e,
                  std::function<void()> onEnd);
template <class T>
TweenPtr tween(const std::shared_ptr<T>& target, Props props, double secs, Ease e, std::function<void()> onEnd = {}) {
    return tweenRaw(_tweenTargets.of(target), props, secs, e, std::move(onEnd));
}
TweenPtr tween(std::nullptr_t, Props, double secs, Ease, std::function<void()> onEnd = {}) {
    return tweenRaw(nullptr, {}, secs, Ease::Linear, std::move(onEnd));
}
TweenPtr tweenColor(const MeshPtr& mesh, Props props, double secs, Ease e, std::function<void()> onEnd = {});
TweenPtr tweenCamera(Props props, double secs, Ease e, std::function<void()> onEnd = {});
void abortJob(Fighter& f);
void setTweenTimeScale(double v);
void playBattleSE(const std::string& name, double volume);
void requestHaptic();
void setBattleText(const std::string& path, const std::string& text);
void showBattleText(const std::string& path, const std::string& text);
void hideBattleItem(const std::string& path);
void saveTimeMagicOn();
void afterRealTime(int64_t ms, std::function<void()> fn);
void setStance(Fighter& f, double rz, double x, double z, double ry, bool resetBody);
bool isTimeMagicSlowed(const Fighter& f) const;
void startLoopState(Fighter& f, std::string_view state, double base, double k, bool slowed);
engine::Object3D* battleScene();
std::shared_ptr<engine::AssetLibrary> battleLibrary();

// Registers the battle's state values as the controller is built (state() exists by then).
struct BattleStateRegistrar {
    explicit BattleStateRegistrar(Game* g) { g->registerBattleState(); }
} _battleStateRegistrar{this};

private:
