#pragma once
// The screen whose loop the dispatcher runs each frame. One value, so two screens can never
// both believe they are up; None while the cover fades between two screens.

#include <array>
#include <cstdint>

namespace game {

// In the dispatcher's historic order: the numbers are what `render.lastLoop` reports.
enum class Screen : uint8_t {
  None = 0,
  Game,            // gameLoop: a single-player match
  Tutorial,        // tutorialLoop
  Home,            // homeLoop
  Closet1,         // closet1Loop: characters
  Closet2,         // closet2Loop: weapons
  Ready,           // readyLoop: the camera closing in before a match or a duel
  SelectChara,     // selectCharaLoop: the duel's character choice
  SelectWeapon,    // selectWeaponLoop
  MultiplayReady,  // multiplayReadyLoop
  MultiplayGame,   // multiplayGameLoop: the duel itself
};

struct ScreenName {
  Screen screen;
  const char* state;  // the driver's name for "this screen is up"
};

// Every screen with the state name scripts and tests ask for.
inline constexpr std::array<ScreenName, 10> kScreenNames{{
    {Screen::Game, "_gameLoop"},
    {Screen::Tutorial, "_tutorialLoop"},
    {Screen::Home, "_homeLoop"},
    {Screen::Closet1, "_closet1Loop"},
    {Screen::Closet2, "_closet2Loop"},
    {Screen::Ready, "_readyLoop"},
    {Screen::SelectChara, "_selectCharaLoop"},
    {Screen::SelectWeapon, "_selectWeaponLoop"},
    {Screen::MultiplayReady, "_multiplayReadyLoop"},
    {Screen::MultiplayGame, "_multiplayGameLoop"},
}};

}  // namespace game
