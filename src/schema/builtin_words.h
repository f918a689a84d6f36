#pragma once
// The banned-word list shipped with the game, compiled in from assets/bannedwords.txt so the
// filter is never without it.

#include <string>
#include <string_view>
#include <vector>

namespace schema::nickname {

std::string_view builtinWordListText();
const std::vector<std::string>& builtinWords();

}  // namespace schema::nickname
