// vexa_asset_pack: turns the built web UI (a folder with index.html and assets/) into the C++
// source of the embedded asset table: one Brotli stream per file, sorted by path, with the
// hashes of each HTML file's inline scripts and styles for the security policy.
//
//   vexa_asset_pack <dist dir> <placeholder dir> <output .cc>
//
// When <dist dir> has no index.html the placeholder folder is packed instead (so the program
// always builds). The output is rewritten only when its inputs changed: a fingerprint of
// every path and byte is kept on the output's second line.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/x.js"
  std::string bytes;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string base64(std::string_view raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string hex(std::string_view raw) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The 'sha256-...' sources of the inline <script> (without src) and <style> elements.
std::vector<std::string> inline_hashes(const std::string& html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  for (const char* tag : {"script", "style"}) {
    std::string open = std::string("<") + tag;
    std::string close = std::string("</") + tag;
    std::size_t at = 0;
    while ((at = low.find(open, at)) != std::string::npos) {
      std::size_t after = at + open.size();
      if (after >= low.size() || !(std::isspace(static_cast<unsigned char>(low[after])) || low[after] == '>')) {
        at = after;
        continue;
      }
      std::size_t gt = low.find('>', after);
      if (gt == std::string::npos) break;
      std::string attrs = low.substr(after, gt - after);
      std::size_t end = low.find(close, gt + 1);
      if (end == std::string::npos) break;
      bool external = false;
      for (std::size_t s = attrs.find("src"); s != std::string::npos; s = attrs.find("src", s + 3)) {
        bool starts = s == 0 || std::isspace(static_cast<unsigned char>(attrs[s - 1]));
        std::size_t e = s + 3;
        while (e < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[e]))) ++e;
        if (starts && e < attrs.size() && attrs[e] == '=') external = true;
      }
      std::string body = html.substr(gt + 1, end - gt - 1);
      if (!(external && std::string_view(tag) == "script") && !body.empty()) {
        out.push_back("sha256-" + base64(sha256(body)));
      }
      at = end + close.size();
    }
  }
  return out;
}

std::vector<File> collect(const fs::path& root) {
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), root).generic_string();
    files.push_back({"/" + rel, read_file(entry.path())});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  return files;
}

std::string compress(const std::string& raw) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
  if (cap == 0) cap = raw.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "vexa_asset_pack: brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string cxx_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vexa_asset_pack <dist dir> <placeholder dir> <output .cc>\n";
    return 2;
  }
  fs::path dist = argv[1];
  fs::path placeholder = argv[2];
  fs::path output = argv[3];
  std::error_code ec;
  bool use_dist = fs::is_regular_file(dist / "index.html", ec);
  std::vector<File> files = collect(use_dist ? dist : placeholder);

  std::string all;
  all += use_dist ? "dist v2\n" : "placeholder v2\n";
  for (const File& f : files) all += f.path + '\n' + std::to_string(f.bytes.size()) + '\n' + sha256(f.bytes);
  std::string fingerprint = "// fingerprint " + hex(sha256(all));
  {
    std::ifstream in(output);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    if (second == fingerprint) return 0;
  }

  std::ostringstream cc;
  cc << "// Generated by vexa_asset_pack from " << (use_dist ? "the built web UI" : "the placeholder page")
     << ". Do not edit.\n"
     << fingerprint << "\n#include \"vexa/app/embedded_assets.h\"\n\nnamespace vexa::app {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string packed = compress(files[i].bytes);
    cc << "const std::uint8_t kData" << i << "[] = {";
    for (std::size_t j = 0; j < packed.size(); ++j) {
      if (j % 24 == 0) cc << "\n";
      cc << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ',';
    }
    cc << "};\n";
    std::string digest = hex(sha256(files[i].bytes));
    files[i].bytes = digest + std::to_string(files[i].bytes.size()) + '|' + [&] {
      std::string hashes;
      if (files[i].path.ends_with(".html")) {
        for (const std::string& h : inline_hashes(files[i].bytes)) hashes += (hashes.empty() ? "" : " ") + h;
      }
      return hashes;
    }();
  }
  cc << "const EmbeddedAsset kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string meta = files[i].bytes;
    std::size_t bar = meta.find('|');
    cc << "    {" << cxx_string(files[i].path) << ", kData" << i << ", sizeof kData" << i << ", "
       << meta.substr(64, bar - 64) << "u, " << cxx_string(meta.substr(bar + 1)) << ", "
       << cxx_string(meta.substr(0, 64)) << "},\n";
  }
  cc << "};\nconst AssetTable kTable{kEntries, " << (use_dist ? "false" : "true") << "};\n}  // namespace\n\n"
     << "const AssetTable& embedded_assets() { return kTable; }\n\n}  // namespace vexa::app\n";

  fs::path tmp = output;
  tmp += ".vtmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << cc.str();
    if (!out) {
      std::cerr << "vexa_asset_pack: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, output);
  std::cout << "vexa_asset_pack: " << files.size() << " files from " << (use_dist ? dist : placeholder) << "\n";
  return 0;
}
