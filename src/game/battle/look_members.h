// How a fight looks, beside the rules: members of game::Game included inside the class body.
// Nothing here changes what the battle does; it reads the fighters and dresses the scene.
// No include guard on purpose.

public:
struct BattleLook;
std::shared_ptr<BattleLook> _look;
// Once per match frame after the camera follow: rings, plates, fading, effects.
void updateBattleLook();
// A blow has landed at `at`: the contact flash, the hold and the shake.
void lookOnHit(Fighter& attacker, Fighter& victim, const Vec3& at);
void updateBladeTrails(float dtMs);
void updateHpHud();
// The pitch the next hit sound plays at.
double hitPitch();
