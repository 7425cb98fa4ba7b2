// vexa-episode-gen: writes a tone as an Ogg Opus episode (for demos, benchmarks and interop).
//   vexa-episode-gen OUT [--seconds S] [--hz F] [--gain-q78 G] [--channels N] [--bitrate B] [--bytes N]
#include "episode_gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [--seconds S] [--hz F] [--gain-q78 G] [--channels N] [--bitrate B] [--bytes N]\n", argv[0]);
    return 2;
  }
  vexa::episode_gen::EpisodeSpec spec;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--seconds") spec.samples = static_cast<std::int64_t>(std::atof(v) * 48000);
    else if (k == "--hz") spec.tone_hz = std::atof(v);
    else if (k == "--gain-q78") spec.gain_q78 = static_cast<std::int16_t>(std::atoi(v));
    else if (k == "--channels") spec.channels = std::atoi(v);
    else if (k == "--bitrate") spec.bitrate = std::atoi(v);
    else if (k == "--bytes") spec.target_bytes = static_cast<std::size_t>(std::atoll(v));
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  const auto bytes = vexa::episode_gen::make_episode_bytes(spec);
  const std::string tmp = std::string(argv[1]) + ".vtmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 1;
  }
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
