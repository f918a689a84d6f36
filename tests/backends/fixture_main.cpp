// Writes a small assets folder for script runs: the shipped layout and empty glTF scenes in
// place of every start-up model. Usage: zanmora_test_fixture SOURCE_DIR OUT_DIR
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

// Builds one minimal binary glTF in memory and writes the same bytes under each model name,
// whatever the extension. Only the layout is copied from SOURCE_DIR, replacing an earlier copy so
// the tool can be rerun on one folder.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3) {
    std::cerr << "usage: zanmora_test_fixture SOURCE_DIR OUT_DIR\n";
    return 2;
  }
  fs::path src(argv[1]), out(argv[2]);
  fs::create_directories(out / "assets/layout");
  fs::create_directories(out / "assets/awd");
  fs::create_directories(out / "assets/awp");
  fs::copy_file(src / "assets/layout/layout.json", out / "assets/layout/layout.json", fs::copy_options::overwrite_existing);
  std::string j = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[]}],"scene":0})";
  while (j.size() % 4) j += ' ';
  std::string glb = "glTF";
  // Appends low byte first, as the format requires, whatever the host's byte order.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) glb.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  u32(2);
  // The whole file: 12 bytes of header, 8 of chunk header, then the JSON, so 84 here.
  u32(static_cast<uint32_t>(20 + j.size()));
  u32(static_cast<uint32_t>(j.size()));
  glb += "JSON" + j;
  auto put = [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << glb; };
  for (int i = 0; i < 4; ++i) put(out / "assets/awd" / ("landscape" + std::to_string(i) + ".awd"));
  for (int i = 0; i < 13; ++i) put(out / "assets/awd" / ("chara" + std::to_string(i) + ".awd"));
  put(out / "assets/awd/weapon0.awd");
  for (const char* n : {"rain", "weapon5", "weapon6"}) put(out / "assets/awp" / (std::string(n) + ".awp"));
  return 0;
}
